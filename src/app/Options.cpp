/*
 * Loads, saves and applies the editor's options. BaseOptions keeps the general, update, profile,
 * preset, thread and GPU options, and ZephraVideoOptions adds the video ones, calling the base
 * load and save before its own keys. Load reads each key through helpers that keep the default for
 * a missing or unreadable value, and handles the GPU keys only while liveGPUSettings.useGPU is
 * set. Apply, meant to follow load, prepares the default filter settings through the overridden
 * loadDefaultPreset, derives the thread counts, passes the GPU preferences to the device manager
 * and sets the colour theme. The free functions read and write the two GPU crash-guard switches.
 */
#include "Options.h"

#include "AppContext.h"
#include "GpuLayer.h"
#include "SettingsIO.h"
#include "ToolkitServices.h"
#include "core/Allocator.h"
#include "core/ProcessorTopology.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetFile.h"
#include "profile/PresetOptions.h"

#include <algorithm>

// Null until an options object is made and stored here.
ZephraVideoOptions* appOptions = nullptr;

namespace {

// The brightness passed to the stylist for colour theme 1.
constexpr float kReducedBrightness = 0.2f;

QString defaultProfileFolder() {
    return appPaths ? appPaths->profilesFolder : QString();
}
QString defaultPresetFolder() {
    return appPaths ? appPaths->presetsFolder : QString();
}

// A page-locking cap in megabytes, when the key is there: -1 lifts the cap.
void readPinningCap(const QSettings& store, const QString& key, int api) {
    // When the key is missing or unreadable, ok stays false and the current cap is left as it was;
    // callers pass api 0 for the CUDA key and 1 for the OpenCL key.
    bool ok = false;
    const int32_t megabytes = readSettingInt(store, key, 0, &ok);
    if (ok) setPinningCapMegabytes(api, megabytes);
}

// Option values: a key that is missing or holds anything but a whole number (for a switch: 0 or 1) keeps
// the option's default.
int32_t optionInt(const QSettings& store, const QString& key, int32_t defaultValue) {
    bool ok = false;
    // Checking ok, not just the returned value, makes a present but unreadable value fall back to
    // the default as well.
    const int32_t value = readSettingInt(store, key, defaultValue, &ok);
    return ok ? value : defaultValue;
}
bool optionBool(const QSettings& store, const QString& key, bool defaultValue) {
    bool ok = false;
    const bool value = readSettingBool(store, key, defaultValue, &ok);
    return ok ? value : defaultValue;
}

} // namespace

// numThreads starts at the processor topology's default, so a save before any load writes that
// count.
BaseOptions::BaseOptions(int32_t defaultColorTheme, int32_t defaultGammaKind)
    : defaultColorTheme(defaultColorTheme), defaultGammaKind(defaultGammaKind),
      numThreads(static_cast<int32_t>(processorTopology().defaultThreadCount)),
      colorTheme(defaultColorTheme) {}

BaseOptions::~BaseOptions() = default;

