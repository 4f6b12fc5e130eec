/*
 * Runs one background job per thread object, chosen by the code given at construction. Each
 * starter stores its inputs in members and calls launch, which resets the engine's progress and
 * starts the thread; run then hands the auto-tune state to the engine, dispatches to one job
 * method and reads the state back. Every job first sets two progress totals, then brackets each
 * step with beginStep and endStep, publishing progress through atomics that the owner's thread
 * reads. A phase-2 step may take the shared job lock, which endStep gives back. Results are plain
 * fields that the owner reads only after the thread has ended.
 */
#include "app/ZEThread.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

#include "core/ZIStatic.h"
#include "engine/NoiseAnalysis.h"
#include "kernels/BandFilter.h"

namespace {

// The one job lock shared by every job thread. constinit makes it statically initialised, so it
// exists before any job first uses it.
constinit ZIStatic<ZICriticalSectionChecked> gJobLock{1000, 0x4A0B10C5};

// The x, y, width, height of an area found, as its first and last column and row.
void storeArea(int32_t (&area)[4], int64_t x, int64_t y, int64_t width, int64_t height) {
    area[0] = static_cast<int32_t>(x);
    area[1] = static_cast<int32_t>(y);
    // The last column and row are inclusive: x 10 with width 5 gives columns 10 to 14.
    area[2] = static_cast<int32_t>(x + width - 1);
    area[3] = static_cast<int32_t>(y + height - 1);
}

// The counters are read one at a time while the job moves units between them: a read across a step's
// end can count the step twice, so the fraction is held to [0, 1].
double fraction(double done, double total) {
    // Example: 120 units counted of a total of 100 gives 1.0, and a total of 0 reads as no
    // progress rather than dividing by zero.
    return total > 0.0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
}

} // namespace

// Every caller gets the same static lock object.
ZICriticalSectionChecked& jobLock() {
    return *gJobLock;
}

ZEThread::ZEThread(Funcs code, const NoiseProfile& profile, const FilterSettings& preset,
                   AutoTuneState* autoTune)
    : preset_(preset), autoTune_(autoTune), code_(code) {
    // The engine is pointed at this thread's own copies. The thread can be neither copied nor
    // assigned, so these member addresses stay valid while the engine uses them.
    profile_ = profile;
    engine_.setProfile(&profile_);
    engine_.setDefaultChannelParams(&kDefaultChannelParams);
    engine_.setFilterSettings(&preset_);
    // Has to be set before start, which launch calls.
    setStackSize(kStackBytes);
}

ZEThread::~ZEThread() {
    // Owners delete a job thread only after it finished; a thread still running is waited for here
    // rather than destroyed under its own feet.
    requestStop();
    wait();
}

// ---- Starters ----

void ZEThread::launch() {
    // Reset before start, so a reader polling during start-up does not see the previous run's
    // engine fraction.
    engine_.resetProgress();
    // priority is a public field that the owner may set before starting; here it is cast to the
    // toolkit's enum.
    start(static_cast<QThread::Priority>(priority));
}

void ZEThread::startWithSource(Image* source) {
    source_ = source;
    launch();
}

void ZEThread::startWithImage(Image* area, Image* frame) {
    source_ = area;
    // second_ is read only by the BuildProfileAndTune job, where it is the frame that gets tuned.
    second_ = frame;
    launch();
}

void ZEThread::startFineTune(Image* area) {
    source_ = area;
    launch();
}

void ZEThread::startFindBuildAndTune(Image* frame, bool quickSearch) {
    source_ = frame;
    quickSearch_ = quickSearch;
    launch();
}

void ZEThread::startFilterJob(Image* source, OutputImageCalculation* outputImage, int32_t inputDataMode,
                              bool profileStep, bool autoFineTuneStep, bool filterStep, int64_t lockTimeout) {
    source_ = source;
    // The output image's calculation reads outputSource_, while the profile and tune steps read
    // source_; this starter points both at the same image.
    outputSource_ = source;
    outputImage_ = outputImage;
    inputDataMode_ = inputDataMode;
    profileStep_ = profileStep;
    autoFineTuneStep_ = autoFineTuneStep;
    filterStep_ = filterStep;
    lockTimeout_ = lockTimeout;
    launch();
}

