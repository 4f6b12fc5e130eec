/*
 * Integer reads go through readInteger, which trims the value's text and parses it as a base-10
 * whole number. readSettingBool builds on readSettingInt, and every write reports through
 * storeTookWrite whether the store accepted it.
 */
#include "SettingsIO.h"

#include <QDir>

#include <limits>

namespace {

// The value as a whole number, or nothing when the key is missing or holds anything else.
bool readInteger(const QSettings& store, const QString& key, qlonglong* out) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return false;
    bool ok = false;
    // ' 42 ' reads as 42; '4.5' or 'yes' fail.
    const qlonglong n = value.toString().trimmed().toLongLong(&ok, 10);
    if (ok) *out = n;
    return ok;
}

bool storeTookWrite(const QSettings& store) {
    return store.isWritable() && store.status() != QSettings::AccessError;
}

} // namespace

bool readSettingBool(const QSettings& store, const QString& key, bool defaultValue, bool* ok) {
    bool converted = false;
    // The default goes in as 0 or 1, so a missing key returns the default but with ok false, since
    // readSettingInt sets ok only for a converted value.
    const int32_t n = readSettingInt(store, key, defaultValue ? 1 : 0, &converted);
    if (n == 0 || n == 1) {
        if (ok) *ok = converted;
        return n == 1;
    }
    if (ok) *ok = false;
    // Any other number, such as 2 or -1, falls back to the default.
    return defaultValue;
}

int32_t readSettingInt(const QSettings& store, const QString& key, int32_t defaultValue, bool* ok) {
    if (ok) *ok = false;
    if (!store.contains(key)) return defaultValue;
    qlonglong n = 0;
    // A number outside 32 bits, such as 3000000000, counts as not converted.
    const bool converted = readInteger(store, key, &n) && n >= std::numeric_limits<int32_t>::min() &&
                           n <= std::numeric_limits<int32_t>::max();
    if (ok) *ok = converted;
    // A value that is there but not a number reads as 0.
    return converted ? static_cast<int32_t>(n) : 0;
}

int64_t readSettingInt64(const QSettings& store, const QString& key, int64_t defaultValue) {
    qlonglong n = 0;
    // Unlike readSettingInt, a present value that is not a number gives the default here, not 0.
    return readInteger(store, key, &n) ? static_cast<int64_t>(n) : defaultValue;
}

QString readSettingString(const QSettings& store, const QString& key, const QString& defaultValue) {
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

QString readSettingPath(const QSettings& store, const QString& key, const QString& defaultValue) {
    // Native separators become '/', the reverse of writeSettingPath.
    return QDir::fromNativeSeparators(readSettingString(store, key, defaultValue));
}

bool writeSettingBool(QSettings& store, const QString& key, bool value) {
    return writeSettingInt(store, key, value ? 1 : 0);
}

bool writeSettingInt(QSettings& store, const QString& key, int64_t value) {
    store.setValue(key, static_cast<qlonglong>(value));
    return storeTookWrite(store);
}

bool writeSettingString(QSettings& store, const QString& key, const QString& value) {
    store.setValue(key, value);
    return storeTookWrite(store);
}

bool writeSettingPath(QSettings& store, const QString& key, const QString& value) {
    store.setValue(key, QDir::toNativeSeparators(value));
    return storeTookWrite(store);
}
