// The options: loading with missing and bad values, saving, applying to the running system.
#include <gtest/gtest.h>

#include <QSettings>

#include <climits>
#include <filesystem>

#include "AppTestSupport.h"
#include "ScriptedGpu.h"
#include "app/AppContext.h"
#include "app/GpuLayer.h"
#include "app/Options.h"
#include "core/Allocator.h"
#include "core/ProcessorTopology.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetFile.h"

namespace {

// Saves the globals that tests change in SetUp and puts them back in TearDown: the live GPU
// settings, the GPU layer with its hooks, and the default filter settings. This way a hook or
// setting one test installs never reaches the next.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox().clear();
        // Detected afresh so that processorTopology() holds the machine's counts, which the
        // thread-count and text checks compare against.
        DetectProcessorTopology();
        savedLive = liveGPUSettings;
        savedGpu = gpuLayer();
        savedDefault = DefaultFilterSettings;
    }
    void TearDown() override {
        liveGPUSettings = savedLive;
        gpuLayer() = savedGpu;
        DefaultFilterSettings = savedDefault;
        // Pinning caps 0 and 1 are both set back with -1, so a cap a test left does not carry into
        // the next test.
        setPinningCapMegabytes(0, -1);
        setPinningCapMegabytes(1, -1);
        DetectProcessorTopology();
    }

    // An INI file in the sandbox. Tests write raw keys into it and read them back through
    // loaded(), so each case shows what load makes of the stored text.
    QSettings store{QString::fromStdString((sandbox().root() / "options.ini").string()),
                    QSettings::IniFormat};
    GPUSettings savedLive;
    GpuLayer savedGpu;
    FilterSettings savedDefault;
};

// Builds a fresh options object for each read, so a value left by an earlier load can never pass
// for one read from the store.
ZephraVideoOptions loaded(QSettings& store) {
    ZephraVideoOptions options(1, 0);
    options.load(store);
    return options;
}

} // namespace

// Each stored value here is one that load refuses (theme 5, bool 2, words for numbers, an empty
// thread count). Every field, whether refused or never stored, keeps the value the constructor
// gave it.
TEST_F(OptionsTest, MissingOrUnreadableValuesGiveTheDefaults) {
    store.setValue("ColorTheme", 5);    // neither theme: the construction default
    store.setValue("ShowToolHints", 2); // a bool holds 0 or 1 only
    store.setValue("NavigatorPosition", "left");
    store.setValue("NumThreads", "");
    store.setValue("CheckForUpdates", "yes");
    ZephraVideoOptions options = loaded(store);
    EXPECT_EQ(options.colorTheme, 1);
    EXPECT_TRUE(options.showToolHints);
    EXPECT_EQ(options.navigatorPosition, 1);
    // An empty NumThreads falls back to the detected default thread count, not to zero.
    EXPECT_EQ(options.numThreads, processorTopology().defaultThreadCount);
    EXPECT_TRUE(options.checkForUpdates);
    EXPECT_TRUE(options.storeNModelImage);
    EXPECT_TRUE(options.independentImProfPresDir);
    EXPECT_FALSE(options.independentOpenSaveDir);
    EXPECT_EQ(options.defProfileMethod, 0);
    EXPECT_EQ(options.defGamma, 0);
    EXPECT_TRUE(options.fitWindowToFrame);
    EXPECT_EQ(options.newProfileColorModel, 1);
    EXPECT_EQ(options.defaultImageKind, 2);

    // 0 is taken, so only the out-of-range 5 was refused above.
    store.setValue("ColorTheme", 0);
    EXPECT_EQ(loaded(store).colorTheme, 0);
    // Auto zoom to fit overrides a stored fit-to-frame.
    store.setValue("AutoZoomToFit", 1);
    store.setValue("FitWindowToFrame", 1);
    EXPECT_FALSE(loaded(store).fitWindowToFrame);
}