void ZEThread::startSpatialPreviewJob(Image* source, const Image* previewSource, Image* previewOutput,
                                      int32_t mode, float* area, Image* a, Image* b, Image* c,
                                      uint8_t modeFlag, int64_t lockTimeout) {
    source_ = source;
    previewSource_ = previewSource;
    previewOutput_ = previewOutput;
    inputDataMode_ = mode;
    area_ = area;
    a_ = a;
    b_ = b;
    c_ = c;
    modeFlag1_ = modeFlag;
    // Only filterJob's filter step runs, and it takes the filterImage path when no output image is
    // set.
    profileStep_ = false;
    autoFineTuneStep_ = false;
    filterStep_ = true;
    lockTimeout_ = lockTimeout;
    launch();
}

void ZEThread::startTemporalPreviewJob(Image* const* frames, Image* previewOutput, int32_t mode, float* area,
                                       int64_t lockTimeout) {
    const int64_t radius = FilterSettings::temporalWindowRadius(preset_);
    // Slots 0..2R are copied from frames and the rest are cleared. Example with R 2: slots 0 to 4
    // come from frames[0..4]. With frames null, every slot is null and the job fails at its centre
    // check.
    for (int64_t i = 0; i < kMaxWindow; ++i) window_[i] = i <= 2 * radius && frames ? frames[i] : nullptr;
    source_ = nullptr;
    previewOutput_ = previewOutput;
    inputDataMode_ = mode;
    area_ = area;
    a_ = b_ = c_ = nullptr;
    profileStep_ = autoFineTuneStep_ = filterStep_ = false;
    lockTimeout_ = lockTimeout;
    launch();
}

void ZEThread::startFreqImageJob(Image* source, Image* a, Image* b, Image* c, uint8_t modeFlag1,
                                 uint8_t modeFlag2, float* low, float* high) {
    source_ = source;
    a_ = a;
    b_ = b;
    c_ = c;
    modeFlag1_ = modeFlag1;
    modeFlag2_ = modeFlag2;
    quantileLow_ = low;
    quantileHigh_ = high;
    launch();
}

// ---- Stop and progress ----

void ZEThread::requestStop() {
    // The flag is set even before the thread runs, so a run that starts later returns at once with
    // success false.
    if (isRunning()) engine_.requestStop();
    stopRequested_.store(true);
}

void ZEThread::setProgressTotals(int64_t phase1, int64_t phase2) {
    total1_.store(phase1);
    total2_.store(phase2);
}

int64_t ZEThread::progressTotal() const {
    return total1_.load();
}

int64_t ZEThread::secondaryProgressTotal() const {
    return total2_.load();
}

double ZEThread::progress() const {
    if (notStarted_.load()) return 0.0;
    // Example: done1 300, a running step of 200 units and an engine at 0.5 give 400, which over a
    // total of 1000 is 0.4. Outside phase 1 only the finished units count.
    const double p = phase_.load() == 1 ? engine_.progress() * static_cast<double>(stepUnits_.load()) : 0.0;
    return fraction(p + static_cast<double>(done1_.load()), static_cast<double>(progressTotal()));
}

double ZEThread::secondaryProgress() const {
    if (notStarted_.load()) return 0.0;
    const double p = phase_.load() == 2 ? engine_.progress() * static_cast<double>(stepUnits_.load()) : 0.0;
    return fraction(p + static_cast<double>(done2_.load()), static_cast<double>(secondaryProgressTotal()));
}

void ZEThread::beginStep(int32_t phase, int64_t units) {
    // The phase is stored last. A reader that sees the new phase then also reads this step's
    // units, not the last step's.
    engine_.resetProgress();
    stepUnits_.store(units);
    phase_.store(phase);
}

void ZEThread::endStep() {
    // Clearing the phase first stops readers from scaling the engine's progress by this step. The
    // units then move into the finished counter of their phase, and doneAll_ totals both phases.
    const int32_t phase = phase_.exchange(0);
    const int64_t units = stepUnits_.exchange(0);
    doneAll_.fetch_add(units);
    (phase == 1 ? done1_ : done2_).fetch_add(units);
    // Only phase-2 steps take the lock, so only their end gives it back.
    if (phase == 2 && lockTaken_) {
        jobLock().unlock();
        lockTaken_ = false;
    }
}

