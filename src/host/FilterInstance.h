// The filter's working state for one effect instance of the host: the frame windows, the engine with
// its profile and preset, the capture frames of setup, and the lock that serialises the calls on it.
// It lives only in memory, behind the host's instance handle; a process-wide table of the 16 most
// recently used instances decides when an idle one gives back its frame memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "HostInterface.h"
#include "core/Locks.h"

class FilterEngine;
class GrowingMemoryStack;
class Image;
class ImageIO;
class NoiseProfile;
struct FilterSettings;

class FilterInstance {
public:
    static constexpr int kWindowEntries = 12;              // frames -5..+5 and the next incoming one
    static constexpr int kCaptureFrames = 11;              // frames -5..+5 around the captured one
    static constexpr int64_t kNoFrameTime = INT64_MIN + 1; // 0x8000000000000001: no call yet

    FilterInstance();
    ~FilterInstance();
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;

    // Gives back the memory of an idle instance; the objects stay and the next render allocates again.
    void releaseFrameBuffers();

    uint8_t captureMode = 0;
    uint8_t noFrameSelected = 0;
    uint8_t captured = 0;
    int64_t captureKey = 0;
    ImageIO* captureFrames[kCaptureFrames] = {};
    int64_t lastFrameTimeA = kNoFrameTime;
    int64_t lastFrameTimeB = kNoFrameTime;
    int64_t secondFieldHeight = 0;
    int64_t maxWidth = 352;
    int64_t maxHeight = 288;
    GrowingMemoryStack* memoryStack = nullptr;
    FilterEngine* engine = nullptr;
    NoiseProfile* profile = nullptr;
    FilterSettings* settings = nullptr;
    int32_t profileChecksum = 0;
    Image* windowA[kWindowEntries] = {};
    Image* windowB[kWindowEntries] = {};
    // The clip time each window entry holds (kNoFrameTime: none), so that a kept entry is the right frame.
    int64_t windowTimesA[kWindowEntries];
    int64_t windowTimesB[kWindowEntries];
    Image* output = nullptr;
    PriorityCriticalSection lock;
    // Set by dispose: calls that get the lock afterwards pass their frame through and leave.
    std::atomic<uint8_t> disposing{0};
    // Calls inside the instance or waiting for its lock (dispose included), under the table lock. The
    // last one to leave a disposed instance deletes it.
    int64_t users = 0;
};

// Keeps the record's instance alive while a call is inside it or waits for its lock. instance() is
// null when the record has none; refused() when it is being disposed (the call must not use it, nor
// make another).
class InstanceUse {
public:
    explicit InstanceUse(const HostVideoRecord& video);
    ~InstanceUse();
    InstanceUse(const InstanceUse&) = delete;
    InstanceUse& operator=(const InstanceUse&) = delete;

    FilterInstance* instance() const { return instance_; }
    bool refused() const { return refused_; }
    // An instance this call has just made.
    void adopt(FilterInstance* instance);

private:
    FilterInstance* instance_ = nullptr;
    bool refused_ = false;
};

// Holds an instance's lock for its lifetime; the smaller the key, the sooner a waiting holder gets it.
class InstanceLock {
public:
    InstanceLock(FilterInstance& instance, int64_t key) : instance_(instance) { instance_.lock.lock(key, 1); }
    ~InstanceLock() { instance_.lock.unlock(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    FilterInstance& instance_;
};

// The instance behind a video record's instance handle, or null.
FilterInstance* instanceOf(const HostVideoRecord& video);

// First render call of an effect instance: asks the host for the 8-byte instance handle and makes the
// instance. Null when the host refuses the handle (the record is left as it was).
FilterInstance* createInstance(HostVideoRecord& video);

// Selector 3: marks the instance disposed, waits for the call inside it and gives the handle back. The
// instance goes after its handle, when the last call waiting for it has left (at once when none waits).
int32_t filterDispose(HostVideoRecord& video);
// Instances alive in the process (for tests and diagnostics).
int64_t liveInstanceCount();

// ---- The table of the 16 most recently used instances ----

inline constexpr int kInstanceTableSize = 16;

// Empties the table (global initialisation).
void clearInstanceTable();
// Moves the instance to the front; the one pushed out of the last entry, when it stands nowhere else
// and is idle, gives back its frame memory.
void touchInstance(FilterInstance* instance);
// Every other idle instance gives back its memory and leaves the table (setup).
void releaseOtherInstances(FilterInstance* instance);
// Clears every entry that holds the instance.
void removeInstance(FilterInstance* instance);
// A copy of the table, most recently used first (for tests and diagnostics).
void instanceTableSnapshot(FilterInstance* out[kInstanceTableSize]);
