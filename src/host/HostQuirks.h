// The host's suites as the filter uses them: the pixel format of a frame buffer, the kind and
// version of the host (two process-wide flags that change how frames are fetched), and the search of
// the timeline's video segments for the clip's node, which gives the clip frame offset.
#pragma once

#include <atomic>
#include <cstdint>

#include "HostInterface.h"

// 'PPro', 'AME ', 'PrEl' (first character in the most significant byte).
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