// Every caller calls this just after beginStep(2, ...), which is the only phase in which endStep
// releases the lock.
void ZEThread::takeJobLock() {
    // Not obtained in time: the step runs without it, and endStep then leaves the lock alone.
    lockTaken_ = jobLock().tryLock(lockTimeout_);
}

void ZEThread::estimateStageShares(int64_t spatialWidth, int64_t spatialHeight, int64_t temporalWidth,
                                   int64_t temporalHeight, uint8_t mono, double* spatialShare,
                                   double* temporalShare) const {
    // Both estimates use this thread's copy of the preset. Example: spatial work 300 and temporal
    // work 100 give shares of 0.75 and 0.25.
    const double spatial =
        static_cast<double>(engine_.spatialWork(spatialWidth, spatialHeight, mono, nullptr));
    double temporal = static_cast<double>(engine_.temporalWork(temporalWidth, temporalHeight, nullptr));
    if (preset_.adaptToChangingNoise != 0)
        temporal += static_cast<double>(engine_.autoFineTuneWork(temporalWidth, temporalHeight));
    const double total = spatial + temporal;
    // No work at all (empty areas): all of it counts as spatial, so the shares still add up to one.
    if (spatialShare) *spatialShare = total > 0.0 ? spatial / total : 1.0;
    if (temporalShare) *temporalShare = total > 0.0 ? temporal / total : 0.0;
}

// ---- The job ----

void ZEThread::run() {
    // Cleared first, so from here on progress() counts units instead of returning 0.
    notStarted_.store(false);
    // A stop requested before the thread started ends the job here, without touching the auto-tune
    // state.
    if (stopped()) {
        success = false;
        return;
    }
    if (autoTune_) engine_.setAutoTuneState(*autoTune_);
    switch (code_) {
    case FilterAll:
    // Both codes run the same job; they differ only in the owner's slot that receives the end.
    case Filter:
        filterJob();
        break;
    case TemporalPreview:
        temporalPreview();
        break;
    case FineTune:
        fineTuneJob();
        break;
    case BuildProfile:
        buildProfileJob();
        break;
    case AutoFineTune:
        autoFineTuneJob();
        break;
    case BuildProfileAndTune:
        buildProfileAndTune();
        break;
    case FindBuildAndTune:
        findBuildAndTune();
        break;
    case FreqImages:
        frequencyImages();
        break;
    }
    if (autoTune_) engine_.getAutoTuneState(*autoTune_);
}

bool ZEThread::buildFromFoundArea(const Image& source, int64_t x, int64_t y, int64_t width, int64_t height) {
    Image area;
    // The area is cut out with the source's own depth kind into a local image that is freed on
    // return.
    source.copyRect(x, y, width, height, area, source.depthKind);
    const bool built = engine_.buildProfile(&area, 1);
    // After a failed build, resultCode is 1 when a stop caused it and 2 otherwise.
    resultCode = built ? findFlatAreaErrorFlag(findResult) : (stopped() ? 1 : 2);
    return built;
}

