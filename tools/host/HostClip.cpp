#include "HostClip.h"

#include <new>
#include <stdexcept>
#include <thread>

#include "HostLayout.h"

namespace zhost {

std::function<bool(int32_t index)> frameDeliveryFailureHook;

HostClip::HostClip(StandInHost& host, PluginModule& module, ClipSource& source, PixelFormat format,
                   ClipTiming timing)
    : host_(host), module_(module), source_(source), format_(format), timing_(timing) {}

HostClip::~HostClip() {
    host_.suiteConfig.timelineRender = nullptr;
    dispose();
    if (settingsHandle_) host_.disposeHandle(settingsHandle_);
}

int32_t HostClip::dispose() {
    auto record = host_.newVideoRecord();
    record->set<void**>(layout::kSettingsHandle, settingsHandle_);
    record->set<void**>(layout::kInstanceHandle, currentInstanceHandle());
    const int32_t result = module_.loaded() ? host_.call(module_, 3, *record) : 0;
    std::lock_guard<std::mutex> guard(lock_);
    instanceHandle_ = record->instanceHandle();
    return result;
}

void** HostClip::currentInstanceHandle() const {
    std::lock_guard<std::mutex> guard(lock_);
    return instanceHandle_;
}

int32_t HostClip::createSettings() {
    auto record = host_.newVideoRecord();
    const int32_t result = host_.call(module_, 5, *record);
    settingsHandle_ = record->settingsHandle();
    return result;
}

int32_t HostClip::setup(int32_t currentPosition) {
    host_.suiteConfig.currentPosition = currentPosition;
    auto record = host_.newVideoRecord();
    // For setup the record's position is the clip's start on the timeline.
    prepare(*record, 0, timing_.timelineStart, nullptr, nullptr);
    const int32_t result = host_.call(module_, 1, *record);
    std::lock_guard<std::mutex> guard(lock_);
    if (!settingsHandle_) settingsHandle_ = record->settingsHandle();
    return result;
}

void HostClip::serveTimelineRenders(std::function<void(int32_t frame)> asked) {
    host_.suiteConfig.timelineRender = [this, asked = std::move(asked)](int32_t position) -> void* {
        if (asked) asked((position - timing_.timelineStart) / step());
        // Called by the module: nothing may leave here. Without the memory or the thread, no frame.
        try {
            timelineFrame_ = std::make_unique<FrameBuffer>(source_.width(), source_.height(), format_);
            std::thread render([&] { renderAt(position - timing_.timelineStart, position, *timelineFrame_); });
            render.join();
            return timelineFrame_->handle();
        } catch (const std::exception&) {
            return nullptr;
        }
    };
}

void HostClip::prepare(VideoRecord& record, int32_t frameTime, int32_t position, FrameBuffer* source,
                       FrameBuffer* destination) {
    record.set<void**>(layout::kSettingsHandle, settingsHandle_);
    record.set<void**>(layout::kInstanceHandle, currentInstanceHandle());
    record.setFrames(source, destination);
    record.set<int32_t>(layout::kFrameTime, frameTime);
    record.set<int32_t>(layout::kClipDuration, clipDuration());
    record.set<void*>(layout::kHostPrivate, this);
    record.set<void*>(layout::kFrameCallback, reinterpret_cast<void*>(&HostClip::frameCallback));
    record.set<int16_t>(layout::kHostVersion, timing_.hostVersion);
    record.set<uint16_t>(layout::kSizeFlags, timing_.sizeFlags);
    record.setTimeBase(timing_.ticksPerSecond, timing_.frameDuration);
    record.set<uint32_t>(layout::kTimelineId, timing_.timelineId);
    record.set<int32_t>(layout::kTimelinePosition, position);
}

bool HostClip::sourceFrame(int32_t index, FrameBuffer& into) {
    const int32_t field = (timing_.sizeFlags & 0x1000) ? 1 : 0;
    return source_.render(index, field, into);
}

int32_t HostClip::render(int32_t index, FrameBuffer& destination) {
    const int32_t time = frameTime(index);
    return renderAt(time, timing_.timelineStart + time, destination);
}

int32_t HostClip::renderAt(int32_t frameTime, int32_t timelinePosition, FrameBuffer& destination) {
    // A destination handed as a field of an interlaced frame comes with a source handed alike.
    const int32_t rows = destination.frame() ? 2 * source_.height() : source_.height();
    std::unique_ptr<FrameBuffer> whole;
    {
        // The source buffer of an earlier call, when one of the size is free: a frame's pages cost more
        // to fault in afresh than its samples to copy.
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = spareSources_.begin(); it != spareSources_.end(); ++it) {
            const FrameBuffer& spare = **it;
            if (spare.width() != source_.width() || spare.height() != rows || spare.format() != format_ ||
                spare.stride() != source_.width() * 4 * bytesPerSample(format_) + sourceRowPadding_)
                continue;
            whole = std::move(*it);
            spareSources_.erase(it);
            break;
        }
    }
    std::unique_ptr<FrameBuffer> field;
    // A source buffer without memory fails the render as the module fails one without memory.
    try {
        if (frameDeliveryFailureHook && frameDeliveryFailureHook(frameTime / step())) throw std::bad_alloc();
        if (!whole) whole = std::make_unique<FrameBuffer>(source_.width(), rows, format_, sourceRowPadding_);
        if (destination.frame()) field = std::make_unique<FrameBuffer>(*whole, destination.rowOffset());
    } catch (const std::bad_alloc&) {
        return layout::kResultOutOfMemory;
    }
    FrameBuffer& source = field ? *field : *whole;
    const int32_t s = step();
    if (!(frameTime >= 0 && frameTime < clipDuration() && sourceFrame(frameTime / s, source))) whole->fill(0);
    auto record = host_.newVideoRecord();
    prepare(*record, frameTime, timelinePosition, &source, &destination);
    void** const handleBefore = record->instanceHandle();
    const int32_t result = host_.call(module_, 0, *record);
    field.reset();
    std::lock_guard<std::mutex> guard(lock_);
    // Only a handle this call made: a call that ran beside a dispose still holds the disposed one.
    if (!instanceHandle_ && record->instanceHandle() != handleBefore)
        instanceHandle_ = record->instanceHandle();
    if (spareSources_.size() < 2) spareSources_.push_back(std::move(whole));
    return result;
}