TEST_F(OptionsTest, SaveThenLoadKeepsEveryValue) {
    // Loaded from the empty store first, so the fields not set below hold load's defaults when
    // they are saved.
    ZephraVideoOptions options(1, 0);
    options.load(store);
    options.profileDir = "/data/profiles/my camera";
    options.presetDir = "/data/presets";
    options.defaultNoiseProfile = "/data/profiles/a.dnp";
    options.defProfileMethod = 3;
    options.defPresetMethod = 1;
    options.defaultPreset = "/data/presets/b.nfp";
    options.colorTheme = 0;
    options.numThreads = 3;
    options.showToolHints = false;
    options.independentOpenSaveDir = true;
    options.nextAvailableUpdateVer = "4.9";
    // Seconds past 2038 stay whole.
    options.lastUpdateCheckTime = 5000000000LL;
    // 4294967296 is 2^32, so this value needs more than 32 bits and would come back as 7 if it
    // were cut to 32.
    options.lastReleaseNotesShownTime = 4294967296LL + 7;
    options.defInterlaced = true;
    options.defGamma = 2;
    options.save(store);
    // sync writes the file before loaded() reads the store.
    store.sync();

    ZephraVideoOptions back = loaded(store);
    EXPECT_EQ(back.profileDir, options.profileDir);
    EXPECT_EQ(back.presetDir, options.presetDir);
    EXPECT_EQ(back.defaultNoiseProfile, options.defaultNoiseProfile);
    EXPECT_EQ(back.defProfileMethod, 3);
    EXPECT_EQ(back.defPresetMethod, 1);
    EXPECT_EQ(back.defaultPreset, options.defaultPreset);
    EXPECT_EQ(back.colorTheme, 0);
    EXPECT_EQ(back.numThreads, 3);
    EXPECT_FALSE(back.showToolHints);
    EXPECT_TRUE(back.independentOpenSaveDir);
    EXPECT_EQ(back.nextAvailableUpdateVer, "4.9");
    EXPECT_EQ(back.lastUpdateCheckTime, 5000000000LL);
    EXPECT_EQ(back.lastReleaseNotesShownTime, 4294967296LL + 7);
    EXPECT_TRUE(back.defInterlaced);
    EXPECT_EQ(back.defGamma, 2);
    EXPECT_EQ(store.value("ShowToolHints").toString(), "0"); // bools as integers

    // A value an older version stored in 32 bits reads as it is.
    store.setValue("LastUpdateCheckTime", 1700000000);
    // 1700000000 fits in a signed 32-bit integer, so a key written at that width loads unchanged
    // into the 64-bit field.
    EXPECT_EQ(loaded(store).lastUpdateCheckTime, 1700000000);
}

// Gives each text field a value naming its key, then checks the raw store as well as the round
// trip. Two fields saved and loaded under each other's keys would still round-trip, but the raw
// check catches them.
TEST_F(OptionsTest, EveryTextOptionIsStoredUnderItsOwnKey) {
    const struct {
        const char* key;
        // Pointers to BaseOptions members are applied to a ZephraVideoOptions, so one loop sets
        // and checks every field.
        QString BaseOptions::*field;
    } texts[] = {{"NextAvailableUpdateVer", &BaseOptions::nextAvailableUpdateVer},
                 {"NextAvailableUpdateUrl", &BaseOptions::nextAvailableUpdateUrl},
                 {"NextAvailableReleaseNotes", &BaseOptions::nextAvailableReleaseNotes},
                 {"NextAvailableReleaseNotesVer", &BaseOptions::nextAvailableReleaseNotesVer},
                 {"LastSkippedReleaseNotesVer", &BaseOptions::lastSkippedReleaseNotesVer},
                 {"DefaultNoiseProfile", &BaseOptions::defaultNoiseProfile},
                 {"DefaultPreset", &BaseOptions::defaultPreset},
                 {"ProfileDir", &BaseOptions::profileDir},
                 {"PresetDir", &BaseOptions::presetDir}};
    // A value per key that no other key has (a path, so that the folder keys take it as it is).
    const auto valueOf = [](const char* key) { return QString("/options/") + key; };
    ZephraVideoOptions options(1, 0);
    // For example, ProfileDir gets "/options/ProfileDir".
    for (const auto& t : texts) options.*t.field = valueOf(t.key);
    options.save(store);
    store.sync();

    const ZephraVideoOptions back = loaded(store);
    for (const auto& t : texts) {
        EXPECT_EQ(store.value(t.key).toString(), valueOf(t.key)) << t.key;
        EXPECT_EQ(back.*t.field, valueOf(t.key)) << t.key;
    }
}