void ZEThread::filterJob() {
    if (source_ == nullptr) {
        success = false;
        return;
    }
    const Image& source = *source_;
    const int64_t find = profileStep_ ? engine_.findAreaWorkForImage(source) : 0;
    const int64_t build = profileStep_ ? engine_.autoBuildProfileWorkForImage(source) : 0;
    const int64_t tune = autoFineTuneStep_ ? engine_.autoFineTuneWorkForImage(source) : 0;
    const int64_t filter = filterStep_ ? engine_.spatialWorkForImage(source, nullptr) : 0;
    // Phase 1 covers the search, build and tune; phase 2 covers filtering. A step that is switched
    // off adds 0 units.
    setProgressTotals(find + build + tune, filter);
    success = true;

    if (profileStep_) {
        int64_t x = 0, y = 0, width = 0, height = 0;
        beginStep(1, find);
        // A frame that is too small is not searched at all. findResult then keeps its earlier
        // value and the build step below is skipped.
        if (source.width < kMinSearchExtent || source.height < kMinSearchExtent) {
            resultCode = 4;
        } else {
            findResult = engine_.findFlatArea(&source, 0, &x, &y, &width, &height);
            if (findResult == kFlatAreaNone) resultCode = 4;
        }
        endStep();
        beginStep(1, build);
        // The build step still opens and closes when there is nothing to build, so its units are
        // counted as done.
        if (resultCode != 4 && findResult != kFlatAreaStopped)
            buildFromFoundArea(source, x, y, width, height);
        endStep();
        // resultCode must have a bit within 0x39. The codes 2 (build failed) and 4 (no area) have
        // none, so either one fails the job.
        success = success && (resultCode & 0x39) != 0 && findResult != kFlatAreaStopped && !stopped();
        // foundArea changes only on success; otherwise it keeps what it held before.
        if (success) storeArea(foundArea, x, y, width, height);
        if (!success) return;
    }
    if (autoFineTuneStep_) {
        beginStep(1, tune);
        // Mode 1 is used when this job did not just build the profile itself.
        success = success && engine_.autoFineTune(source_, profileStep_ ? 0 : 1, nullptr, nullptr, nullptr);
        endStep();
        if (!success || stopped()) return;
    }
    // Emitted from the job thread. The owner's queued slot can take the profile while the filter
    // step below still runs.
    if (profileStep_ || autoFineTuneStep_) Q_EMIT finishedPreparingProfileInBG();
    if (filterStep_) {
        beginStep(2, filter);
        takeJobLock();
        bool filtered = false;
        // When there is neither an output image nor a preview output, filtered stays false and so
        // does success.
        if (outputImage_)
            filtered = outputImage_->calculate(engine_, outputSource_, inputDataMode_);
        else if (previewOutput_)
            filtered = engine_.filterImage(source_, previewSource_, previewOutput_, inputDataMode_, area_, a_,
                                           b_, c_, modeFlag1_);
        success = success && filtered;
        endStep();
        success = success && !stopped();
    }
}

void ZEThread::temporalPreview() {
    const int64_t radius = FilterSettings::temporalWindowRadius(preset_);
    // The window's middle slot is the frame being previewed; slots before and after it are its
    // neighbours.
    Image* const centre = window_[radius];
    if (centre == nullptr) {
        success = false;
        return;
    }
    const bool adapt = preset_.adaptToChangingNoise != 0;
    // With radius 0 there is no temporal step, and the job succeeds without filtering.
    const bool temporal = radius > 0;
    const int64_t tune = adapt ? engine_.autoFineTuneWorkForImage(*centre) : 0;
    const int64_t filter = temporal ? engine_.temporalWorkForImage(*centre, nullptr) : 0;
    setProgressTotals(tune, filter);
    if (adapt) {
        beginStep(1, tune);
        // The return value is not used: only the temporal step decides success.
        engine_.prepareAutoFineTune(centre);
        endStep();
    }
    if (temporal) {
        beginStep(2, filter);
        takeJobLock();
        success = engine_.filterTemporalPreview(window_, previewOutput_, area_, nullptr, nullptr);
        endStep();
    } else {
        success = true;
    }
    success = success && !stopped();
}

void ZEThread::singleStep(int64_t units, const std::function<bool()>& body) {
    // The whole job is one phase-1 step, so progress runs from 0 to 1 over that single body.
    setProgressTotals(units, 0);
    beginStep(1, units);
    success = body();
    endStep();
}

void ZEThread::fineTuneJob() {
    GrowingMemoryStack stack;
    // The work is given as 1 unit, and the memory stack lives until the step has ended.
    singleStep(1, [&] { return source_ != nullptr && engine_.fineTune(source_, &stack); });
}

void ZEThread::buildProfileJob() {
    // With no source the step is worth 0 units and its body fails at once.
    const int64_t build = source_ ? engine_.buildProfileWorkForImage(*source_) : 0;
    singleStep(build, [&] { return source_ != nullptr && engine_.buildProfile(source_, 1); });
}

void ZEThread::autoFineTuneJob() {
    const int64_t tune = source_ ? engine_.autoFineTuneWorkForImage(*source_) : 0;
    singleStep(tune, [&] {
        if (source_ == nullptr) return false;
        // Another picture than the one the profile was made from: the stricter tuning.
        const int32_t mode = source_->signature != profile_.sourceSignature ? 1 : 0;
        return engine_.autoFineTune(source_, mode, nullptr, nullptr, nullptr);
    });
}

