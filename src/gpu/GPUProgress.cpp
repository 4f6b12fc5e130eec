/*
 * Turns a GPU tile job's asynchronously queued passes into a rising progress fraction. The
 * constructor plans every channel's passes, weights each by its element count times a per-kind
 * cost, normalizes the weights, and hashes the planned kinds plus the device's memory percent into
 * a job key. addStep then refills the same slots in order, keeping the planned weights. Steps
 * count as done as their events finish, and poll also advances with elapsed time when the device's
 * history holds a same-key job. finish waits for every remaining step and records the time in a
 * per-device history that all jobs share under one lock.
 */
#include "gpu/GPUProgress.h"

#include <algorithm>
#include <cmath>

#include "core/Checksum.h"
#include "core/ErrorReport.h"
#include "core/GPUSettings.h"
#include "core/ZIStatic.h"
#include "gpu/GPUManager.h"

namespace {

// Rows are the step kinds 0-7 as planSteps numbers them, and columns are the clamped plan index; a
// step's raw weight is its amount times this entry.
constexpr float kCostTable[GPUProgress::kStepKinds][GPUProgress::kCostColumns] = {
    {0.00061803f, 0.00061803f, 0.00126688f, 0.00138658f, 0.00138658f},
    {0.00914589f, 0.00914589f, 0.0228694f, 0.04135448f, 0.04135448f},
    {0.03680236f, 0.03680236f, 0.03680236f, 0.03680236f, 0.03680236f},
    {0.05151821f, 0.05151821f, 0.05151821f, 0.05151821f, 0.05151821f},
    {0.02958624f, 0.02958624f, 0.02958624f, 0.02958624f, 0.02958624f},
    {0.00184844f, 0.00184844f, 0.00184844f, 0.00284844f, 0.00284844f},
    {0.00010044f, 0.00010044f, 0.00010044f, 0.00010044f, 0.00010044f},
    {0.00052605f, 0.00052605f, 0.00053819f, 0.00053819f, 0.00053819f},
};

// The GPU band filter's filter radius by tile class: a level runs the spatial passes only when it is
// larger than twice the radius in both directions.
constexpr int64_t kSpatialRadius[GPUProgress::kCostColumns] = {8, 8, 8, 8, 8};

// Timings are kept for devices 0-15, up to 100 each; jobs on other devices read and write no
// history.
constexpr int kHistoryDevices = 16;
constexpr int kHistoryEntries = 100;

struct HistoryEntry {
    int32_t key;
    int64_t amount; // 0 = empty
    int64_t elapsedUs;
};

struct TimingHistory {
    HistoryEntry entries[kHistoryDevices][kHistoryEntries];
    // The next slot to overwrite once a device's row is full, cycling from 0 to 99.
    int position[kHistoryDevices];
};

constinit TimingHistory gHistory{};
// Every read or write of gHistory takes this lock.
constinit ZIStatic<ZICriticalSection> gHistoryLock{51, 0x6F5A7C51};
constinit std::atomic<int64_t (*)()> gClock{nullptr};

} // namespace

float GPUProgress::cost(int kind, int64_t column) {
    if (kind < 0 || kind >= kStepKinds) return 0.0f;
    // Out-of-range kinds weigh nothing; columns are clamped, so column 9 reads column 4.
    return kCostTable[kind][std::clamp<int64_t>(column, 0, kCostColumns - 1)];
}

void GPUProgress::setClock(int64_t (*clock)()) {
    gClock.store(clock);
}

void GPUProgress::resetHistory() {
    ZICriticalSectionGuard guard(*gHistoryLock);
    gHistory = TimingHistory{};
}

void GPUProgress::historyEntry(int device, int index, int32_t* key, int64_t* amount, int64_t* elapsedUs) {
    *key = 0;
    *amount = *elapsedUs = 0;
    // Outputs are zeroed first, so an out-of-range device or index reads as an empty entry.
    if (device < 0 || device >= kHistoryDevices || index < 0 || index >= kHistoryEntries) return;
    ZICriticalSectionGuard guard(*gHistoryLock);
    const HistoryEntry& e = gHistory.entries[device][index];
    *key = e.key;
    *amount = e.amount;
    *elapsedUs = e.elapsedUs;
}

int64_t GPUProgress::nowUs() const {
    // When set, the injected clock replaces the job's timer for the start time and every later
    // reading.
    if (int64_t(*clock)() = gClock.load()) return clock();
    return timer_.elapsedUs();
}

