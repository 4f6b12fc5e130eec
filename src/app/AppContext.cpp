/*
 * Sets up and tears down the process-wide state: the settings stores (a portable INI file or the
 * native user and system stores), the folder paths, options and recent folders, the GPU layer's
 * crash guards and the toolkit application. initApplicationSettings must run first. It creates
 * userSettings and appPaths, which the installers, the guards and shutdownApplication read, and
 * shutdownApplication saves options and recent folders before it deletes the stores. startQt
 * creates one QApplication on the thread that first calls it, preloading the platform plugin so
 * that a memory failure while mapping it becomes std::bad_alloc, and stopQt deletes it. The CUDA
 * and OpenCL hooks record each start attempt in the user settings, so a crash inside a driver
 * leaves that interface off on the next start.
 */
#include "AppContext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "GpuLayer.h"
#include "Messages.h"
#include "Options.h"
#include "RecentDirs.h"
#include "SettingsIO.h"
#include "ToolkitServices.h"
#include "core/ErrorReport.h"
#include "core/GPUSettings.h"
#include "core/MemFile.h"
#include "core/ProcessorTopology.h"
#include "profile/PresetOptions.h"

// Created by initApplicationSettings and released by shutdownApplication; systemSettings stays
// null in portable mode and is read only on the non-portable paths.
QSettings* userSettings = nullptr;
QSettings* systemSettings = nullptr;
AppPaths* appPaths = nullptr;
AppStylist* appStylist = nullptr;
QString processingOffNote;
QString processingOnNote;
std::atomic<bool> pluginGloballyDisabled{false};
QWidget* hostWindowWrapper = nullptr;