std::vector<int32_t> HostClip::callbackTimes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return callbackTimes_;
}

void HostClip::clearCallbackTimes() {
    std::lock_guard<std::mutex> guard(lock_);
    callbackTimes_.clear();
}

int16_t HostClip::frameCallback(int32_t time, void* frame, const int32_t*, void* hostPrivate) {
    auto* clip = static_cast<HostClip*>(hostPrivate);
    if (!clip || !frame) return 1;
    // Called by the module: nothing may leave here. A frame without the memory to deliver it is a frame
    // missing to the filter, and a failure of the render to the host.
    try {
        return clip->deliverFrame(time, frame);
    } catch (const std::bad_alloc&) {
        clip->callbackShortOfMemory_.store(true);
        return 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int16_t HostClip::deliverFrame(int32_t time, void* frame) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        callbackTimes_.push_back(time);
    }
    if (time < 0 || time >= clipDuration()) return 1;
    if (frameDeliveryFailureHook && frameDeliveryFailureHook(time / step())) throw std::bad_alloc();
    void* owner;
    std::memcpy(&owner, static_cast<uint8_t*>(frame) + layout::kFrameOwner, sizeof owner);
    auto* buffer = static_cast<FrameBuffer*>(owner);
    if (!buffer) return 1;
    // Hosts before version 10 render into their interlaced frame at the rows of the other field than
    // the one they handed out, whose own rows stay as they were.
    if (timing_.hostVersion < 10 && (timing_.sizeFlags & 0x300) && buffer->frame()) {
        FrameBuffer other(*buffer->frame(), 1 - buffer->rowOffset());
        return sourceFrame(time / step(), other) ? 0 : 1;
    }
    return sourceFrame(time / step(), *buffer) ? 0 : 1;
}

} // namespace zhost
