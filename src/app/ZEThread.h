// The editor's job thread: one long computation in the background (filtering the working frame, the
// temporal and spatial previews, building and fine-tuning the noise profile, the automatic search for a
// uniform area, the frequency images) with its own engine and its own copies of the profile and the
// preset, so that the editor can go on changing its own while the job runs.
//
// Progress is counted in work units in two phases; the heaviest steps of different jobs take turns
// through a process-wide job lock that a job waits for only up to its time-out.
#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/Locks.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

// What the filter job asks of the output viewer's image: filter the working frame with the job's engine.
// The viewers' output image implements it.
class OutputImageCalculation {
public:
    virtual ~OutputImageCalculation() = default;
    // True when the filtered image was made (and is then up to date).
    virtual bool calculate(FilterEngine& engine, const Image* source, int32_t inputDataMode) = 0;
};

// The process-wide job lock: a recursive lock that a job waits for only up to its time-out. Owner
// threads of jobs never take it.
ZICriticalSectionChecked& jobLock();

class ZEThread : public QThread {
    Q_OBJECT

public:
    enum Funcs : int32_t {
        FilterAll = 0,
        Filter = 1,
        TemporalPreview = 2,
        FineTune = 3,
        BuildProfile = 4,
        AutoFineTune = 5,
        BuildProfileAndTune = 6,
        FindBuildAndTune = 7,
        FreqImages = 8,
    };

    static constexpr uint32_t kStackBytes = 0x120000;
    static constexpr int64_t kNoTimeout = INT64_MAX;
    static constexpr int64_t kMaxWindow = 2 * kMaxTemporalRadius + 1;
    // Frames narrower or lower than this are not searched for a uniform area.
    static constexpr int64_t kMinSearchExtent = 64;

    // Copies the profile and the preset and wires a fresh engine to the copies. autoTune (not owned, may
    // be null) is handed to the engine before the job and filled from it afterwards.
    ZEThread(Funcs code, const NoiseProfile& profile, const FilterSettings& preset, AutoTuneState* autoTune);
    ~ZEThread() override;
    ZEThread(const ZEThread&) = delete;
    ZEThread& operator=(const ZEThread&) = delete;

    // ---- Starters: each stores its inputs, resets the engine's progress and starts the thread ----

    // BuildProfile (source: the area) and AutoFineTune (source: the frame).
    void startWithSource(Image* source);
    // BuildProfileAndTune: the area and the whole frame.
    void startWithImage(Image* area, Image* frame);
    void startFineTune(Image* area);
    void startFindBuildAndTune(Image* frame, bool quickSearch);
    // Filter and FilterAll. With an output image its calculation runs on the source; else the engine's
    // filterImage with the preview inputs stored by startSpatialPreviewJob.
    void startFilterJob(Image* source, OutputImageCalculation* outputImage, int32_t inputDataMode,
                        bool profileStep, bool autoFineTuneStep, bool filterStep, int64_t lockTimeout);
    // Filter, spatial step of the preview: filterImage (source, unfiltered preview source, preview
    // output, output depth kind `mode`, noise-scale plane `area`, detail images A, B, C, detail mode).
    void startSpatialPreviewJob(Image* source, const Image* previewSource, Image* previewOutput, int32_t mode,
                                float* area, Image* a, Image* b, Image* c, uint8_t modeFlag,
                                int64_t lockTimeout);
    // TemporalPreview: frames 0..2R of the window (R the preset's radius) into the preview output and the
    // noise-scale plane `area` (the spatial step's input).
    void startTemporalPreviewJob(Image* const* frames, Image* previewOutput, int32_t mode, float* area,
                                 int64_t lockTimeout);
    // FreqImages: band images of the source into A, B, C (mode flag 1: one combined plane per channel),
    // then their display range into the two outputs (three floats each).
    void startFreqImageJob(Image* source, Image* a, Image* b, Image* c, uint8_t modeFlag1, uint8_t modeFlag2,
                           float* low, float* high);

    // Asks the running engine to stop; the job then ends with success false.
    void requestStop();

