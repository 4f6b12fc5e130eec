/*
 * Keeps the start folders of the file dialogs in one global object. load reads them with the
 * application folders as defaults. The open and save handlers pass each chosen folder to remember,
 * which moves the related folders as the options say, and save writes them back. The rest are
 * stateless helpers for extensions, save-dialog proposals and string conversions, plus
 * clampWindowCentre, which keeps a frame window inside a clip.
 */
#include "RecentDirs.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "AppContext.h"
#include "Options.h"
#include "SettingsIO.h"

RecentDirs* recentDirs = nullptr;

void RecentDirs::load(const QSettings& store) {
    // Without the application paths every default is empty, so a missing key reads as an empty
    // folder.
    const QString documents = appPaths ? appPaths->documentsFolder : QString();
    const QString profiles = appPaths ? appPaths->profilesFolder : QString();
    const QString presets = appPaths ? appPaths->presetsFolder : QString();
    imageOpenDir = readSettingPath(store, "CurImageOpenDir", documents);
    // save never writes this folder, so every load starts it empty; only remember with shared
    // kinds fills it.
    imageSaveDir.clear();
    profileOpenDir = readSettingPath(store, "CurProfileOpenDir", profiles);
    profileSaveDir = readSettingPath(store, "CurProfileSaveDir", profiles);
    presetOpenDir = readSettingPath(store, "CurPresetOpenDir", presets);
    presetSaveDir = readSettingPath(store, "CurPresetSaveDir", presets);
}

void RecentDirs::save(QSettings& store) const {
    writeSettingPath(store, "CurImageOpenDir", imageOpenDir);
    writeSettingPath(store, "CurProfileOpenDir", profileOpenDir);
    writeSettingPath(store, "CurProfileSaveDir", profileSaveDir);
    writeSettingPath(store, "CurPresetOpenDir", presetOpenDir);
    writeSettingPath(store, "CurPresetSaveDir", presetSaveDir);
}

// With independent kinds only the folders of this kind of file move; with shared kinds the image,
// profile and preset folders move together. The other direction follows unless opening and saving
// are independent.
void RecentDirs::remember(Kind kind, bool opened, const QString& folder) {
    // Without an options object, kinds count as independent and directions as shared. Example with
    // shared kinds and independent directions: opening a profile in /clips sets the image, profile
    // and preset open folders to /clips and leaves every save folder.
    const bool independentKinds = !appOptions || appOptions->independentImProfPresDir;
    const bool bothDirections = !appOptions || !appOptions->independentOpenSaveDir;
    auto set = [&](QString& open, QString& save) {
        (opened ? open : save) = folder;
        if (bothDirections) (opened ? save : open) = folder;
    };
    if (independentKinds) {
        // Any kind other than Profile moves the preset folders.
        if (kind == Profile)
            set(profileOpenDir, profileSaveDir);
        else
            set(presetOpenDir, presetSaveDir);
        return;
    }
    set(imageOpenDir, imageSaveDir);
    set(profileOpenDir, profileSaveDir);
    set(presetOpenDir, presetSaveDir);
}

void RecentDirs::profileOpened(const QString& folder) {
    remember(Profile, true, folder);
}
void RecentDirs::profileSaved(const QString& folder) {
    remember(Profile, false, folder);
}
void RecentDirs::presetOpened(const QString& folder) {
    remember(Preset, true, folder);
}
void RecentDirs::presetSaved(const QString& folder) {
    remember(Preset, false, folder);
}

QString appendFileExtension(const QString& path, const QString& extension) {
    // The comparison ignores case: 'a.MP4' with 'mp4' stays as is, 'a' becomes 'a.mp4' and 'a.txt'
    // becomes 'a.txt.mp4'.
    if (QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0) return path;
    return path + "." + extension;
}

QString removeFileExtension(const QString& path, const QString& extension) {
    if (QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) != 0) return path;
    // The suffix matched, so the path ends in a dot and the extension: 'd/b.MP4' with 'mp4' keeps
    // 7 - 3 - 1 = 3 characters, 'd/b'.
    return path.left(path.size() - extension.size() - 1);
}

QString fileNameWithoutExtension(const QString& path, const QString& extension) {
    return removeFileExtension(QFileInfo(path).fileName(), extension);
}

QString stripTrailingSlash(const QString& path) {
    // Only one trailing '/' is removed.
    return path.endsWith('/') ? path.left(path.size() - 1) : path;
}

QString saveDialogProposal(const QString& folder, const QString& name) {
    if (name.isEmpty()) return folder;
    if (folder.isEmpty()) return name;
    return QFileInfo(QDir(folder), name).absoluteFilePath();
}

QString fromNativeWidePath(const std::filesystem::path& path) {
    return QDir::fromNativeSeparators(QString::fromStdU16String(path.u16string()));
}

// Only c_str() is passed, so the text ends at the first NUL byte.
QString toQString(const std::string& local8Bit) {
    return QString::fromLocal8Bit(local8Bit.c_str());
}
QString toQString(const std::wstring& wide) {
    return QString::fromStdWString(wide);
}
std::string toLocal8BitString(const QString& text) {
    return text.toLocal8Bit().toStdString();
}
std::wstring toStdWStringOf(const QString& text) {
    return text.toStdWString();
}
QString fromUtf8String(const std::string& utf8) {
    return QString::fromUtf8(utf8.c_str());
}

int64_t clampWindowCentre(int64_t position, int64_t first, int64_t count, int64_t radius, int64_t step,
                          bool* outside) {
    const bool out = position < first || position >= first + count;
    if (outside) *outside = out;
    if (step <= 0 || count <= 0) return first; // no window fits a clip of no frames
    // When the whole window cannot fit, the centre is the middle step of the clip: first 10, count
    // 7, radius 2, step 2 gives 2 x 5 = 10 >= 7, so 10 + 2 x (3 / 2) = 12.
    if (step * (2 * radius + 1) >= count) return first + step * ((count / step) / 2);
    const int64_t lowest = first + radius * step;
    // First 0, count 100, radius 2, step 3 gives lowest 6 and highest 91, whose window 85 to 97
    // still ends inside the clip.
    const int64_t highest = first + count - step * (radius + 1);
    // A position outside the clip goes to the first full window, not the nearest end.
    if (out) position = lowest;
    return std::clamp(position, lowest, highest);
}