void BaseOptions::load(QSettings& s) {
    autoZoomToFit = optionBool(s, "AutoZoomToFit", false);
    showToolHints = optionBool(s, "ShowToolHints", true);
    colorTheme = optionInt(s, "ColorTheme", defaultColorTheme);
    // Only themes 0 and 1 exist; a stored 5 becomes the default theme.
    if (colorTheme != 0 && colorTheme != 1) colorTheme = defaultColorTheme;
    navigatorPosition = optionInt(s, "NavigatorPosition", 1);
    checkForUpdates = optionBool(s, "CheckForUpdates", true);
    nextAvailableUpdateVer = readSettingString(s, "NextAvailableUpdateVer", QString());
    nextAvailableUpdateUrl = readSettingString(s, "NextAvailableUpdateUrl", QString());
    nextAvailableReleaseNotesVer = readSettingString(s, "NextAvailableReleaseNotesVer", QString());
    nextAvailableReleaseNotes = readSettingString(s, "NextAvailableReleaseNotes", QString());
    lastSkippedReleaseNotesVer = readSettingString(s, "LastSkippedReleaseNotesVer", QString());
    // Seconds since 1970, kept whole (older stores hold them in 32 bits; those read as they are).
    lastReleaseNotesShownTime = readSettingInt64(s, "LastReleaseNotesShownTime", 0);
    lastUpdateCheckTime = readSettingInt64(s, "LastUpdateCheckTime", 0);
    // These four are reset to fixed values on each load and are never written by save.
    newProfileColorModel = 1;
    imageOpenMode = 0;
    defaultImageName.clear();
    defaultImageKind = 2;
    defProfileMethod = optionInt(s, "DefProfileMethod", 0);
    defaultNoiseProfile = readSettingPath(s, "DefaultNoiseProfile", QString());
    // save writes the same key name, so the two must change together.
    defAutoFineTune = optionBool(s, "DefAutoFineTine", false);
    storeNModelImage = optionBool(s, "StoreNModelImage", true);
    showProfilingWarnings = optionBool(s, "ShowProfilingWarnings", true);
    defPresetMethod = optionInt(s, "DefPresetMethod", 0);
    defaultPreset = readSettingPath(s, "DefaultPreset", QString());
    numThreads = optionInt(s, "NumThreads", static_cast<int32_t>(processorTopology().defaultThreadCount));
    // With GPU use on, gpuSettings is rebuilt from the live settings and then takes the stored
    // device list, with 100 as the default percent; with it off, gpuSettings keeps its previous
    // value.
    if (liveGPUSettings.useGPU) {
        gpuSettings = liveGPUSettings;
        const QString devices = readSettingString(s, "GPUDevices", QString());
        if (gpuLayer().parseDeviceList)
            gpuLayer().parseDeviceList(devices.toLocal8Bit().toStdString(), gpuSettings, 100);
        // A missing UseOnlyGPU key keeps the live settings' choice.
        gpuSettings.useOnlyGPU = optionBool(s, "UseOnlyGPU", gpuSettings.useOnlyGPU != 0) ? 1 : 0;
        readPinningCap(s, "MallocMaxTotalPinnedCUDAMB", 0);
        readPinningCap(s, "MallocMaxTotalPinnedOCLMB", 1);
    }
    // Missing folder keys fall back to the application folders, or to empty when no context
    // exists.
    profileDir = readSettingPath(s, "ProfileDir", defaultProfileFolder());
    presetDir = readSettingPath(s, "PresetDir", defaultPresetFolder());
    showPresetInfoOnLoad = optionBool(s, "ShowPresetInfoOnLoad", true);
    independentOpenSaveDir = optionBool(s, "IndependentOpenSaveDir", false);
    independentImProfPresDir = optionBool(s, "IndependentImProfPresDir", true);
}

