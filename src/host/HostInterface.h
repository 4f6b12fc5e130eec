// The host's side of the plug-in interface as the module reads it: the per-call video record, the
// table of function tables, and the four-character codes. The host owns every byte of these records;
// they are packed, little-endian, and the module reads only the fields listed here, at the host's
// offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A host memory handle: the host's pointer to its master pointer of a block.
using HostMemoryHandle = void**;
// A host frame buffer: the host's frame record, reached through the frame-buffer functions, apart from
// the buffer's memory, which the host keeps at byte 40 of the record (hostFrameMemory).
using HostFrameBuffer = void*;

// Asks the host to render the clip's frame at a time into a frame buffer; 0 = success.
using HostFrameCallback = int16_t (*)(int32_t time, HostFrameBuffer frame, const int32_t* bounds,
                                      void* hostPrivate);

struct HostSuites;

#pragma pack(push, 1)
struct HostVideoRecord {
    HostMemoryHandle settingsHandle;  // the clip's ClipSettings; null before the first create-settings call
    HostFrameBuffer sourceFrame;      // the incoming frame of this call
    HostFrameBuffer destinationFrame; // the frame buffer to write
    int32_t frameTime;                // time of the current frame within the clip, host units
    int32_t clipDuration;             // length of the clip, host units
    uint8_t unused32;
    void* hostPrivate; // handed back unchanged to frameCallback
    HostFrameCallback frameCallback;
    uint8_t unused49[8];
    int16_t hostVersion;
    uint16_t sizeFlags; // 0x300: interlaced, processed as fields; 0x1000: the field-order bit
    uint8_t unused61[4];
    const void* timeBaseRecord;      // its third 32-bit integer is the frame duration in host units
    HostMemoryHandle instanceHandle; // 8-byte block holding the clip's FilterInstance pointer
    const HostSuites* hostSuites;
    uint32_t timelineId;
    uint8_t unused93[32];
    uint32_t pixelFormatOut;  // written by the pixel-format selector
    int32_t pixelFormatIndex; // asked for by the pixel-format selector
    uint8_t unused133[4];
    int32_t timelinePosition; // timeline position of the frame this call is about
};

// Pointers to the host's function tables; each table is an array of function pointers reached by
// byte offset (the hostCall helpers below).
struct HostSuites {
    uint8_t unused0[4];
    const void* memoryFunctions;
    const void* windowFunctions;
    const void* frameBufferFunctions;
    const void* utilityFunctions;
    const void* timelineFunctions;
};
#pragma pack(pop)

static_assert(offsetof(HostVideoRecord, settingsHandle) == 0);
static_assert(offsetof(HostVideoRecord, sourceFrame) == 8);
static_assert(offsetof(HostVideoRecord, destinationFrame) == 16);
static_assert(offsetof(HostVideoRecord, frameTime) == 24);
static_assert(offsetof(HostVideoRecord, clipDuration) == 28);
static_assert(offsetof(HostVideoRecord, hostPrivate) == 33);
static_assert(offsetof(HostVideoRecord, frameCallback) == 41);
static_assert(offsetof(HostVideoRecord, hostVersion) == 57);
static_assert(offsetof(HostVideoRecord, sizeFlags) == 59);
static_assert(offsetof(HostVideoRecord, timeBaseRecord) == 65);
static_assert(offsetof(HostVideoRecord, instanceHandle) == 73);
static_assert(offsetof(HostVideoRecord, hostSuites) == 81);
static_assert(offsetof(HostVideoRecord, timelineId) == 89);
static_assert(offsetof(HostVideoRecord, pixelFormatOut) == 125);
static_assert(offsetof(HostVideoRecord, pixelFormatIndex) == 129);
static_assert(offsetof(HostVideoRecord, timelinePosition) == 137);
static_assert(sizeof(HostVideoRecord) == 141);

static_assert(offsetof(HostSuites, memoryFunctions) == 4);
static_assert(offsetof(HostSuites, windowFunctions) == 12);
static_assert(offsetof(HostSuites, frameBufferFunctions) == 20);
static_assert(offsetof(HostSuites, utilityFunctions) == 28);
static_assert(offsetof(HostSuites, timelineFunctions) == 36);