    // Fraction of phase 1 and of phase 2 done, from any thread.
    double progress() const;
    double secondaryProgress() const;
    virtual void setProgressTotals(int64_t phase1, int64_t phase2);
    virtual int64_t progressTotal() const;
    virtual int64_t secondaryProgressTotal() const;
    // The phase of the step running now: 0 between steps and outside the job, else 1 or 2.
    int32_t progressPhase() const { return phase_.load(); }

    // The spatial and temporal shares of a preview's work (the temporal one with the noise-level
    // adaptation when the preset has it on); each written when its pointer is given.
    void estimateStageShares(int64_t spatialWidth, int64_t spatialHeight, int64_t temporalWidth,
                             int64_t temporalHeight, uint8_t mono, double* spatialShare,
                             double* temporalShare) const;

    Funcs code() const { return code_; }
    const NoiseProfile& profile() const { return profile_; }
    FilterEngine& engine() { return engine_; }
    bool stopWasRequested() const { return stopRequested_.load(); }
    // The filter job searches an area and builds the profile before it filters.
    bool runsProfileStep() const { return profileStep_; }

    // ---- Results, read by the owner after the job ----
    bool success = false;
    int32_t foundArea[4] = {0, 0, -1, -1}; // x1, y1, x2, y2 of the area found
    int32_t findResult = 0;                // a FindFlatAreaError value
    int32_t resultCode = 1;                // findFlatAreaErrorFlag bits, 2 build failed, 4 no area
    uint32_t priority = QThread::NormalPriority;

Q_SIGNALS:
    // The profile steps of a filter job are done: the owner may take the profile while filtering goes on.
    void finishedPreparingProfileInBG();

protected:
    void run() override;
    // A step of the given phase worth `units`: endStep counts it done and gives the job lock back when
    // the step took it.
    void beginStep(int32_t phase, int64_t units);
    void endStep();

private:
    void takeJobLock();
    void launch();
    // A job of one phase-1 step worth `units`, whose body gives the success.
    void singleStep(int64_t units, const std::function<bool()>& body);

    void filterJob();
    void temporalPreview();
    void fineTuneJob();
    void buildProfileJob();
    void autoFineTuneJob();
    void buildProfileAndTune();
    void findBuildAndTune();
    void frequencyImages();
    // Cuts the area from the source and builds the profile from it; sets resultCode. False on failure.
    bool buildFromFoundArea(const Image& source, int64_t x, int64_t y, int64_t width, int64_t height);
    bool stopped() const { return stopRequested_.load(); }

    NoiseProfile profile_;
    FilterSettings preset_;
    AutoTuneState* autoTune_;
    int64_t lockTimeout_ = kNoTimeout;
    bool lockTaken_ = false;

    // Progress: written by the job, read by the owner's thread.
    std::atomic<int32_t> phase_{0};
    std::atomic<int64_t> stepUnits_{0};
    std::atomic<int64_t> doneAll_{0};
    std::atomic<int64_t> done1_{0};
    std::atomic<int64_t> done2_{0};
    std::atomic<int64_t> total1_{0};
    std::atomic<int64_t> total2_{0};

    Funcs code_;
    std::atomic<bool> notStarted_{true};
    std::atomic<bool> stopRequested_{false};
    FilterEngine engine_;

    // Job inputs and outputs (none owned).
    Image* source_ = nullptr;
    Image* second_ = nullptr;
    const Image* previewSource_ = nullptr;
    const Image* outputSource_ = nullptr;
    Image* window_[kMaxWindow] = {};
    Image* previewOutput_ = nullptr;
    OutputImageCalculation* outputImage_ = nullptr;
    float* area_ = nullptr;
    int32_t inputDataMode_ = 0;
    Image* a_ = nullptr;
    Image* b_ = nullptr;
    Image* c_ = nullptr;
    bool quickSearch_ = false;
    bool autoFineTuneStep_ = false;
    bool profileStep_ = false;
    bool filterStep_ = true;
    uint8_t modeFlag1_ = 0;
    uint8_t modeFlag2_ = 0;
    float* quantileLow_ = nullptr;
    float* quantileHigh_ = nullptr;
};

// Stops a toolkit thread held by a task or a viewer: asks a job thread to stop, waits for the thread
// without limit, then delivers the owner's queued calls, so that the stopped job's queued signals reach
// the owner before it goes on (and none of them later runs against a newer job).
void stopThread(QThread* thread, QObject* owner);
