// The application context: stores and folders, portable mode, the install-once copy of the shipped
// files, the GPU crash guards and the toolkit application's lifetime.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "Recorders.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "app/SettingsIO.h"
#include "app/ToolkitServices.h"
#include "core/GPUSettings.h"
#include "core/ProcessorTopology.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

class AppContext : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox().clear();
        install = sandbox().root() / "install";
        fs::remove_all(install);
    }
    void TearDown() override {
        if (appPaths) shutdownApplication(true);
        delete appOptions;
        appOptions = nullptr;
    }

    // One start of the plug-in: the options object, then the settings.
    void start() {
        appOptions = new ZephraVideoOptions(1, 0);
        initApplicationSettings();
    }
    void stop() {
        shutdownApplication(true);
        delete appOptions;
        appOptions = nullptr;
    }
    // The installer's record in the machine-wide store.
    void installed(int installId) {
        QSettings system(QSettings::NativeFormat, QSettings::SystemScope, kOrganizationName,
                         kApplicationName);
        system.setValue("InitDir", q(install));
        if (installId >= 0) system.setValue("InstallID", installId);
    }
    fs::path userPresets() const { return sandbox().documents() / "Zephra Video v4/Presets"; }
    fs::path userProfiles() const { return sandbox().documents() / "Zephra Video v4/Profiles"; }

    fs::path install;
};

} // namespace

TEST_F(AppContext, NewInstallationCopiesTheShippedFilesOnce) {
    writeFile(install / "Presets/Default.nfp", "default v2");
    writeFile(install / "Presets/General/Strong.nfp", "strong");
    writeFile(install / "Presets/General/notes.txt", "not a preset");
    writeFile(install / "Profiles/Cameras/Camera A.dnp", "camera a");
    // What the user has from an earlier installation.
    writeFile(userPresets() / "Default.nfp", "default v1");
    writeFile(userPresets() / "General/Apply maximum noise reduction.nfp", "obsolete");
    writeFile(userPresets() / "Advanced/Repeated frames from in-camera NR/Use temporal filter only.nfp",
              "obsolete");
    writeFile(userPresets() / "Advanced/Artifacts of compression and sharpening/Mine.nfp", "the user's own");
    installed(7);
    {
        QSettings user(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName);
        user.setValue("LastUpdateCheckTime", 123456);
    }

    start();
    EXPECT_EQ(readFile(userPresets() / "Default.nfp"), "default v2");
    EXPECT_EQ(readFile(userPresets() / "General/Strong.nfp"), "strong");
    EXPECT_FALSE(fs::exists(userPresets() / "General/notes.txt"));
    EXPECT_EQ(readFile(userProfiles() / "Cameras/Camera A.dnp"), "camera a");
    EXPECT_FALSE(fs::exists(userPresets() / "General/Apply maximum noise reduction.nfp"));
    EXPECT_FALSE(fs::exists(userPresets() / "Advanced/Repeated frames from in-camera NR"));
    // A folder that still holds the user's own file stays.
    EXPECT_TRUE(fs::exists(userPresets() / "Advanced/Artifacts of compression and sharpening/Mine.nfp"));
    EXPECT_EQ(appOptions->lastUpdateCheckTime, 0);
    EXPECT_EQ(readSettingInt(*userSettings, "InstallID", -1), 7);
    stop();

    // The next start finds the installation current: nothing is copied again.
    writeFile(userPresets() / "Default.nfp", "changed by the user");
    start();
    EXPECT_EQ(readFile(userPresets() / "Default.nfp"), "changed by the user");
}

TEST_F(AppContext, WithoutAnInstallationRecordNothingIsCopied) {
    writeFile(install / "Presets/Default.nfp", "default");
    installed(-1);
    start();
    EXPECT_FALSE(fs::exists(userPresets() / "Default.nfp"));
    EXPECT_EQ(appPaths->baseFolder, q(install));
    EXPECT_EQ(appPaths->documentsFolder, q(sandbox().documents()));
    EXPECT_EQ(appOptions->presetDir, q(userPresets()));
    EXPECT_EQ(appPaths->portable, 0);
}

TEST_F(AppContext, StartsAreCountedAndTheOptionsSavedAtShutdown) {
    start();
    EXPECT_EQ(appPaths->startCount, 1);
    appOptions->numThreads = 2;
    stop();
    start();
    EXPECT_EQ(appPaths->startCount, 2);
    EXPECT_EQ(appOptions->numThreads, 2);
    EXPECT_EQ(filterThreadCount.load(), 2);
}