// ---- Planning ----

bool GPUProgress::levelRunsSpatialPasses(const BandFilterParams& params, const NoiseStatistics& statistics,
                                         int64_t level, int64_t levelWidth, int64_t levelHeight) {
    // Levels outside 0-4 are refused before noiseMean is indexed.
    if (level < 0 || level >= 5) return false;
    const float noise = statistics.noiseMean[level];
    if (!(noise > 0.0f)) return false; // unset (the marker is negative) or no noise measured
    const int64_t radius = kSpatialRadius[std::clamp<int64_t>(params.planIndex, 0, kCostColumns - 1)];
    // With radius 8 in every column, a 17 x 17 level runs the passes and a 16 x 40 one does not.
    return levelWidth > 2 * radius && levelHeight > 2 * radius;
}

void GPUProgress::appendPlanned(int32_t kind, int64_t column, int64_t amount) {
    // Steps past 120 are dropped, and the error is logged once per job.
    if (stepCount_ >= kMaxSteps) {
        if (!overflowLogged_)
            LogError("GPU progress: more than 120 steps; the rest is not tracked", nullptr, -1);
        overflowLogged_ = true;
        return;
    }
    // Weight 0 and no event until the constructor weighs the plan.
    steps_[stepCount_++] = {kind, column, amount, 0.0f, 0};
}

void GPUProgress::planSteps(const BandFilterParams& params, const NoiseStatistics& statistics,
                            const void* detail, int64_t width, int64_t height) {
    const int64_t levels = std::clamp<int64_t>(params.levelCount, 1, 5);
    // A channel with no detail buffer, no residual cap, and zero reduction and sharpening at every
    // level plans nothing.
    bool active = detail != nullptr || params.residualNoiseCap > 0.0f;
    for (int64_t l = 0; l < levels; ++l)
        if (params.reductionAmount[l] != 0.0f || params.sharpening[l] != 0.0f) active = true;
    if (!active) return;
    const int64_t column = std::clamp<int64_t>(params.planIndex, 0, kCostColumns - 1);
    // Coarsest level first, which is the order in which addStep must then be called.
    for (int64_t l = levels - 1; l >= 0; --l) {
        // Sizes round up; width 1001 at level 2 is (1001 + 3) >> 2 = 251.
        const int64_t w = (width + (int64_t{1} << l) - 1) >> l;
        const int64_t h = (height + (int64_t{1} << l) - 1) >> l;
        const int64_t amount = w * h;
        // Every level plans kinds 0 and 6. Kinds 1, 2, 3 and 5 are added when it runs the spatial
        // passes, 4 also needs a positive SAD strength, and 7 needs sharpening.
        appendPlanned(0, column, amount);
        if (levelRunsSpatialPasses(params, statistics, l, w, h)) {
            appendPlanned(1, column, amount);
            appendPlanned(2, column, amount);
            appendPlanned(3, column, amount);
            if (params.sadStrength[l] > 0.0f) appendPlanned(4, column, amount);
            appendPlanned(5, column, amount);
        }
        appendPlanned(6, column, amount);
        if (params.sharpening[l] != 0.0f) appendPlanned(7, column, amount);
    }
}

// ---- The job ----

