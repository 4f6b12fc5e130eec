// Progress of one GPU tile of the spatial stage. The passes are queued asynchronously, so the job plans
// them beforehand with a weight each, folds them in as their events finish, and in between follows the
// clock when an earlier job of the same plan and size on the device tells how long it should take.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/GPUApi.h"
#include "core/Locks.h"
#include "core/PreciseTimer.h"
#include "core/ZIThread.h"
#include "kernels/BandFilter.h"

class GPUProgress {
public:
    static constexpr int64_t kMaxSteps = 120;
    static constexpr int kStepKinds = 8;
    static constexpr int kCostColumns = 5;
    static constexpr int64_t kPollIntervalMs = 100;

    struct Step {
        int32_t kind;
        int64_t column;
        int64_t amount; // elements of the pyramid level the pass works on
        float weight;   // share of the whole job
        uint64_t event; // 0 = none
    };

    class GPUProgressThread : public ZIThread {
    public:
        explicit GPUProgressThread(GPUProgress& owner);
        void run() override;
        // Asks the loop to end and wakes it.
        void requestStop();

    private:
        GPUProgress& owner_;
        std::mutex mutex_;
        std::condition_variable wake_;
        bool stop_ = false;
    };

    // details[c] null: the channel has no detail buffer. statistics[c] are the profile's noise statistics
    // of the channel.
    GPUProgress(GPUApi* api, std::atomic<float>* progressTarget, float share, bool progressOff,
                bool singlePlane, const NoiseStatistics* const statistics[3],
                const BandFilterParams* const params[3], const void* const details[3], int64_t tileWidth,
                int64_t tileHeight);
    ~GPUProgress();
    GPUProgress(const GPUProgress&) = delete;
    GPUProgress& operator=(const GPUProgress&) = delete;

    // Called after queueing each pass, in the planned order. Steps beyond the table are ignored.
    void addStep(int32_t kind, int64_t column, int64_t levelWidth, int64_t levelHeight, bool recordEvent);
    // All passes are queued: waits for the GPU and stores the job's time in the history.
    void finish();
    // Appends the planned steps of one channel (kind, column and amount; weights come later).
    void planSteps(const BandFilterParams& params, const NoiseStatistics& statistics, const void* detail,
                   int64_t width, int64_t height);
    // One round of the polling thread (also callable directly).
    void poll();

    // Read-only views.
    int32_t jobKey() const { return jobKey_; }
    int64_t stepCount() const { return stepCount_; }
    int64_t stepsDone() const { return stepsDone_; }
    const Step& step(int64_t i) const { return steps_[i]; }
    float reportedFraction() const;
    bool hasThread() const { return thread_ != nullptr; }
    int64_t plannedCount() const { return plannedCount_; }

    // The weight of one element by step kind and cost column.
    static float cost(int kind, int64_t column);
    // The source of elapsed microseconds; null restores the job's own timer (tests inject a clock).
    static void setClock(int64_t (*clock)());
    // Empties the timing history of every device (tests).
    static void resetHistory();
    // One entry of a device's timing history (amount 0 = empty).
    static void historyEntry(int device, int index, int32_t* key, int64_t* amount, int64_t* elapsedUs);
    // Whether the level runs the spatial passes (kinds 1-5): the GPU band filter asks the same.
    static bool levelRunsSpatialPasses(const BandFilterParams& params, const NoiseStatistics& statistics,
                                       int64_t level, int64_t levelWidth, int64_t levelHeight);

private:
    int64_t nowUs() const;
    int64_t elapsedUs() const { return nowUs() - startUs_; }
    // Folds steps [from, to] that are beyond the last folded one. Job lock held.
    void foldThrough(int64_t from, int64_t to);
    void raiseFraction(float fraction);
    // From the first step not yet done, while its event has finished.
    void foldFinishedEvents();
    void appendPlanned(int32_t kind, int64_t column, int64_t amount);
    void stopThread();

    GPUProgressThread* thread_ = nullptr;
    int32_t jobKey_ = 0;
    int64_t jobAmount_ = 0;
    mutable ZICriticalSection lock_;
    Step steps_[kMaxSteps] = {};
    int64_t stepCount_ = 0;
    std::atomic<int64_t> stepsDone_{0};
    int64_t lastFolded_ = -1;
    std::atomic<float>* progressTarget_ = nullptr; // shared with the CPU workers of the stage
    float foldedWeight_ = 0;
    float reportedFraction_ = 0;
    float share_ = 0;
    GPUApi* api_ = nullptr;
    int deviceIndex_ = -1;
    uint8_t progressOff_ = 0;
    PreciseTimer timer_;
    int64_t startUs_ = 0;
    int64_t plannedCount_ = 0;
    bool overflowLogged_ = false;
    bool finished_ = false;
};
