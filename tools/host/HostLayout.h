// The stand-in host's own description of the records it shares with a plug-in: byte offsets inside
// the packed per-call video record, the table of function tables and the function tables, and the
// host's frame record. Written from the host's side on purpose: nothing here comes from the module's
// headers, so a layout mistake on either side shows up as a failing call instead of cancelling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zhost::layout {

// Per-call video record (packed).
inline constexpr std::size_t kVideoRecordBytes = 160;
inline constexpr std::size_t kSettingsHandle = 0;
inline constexpr std::size_t kSourceFrame = 8;
inline constexpr std::size_t kDestinationFrame = 16;
inline constexpr std::size_t kFrameTime = 24;
inline constexpr std::size_t kClipDuration = 28;
inline constexpr std::size_t kHostPrivate = 33;
inline constexpr std::size_t kFrameCallback = 41;
inline constexpr std::size_t kHostVersion = 57;
inline constexpr std::size_t kSizeFlags = 59;
inline constexpr std::size_t kTimeBase = 65;
inline constexpr std::size_t kInstanceHandle = 73;
inline constexpr std::size_t kSuites = 81;
inline constexpr std::size_t kTimelineId = 89;
inline constexpr std::size_t kPixelFormatOut = 125;
inline constexpr std::size_t kPixelFormatIndex = 129;
inline constexpr std::size_t kTimelinePosition = 137;

// Table of function tables (packed pointers).
inline constexpr std::size_t kSuitesBytes = 44;
inline constexpr std::size_t kMemoryTable = 4;
inline constexpr std::size_t kWindowTable = 12;
inline constexpr std::size_t kFrameBufferTable = 20;
inline constexpr std::size_t kUtilityTable = 28;
inline constexpr std::size_t kTimelineTable = 36;

// Function tables: byte offsets of the slots, and the size the host gives each table.
inline constexpr std::size_t kFunctionTableBytes = 128;
inline constexpr std::size_t kMemAllocate = 0;
inline constexpr std::size_t kMemFree = 24;
inline constexpr std::size_t kMemNewHandle = 32;
inline constexpr std::size_t kMemDisposeHandle = 56;
inline constexpr std::size_t kWinMainWindow = 8;
inline constexpr std::size_t kFramePixels = 0;
inline constexpr std::size_t kFrameBounds = 8;
inline constexpr std::size_t kFrameStride = 16;
inline constexpr std::size_t kFrameDispose = 32;
inline constexpr std::size_t kUtilSuiteBroker = 56;

// The host's frame record: the record a frame-buffer handle points to.
inline constexpr std::size_t kFrameRecordBytes = 64;
inline constexpr std::size_t kFrameLeft = 0; // four int32: left, top, right, bottom
inline constexpr std::size_t kFrameStrideBytes = 16;
inline constexpr std::size_t kFrameFormat = 20;
inline constexpr std::size_t kFramePixelPointer = 40; // the buffer's memory (a field's: its frame's)

// Time-base record: three int32; the third is the frame duration in host time units.
inline constexpr std::size_t kTimeBaseBytes = 12;
inline constexpr std::size_t kTimeBaseTicksPerSecond = 0;
inline constexpr std::size_t kTimeBaseFrameDuration = 8;

// The clip's settings record, made by the module and kept by the host with the clip (a stored format:
// the offsets never change). Setup raises the change counter when it takes new settings; the checksum
// of the profile area is -1 in a new record.
inline constexpr std::size_t kClipRecordBytes = 62900;
inline constexpr std::size_t kClipChangeCounter = 0; // uint16
inline constexpr std::size_t kClipFrameOffset = 4;   // int32, in host time units
inline constexpr int32_t kClipFrameOffsetNotComputed = -2147483647;
inline constexpr std::size_t kClipProfileChecksum = 36; // int32
inline constexpr std::size_t kClipPresetAt = 40;
inline constexpr std::size_t kClipProfileAt = 2900;
inline constexpr int64_t kClipProfileBytes = 60000;

} // namespace zhost::layout

namespace zhost::layout {

// The host's own pointer to its FrameBuffer object, inside the frame record (the module never reads it).
inline constexpr std::size_t kFrameOwner = 48;
// The first byte of the rows, which the pixel-address function answers (the module never reads it).
inline constexpr std::size_t kFrameFirstByte = 24;

// Suite broker: +0 acquire (name, version, out suite) -> 0 on success; +8 release (name, version).
inline constexpr std::size_t kBrokerAcquire = 0;
inline constexpr std::size_t kBrokerRelease = 8;
inline constexpr std::size_t kBrokerBytes = 16;

// Suite slots.
inline constexpr std::size_t kFrameBufferPixelFormat = 40; // (frame, uint32 out format)
inline constexpr std::size_t kAppInfoValue = 0;            // (selector: 0 kind, 1 version; uint32 out)
inline constexpr std::size_t kTimeTicksPerSecond = 0;      // (int64 out)
inline constexpr std::size_t kMemoryFreeText = 88;         // (text)
inline constexpr std::size_t kSegAcquireSegments = 0;      // (timeline id, int32 out segments)
inline constexpr std::size_t kSegReleaseSegments = 24;     // (segments)
inline constexpr std::size_t kSegCount = 40;               // (segments, int32 out count)
inline constexpr std::size_t kSegDetails = 48; // (segments, index, int64 start, end, offset out, hash out)
inline constexpr std::size_t kSegAcquireNode = 56;   // (segments, hash, int32 out node)
inline constexpr std::size_t kSegReleaseNode = 64;   // (node)
inline constexpr std::size_t kSegNodeInfo = 72;      // (node, char[256] type out, hash out, int32 flags out)
inline constexpr std::size_t kSegInputCount = 80;    // (node, int32 out count)
inline constexpr std::size_t kSegAcquireInput = 88;  // (node, index, int64 offset out, int32 node out)
inline constexpr std::size_t kSegNodeProperty = 120; // (node, name, char** text out)
inline constexpr std::size_t kSuiteTableBytes = 128;
inline constexpr std::size_t kSegmentHashBytes = 16;

// Timeline table: +80 (timeline id, uint32 out time scale, unused out); +88 (timeline id) -> the current
// position; +112 (timeline id, position, out frame handle, rect, pixel format, 1, value, value, 1) renders.
inline constexpr std::size_t kTimelineTimeScale = 80;
inline constexpr std::size_t kTimelineCurrentPosition = 88;
inline constexpr std::size_t kTimelineRender = 112;
// Sequence info suite: +0 (timeline id, int32[4] out rect), +8 (timeline id, int32 out, int32 out).
inline constexpr std::size_t kSequenceFrameRect = 0;
inline constexpr std::size_t kSequenceRenderValues = 8;

// Results of a call that the system refused memory or a thread, which the module gives a host that
// no one attends: one that set kUnattendedVariable to "1" before it first called the module.
inline constexpr int32_t kResultOutOfMemory = -108;
inline constexpr int32_t kResultThreadRefused = -109;
inline constexpr const char* kUnattendedVariable = "ZEPHRA_UNATTENDED";

// Puts a host function's address into a table the module reads, at the table's byte offset.
template <class Fn> void putSlot(uint8_t* table, std::size_t offset, Fn fn) {
    void* p = reinterpret_cast<void*>(fn);
    std::memcpy(table + offset, &p, sizeof p);
}

} // namespace zhost::layout
