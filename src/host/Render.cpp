// Selector 0: one output frame. The clip's instance keeps a window of frames around the current one;
// consecutive calls rotate it and ask the host for one new frame only, the next incoming one, while
// the engine filters the current frame on its worker thread.
#include <algorithm>
#include <cstring>

#include "ClipSettings.h"
#include "FilterInstance.h"
#include "GlobalInit.h"
#include "HostFrames.h"
#include "HostQuirks.h"
#include "PluginEntry.h"
#include "app/AppContext.h"
#include "app/SystemMessage.h"
#include "core/MemoryStack.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "imageio/ImageIO.h"
#include "profile/NoiseProfile.h"

namespace {

constexpr uint16_t kInterlacedBits = 0x300;
constexpr uint16_t kFieldOrderBit = 0x1000;
constexpr uint32_t kFieldMarker = 0x12345678;
constexpr uint32_t kSavedDestinationTag = 0x4D5A1E07;

// What a host frame buffer offers through the frame-buffer functions.
struct HostFrame {
    uint8_t* pixels = nullptr;
    int32_t bounds[4] = {0, 0, 0, 0};
    int32_t stride = 0;
    int64_t width() const { return int64_t{bounds[2]} - bounds[0]; }
    int64_t height() const { return int64_t{bounds[3]} - bounds[1]; }
};

HostFrame readFrame(const HostVideoRecord& video, HostFrameBuffer frame) {
    HostFrame f;
    if (!frame) return f;
    const void* table = hostTable(video, kFrameBufferTable);
    if (auto pixels = hostSlot<HostFramePixelsFn>(table, hostslot::kFramePixels))
        f.pixels = static_cast<uint8_t*>(pixels(frame));
    if (auto bounds = hostSlot<HostFrameBoundsFn>(table, hostslot::kFrameBounds)) bounds(frame, f.bounds);
    if (auto stride = hostSlot<HostFrameStrideFn>(table, hostslot::kFrameStride)) f.stride = stride(frame);
    return f;
}

// Where a frame buffer's memory starts: before its rows by at most half its stride (a field of an
// interlaced frame starts one frame row in), else taken to be where its rows start.
uint8_t* frameMemory(HostFrameBuffer handle, const HostFrame& frame) {
    uint8_t* memory = hostFrameMemory(handle);
    if (!memory || memory > frame.pixels || frame.pixels - memory > frame.stride / 2) return frame.pixels;
    return memory;
}

// The facts every call derives from its record.
struct CallFacts {
    bool interlaced = false;
    bool fieldOrder = false; // the calls of window B
    int64_t frameDuration = 0;
    int32_t scanKind = 0;
    int64_t width = 0, height = 0;
    uint32_t format = kPixelFormatUnset;
    int32_t depthKind = -1;
    bool version10 = false;
    HostFrame source, destination;
};

CallFacts deriveFacts(const HostVideoRecord& video) {
    CallFacts f;
    f.interlaced = (video.sizeFlags & kInterlacedBits) != 0;
    f.fieldOrder = f.interlaced && (video.sizeFlags & kFieldOrderBit) != 0;
    if (video.timeBaseRecord) {
        int32_t duration;
        std::memcpy(&duration, static_cast<const uint8_t*>(video.timeBaseRecord) + 8, sizeof duration);
        f.frameDuration = f.interlaced ? 2 * int64_t{duration} : duration;
    }
    f.scanKind = !f.interlaced ? 0 : f.fieldOrder ? 1 : 2;
    f.source = readFrame(video, video.sourceFrame);
    f.destination = readFrame(video, video.destinationFrame);
    f.width = std::max<int64_t>(f.source.width(), 0);
    f.height = std::max<int64_t>(f.source.height(), 0);
    f.version10 = video.hostVersion >= 10;
    return f;
}

// Bytes of the rows a buffer of that format needs, and whether a frame of it can hold them.
int64_t rowBytes(int64_t width, int32_t depthKind) {
    return width * 4 * kBytesPerSample[depthKind];
}
bool holds(const HostFrame& frame, int64_t width, int64_t height, int32_t depthKind) {
    return frame.pixels && frame.stride > 0 && frame.width() >= width && frame.height() >= height &&
           frame.stride >= rowBytes(width, depthKind);
}

// The source frame as it is, into the destination: what the host shows when nothing is filtered.
void passThrough(const CallFacts& f) {
    const HostFrame& s = f.source;
    const HostFrame& d = f.destination;
    if (!s.pixels || !d.pixels || s.stride <= 0 || d.stride <= 0 || s.pixels == d.pixels) return;
    const int64_t rows = std::min(s.height(), d.height());
    const int64_t bytes = std::min<int64_t>(s.stride, d.stride);
    // Bottom-up: the picture's top row is the last row in memory, so both copies align at the bottom.
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(d.pixels + (d.height() - 1 - r) * d.stride, s.pixels + (s.height() - 1 - r) * s.stride,
                    size_t(bytes));
}

// The clip's frame at a time into the image, through the host's frame callback; a frame the host
// cannot deliver becomes black and fully transparent.
void fetchHostFrame(const HostVideoRecord& video, const CallFacts& f, Image& image, int64_t time) {
    const ClipSettings* clip = clipSettingsOf(video);
    if (!clip) return;
    const int32_t depthKind = f.depthKind;
    int64_t offset = 0;
    if (newerHostFlag.load(std::memory_order_acquire) && clip->clipFrameOffset > 0)
        offset = f.interlaced ? 2 * int64_t{clip->clipFrameOffset} : clip->clipFrameOffset;
    if (video.hostVersion < 8 && f.interlaced) time /= 2;
    image.scanType = f.scanKind;
    const HostFrame& d = f.destination;
    if (time >= 0 && time < video.clipDuration && video.frameCallback &&
        holds(d, f.width, f.height, depthKind)) {
        if (f.interlaced) std::memcpy(d.pixels, &kFieldMarker, sizeof kFieldMarker);
        // The source frame's bounds ask for a frame of the current size.
        int32_t bounds[4];
        std::memcpy(bounds, f.source.bounds, sizeof bounds);
        const int64_t hostTime = std::clamp<int64_t>(offset + time, INT32_MIN, INT32_MAX);
        if (video.frameCallback(static_cast<int32_t>(hostTime), video.destinationFrame, bounds,
                                video.hostPrivate) == 0) {
            const uint8_t* start = d.pixels;
            uint32_t marker;
            std::memcpy(&marker, d.pixels, sizeof marker);
            // Older hosts deliver a field into the other field's rows of their interlaced frame, leaving
            // the marker: half a stride (one frame row) on with the field-order bit, half a stride back
            // without it. The move is taken only where the rows stay inside the frame's memory: two frame
            // rows to each of the destination's, measured from the memory's first byte, so that the
            // frame ends with its second field's last row.
            if (video.hostVersion < 10 && f.interlaced && marker == kFieldMarker) {
                const uint8_t* memory = frameMemory(video.destinationFrame, d);
                const int64_t first = d.pixels - memory; // the rows' offset into the memory
                const int64_t moved = first + (f.fieldOrder ? d.stride / 2 : -(d.stride / 2));
                const int64_t frameBytes =
                    d.stride / 2 + (d.height() - 1) * int64_t{d.stride} + rowBytes(f.width, depthKind);
                if (moved >= 0 &&
                    moved + (f.height - 1) * int64_t{d.stride} + rowBytes(f.width, depthKind) <= frameBytes)
                    start = memory + moved;
            }
            // Rows of the destination buffer, read with its own stride.
            hostRowsToImage(start, f.width, f.height, d.stride, f.format, f.version10, image, depthKind);
            image.scanType = f.scanKind;
            return;
        }
    }
    image.allocate(f.width, f.height, depthKind, false, true, false);
    image.clear();
    image.scanType = f.scanKind;
}

// The source buffer into an image.
void sourceToImage(const CallFacts& f, Image& image) {
    hostRowsToImage(f.source.pixels, f.width, f.height, f.source.stride, f.format, f.version10, image,
                    f.depthKind);
    image.scanType = f.scanKind;
}

// The host's preview keeps running while a render waits: the notice goes to the log, never a box.
int32_t refuseFormat(uint32_t format) {
    showSystemMessage(
        format == kPixelFormatUnset
            ? "The type of video data has not been specified by the video editor."
            : "Unsupported or invalid type of video data has been specified by the video editor.");
    return kHostNoMoreFormats;
}

// Capture mode: keeps the eleven frames around the current one for setup instead of filtering.
void captureFrames(const HostVideoRecord& video, FilterInstance& instance, ClipSettings& clip,
                   const CallFacts& f) {
    int64_t frameTime = video.frameTime;
    int64_t duration = video.clipDuration;
    if (f.interlaced) {
        frameTime /= 2;
        duration /= 2;
    }
    clip.capturedClipDuration = video.clipDuration;
    clip.clipFrameOffset =
        static_cast<int32_t>(computeClipFrameOffset(video, video.timelinePosition - frameTime, duration));
    if (instance.captured) return;
    sourceToImage(f, *instance.captureFrames[5]);
    for (int i = 0; i <= 10; ++i) {
        if (i == 5) continue;
        fetchHostFrame(video, f, *instance.captureFrames[i], video.frameTime + (i - 5) * f.frameDuration);
    }
    instance.captured = 1;
}

} // namespace