// Slots of the function tables, as byte offsets.
namespace hostslot {
inline constexpr int kMemAllocate = 0;       // (bytes) -> block
inline constexpr int kMemFree = 24;          // (block)
inline constexpr int kMemNewHandle = 32;     // (bytes) -> handle, null on failure
inline constexpr int kMemDisposeHandle = 56; // (handle)
inline constexpr int kWinMainWindow = 8;     // () -> the host's main window
inline constexpr int kFramePixels = 0;       // (frame) -> first byte
inline constexpr int kFrameBounds = 8;       // (frame, int32[4] left, top, right, bottom)
inline constexpr int kFrameStride = 16;      // (frame) -> bytes per row
inline constexpr int kFrameDispose = 32;     // (frame)
inline constexpr int kUtilSuiteBroker = 56;  // () -> the suite broker, null when the host has none
} // namespace hostslot

using HostAllocateFn = void* (*)(std::size_t bytes);
using HostFreeFn = void (*)(void* block);
using HostNewHandleFn = HostMemoryHandle (*)(std::size_t bytes);
using HostDisposeHandleFn = void (*)(HostMemoryHandle handle);
using HostMainWindowFn = void* (*)();
using HostFramePixelsFn = void* (*)(HostFrameBuffer frame);
using HostFrameBoundsFn = void (*)(HostFrameBuffer frame, int32_t* bounds);
using HostFrameStrideFn = int32_t (*)(HostFrameBuffer frame);
using HostFrameDisposeFn = void (*)(HostFrameBuffer frame);

// The function at a byte offset of a table; null when the table is missing. The table may sit at any
// address, so the slot is read bytewise.
template <class Fn> inline Fn hostSlot(const void* table, int offset) {
    if (!table) return nullptr;
    Fn fn;
    std::memcpy(&fn, static_cast<const uint8_t*>(table) + offset, sizeof fn);
    return fn;
}

// The table at a byte offset of the record's suites (offsetof(HostSuites, ...)), or null when the
// record has no suites. The suites are packed, so the pointer is read bytewise.
inline const void* hostTable(const HostVideoRecord& video, std::size_t tableOffset) {
    const HostSuites* suites = video.hostSuites;
    if (!suites) return nullptr;
    const void* table;
    std::memcpy(&table, reinterpret_cast<const uint8_t*>(suites) + tableOffset, sizeof table);
    return table;
}
inline constexpr std::size_t kMemoryTable = offsetof(HostSuites, memoryFunctions);
inline constexpr std::size_t kWindowTable = offsetof(HostSuites, windowFunctions);
inline constexpr std::size_t kFrameBufferTable = offsetof(HostSuites, frameBufferFunctions);
inline constexpr std::size_t kUtilityTable = offsetof(HostSuites, utilityFunctions);
inline constexpr std::size_t kTimelineTable = offsetof(HostSuites, timelineFunctions);

// The memory of a frame buffer: where the rows start, or on older hosts, for a field of an interlaced
// frame, the frame's first byte, one frame row before the field's rows. Null without a frame.
inline constexpr std::size_t kFrameRecordMemory = 40;
inline uint8_t* hostFrameMemory(HostFrameBuffer frame) {
    if (!frame) return nullptr;
    void* memory;
    std::memcpy(&memory, static_cast<const uint8_t*>(frame) + kFrameRecordMemory, sizeof memory);
    return static_cast<uint8_t*>(memory);
}

// Four-character codes. Pixel formats store the first character in the least significant byte.
inline constexpr uint32_t pixelFormatCode(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}
inline constexpr uint32_t kPixelFormat8 = pixelFormatCode("bgra");     // 8-bit BGRA
inline constexpr uint32_t kPixelFormat16 = pixelFormatCode("Bgra");    // 16-bit BGRA
inline constexpr uint32_t kPixelFormatFloat = pixelFormatCode("BGra"); // 32-bit float BGRA
inline constexpr uint32_t kPixelFormatUnset = pixelFormatCode("badf"); // a frame whose format is not set
static_assert(kPixelFormat8 == 0x61726762 && kPixelFormat16 == 0x61726742 &&
              kPixelFormatFloat == 0x61724742 && kPixelFormatUnset == 0x66646162);

// Host results.
inline constexpr int32_t kHostOk = 0;
inline constexpr int32_t kHostUnsupported = -100;
inline constexpr int32_t kHostNoMoreFormats = 1;
// What a call answers, for a host that no one attends (unattendedHost), when the system refused it
// memory or a thread: the host then fails its render rather than show a frame that was not filtered.
inline constexpr int32_t kHostOutOfMemory = -108;
inline constexpr int32_t kHostThreadRefused = -109;