GPUProgress::GPUProgress(GPUApi* api, std::atomic<float>* progressTarget, float share, bool progressOff,
                         bool singlePlane, const NoiseStatistics* const statistics[3],
                         const BandFilterParams* const params[3], const void* const details[3],
                         int64_t tileWidth, int64_t tileHeight)
    : jobAmount_(tileWidth * tileHeight), progressTarget_(progressTarget), share_(share), api_(api),
      progressOff_(progressOff ? 1 : 0) {
    // Taken before planning, so the job's elapsed time includes the set-up.
    startUs_ = nowUs();
    if (GPUManager* manager = gpuManager.load(std::memory_order_acquire))
        deviceIndex_ = manager->currentDeviceIndex();

    // A single plane plans only channel 0; a channel missing params or statistics adds no steps.
    const int channels = singlePlane ? 1 : 3;
    for (int c = 0; c < channels; ++c)
        if (params[c] != nullptr && statistics[c] != nullptr)
            planSteps(*params[c], *statistics[c], details[c], tileWidth, tileHeight);
    plannedCount_ = stepCount_;

    uint32_t words[kMaxSteps + 1] = {};
    for (int64_t i = 0; i < stepCount_; ++i) words[i] = static_cast<uint32_t>(steps_[i].kind);
    const int64_t percent = deviceIndex_ >= 0 ? liveGPUSettings.memoryPercent[deviceIndex_] : 0;
    words[stepCount_] = static_cast<uint32_t>(percent);
    // The zero-padded array is hashed whole (121 words), so a key matches only a job with the same
    // kind sequence, step count and memory percent.
    jobKey_ = static_cast<int32_t>(checksum32(words, sizeof words));

    double sum = 0.0;
    for (int64_t i = 0; i < stepCount_; ++i) {
        steps_[i].weight = static_cast<float>(steps_[i].amount) * cost(steps_[i].kind, steps_[i].column);
        sum += steps_[i].weight;
    }
    // The weights are normalized to sum to 1, so folding every planned step reaches 1; raw weights
    // of 3 and 1 become 0.75 and 0.25. If every weight is 0 they stay 0.
    if (sum > 0.0)
        for (int64_t i = 0; i < stepCount_; ++i)
            steps_[i].weight = static_cast<float>(steps_[i].weight / sum);
    // addStep refills from slot 0, overwriting kind, amount and event but not weight;
    // plannedCount_ remembers how many slots are weighted.
    stepCount_ = 0;

    if (!progressOff_) {
        thread_ = new GPUProgressThread(*this);
        thread_->start();
    }
}

GPUProgress::~GPUProgress() {
    // Finishes only if steps remain or the thread still runs; a throw from finish is swallowed.
    if (!finished_ && (stepsDone_.load() < stepCount_ || thread_ != nullptr)) {
        try {
            finish();
        } catch (...) {
            // A failed GPU job: its share is still completed below.
        }
    }
    stopThread();
    ZICriticalSectionGuard guard(lock_);
    // Whatever happened, the job's full share reaches the target.
    raiseFraction(1.0f);
}

void GPUProgress::raiseFraction(float fraction) {
    fraction = std::min(fraction, 1.0f);
    if (fraction <= reportedFraction_) return;
    if (progressTarget_ != nullptr)
        progressTarget_->fetch_add((fraction - reportedFraction_) * share_, std::memory_order_relaxed);
    reportedFraction_ = fraction;
}

float GPUProgress::reportedFraction() const {
    ZICriticalSectionGuard guard(lock_);
    return reportedFraction_;
}

void GPUProgress::foldThrough(int64_t from, int64_t to) {
    // Starting past the last folded step stops any weight from counting twice, and steps added
    // beyond the plan add nothing.
    for (int64_t i = std::max(from, lastFolded_ + 1); i <= to && i < plannedCount_; ++i) {
        foldedWeight_ += steps_[i].weight;
        lastFolded_ = i;
        raiseFraction(foldedWeight_);
    }
}

void GPUProgress::foldFinishedEvents() {
    // Stops at the first unfinished or eventless step, so steps are marked done strictly in order.
    for (int64_t i = stepsDone_.load(); i < stepCount_; ++i) {
        Step& s = steps_[i];
        if (s.event != 0) {
            if (api_->getEventStatus(s.event) != 1) return;
            api_->destroyEvent(s.event);
        } else {
            return; // a step without an event is only known done at the end
        }
        {
            ZICriticalSectionGuard guard(lock_);
            foldThrough(i, i);
        }
        // Published after folding, so a concurrent poll never folds from before a step that is
        // already counted.
        stepsDone_.store(i + 1);
    }
}

void GPUProgress::addStep(int32_t kind, int64_t column, int64_t levelWidth, int64_t levelHeight,
                          bool recordEvent) {
    if (stepCount_ >= kMaxSteps) {
        if (!overflowLogged_)
            LogError("GPU progress: more than 120 steps; the rest is not tracked", nullptr, -1);
        overflowLogged_ = true;
        return;
    }
    Step& s = steps_[stepCount_];
    s.kind = kind;
    s.column = column;
    s.amount = levelWidth * levelHeight;
    s.event = 0;
    ++stepCount_;
    // With progress off or no event requested, the step is folded only by finish.
    if (!recordEvent || progressOff_) return;
    s.event = api_->createEvent(true);
    // Each new event also gives the queuing thread a chance to fold earlier steps that have
    // finished.
    foldFinishedEvents();
}