namespace {

QApplication* gApplication = nullptr;
// The id of the first thread to call startQt; a default-constructed id means no thread has called
// it yet.
std::atomic<std::thread::id> gToolkitThread{};

// The arguments of the toolkit application; they must outlive it.
int gArgc = 0;
// Writable arrays in static storage, because QApplication takes char** and keeps referring to argc
// and argv.
char gProgramName[] = "ZephraClarifier";
char gPlatformOption[] = "-platform";
char gOffscreen[] = "offscreen";
// gArgc picks how much is passed: 1 gives only the program name, 3 adds "-platform offscreen"; the
// trailing nullptr ends argv.
char* gArgv[] = {gProgramName, gPlatformOption, gOffscreen, nullptr};

// A host process without a display still gets a toolkit: the windowless platform, instead of the
// toolkit ending the process because it cannot reach a display.
bool displayAvailable() {
    // Only presence is tested, so a variable set to an empty value still counts as a display.
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// Paths below the preset folder; each folder comes after its files, so it may be empty by the time
// removeObsolete tries rmdir.
const char* const kObsoletePresets[] = {
    "/General/Apply maximum noise reduction.nfp",
    "/Advanced/Repeated frames from in-camera NR/Each frame is repeated three times.nfp",
    "/Advanced/Repeated frames from in-camera NR/Each frame is repeated two times.nfp",
    "/Advanced/Repeated frames from in-camera NR/Use temporal filter only.nfp",
    "/Advanced/Repeated frames from in-camera NR",
    "/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.nfp",
    "/Advanced/Artifacts of compression and sharpening",
};

// Copies every file matching mask below base/<sourceName>/ into targetRoot, keeping the subfolders;
// a file of the same name is replaced.
void installShipped(const char* sourceName, const char* mask, const QString& targetOption) {
    if (!appPaths) return;
    // The trailing slash lets mid() cut it off: with base /a, /a/Presets/General/x.nfp gives
    // "General", and a file directly in Presets gives an empty relative path, so it lands in root
    // itself.
    const QString source = QDir::cleanPath(QDir(appPaths->baseFolder).absoluteFilePath(sourceName)) + "/";
    const QString root = stripTrailingSlash(targetOption);
    std::vector<std::filesystem::path> files;
    CollectFiles(files, toNativeWidePath(source), mask, true);
    for (const std::filesystem::path& file : files) {
        const QFileInfo info(fromNativeWidePath(file));
        const QString relative = info.absolutePath().mid(source.size());
        const QString folder = root + "/" + relative;
        // A folder that cannot be created skips only that file.
        if (!QDir().mkpath(folder)) continue;
        const QString destination = QDir(folder).filePath(info.fileName());
        // QFile::copy refuses to overwrite an existing file, so the old one is removed first.
        QFile::remove(destination);
        QFile::copy(info.absoluteFilePath(), destination);
    }
}

// The folder is removed only when it is empty; a file is deleted.
void removeObsolete(const QString& path) {
    const QFileInfo info(path);
    // rmdir fails on a folder that is not empty, so files the user added keep the folder.
    if (info.isDir())
        QDir().rmdir(path);
    else if (info.exists())
        QFile::remove(path);
}

QSettings* nativeStore(QSettings::Scope scope) {
    auto* store = new QSettings(QSettings::NativeFormat, scope, kOrganizationName, kApplicationName);
    // Without fallbacks the user and system stores are read separately, which the InstallID
    // comparison depends on.
    store->setFallbacksEnabled(false);
    return store;
}

} // namespace

void initApplicationSettings() {
    if (toolkitServices().registerResources) toolkitServices().registerResources();
    QCoreApplication::setOrganizationName(kOrganizationName);
    QCoreApplication::setOrganizationDomain(kOrganizationName);
    QCoreApplication::setApplicationName(kApplicationName);

    const QString portableFolder = QDir::fromNativeSeparators(qEnvironmentVariable(kPortableFolderVariable));
    // Portable mode needs the variable to name an existing folder; otherwise the native stores are
    // used.
    const bool portable = !portableFolder.isEmpty() && QFileInfo(portableFolder).isDir();
    if (portable) {
        userSettings = new QSettings(portableFolder + "/Settings.ini", QSettings::IniFormat);
        systemSettings = nullptr;
    } else {
        userSettings = nativeStore(QSettings::UserScope);
        systemSettings = nativeStore(QSettings::SystemScope);
    }

    appPaths = new AppPaths();
    appPaths->portable = portable ? 1 : 0;
    // An absent key reads as 0, so the first start records 1; the new count is written back at
    // once.
    appPaths->startCount = readSettingInt(*userSettings, "StartCount", 0) + 1;
    writeSettingInt(*userSettings, "StartCount", appPaths->startCount);

    DetectProcessorTopology();

    // The hooks are installed before the GPU layer starts, so its detection can consult and record
    // the guards.
    cudaEnableHooks = {&checkCUDAEnabled, &markCUDAAttempt, &markCUDASuccess};
    openclEnableHooks = {&checkOpenCLEnabled, &markOpenCLAttempt, &markOpenCLSuccess};
    if (gpuLayer().start) gpuLayer().start(kGpuLogHeader);
    liveGPUSettings.freeMemoryOnRelease = 0; // slot memory is kept between jobs

    if (portable) {
        appPaths->baseFolder = portableFolder;
    } else {
        // The system store's InitDir wins; the user store is read only when that value is empty.
        appPaths->baseFolder = readSettingPath(*systemSettings, "InitDir", QString());
        if (appPaths->baseFolder.isEmpty())
            appPaths->baseFolder = readSettingPath(*userSettings, "InitDir", QString());
    }
    appPaths->documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (appPaths->documentsFolder.isEmpty()) appPaths->documentsFolder = appPaths->baseFolder;
    if (portable) {
        appPaths->profilesFolder = appPaths->baseFolder + "/Profiles";
        appPaths->presetsFolder = appPaths->baseFolder + "/Presets";
    } else {
        const QString own = appPaths->documentsFolder + "/Zephra Video v4";
        appPaths->profilesFolder = own + "/Profiles";
        appPaths->presetsFolder = own + "/Presets";
    }

    // Options are loaded before the install step, which uses their profile and preset folders.
    if (appOptions) appOptions->load(*userSettings);

    if (appOptions) {
        if (portable) {
            QDir().mkpath(appOptions->profileDir);
            QDir().mkpath(appOptions->presetDir);
        } else {
            const int32_t systemInstall = readSettingInt(*systemSettings, "InstallID", -1);
            const int32_t userInstall = readSettingInt(*userSettings, "InstallID", -1);
            // Both ids read -1 when absent, so nothing is installed then; when the system id
            // differs from the user's, the shipped files are installed and the id is recorded,
            // which skips this on later starts.
            if (systemInstall != userInstall) {
                QDir().mkpath(appOptions->profileDir);
                QDir().mkpath(appOptions->presetDir);
                installShippedPresets();
                installShippedProfiles();
                appOptions->lastUpdateCheckTime = 0;
                writeSettingInt(*userSettings, "InstallID", systemInstall);
            }
        }
    }

    recentDirs = new RecentDirs();
    recentDirs->load(*userSettings);
    locateHelpFile(appPaths->baseFolder);
    // Applied last, after the recent folders and the help file are in place.
    if (appOptions) appOptions->apply();
}

void installShippedPresets() {
    if (!appOptions) return;
    installShipped("Presets", "*.nfp", appOptions->presetDir);
    const QString root = stripTrailingSlash(appOptions->presetDir);
    // Each obsolete path starts with "/", so the root is stripped of its trailing slash first.
    for (const char* obsolete : kObsoletePresets) removeObsolete(root + obsolete);
}

void installShippedProfiles() {
    if (appOptions) installShipped("Profiles", "*.dnp", appOptions->profileDir);
}

void shutdownApplication(bool stopGpu) {
    // Saving needs the user store, so it happens before the stores are deleted below.
    if (userSettings) {
        if (appOptions) appOptions->save(*userSettings);
        if (recentDirs) recentDirs->save(*userSettings);
    }
    if (stopGpu && gpuLayer().stop) gpuLayer().stop();
    resetHelpFileAvailable();
    delete recentDirs;
    recentDirs = nullptr;
    delete appPaths;
    appPaths = nullptr;
    delete userSettings; // writes what is pending
    userSettings = nullptr;
    delete systemSettings;
    systemSettings = nullptr;
    if (toolkitServices().unregisterResources) toolkitServices().unregisterResources();
}

namespace {

bool loadLibrary(const QString& file, std::string& error) {
    // Kept loaded: the toolkit's own load then takes this copy.
    if (::dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_LOCAL)) return true;
    // dlerror describes the last dlopen failure; a null answer is replaced by a fixed text.
    const char* said = ::dlerror();
    error = said ? said : "unknown error";
    return false;
}

// The platform the application will start on: the windowless one without a display, else what
// QT_QPA_PLATFORM names, else the toolkit's default for this system.
QString chosenPlatform() {
    // gArgc is 3 only after startQt chose the windowless platform, so startQt must set gArgc
    // before calling this.
    if (gArgc == 3) return QString::fromLatin1(gOffscreen);
    const QString named = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
    // QT_QPA_PLATFORM may list fallbacks separated by ';'; only the first is used, as in
    // "wayland;xcb" giving "wayland".
    return named.isEmpty() ? QStringLiteral("xcb") : named.section(QLatin1Char(';'), 0, 0);
}

} // namespace

