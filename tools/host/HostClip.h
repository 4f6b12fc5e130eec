// A clip on the stand-in host's timeline with the filter applied to it: the host renders its frames
// through the module's entry, one call per frame, and serves the neighbour frames the filter asks for
// through its frame callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "StandInHost.h"

namespace zhost {

// The frames of a clip, rendered on request into a host buffer of the clip's pixel format.
class ClipSource {
public:
    virtual ~ClipSource() = default;
    virtual int32_t width() const = 0;
    // Rows of one frame; for an interlaced clip, of one field.
    virtual int32_t height() const = 0;
    virtual int32_t frameCount() const = 0;
    // Writes frame `index` (for an interlaced clip, its field `field`) into the buffer; false when it
    // cannot be had.
    virtual bool render(int32_t index, int32_t field, FrameBuffer& into) = 0;
};

// A test's seam: answers true to refuse the memory for handing the frame at that clip index to the
// module, as the source of its render or through the frame callback, as the system does at a limit. Set
// while no command runs.
extern std::function<bool(int32_t index)> frameDeliveryFailureHook;

// How the host times the clip (see README.md).
struct ClipTiming {
    int32_t ticksPerSecond = 25000;
    int32_t frameDuration = 1000; // in ticks; of a field for an interlaced clip
    int32_t timelineStart = 0;    // timeline position of the clip's first frame, in ticks
    int16_t hostVersion = 11;
    uint16_t sizeFlags = 0; // 0x300: interlaced; 0x1000: the second field's calls
    uint32_t timelineId = 1;
};

class HostClip {
public:
    HostClip(StandInHost& host, PluginModule& module, ClipSource& source, PixelFormat format,
             ClipTiming timing);
    // Disposes of the filter's instance and the clip's settings record.
    ~HostClip();
    HostClip(const HostClip&) = delete;
    HostClip& operator=(const HostClip&) = delete;

    // Selector 5: the clip's settings record.
    int32_t createSettings();
    // Selector 1: the clip's setup, the timeline's current time at `currentPosition`; the record made
    // there, when there was none, becomes the clip's.
    int32_t setup(int32_t currentPosition);
    // Timeline function +112 renders this clip's frame at a timeline position on a thread of its own (as
    // a host renders a sequence frame a plug-in asks for), the clip's render calls filtering it there.
    // asked, when given, hears of each such render first, with the index of the frame asked for.
    void serveTimelineRenders(std::function<void(int32_t frame)> asked = {});
    // Selector 3: the filter's instance goes (nothing when there is none); the result the module gave.
    int32_t dispose();
    // Selector 0 for frame `index` into the destination (which has the clip's size and format); the
    // result the module gave.
    int32_t render(int32_t index, FrameBuffer& destination);
    // Selector 0 with the record's times given directly (times outside the clip, odd positions).
    int32_t renderAt(int32_t frameTime, int32_t timelinePosition, FrameBuffer& destination);

    // The clip's frame at index, as the host holds it (what the filter is given as its source).
    bool sourceFrame(int32_t index, FrameBuffer& into);
    // Clip time of frame index and the clip's length in ticks.
    int32_t frameTime(int32_t index) const { return index * step(); }
    int32_t clipDuration() const { return source_.frameCount() * step(); }
    ClipTiming& timing() { return timing_; }
    // Extra bytes at the end of every row of the source buffers the host hands out from now on.
    void setSourceRowPadding(int32_t bytes) { sourceRowPadding_ = bytes; }
    PixelFormat format() const { return format_; }
    ClipSource& source() { return source_; }

    void** settingsHandle() const { return settingsHandle_; }
    void** instanceHandle() const { return instanceHandle_; }
    uint8_t* clipSettings() const {
        return settingsHandle_ ? static_cast<uint8_t*>(*settingsHandle_) : nullptr;
    }

    // Whether a frame the filter asked for through the frame callback was refused for want of memory:
    // the filter then took a black frame for it, and what it rendered is not the clip's.
    bool callbackShortOfMemory() const { return callbackShortOfMemory_.load(); }
    // The clip times the filter asked for through the frame callback, in order.
    std::vector<int32_t> callbackTimes() const;
    void clearCallbackTimes();

private:
    static int16_t frameCallback(int32_t time, void* frame, const int32_t* bounds, void* hostPrivate);
    int16_t deliverFrame(int32_t time, void* frame);
    int32_t step() const {
        return (timing_.sizeFlags & 0x300) ? 2 * timing_.frameDuration : timing_.frameDuration;
    }
    // Calls on other threads (renders beside a dispose) read and write the handle under lock_.
    void** currentInstanceHandle() const;
    void prepare(VideoRecord& record, int32_t frameTime, int32_t position, FrameBuffer* source,
                 FrameBuffer* destination);

    StandInHost& host_;
    PluginModule& module_;
    ClipSource& source_;
    PixelFormat format_;
    ClipTiming timing_;
    int32_t sourceRowPadding_ = 0;
    void** settingsHandle_ = nullptr;
    void** instanceHandle_ = nullptr;
    mutable std::mutex lock_;
    std::vector<int32_t> callbackTimes_;
    std::atomic<bool> callbackShortOfMemory_{false};
    std::unique_ptr<FrameBuffer> timelineFrame_; // the last frame rendered for timeline function +112
    std::vector<std::unique_ptr<FrameBuffer>> spareSources_; // source buffers of finished render calls
};

} // namespace zhost
