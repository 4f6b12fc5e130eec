// The host's suites as the filter uses them: the pixel format of a frame buffer, the kind and
// version of the host (two process-wide flags that change how frames are fetched), and the search of
// the timeline's video segments for the clip's node, which gives the clip frame offset.
#pragma once

#include <atomic>
#include <cstdint>

#include "HostInterface.h"

// The host kinds the app info suite reports: the editor, the encoder, the consumer editor (four-character
// codes, first character in the most significant byte).
inline constexpr uint32_t kHostKindEditor = 0x5050726F;
inline constexpr uint32_t kHostKindEncoder = 0x414D4520;
inline constexpr uint32_t kHostKindElements = 0x5072456C;

// Decided once per process each; only ever set.
extern std::atomic<uint8_t> newerHostFlag;
extern std::atomic<uint8_t> olderHostFlag;

void detectNewerHost(const HostVideoRecord& video);
void detectOlderHost(const HostVideoRecord& video);

// The frame buffer's pixel format as the host tells it; 'badf' when it cannot.
uint32_t queryPixelFormat(const HostVideoRecord& video, HostFrameBuffer frame);

// The offset of the clip's frames against the timeline, in timeline units; kOffsetNotFound when the
// clip's node is not found.
inline constexpr int64_t kOffsetNotFound = -2147483647;
int64_t computeClipFrameOffset(const HostVideoRecord& video, int64_t clipStart, int64_t clipLength);
// Whether the node's effective track item is the clip (start and length in timeline units).
bool matchClipNode(const void* segmentSuite, const void* memorySuite, int32_t node, int64_t expectedStart,
                   int64_t expectedLength, int64_t timeScale, int64_t ticksPerSecond);

// The host's suite broker, null when it has none.
const void* suiteBroker(const HostVideoRecord& video);

using AcquireSuiteFn = int32_t (*)(const char* name, int32_t version, const void** suite);
using ReleaseSuiteFn = int32_t (*)(const char* name, int32_t version);

// A suite held for the lifetime of the object: released by the routine that acquired it on every way
// out.
class HeldSuite {
public:
    HeldSuite(const void* broker, const char* name, int32_t version)
        : broker_(broker), name_(name), version_(version) {
        auto acquire = hostSlot<AcquireSuiteFn>(broker, 0);
        const void* suite = nullptr;
        if (acquire && acquire(name, version, &suite) == 0 && suite) suite_ = suite;
    }
    ~HeldSuite() {
        if (!suite_) return;
        if (auto release = hostSlot<ReleaseSuiteFn>(broker_, 8)) release(name_, version_);
    }
    HeldSuite(const HeldSuite&) = delete;
    HeldSuite& operator=(const HeldSuite&) = delete;

    explicit operator bool() const { return suite_ != nullptr; }
    template <class Fn> Fn slot(int offset) const { return hostSlot<Fn>(suite_, offset); }
    const void* table() const { return suite_; }

private:
    const void* broker_;
    const char* name_;
    int32_t version_;
    const void* suite_ = nullptr;
};