void GPUProgress::poll() {
    if (deviceIndex_ < 0 || deviceIndex_ >= kHistoryDevices || jobAmount_ <= 0) return;
    double estimate = -1.0;
    {
        ZICriticalSectionGuard guard(*gHistoryLock);
        int64_t bestDistance = -1;
        for (const HistoryEntry& e : gHistory.entries[deviceIndex_]) {
            if (e.amount <= 0 || e.key != jobKey_) continue;
            // Among same-key entries the nearest amount wins, scaled by size; an entry of
            // 4,000,000 elements at 2,000,000 us predicts 1,000,000 us for 2,000,000 elements.
            const int64_t distance = e.amount > jobAmount_ ? e.amount - jobAmount_ : jobAmount_ - e.amount;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                estimate = static_cast<double>(jobAmount_) * static_cast<double>(e.elapsedUs) /
                           static_cast<double>(e.amount);
            }
        }
    }
    if (estimate <= 0.0) return;
    const double elapsed = static_cast<double>(elapsedUs());
    if (elapsed > estimate) return; // slower than expected: only finished events count now
    int64_t last = -1;
    double cumulative = 0.0;
    for (int64_t i = 0; i < plannedCount_; ++i) {
        cumulative += steps_[i].weight;
        // A step counts as done by time once its cumulative weight times the estimate lies under
        // the elapsed time; at 300,000 of 1,000,000 us, that means cumulative weight below 0.3.
        if (cumulative * estimate < elapsed) last = i;
    }
    ZICriticalSectionGuard guard(lock_);
    foldThrough(std::max(stepsDone_.load(), lastFolded_ + 1), last);
    // The fraction follows the clock itself and can lie between folded step boundaries.
    raiseFraction(static_cast<float>(elapsed / estimate));
}

void GPUProgress::stopThread() {
    if (thread_ == nullptr) return;
    thread_->requestStop();
    thread_->wait();
    // The thread has left run before it is deleted, so poll no longer touches this job.
    thread_->deleteThread(1);
    thread_ = nullptr;
}

void GPUProgress::finish() {
    if (!progressOff_) foldFinishedEvents();
    stopThread();
    // Each remaining step is waited on in order; eventless ones are simply folded.
    for (int64_t i = stepsDone_.load(); i < stepCount_; ++i) {
        Step& s = steps_[i];
        if (s.event != 0) {
            api_->waitForGPUEventOnCPU(s.event);
            api_->destroyEvent(s.event);
        }
        {
            ZICriticalSectionGuard guard(lock_);
            foldThrough(i, i);
        }
        stepsDone_.store(i + 1);
    }
    finished_ = true;
    if (deviceIndex_ < 0 || deviceIndex_ >= kHistoryDevices || jobAmount_ <= 0) return;
    const int64_t elapsed = elapsedUs();
    ZICriticalSectionGuard guard(*gHistoryLock);
    HistoryEntry* row = gHistory.entries[deviceIndex_];
    // A same-key entry of the same amount is updated in place.
    for (int i = 0; i < kHistoryEntries; ++i)
        if (row[i].amount == jobAmount_ && row[i].key == jobKey_) {
            row[i].elapsedUs = elapsed;
            return;
        }
    // Otherwise the first empty slot is used, and once the row is full, slots are overwritten in
    // turn from 0.
    for (int i = 0; i < kHistoryEntries; ++i)
        if (row[i].amount == 0) {
            row[i] = {jobKey_, jobAmount_, elapsed};
            return;
        }
    int& position = gHistory.position[deviceIndex_];
    row[position] = {jobKey_, jobAmount_, elapsed};
    position = (position + 1) % kHistoryEntries;
}

// ---- The polling thread ----

GPUProgress::GPUProgressThread::GPUProgressThread(GPUProgress& owner) : ZIThread(-1, -1), owner_(owner) {}

void GPUProgress::GPUProgressThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The mutex is released around poll, so requestStop never waits on a slow poll.
        lock.unlock();
        owner_.poll();
        lock.lock();
        // The predicate makes a stop request end the wait early.
        wake_.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs), [this] { return stop_; });
    }
}

void GPUProgress::GPUProgressThread::requestStop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex, so the loop cannot miss it between checking stop_ and sleeping.
        stop_ = true;
    }
    wake_.notify_all();
}