void ZEThread::buildProfileAndTune() {
    if (source_ == nullptr || second_ == nullptr) {
        success = false;
        return;
    }
    const int64_t build = engine_.buildProfileWorkForImage(*source_);
    const int64_t tune = engine_.autoFineTuneWorkForImage(*second_);
    setProgressTotals(build + tune, 0);
    // Pairs with storeWorkingProfile at the end, which runs when the job fails.
    engine_.loadWorkingProfile();
    beginStep(1, build);
    success = engine_.buildProfile(source_, 1);
    endStep();
    beginStep(1, tune);
    // The tune step still begins and ends when the build failed, so phase-1 progress reaches its
    // total either way.
    if (success && !stopped()) success = engine_.autoFineTune(second_, 0, nullptr, nullptr, nullptr);
    endStep();
    success = success && !stopped();
    // Anything failed: the profile is as it was before the job.
    if (!success) engine_.storeWorkingProfile();
}

void ZEThread::findBuildAndTune() {
    // These defaults are what the owner reads when there is no source and the job returns at once.
    success = false;
    findResult = 0;
    resultCode = 1;
    if (source_ == nullptr) return;
    const Image& source = *source_;
    const int64_t find = engine_.findAreaWorkForImage(source);
    const int64_t build = engine_.autoBuildProfileWorkForImage(source);
    const int64_t tune = engine_.autoFineTuneWorkForImage(source);
    setProgressTotals(find + build + tune, 0);
    engine_.loadWorkingProfile();

    int64_t x = 0, y = 0, width = 0, height = 0;
    beginStep(1, find);
    findResult = engine_.findFlatArea(&source, quickSearch_ ? 1 : 0, &x, &y, &width, &height);
    // Unlike filterJob, the area is stored even when the search found nothing or was stopped.
    storeArea(foundArea, x, y, width, height);
    // quickSearch_ has already chosen search mode 1 instead of 0 above.
    success = !stopped() && findResult != kFlatAreaStopped;
    const bool usable = success && findResult != kFlatAreaNone;
    endStep();

    beginStep(1, build);
    if (usable) {
        buildFromFoundArea(source, x, y, width, height);
        success = success && (resultCode & 0x39) != 0 && !stopped();
    } else {
        // No area to build from: the job has nothing to show for it.
        success = false;
    }
    endStep();

    beginStep(1, tune);
    // Tuning runs on the whole frame, and only when the search and the build both succeeded.
    if (success) success = engine_.autoFineTune(source_, 0, nullptr, nullptr, nullptr) && !stopped();
    endStep();
    if (!success) engine_.storeWorkingProfile();
}

void ZEThread::frequencyImages() {
    // The whole job is one phase-2 unit, so it reports through secondaryProgress and holds the job
    // lock while it runs.
    setProgressTotals(0, 1);
    beginStep(2, 1);
    takeJobLock();
    success = source_ != nullptr && engine_.buildFrequencyImages(source_, a_, b_, c_, modeFlag1_, modeFlag2_);
    // The display range is computed only when both output pointers are given and no stop was
    // requested. That check does not depend on whether the band images were built.
    if (source_ != nullptr && !stopped() && quantileLow_ && quantileHigh_) {
        if (modeFlag1_ != 0 && a_ && b_ && c_) {
            // The three channels' combined planes side by side as one image, without copying them.
            Image joined;
            // The three first planes are attached as 32-bit floats at the source's width and
            // height. If attaching fails, no range is computed.
            if (joined.attach(a_->planes[0], b_->planes[0], c_->planes[0], nullptr, source_->width,
                              source_->height, kDepth32f, false))
                engine_.computeQuantiles(&joined, quantileLow_, quantileHigh_, 1);
        } else if (Image* first = a_ ? a_ : b_ ? b_ : c_) {
            engine_.computeQuantiles(first, quantileLow_, quantileHigh_, 0);
        }
    }
    endStep();
}

void stopThread(QThread* thread, QObject* owner) {
    if (thread == nullptr) return;
    // Only job threads are asked to stop; any other thread is just waited for.
    if (auto* job = qobject_cast<ZEThread*>(thread)) job->requestStop();
    thread->wait();
    if (owner) QCoreApplication::sendPostedEvents(owner, QEvent::MetaCall);
}
