#include "profile/PresetOptions.h"

#include <QDir>

#include <string>

PresetOptions& presetOptions() {
    static PresetOptions options;
    return options;
}

std::filesystem::path toNativeWidePath(const QString& path) {
    // Through UTF-16 so that the path type does the conversion to the native encoding (UTF-8 here).
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}