// With live GPU use off, load neither parses GPUDevices nor takes UseOnlyGPU, and save writes
// neither key. With GPU use on, both keys pass through the layer's hooks.
TEST_F(OptionsTest, GpuKeysAreUntouchedWhileGpuUseIsOff) {
    // Static, so that the captureless hook lambda can record the text it was handed; "unset" shows
    // the hook never ran.
    static std::string parsedText;
    parsedText = "unset";
    gpuLayer().parseDeviceList = [](const std::string& text, GPUSettings&, int64_t) { parsedText = text; };
    // The formatter returns "0:1:80", unlike the stored "0:1:50", so the saved key shows that save
    // wrote the formatter's text rather than keeping the old value.
    gpuLayer().formatDeviceList = [](const GPUSettings&) { return std::string("0:1:80"); };
    store.setValue("GPUDevices", "0:1:50");
    store.setValue("UseOnlyGPU", 1);

    liveGPUSettings.useGPU = 0;
    ZephraVideoOptions off = loaded(store);
    EXPECT_EQ(parsedText, "unset");
    EXPECT_EQ(off.gpuSettings.useOnlyGPU, 0);
    EXPECT_TRUE(off.gpuSettings == GPUSettings());
    // Removed first, so contains() afterwards tells whether save wrote them.
    store.remove("GPUDevices");
    store.remove("UseOnlyGPU");
    off.save(store);
    EXPECT_FALSE(store.contains("GPUDevices"));
    EXPECT_FALSE(store.contains("UseOnlyGPU"));

    // The same stored values, now with GPU use on, reach the parser unchanged.
    liveGPUSettings.useGPU = 1;
    store.setValue("GPUDevices", "0:1:50");
    store.setValue("UseOnlyGPU", 1);
    ZephraVideoOptions on = loaded(store);
    EXPECT_EQ(parsedText, "0:1:50");
    EXPECT_EQ(on.gpuSettings.useOnlyGPU, 1);
    on.save(store);
    EXPECT_EQ(store.value("GPUDevices").toString(), "0:1:80");
}

// Runs the started GPU layer on a scripted device, so device lists are parsed and formatted by the
// layer's own hooks instead of test lambdas.
TEST_F(OptionsTest, GpuKeysReadAndWriteTheDetectedDevices) {
    ScriptedDevice card;
    card.name = "Card";
    ScriptedGpuScope scope({card}, {card});
    initGPUSettingsGlobals();
    gpuLayer().start("Header");
    ASSERT_TRUE(gpuLayer().hasManager());
    // Each entry is name=enabled,memory percent, and entries are separated by semicolons. Here the
    // first device is disabled at 100 and the second is enabled at 40, giving two devices with one
    // enabled.
    store.setValue("GPUDevices", "Card #1=0,100;Card #2=1,40");
    store.setValue("UseOnlyGPU", 0);
    ZephraVideoOptions options = loaded(store);
    EXPECT_EQ(options.gpuSettings.deviceCount, 2);
    EXPECT_EQ(options.gpuSettings.deviceEnabled[0], 0);
    EXPECT_EQ(options.gpuSettings.deviceEnabled[1], 1);
    EXPECT_EQ(options.gpuSettings.memoryPercent[1], 40);
    EXPECT_EQ(options.gpuSettings.enabledDeviceCount, 1);

    options.gpuSettings.memoryPercent[0] = 70;
    options.save(store);
    // Only the first entry's percent changes, from 100 to 70, as set above.
    EXPECT_EQ(store.value("GPUDevices").toString(), "Card #1=0,70;Card #2=1,40");
    options.apply(); // no slot is busy: in force at once
    EXPECT_TRUE(liveGPUSettings == options.gpuSettings);
    EXPECT_EQ(liveGPUSettings.deviceEnabled[1], 1);
    gpuLayer().stop();
    EXPECT_FALSE(gpuLayer().hasManager());
    // With the manager gone, the formatter yields empty text.
    EXPECT_EQ(gpuLayer().formatDeviceList(options.gpuSettings), "");
}