PlatformPluginLoader platformPluginLoader = &loadLibrary;

QString platformPluginFile(const QString& platform) {
    // Options after ':' are dropped, as in "offscreen:x=1" giving "offscreen"; an empty key finds
    // no file.
    const QString key = platform.section(QLatin1Char(':'), 0, 0);
    if (key.isEmpty()) return {};
    QStringList folders;
    // QT_PLUGIN_PATH folders are searched in order before the toolkit's own plugin folder, files
    // by name; the first case-insensitive key match wins.
    for (const QString& path : QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(QLatin1Char(':')))
        if (!path.isEmpty()) folders << path;
    folders << QLibraryInfo::location(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        for (const QString& name : platforms.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name)) {
            // The plugin's keys, read from its file without loading it.
            const QString file = platforms.filePath(name);
            const QJsonArray keys = QPluginLoader(file)
                                        .metaData()
                                        .value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue& k : keys)
                if (k.toString().compare(key, Qt::CaseInsensitive) == 0) return file;
        }
    }
    return {};
}

bool loadFailedForMemory(const std::string& error) {
    // The first letter is left off so that both "Cannot" and "cannot" match.
    for (const char* sign : {"failed to map segment", "annot allocate memory", "annot map zero-fill pages"})
        if (error.find(sign) != std::string::npos) return true;
    return false;
}

