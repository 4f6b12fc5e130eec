#include "SettingsIO.h"

#include <QDir>

#include <limits>

namespace {

// The value as a whole number, or nothing when the key is missing or holds anything else.
bool readInteger(const QSettings& store, const QString& key, qlonglong* out) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return false;
    bool ok = false;
    const qlonglong n = value.toString().trimmed().toLongLong(&ok, 10);
    if (ok) *out = n;
    return ok;
}

bool storeTookWrite(const QSettings& store) {
    return store.isWritable() && store.status() != QSettings::AccessError;
}

} // namespace

bool readSettingBool(const QSettings& store, const QString& key, bool defaultValue) {
    qlonglong n = 0;
    if (!readInteger(store, key, &n) || (n != 0 && n != 1)) return defaultValue;
    return n == 1;
}

int32_t readSettingInt(const QSettings& store, const QString& key, int32_t defaultValue, bool* ok) {
    qlonglong n = 0;
    const bool found = readInteger(store, key, &n) && n >= std::numeric_limits<int32_t>::min() &&
                       n <= std::numeric_limits<int32_t>::max();
    if (ok) *ok = found;
    return found ? static_cast<int32_t>(n) : defaultValue;
}

int64_t readSettingInt64(const QSettings& store, const QString& key, int64_t defaultValue) {
    qlonglong n = 0;
    return readInteger(store, key, &n) ? static_cast<int64_t>(n) : defaultValue;
}

QString readSettingString(const QSettings& store, const QString& key, const QString& defaultValue) {
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

QString readSettingPath(const QSettings& store, const QString& key, const QString& defaultValue) {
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