// MallocMaxTotalPinnedCUDAMB holds megabytes: "-1" gives no cap (INT64_MAX) and "512" gives 512 ×
// 1048576 = 536870912 bytes. A missing key leaves the 1 MB that is set before each load.
TEST_F(OptionsTest, PinningCapsFromTheStore) {
    struct Case {
        const char* stored; // null: key missing
        int64_t cap;
    };
    const Case cases[] = {{"-1", INT64_MAX}, {"512", 536870912LL}, {nullptr, 1048576LL}};
    liveGPUSettings.useGPU = 1;
    for (const Case& c : cases) {
        setPinningCapMegabytes(0, 1); // the value a missing key leaves alone
        store.remove("MallocMaxTotalPinnedCUDAMB");
        if (c.stored) store.setValue("MallocMaxTotalPinnedCUDAMB", c.stored);
        // The loaded object is dropped; what is checked is the cap that load sets on cap 0.
        loaded(store);
        EXPECT_EQ(pinningCap(0), c.cap) << (c.stored ? c.stored : "missing");
    }
    // Read only: never written back.
    ZephraVideoOptions options = loaded(store);
    store.remove("MallocMaxTotalPinnedCUDAMB");
    options.save(store);
    EXPECT_FALSE(store.contains("MallocMaxTotalPinnedCUDAMB"));
}

// numThreads is clamped to at least 1 and to the logical processor count, and the filter and
// analysis counts both take the result. For example, -3 and 0 give 1, and 64 gives 64 only on a
// machine with at least 64 logical processors.
TEST_F(OptionsTest, ApplySetsTheThreadCounts) {
    const ProcessorTopology& topology = processorTopology();
    struct Case {
        int32_t numThreads;
        int64_t filterThreads;
    };
    const Case cases[] = {
        {64, std::min<int64_t>(64, topology.logicalProcessorCount)}, {0, 1}, {-3, 1}, {1, 1}};
    for (const Case& c : cases) {
        ZephraVideoOptions options(1, 0);
        options.numThreads = c.numThreads;
        options.apply();
        EXPECT_EQ(filterThreadCount.load(), c.filterThreads) << c.numThreads;
        EXPECT_EQ(analysisThreadCount.load(), c.filterThreads) << c.numThreads;
    }

    // GPU only with an enabled device: both counts are the default worker count.
    static int applied;
    applied = 0;
    gpuLayer().hasManager = [] { return true; };
    gpuLayer().applySettings = [](const GPUSettings&) { ++applied; };
    ZephraVideoOptions options(1, 0);
    options.numThreads = 1;
    options.gpuSettings.useOnlyGPU = 1;
    options.apply();
    // applySettings was called although no device is enabled yet.
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(filterThreadCount.load(), 1); // no enabled device: no effect
    options.gpuSettings.deviceCount = 1;
    options.gpuSettings.deviceEnabled[0] = 1;
    options.gpuSettings.enabledDeviceCount = 1;
    // With one enabled device and GPU only, both counts become the default worker count even
    // though numThreads is 1.
    options.apply();
    EXPECT_EQ(filterThreadCount.load(), topology.defaultThreadCount);
    EXPECT_EQ(analysisThreadCount.load(), topology.defaultThreadCount);
}