int32_t filterExecute(HostVideoRecord& video) {
    // Declared before the lock below, so that the lock is free again when this call leaves.
    InstanceUse use(video);
    CallFacts f = deriveFacts(video);
    if (use.refused()) {
        passThrough(f);
        return kHostOk;
    }
    if (!use.instance()) use.adopt(createInstance(video));
    FilterInstance* instance = use.instance();
    ClipSettings* clip = clipSettingsOf(video);
    // The host could not give the instance's handle: a host that no one attends is told, rather than
    // shown frames that look filtered and are not.
    if (!instance && clip && unattendedHost()) return kHostOutOfMemory;
    if (!instance || !clip) {
        // Written on purpose rather than left alone: an untouched destination shows whatever the host's
        // buffer held before (stale or uninitialised pixels), while the unfiltered source is what a
        // filter that cannot work should show.
        passThrough(f);
        return kHostOk;
    }

    f.format = queryPixelFormat(video, video.sourceFrame);
    f.depthKind = depthKindOfPixelFormat(f.format);
    if (f.depthKind < 0) return refuseFormat(f.format);
    if (!holds(f.source, f.width, f.height, f.depthKind) ||
        !holds(f.destination, f.width, f.height, f.depthKind))
        return kHostOk; // buffers the host cannot have meant: nothing is read or written

    InstanceLock lock(*instance, video.timelinePosition);
    if (instance->disposing.load(std::memory_order_acquire)) {
        // Queued behind the call that was inside when dispose came: the instance is going.
        passThrough(f);
        return kHostOk;
    }

    FilterSettings::loadUpgraded(*instance->settings, clip->preset);
    if (clip->profileChecksum != instance->profileChecksum) {
        instance->profile->clear();
        bool rebuild = false;
        NoiseProfile::loadFromMemory(*instance->profile, clip->profileBlob, ClipSettings::kProfileBlobBytes,
                                     &rebuild);
        instance->profileChecksum = clip->profileChecksum;
    }
    const FilterSettings& preset = *instance->settings;
    const int64_t radius = FilterSettings::temporalWindowRadius(preset);

    if (instance->captureMode && video.hostVersion >= 11 && !instance->noFrameSelected &&
        (video.timelinePosition != instance->captureKey || (f.interlaced && !f.fieldOrder)))
        return kHostOk;

    detectNewerHost(video);
    detectOlderHost(video);

    if (instance->captureMode) {
        captureFrames(video, *instance, *clip, f);
        return kHostOk;
    }

    instance->maxWidth = std::max(instance->maxWidth, f.width);
    instance->maxHeight = std::max(instance->maxHeight, f.interlaced ? 2 * f.height : f.height);

    Image** window = f.fieldOrder ? instance->windowB : instance->windowA;
    int64_t* times = f.fieldOrder ? instance->windowTimesB : instance->windowTimesA;
    const int64_t last = 2 * radius + 1; // the next incoming frame's entry
    if (radius > 0) {
        Image* first = window[0];
        const int64_t firstTime = times[0];
        for (int64_t i = 0; i < last; ++i) {
            window[i] = window[i + 1];
            times[i] = times[i + 1];
        }
        window[last] = first;
        times[last] = firstTime;
    }

    const bool useSourceFrame = (newerHostFlag.load(std::memory_order_acquire) &&
                                 (clip->capturedClipDuration != video.clipDuration ||
                                  clip->clipFrameOffset == ClipSettings::kOffsetUnset)) ||
                                (olderHostFlag.load(std::memory_order_acquire) &&
                                 (video.frameTime == 0 || video.frameTime >= video.clipDuration)) ||
                                radius == 0;
    if (useSourceFrame) {
        sourceToImage(f, *window[radius]);
        times[radius] = video.frameTime;
    }

    int64_t& lastTime = f.fieldOrder ? instance->lastFrameTimeB : instance->lastFrameTimeA;
    // No earlier call, or a duration the host did not give: not consecutive.
    const bool consecutive = f.frameDuration > 0 && lastTime != FilterInstance::kNoFrameTime &&
                             int64_t{video.frameTime} - lastTime == f.frameDuration;
    lastTime = video.frameTime;
    if (f.fieldOrder) instance->secondFieldHeight = f.height;

    touchInstance(instance);

    GrowingMemoryStack& stack = *instance->memoryStack;
    FilterEngine& engine = *instance->engine;
    // Memory refused on the way (thrown for a host that no one attends) leaves this call early: the
    // frame job, which works on the instance's window and output, ends first, and the stack is whole.
    struct EarlyExit {
        FilterEngine& engine;
        GrowingMemoryStack& stack;
        bool pushed = false;
        ~EarlyExit() {
            engine.waitFrameJob();
            if (pushed) stack.pop();
        }
    } earlyExit{engine, stack};
    void* savedDestination = nullptr;
    uint8_t* destinationMemory = nullptr;
    int64_t savedBytes = 0;
    if (radius > 0) {
        if (video.hostVersion < 11 && f.interlaced && !f.fieldOrder) {
            // The other field's rows live in this destination's frame, from the frame's first byte on:
            // keep them across the fetches, which deliver into them. Never past the end of this
            // destination's last row, measured from the frame's memory: the other field's call may have
            // had another height or source stride.
            const HostFrame& d = f.destination;
            const int64_t stride = f.source.stride;
            destinationMemory = frameMemory(video.destinationFrame, d);
            savedBytes = std::min(instance->secondFieldHeight * stride - stride / 2,
                                  (d.pixels - destinationMemory) + (d.height() - 1) * int64_t{d.stride} +
                                      rowBytes(f.width, f.depthKind));
            if (savedBytes > 0) {
                savedDestination = stack.push(savedBytes, kSavedDestinationTag);
                earlyExit.pushed = true;
                std::memcpy(savedDestination, destinationMemory, size_t(savedBytes));
            }
        }
        for (int64_t i = 0; i <= 2 * radius; ++i) {
            if (i == radius && useSourceFrame) continue;
            const int64_t time = video.frameTime + (i - radius) * f.frameDuration;
            Image& entry = *window[i];
            const bool kept = consecutive && entry.allocated && entry.width == f.width &&
                              entry.height == f.height && entry.scanType == f.scanKind &&
                              entry.depthKind == f.depthKind && times[i] == time;
            if (kept) continue;
            fetchHostFrame(video, f, entry, time);
            times[i] = time;
        }
    }

    const bool filtering =
        instance->profile->ready && !pluginGloballyDisabled.load(std::memory_order_acquire);
    if (filtering) {
        const int64_t frameNumber = f.frameDuration > 0 ? int64_t{video.frameTime} / f.frameDuration : 0;
        engine.startFrameJob(window, instance->output, frameNumber);
    }
    if (radius > 0) {
        const int64_t time = video.frameTime + (radius + 1) * f.frameDuration;
        fetchHostFrame(video, f, *window[last], time);
        times[last] = time;
        engine.prepareNextFrame(window[last]);
        if (savedDestination) {
            std::memcpy(destinationMemory, savedDestination, size_t(savedBytes));
            stack.pop();
            earlyExit.pushed = false;
        }
    }
    const Image& output = *instance->output;
    const bool filtered = filtering && engine.waitFrameJob() == 1 && output.allocated &&
                          output.width == f.width && output.height == f.height &&
                          output.depthKind == f.depthKind;
    imageToHostRows(filtered ? output : *window[radius], f.destination.pixels, f.destination.stride, f.format,
                    f.version10);
    return kHostOk;
}