TEST_F(AppContext, PortableModeKeepsEverythingInItsFolder) {
    const fs::path portable = sandbox().root() / "portable";
    fs::remove_all(portable); // a new folder each time the test runs in one process
    fs::create_directories(portable);
    writeFile(install / "Presets/Default.nfp", "default");
    installed(7);
    setenv(kPortableFolderVariable, portable.c_str(), 1);
    start();
    EXPECT_EQ(appPaths->portable, 1);
    EXPECT_EQ(systemSettings, nullptr);
    EXPECT_EQ(appPaths->baseFolder, q(portable));
    EXPECT_EQ(appOptions->profileDir, q(portable / "Profiles"));
    EXPECT_EQ(appOptions->presetDir, q(portable / "Presets"));
    EXPECT_TRUE(fs::is_directory(portable / "Profiles"));
    EXPECT_FALSE(fs::exists(portable / "Presets/Default.nfp"));
    stop();
    EXPECT_NE(readFile(portable / "Settings.ini").find("StartCount=1"), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox().userStore(kOrganizationName, kApplicationName)));

    // A variable naming no folder falls back to the stores.
    setenv(kPortableFolderVariable, (sandbox().root() / "missing").c_str(), 1);
    start();
    EXPECT_EQ(appPaths->portable, 0);
    unsetenv(kPortableFolderVariable);
}

TEST_F(AppContext, CrashGuardsSkipAnInterfaceThatFailedBefore) {
    start();
    ASSERT_NE(cudaEnableHooks.check, nullptr);
    // The start probed this machine's drivers; a probe that found no driver library leaves its key
    // off. Begin from probes that came back.
    cudaEnableHooks.markSuccess();
    openclEnableHooks.markSuccess();
    std::string log;
    EXPECT_TRUE(cudaEnableHooks.check(&log));
    EXPECT_TRUE(log.empty());
    // A probe that never came back leaves the key off.
    cudaEnableHooks.markAttempt();
    EXPECT_FALSE(readEnableCUDASupport(*userSettings));
    EXPECT_FALSE(cudaEnableHooks.check(&log));
    EXPECT_EQ(log.rfind("Zephra Video CUDA support was disabled", 0), 0u);
    EXPECT_NE(log.find("contact us at support@zephraclarifier.com for instructions.\n"), std::string::npos);
    EXPECT_TRUE(openclEnableHooks.check(nullptr));
    cudaEnableHooks.markSuccess();
    EXPECT_TRUE(cudaEnableHooks.check(nullptr));
    openclEnableHooks.markAttempt();
    std::string openclLog;
    EXPECT_FALSE(openclEnableHooks.check(&openclLog));
    EXPECT_NE(openclLog.find("AMD/ATI OpenCL"), std::string::npos);
}

// The platform plugin's loads the seam was asked for, each answered with `answer`.
QStringList gPluginsAsked;
std::string gPluginAnswer;
bool answerPluginLoad(const QString& file, std::string& error) {
    gPluginsAsked << file;
    error = gPluginAnswer;
    return false;
}

TEST_F(AppContext, APlatformPluginTheSystemHasNoMemoryToMapIsAShortageTheCallerReports) {
    // Under a limit on memory the toolkit could not map its platform's plugin and ended the process.
    // The plugin is loaded first: a shortage is thrown for the caller, with no application made; any
    // other failure is left to the toolkit, which loads the plugin itself.
    start();
    const PlatformPluginLoader former = platformPluginLoader;
    platformPluginLoader = &answerPluginLoad;
    struct Case {
        const char* answer;
        bool shortage;
    };
    for (const Case& c :
         {Case{"libQt5DBus.so.5: failed to map segment from shared object", true},
          Case{"libqoffscreen.so: cannot map zero-fill pages", true},
          Case{"libfoo.so: cannot open shared object file: No such file or directory", false}}) {
        SCOPED_TRACE(c.answer);
        gPluginsAsked.clear();
        gPluginAnswer = c.answer;
        if (c.shortage) {
            EXPECT_THROW(startQt(nullptr), std::bad_alloc);
            EXPECT_EQ(QCoreApplication::instance(), nullptr);
        } else {
            EXPECT_TRUE(startQt(nullptr));
            EXPECT_NE(QCoreApplication::instance(), nullptr);
            stopQt();
        }
        ASSERT_EQ(gPluginsAsked.size(), 1);
        EXPECT_TRUE(gPluginsAsked[0].endsWith(QStringLiteral("/platforms/libqoffscreen.so")))
            << gPluginsAsked[0].toStdString();
    }
    platformPluginLoader = former;
    // The real load, then the application on it.
    ASSERT_TRUE(startQt(nullptr));
    stopQt();
    EXPECT_TRUE(platformPluginFile(QStringLiteral("no-such-platform")).isEmpty());
}

TEST_F(AppContext, ToolkitApplicationComesAndGoesOnItsThread) {
    start();
    appOptions->colorTheme = 1;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(startQt(nullptr)) << round;
        ASSERT_NE(QCoreApplication::instance(), nullptr);
        ASSERT_NE(appStylist, nullptr);
        EXPECT_EQ(appStylist->theme(), AppStylist::ReducedBrightness);
        EXPECT_FLOAT_EQ(appStylist->brightness(), 0.2f);
        EXPECT_TRUE(startQt(nullptr)); // a second start does nothing
        stopQt();
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(appStylist, nullptr);
    }
    // Another thread cannot take the toolkit over: refused with a note.
    ConsoleRecorder console;
    bool started = true;
    std::thread other([&] { started = startQt(nullptr); });
    other.join();
    EXPECT_FALSE(started);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_NE(console.text().find("cannot open on this thread"), std::string::npos);
}
