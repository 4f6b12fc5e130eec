// The application context: the settings stores, the application folders, the shipped presets and
// profiles copied after a new installation, the GPU crash guards, and the short-lived toolkit
// application made around the global initialisation and around every setup call.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

class AppStylist;
class QApplication;
class QSettings;
class QWidget;

struct AppPaths {
    QString baseFolder;      // the installation folder; the portable folder in portable mode
    QString documentsFolder; // the user's documents; the base folder when the system cannot tell
    QString profilesFolder;  // default folder of noise profiles
    QString presetsFolder;   // default folder of filter presets
    int32_t startCount = 0;
    uint8_t portable = 0;
};

inline constexpr const char* kOrganizationName = "Merrilon";
inline constexpr const char* kApplicationName = "ZephraVideo4 PR 64";
// Names a folder that holds everything the plug-in keeps (settings, profiles, presets): portable mode.
inline constexpr const char* kPortableFolderVariable = "VA4DA_64_PATH";
inline constexpr const char* kGpuLogHeader = "Zephra Video 4.8.7 plug-in";

extern QSettings* userSettings;
extern QSettings* systemSettings; // null in portable mode
extern AppPaths* appPaths;
// While a toolkit application exists.
extern AppStylist* appStylist;
extern QWidget* hostWindowWrapper;
// What the processing-skip notice tells about the host's preview when processing is switched off, and
// when it is switched on again.
extern QString processingOffNote;
extern QString processingOnNote;
// The editor's processing-skip switch: while set, render passes every frame through unfiltered.
extern std::atomic<bool> pluginGloballyDisabled;

// Once, from the global initialisation, after the options object exists.
void initApplicationSettings();
// Saves the options and the recent folders, stops the GPU layer when asked, and frees the context.
void shutdownApplication(bool stopGpu);

// Makes the toolkit application (nothing when one exists). The first thread that does so is the
// toolkit's thread for the life of the process: a call from any other thread is refused (logged,
// false), since the toolkit cannot move its main thread.
// Before the application is made, the plugin of the toolkit's platform is loaded here: the toolkit
// ends the process when it cannot load it, which a limit on memory (ulimit -v) causes, and then
// startQt throws std::bad_alloc instead, for the caller to report. Any other failure is the toolkit's
// to report, as before.
bool startQt(void* hostMainWindow);
void stopQt();

// How the platform plugin is loaded (a test's seam): true once the library `file` is loaded, else
// false with the loader's message.
using PlatformPluginLoader = bool (*)(const QString& file, std::string& error);
extern PlatformPluginLoader platformPluginLoader;
// The plugin file of the toolkit platform `platform` names (the part before ':'), searched as the
// toolkit searches its plugins; empty when none names it.
QString platformPluginFile(const QString& platform);
// Whether a loader's message says that the system had no memory to map the library.
bool loadFailedForMemory(const std::string& error);

void installShippedPresets();
void installShippedProfiles();

// The GPU crash guards over "EnableCUDASupport" and "EnableOpenCLSupport".
bool checkCUDAEnabled(std::string* log);
void markCUDAAttempt();
void markCUDASuccess();
bool checkOpenCLEnabled(std::string* log);
void markOpenCLAttempt();
void markOpenCLSuccess();
