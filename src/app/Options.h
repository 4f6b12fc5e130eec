// The user's preferences: defaults for new clips and editor runs, folders, processor and GPU use, the
// colour theme, update-check state and a few view settings. One object, appOptions, is made at start,
// loaded from the user's settings store, applied to the running system and saved at unload.
#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>

#include "core/GPUSettings.h"

class NoiseProfile;
class QWidget;

class BaseOptions {
public:
    // The construction defaults: colour theme and gamma kind.
    BaseOptions(int32_t defaultColorTheme, int32_t defaultGammaKind);
    virtual ~BaseOptions();

    virtual void save(QSettings& store);
    virtual void load(QSettings& store);
    // Default preset, worker-thread counts, GPU settings and theme.
    virtual void apply();
    virtual int defaultThreadPriority() { return 3; }
    virtual int frequencyImageThreadPriority() { return 3; }

    // The theme of the options, with the given widget telling the DPI.
    void applyColorTheme(QWidget* dpiSource);
    // Fills the process-wide default preset (and the preset preferences the settings records read).
    virtual void loadDefaultPreset() = 0;

    int32_t defaultColorTheme;
    int32_t defaultGammaKind;
    int32_t numThreads;
    int32_t newProfileColorModel = 1;
    int32_t imageOpenMode = 0;
    QString defaultImageName;
    int32_t defaultImageKind = 2;
    int32_t outputSaveParams[2] = {0, 0};
    bool storeNModelImage = true;
    bool showProfilingWarnings = true;
    QString profileDir;
    QString presetDir;
    bool showPresetInfoOnLoad = true;
    bool independentOpenSaveDir = false;
    bool independentImProfPresDir = true;
    bool autoZoomToFit = false;
    bool showToolHints = true;
    int32_t defProfileMethod = 0; // 3: new clips start from the default profile file
    QString defaultNoiseProfile;
    bool defAutoFineTune = false;
    int32_t defPresetMethod = 0; // 1: the default preset is a file
    QString defaultPreset;
    GPUSettings gpuSettings;
    int32_t colorTheme;
    int32_t navigatorPosition = 1;
    bool checkForUpdates = true;
    QString nextAvailableUpdateVer;
    QString nextAvailableUpdateUrl;
    QString nextAvailableReleaseNotesVer;
    QString nextAvailableReleaseNotes;
    QString lastSkippedReleaseNotesVer;
    int64_t lastReleaseNotesShownTime = 0; // seconds
    int64_t lastUpdateCheckTime = 0;       // seconds
};

class ZephraVideoOptions : public BaseOptions {
public:
    ZephraVideoOptions(int32_t defaultColorTheme, int32_t defaultGammaKind);

    void save(QSettings& store) override;
    void load(QSettings& store) override;
    void loadDefaultPreset() override;
    // Rich text telling how many processor cores and GPU devices filtering uses.
    QString usedProcessorsHtml() const;

    bool fitWindowToFrame = true; // always false while auto zoom to fit is on
    bool defInterlaced = false;
    bool showScanTypeDialog = true;
    int32_t defGamma;
};

// The one options object, null outside the global initialisation's lifetime.
extern ZephraVideoOptions* appOptions;

// A ready profile tells by its scan type (with fieldsOnly: fields stored as halves only); otherwise
// the option "DefInterlaced".
bool profileIsInterlaced(const ZephraVideoOptions& options, const NoiseProfile& profile, bool fieldsOnly);

// The GPU crash-guard keys, true when missing.
bool readEnableCUDASupport(const QSettings& store);
bool readEnableOpenCLSupport(const QSettings& store);
void writeEnableCUDASupport(QSettings& store, bool enabled);
void writeEnableOpenCLSupport(QSettings& store, bool enabled);