void BaseOptions::save(QSettings& s) {
    writeSettingBool(s, "AutoZoomToFit", autoZoomToFit);
    writeSettingBool(s, "ShowToolHints", showToolHints);
    writeSettingInt(s, "ColorTheme", colorTheme);
    writeSettingInt(s, "NavigatorPosition", navigatorPosition);
    writeSettingBool(s, "CheckForUpdates", checkForUpdates);
    writeSettingString(s, "NextAvailableUpdateVer", nextAvailableUpdateVer);
    writeSettingString(s, "NextAvailableUpdateUrl", nextAvailableUpdateUrl);
    writeSettingString(s, "NextAvailableReleaseNotes", nextAvailableReleaseNotes);
    writeSettingString(s, "NextAvailableReleaseNotesVer", nextAvailableReleaseNotesVer);
    writeSettingString(s, "LastSkippedReleaseNotesVer", lastSkippedReleaseNotesVer);
    writeSettingInt(s, "LastReleaseNotesShownTime", lastReleaseNotesShownTime);
    writeSettingInt(s, "LastUpdateCheckTime", lastUpdateCheckTime);
    writeSettingPath(s, "DefaultNoiseProfile", defaultNoiseProfile);
    writeSettingInt(s, "DefProfileMethod", defProfileMethod);
    writeSettingBool(s, "DefAutoFineTine", defAutoFineTune);
    writeSettingBool(s, "StoreNModelImage", storeNModelImage);
    writeSettingBool(s, "ShowProfilingWarnings", showProfilingWarnings);
    writeSettingPath(s, "DefaultPreset", defaultPreset);
    writeSettingInt(s, "DefPresetMethod", defPresetMethod);
    writeSettingInt(s, "NumThreads", numThreads);
    // With GPU use off, the stored GPUDevices and UseOnlyGPU keys are left untouched.
    if (liveGPUSettings.useGPU) {
        const std::string devices =
            gpuLayer().formatDeviceList ? gpuLayer().formatDeviceList(gpuSettings) : "";
        writeSettingString(s, "GPUDevices", QString::fromUtf8(devices.c_str()));
        writeSettingBool(s, "UseOnlyGPU", gpuSettings.useOnlyGPU != 0);
    }
    writeSettingPath(s, "ProfileDir", profileDir);
    writeSettingPath(s, "PresetDir", presetDir);
    writeSettingBool(s, "ShowPresetInfoOnLoad", showPresetInfoOnLoad);
    writeSettingBool(s, "IndependentOpenSaveDir", independentOpenSaveDir);
    writeSettingBool(s, "IndependentImProfPresDir", independentImProfPresDir);
}

void BaseOptions::apply() {
    // Runs first so that the default filter settings follow the just-loaded preset choice.
    loadDefaultPreset();

    const ProcessorTopology& topology = processorTopology();
    // The option is clamped to the logical processors: 0 becomes 1, and 64 on a 16-processor
    // machine becomes 16.
    const int64_t filterThreads = std::clamp<int64_t>(numThreads, 1, topology.logicalProcessorCount);
    filterThreadCount.store(filterThreads);
    // With any enabled GPU device, analysis uses the topology's default count rather than the
    // filter count.
    analysisThreadCount.store(gpuSettings.enabledDeviceCount > 0 ? topology.defaultThreadCount
                                                                 : filterThreads);

    const GpuLayer& gpu = gpuLayer();
    // Without a manager the GPU preferences are not applied and the thread counts above stand.
    if (gpu.hasManager && gpu.hasManager()) {
        if (gpu.applySettings) gpu.applySettings(gpuSettings);
        // GPU-only work with enabled devices replaces both counts by the topology default, undoing
        // the clamp above.
        if (gpuSettings.useOnlyGPU && gpuSettings.enabledDeviceCount > 0) {
            filterThreadCount.store(topology.defaultThreadCount);
            analysisThreadCount.store(topology.defaultThreadCount);
        }
    }
    // The editor form serves as the DPI source for the reduced theme.
    applyColorTheme(openEditorForm);
}

void BaseOptions::applyColorTheme(QWidget* dpiSource) {
    AppStylist* stylist = appStylist;
    // Outside a toolkit application there is no stylist, and the theme is not changed.
    if (!stylist) return;
    if (colorTheme == 1)
        stylist->setReducedBrightnessTheme(kReducedBrightness, dpiSource);
    else
        stylist->setNormalBrightnessTheme();
}

ZephraVideoOptions::ZephraVideoOptions(int32_t defaultColorTheme, int32_t defaultGammaKind)
    : BaseOptions(defaultColorTheme, defaultGammaKind), defGamma(defaultGammaKind) {}