// Method 1 takes the preset file, and a missing file falls back to the built-in settings. Method 0
// uses the built-in settings even when the path names a readable file.
TEST_F(OptionsTest, DefaultPresetFromTheFileOrBuiltIn) {
    FilterSettings custom = BuiltInFilterSettings;
    // Two fields differ from the built-in settings, so equals() can tell the file's settings from
    // the fallback.
    custom.radius = 4;
    custom.enableTemporalFilter = 1;
    const std::filesystem::path file = sandbox().root() / "custom.nfp";
    // savePresetFile returns 0 when the file was written.
    ASSERT_EQ(savePresetFile(custom, file), 0);

    ZephraVideoOptions options(1, 0);
    options.defPresetMethod = 1;
    options.defaultPreset = QString::fromStdString(file.string());
    options.loadDefaultPreset();
    EXPECT_TRUE(FilterSettings::equals(DefaultFilterSettings, custom));
    options.defaultPreset = QString::fromStdString((sandbox().root() / "missing.nfp").string());
    options.loadDefaultPreset();
    EXPECT_TRUE(FilterSettings::equals(DefaultFilterSettings, BuiltInFilterSettings));
    options.defaultPreset = QString::fromStdString(file.string());
    options.defPresetMethod = 0;
    options.loadDefaultPreset();
    EXPECT_TRUE(FilterSettings::equals(DefaultFilterSettings, BuiltInFilterSettings));
}

// The text is an HTML table. It gives the thread count, with "core" or "cores" by number, and the
// logical processor total, then the enabled device count with the device total, or "not found"
// when there are no devices. GPU only shows 0 cores.
TEST_F(OptionsTest, UsedProcessorsText) {
    ZephraVideoOptions options(1, 0);
    options.numThreads = 1;
    const QString total = "(" + QString::number(processorTopology().logicalProcessorCount) + " total)";
    QString html = options.usedProcessorsHtml();
    EXPECT_TRUE(html.startsWith("<table border=0 cellspacing=0 cellpadding=0><tr><td>Using:</td>"));
    EXPECT_TRUE(html.contains("<td>1 core</td><td>&nbsp;" + total + "</td>"));
    EXPECT_TRUE(html.contains("<td>not found</td><td>&nbsp;</td>"));
    options.numThreads = 6;
    options.gpuSettings.deviceCount = 2;
    options.gpuSettings.enabledDeviceCount = 1;
    html = options.usedProcessorsHtml();
    EXPECT_TRUE(html.contains("<td>6 cores</td>"));
    EXPECT_TRUE(html.contains("<td>1 device</td><td>&nbsp;(2 total)</td>"));
    options.gpuSettings.useOnlyGPU = 1;
    EXPECT_TRUE(options.usedProcessorsHtml().contains("<td>0 cores</td>"));
}

// A ready profile decides by its scan type and the fields-only flag: 0 is never interlaced, 1 only
// when not fields-only, and 3 even when fields-only. A profile that is not ready falls back to
// defInterlaced, whatever its scan type.
TEST_F(OptionsTest, InterlacedFromTheProfileOrTheOption) {
    struct Case {
        uint8_t ready;
        int32_t scanType;
        bool fieldsOnly;
        bool defInterlaced;
        bool interlaced;
    };
    const Case cases[] = {{1, 0, false, true, false}, {1, 1, false, false, true}, {1, 1, true, false, false},
                          {1, 3, true, false, true},  {0, 3, true, false, false}, {0, 0, false, true, true}};
    for (const Case& c : cases) {
        ZephraVideoOptions options(1, 0);
        options.defInterlaced = c.defInterlaced;
        NoiseProfile profile;
        profile.ready = c.ready;
        profile.scanType = c.scanType;
        EXPECT_EQ(profileIsInterlaced(options, profile, c.fieldsOnly), c.interlaced)
            << int(c.ready) << " " << c.scanType << " " << c.fieldsOnly;
    }
}
