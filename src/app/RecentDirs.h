// The folders the editor's file dialogs start in, remembered per kind of file and direction, and the
// small path and text conversions used where file names meet the toolkit's strings.
#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

class BaseOptions;

class RecentDirs {
public:
    // The defaults at load come from the application folders.
    void load(const QSettings& store);
    void save(QSettings& store) const;

    // After a file dialog succeeded. The options decide which other folders follow (see the .cpp).
    void profileOpened(const QString& folder);
    void profileSaved(const QString& folder);
    void presetOpened(const QString& folder);
    void presetSaved(const QString& folder);

    QString imageOpenDir;
    QString imageSaveDir; // not stored
    QString profileOpenDir;
    QString profileSaveDir;
    QString presetOpenDir;
    QString presetSaveDir;

private:
    enum Kind { Profile, Preset };
    void remember(Kind kind, bool opened, const QString& folder);
};

// The one object, made and loaded at start-up, saved and deleted at unload.
extern RecentDirs* recentDirs;

QString appendFileExtension(const QString& path, const QString& extension);
QString removeFileExtension(const QString& path, const QString& extension);
QString fileNameWithoutExtension(const QString& path, const QString& extension);
QString stripTrailingSlash(const QString& path);
// What a save dialog proposes: the name inside the folder, the folder alone without a name, the name alone
// without a folder (never a path in the process's working folder).
QString saveDialogProposal(const QString& folder, const QString& name);
// Opens the file with the desktop's default application; nothing is reported on failure.
void openLocalFileQuietly(const QString& path);
QString fromNativeWidePath(const std::filesystem::path& path);
QString toQString(const std::string& local8Bit);
QString toQString(const std::wstring& wide);
std::string toLocal8BitString(const QString& text);
std::wstring toStdWStringOf(const QString& text);
QString fromUtf8String(const std::string& utf8);

// The centre frame of a window of 2 radius + 1 frames, step apart, that keeps the window inside the
// clip [first, first + count); outside is set when position lies outside the clip.
int64_t clampWindowCentre(int64_t position, int64_t first, int64_t count, int64_t radius, int64_t step,
                          bool* outside);