void ZephraVideoOptions::load(QSettings& s) {
    BaseOptions::load(s);
    // Auto zoom overrides fitting the window, so loading with AutoZoomToFit set gives false, and
    // the next save writes false.
    fitWindowToFrame = optionBool(s, "FitWindowToFrame", true) && !autoZoomToFit;
    defInterlaced = optionBool(s, "DefInterlaced", false);
    showScanTypeDialog = optionBool(s, "ShowScanTypeDialog", true);
    defGamma = optionInt(s, "DefGamma", defaultGammaKind);
}

void ZephraVideoOptions::save(QSettings& s) {
    BaseOptions::save(s);
    writeSettingBool(s, "FitWindowToFrame", fitWindowToFrame);
    writeSettingBool(s, "DefInterlaced", defInterlaced);
    writeSettingBool(s, "ShowScanTypeDialog", showScanTypeDialog);
    writeSettingInt(s, "DefGamma", defGamma);
}

void ZephraVideoOptions::loadDefaultPreset() {
    PresetOptions& preset = presetOptions();
    // The preset options always receive the method and path, even when loading fails.
    preset.DefPresetMethod = defPresetMethod;
    preset.DefaultPreset = defaultPreset;
    FilterSettings loaded;
    // Only method 1 with a preset file that loads returning 0 replaces the defaults; any other
    // method or a failed load uses the built-in settings.
    if (defPresetMethod == 1 && loadPresetFile(loaded, toNativeWidePath(defaultPreset)) == 0)
        DefaultFilterSettings = loaded;
    else
        DefaultFilterSettings = BuiltInFilterSettings;
}

QString ZephraVideoOptions::usedProcessorsHtml() const {
    // Adds an "s" for every count but 1: 0 cores, 1 core, 2 cores.
    auto plural = [](int64_t n, const char* word) {
        return QString::number(n) + " " + word + (n == 1 ? "" : "s");
    };
    // GPU-only work shows 0 CPU cores regardless of numThreads.
    const int64_t cores = gpuSettings.useOnlyGPU ? 0 : numThreads;
    // With no device found, the count cell reads "not found" and the total cell is empty.
    const QString devices = gpuSettings.deviceCount == 0 ? QString("not found")
                                                         : plural(gpuSettings.enabledDeviceCount, "device");
    const QString deviceTotal =
        gpuSettings.deviceCount == 0 ? QString() : "(" + QString::number(gpuSettings.deviceCount) + " total)";
    return QString("<table border=0 cellspacing=0 cellpadding=0>") +
           QString("<tr><td>Using:</td><td>&nbsp;</td><td>&nbsp;</td></tr>"
                   "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;CPU:&nbsp;</td><td>%1</td><td>&nbsp;%2</td></tr>"
                   "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;GPU:&nbsp;</td><td>%3</td><td>&nbsp;%4</td></tr><table>")
               .arg(plural(cores, "core"),
                    "(" + QString::number(processorTopology().logicalProcessorCount) + " total)", devices,
                    deviceTotal);
}

bool profileIsInterlaced(const ZephraVideoOptions& options, const NoiseProfile& profile, bool fieldsOnly) {
    // An unready profile uses the default scan type option.
    if (!profile.ready) return options.defInterlaced;
    // With fieldsOnly, only scan type 3 counts as interlaced; otherwise any scan type but 0 does.
    return fieldsOnly ? profile.scanType == 3 : profile.scanType != 0;
}

bool readEnableCUDASupport(const QSettings& store) {
    // A missing switch reads as enabled, so GPU support is tried until a guard writes false.
    return readSettingBool(store, "EnableCUDASupport", true);
}
bool readEnableOpenCLSupport(const QSettings& store) {
    return readSettingBool(store, "EnableOpenCLSupport", true);
}
void writeEnableCUDASupport(QSettings& store, bool enabled) {
    writeSettingBool(store, "EnableCUDASupport", enabled);
}
void writeEnableOpenCLSupport(QSettings& store, bool enabled) {
    writeSettingBool(store, "EnableOpenCLSupport", enabled);
}