bool startQt(void* hostMainWindow) {
    // An application that already exists, the host's own included, is used as it is.
    if (QCoreApplication::instance()) return true;
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    // The exchange stores this thread only when none is recorded; on failure expected holds the
    // recorded id, and a repeat call from that same thread is accepted.
    if (!gToolkitThread.compare_exchange_strong(expected, self) && expected != self) {
        LogError(
            "Zephra Video: the editor cannot open on this thread; the host must call setup on the thread "
            "of its first call.",
            nullptr, -1);
        return false;
    }
    // Set here because chosenPlatform, called next, reads it.
    gArgc = displayAvailable() ? 1 : 3;
    if (const QString plugin = platformPluginFile(chosenPlatform()); !plugin.isEmpty()) {
        std::string error;
        // Other load failures are ignored and left to the toolkit's own load; only failures
        // matching the memory texts throw.
        if (!platformPluginLoader(plugin, error) && loadFailedForMemory(error)) throw std::bad_alloc();
    }
    gApplication = new QApplication(gArgc, gArgv);
    appStylist = toolkitServices().makeStylist(gApplication);
    // No translator: the editor's texts are written in the code as they are shown, in English.

    QIcon icon;
    for (const char* size : {"016", "032", "048", "064", "128", "256"})
        icon.addFile(QString(":/icons/small/") + size + "x" + size + ".png");
    gApplication->setWindowIcon(icon);

    if (hostMainWindow) hostWindowWrapper = toolkitServices().makeHostWindowWrapper(hostMainWindow);
    if (appOptions) {
        if (hostWindowWrapper) {
            appOptions->applyColorTheme(hostWindowWrapper);
        } else {
            // Without a host window a temporary widget takes the theme and is deleted right after.
            QWidget* probe = toolkitServices().makeDpiProbe();
            appOptions->applyColorTheme(probe);
            delete probe;
        }
    }
    return true;
}

void stopQt() {
    if (!gApplication) return;
    delete hostWindowWrapper;
    hostWindowWrapper = nullptr;
    // The theme is reset while the application and its stylist still exist.
    if (appStylist) appStylist->setNormalBrightnessTheme();
    delete gApplication; // the stylist goes with it
    gApplication = nullptr;
    // Cleared because the stylist was deleted along with the application.
    appStylist = nullptr;
}

namespace {

// One GPU interface's guard: its settings key and what the detection log says when it is off.
struct CrashGuard {
    const char* key;
    const char* notice;
};

constexpr CrashGuard kCudaGuard{
    "EnableCUDASupport",
    "Zephra Video CUDA support was disabled either manually or after a previous failed attempt to initialize "
    "CUDA.\nIf you are using an NVIDIA GPU and want Zephra Video to utilize it please try to enable NVIDIA "
    "GPU "
    "support below in this window or contact us at "};
constexpr CrashGuard kOpenCLGuard{"EnableOpenCLSupport",
                                  "Zephra Video OpenCL support was disabled either manually or after a "
                                  "previous failed attempt to initialize "
                                  "AMD/ATI OpenCL.\nIf you are using an AMD/ATI GPU and want Zephra Video to "
                                  "utilize it please try to enable "
                                  "AMD/ATI support below in this window or contact us at "};

bool checkGuard(const CrashGuard& guard, std::string* log) {
    // The interface counts as enabled unless the user store holds false for its key; with no store
    // it is always enabled.
    if (!userSettings || readSettingBool(*userSettings, guard.key, true)) return true;
    if (log) {
        *log += guard.notice;
        *log += supportMailAddress;
        *log += " for instructions.\n";
    }
    return false;
}

// The attempt is written down at once: a process that dies inside the driver leaves the key off.
void markGuard(const CrashGuard& guard, bool succeeded) {
    if (!userSettings) return;
    writeSettingBool(*userSettings, guard.key, succeeded);
    // Only a failure or an attempt is synced at once; a success is written with the rest of the
    // settings later.
    if (!succeeded) userSettings->sync();
}

} // namespace

bool checkCUDAEnabled(std::string* log) {
    return checkGuard(kCudaGuard, log);
}
void markCUDAAttempt() {
    markGuard(kCudaGuard, false);
}
void markCUDASuccess() {
    markGuard(kCudaGuard, true);
}
bool checkOpenCLEnabled(std::string* log) {
    return checkGuard(kOpenCLGuard, log);
}
void markOpenCLAttempt() {
    markGuard(kOpenCLGuard, false);
}
void markOpenCLSuccess() {
    markGuard(kOpenCLGuard, true);
}
