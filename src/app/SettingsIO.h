// Reading and writing single values of a settings store. Every read gives the default when the key is
// missing or does not hold a value of the right kind; booleans are stored as the integers 0 and 1;
// folder paths are stored with native separators and used inside the program with "/". A write reports
// false when the store cannot take it (a read-only store or file).
#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>

// Reads with a success flag: a missing key gives the default; a present value that is not a whole
// number in range gives 0 (ints) or false (bools), with ok false; a bool other than 0 or 1 gives the
// default with ok false.
bool readSettingBool(const QSettings& store, const QString& key, bool defaultValue, bool* ok = nullptr);
int32_t readSettingInt(const QSettings& store, const QString& key, int32_t defaultValue, bool* ok = nullptr);
int64_t readSettingInt64(const QSettings& store, const QString& key, int64_t defaultValue);
QString readSettingString(const QSettings& store, const QString& key, const QString& defaultValue);
QString readSettingPath(const QSettings& store, const QString& key, const QString& defaultValue);

bool writeSettingBool(QSettings& store, const QString& key, bool value);
bool writeSettingInt(QSettings& store, const QString& key, int64_t value);
bool writeSettingString(QSettings& store, const QString& key, const QString& value);
bool writeSettingPath(QSettings& store, const QString& key, const QString& value);
