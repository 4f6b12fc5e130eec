// Selector 1: the editor for the clip. The host renders the frame under its current-time position while
// the clip's instance is in capture mode, so that the render call keeps it and the five frames on each
// side; the editor works on copies of them with the clip's profile and preset, and on Apply both go back
// into the clip's settings record.
#include <QString>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ClipSettings.h"
#include "FilterInstance.h"
#include "HostQuirks.h"
#include "PluginEntry.h"
#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/RecentDirs.h"
#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "core/Checksum.h"
#include "imageio/ImageIO.h"
#include "profile/NoiseProfile.h"

namespace {

// The smallest key any caller uses: setup takes the instance before every waiting render call.
constexpr int64_t kSetupKey = INT64_MIN + 1;
constexpr int64_t kCaptureRadius = 5;

// The host has not rendered the clip, or delivered no frames during setup.
constexpr const char* kNoFramesMessage =
    "The video editor has not provided input frames from the video.\n\nPlease make sure that:\n\n"
    "1. Zephra Clarifier v4 effect is enabled in the clip's video effects;\n\n"
    "2. Selected clip is visible in the program monitor and not covered by content in upper tracks;\n\n"
    "3. Track output is enabled in the timeline\n"
    "    (the program monitor will show a black frame when it is disabled).";
constexpr const char* kNoFrameSelectedMessage =
    "You have not selected a frame within the clip before calling setup.\n\n"
    "Frames from the beginning of the clip will be used.\n";

constexpr const char* kSequenceInfoSuite = "Host Sequence Info Suite";

// Timeline functions: +88 the current position; +112 renders the sequence at a position.
constexpr int kTimelineCurrentPosition = 88;
constexpr int kTimelineRender = 112;
constexpr int kFrameDispose = 32;
// Sequence info suite: +0 the frame rectangle, +8 two values the render call passes on.
constexpr int kSequenceFrameRect = 0;
constexpr int kSequenceRenderValues = 8;

using CurrentPositionFn = int32_t (*)(uint32_t timelineId);
using TimelineRenderFn = int32_t (*)(uint32_t timelineId, int32_t position, void** frameOut,
                                     const int32_t* rect, const uint32_t* pixelFormat, int32_t one,
                                     int32_t value1, int32_t value2, uint8_t flag);
using FrameDisposeFn = int32_t (*)(void* frame);
using SequenceRectFn = int32_t (*)(uint32_t timelineId, int32_t* rect);
using SequenceValuesFn = int32_t (*)(uint32_t timelineId, int32_t* value1, int32_t* value2);

// The host's frame duration in timeline units: a field's duration doubled for interlaced clips.
int64_t frameStep(const HostVideoRecord& video) {
    if (video.timeBaseRecord == nullptr) return 0;
    int32_t duration = 0;
    std::memcpy(&duration, static_cast<const uint8_t*>(video.timeBaseRecord) + 8, sizeof duration);
    return (video.sizeFlags & 0x300) ? 2 * int64_t{duration} : int64_t{duration};
}

void releaseCaptureFrames(FilterInstance& instance) {
    for (ImageIO* frame : instance.captureFrames)
        if (frame) frame->release();
}

// Writes the task's profile and preset into the record; false (and the record untouched) when the
// profile does not fit its area even without its camera data and its noise sample.
bool writeBack(ClipSettings& clip, ZITask& task, FilterInstance& instance) {
    std::vector<uint8_t> blob(ClipSettings::kProfileBlobBytes, 0);
    const auto save = [&](const NoiseProfile& profile, bool includeSample) {
        std::fill(blob.begin(), blob.end(), uint8_t{0});
        int64_t size = 0;
        return NoiseProfile::saveToMemory(profile, blob.data(), ClipSettings::kProfileBlobBytes, &size,
                                          includeSample) == 0;
    };
    bool saved = save(task.profile(), true);
    if (!saved) {
        // The camera data is what makes a profile large: the clip keeps the profile without it, and
        // without its noise sample when even that is too much.
        NoiseProfile trimmed;
        trimmed = task.profile();
        trimmed.cameraMetadata.clear();
        saved = save(trimmed, true) || save(trimmed, false);
    }
    if (!saved) return false;
    std::memcpy(clip.profileBlob, blob.data(), blob.size());
    clip.preset = task.currentVariant().currentSettings();
    clip.profileChecksum =
        static_cast<int32_t>(blobChecksum(clip.profileBlob, ClipSettings::kProfileBlobBytes));
    clip.changeCounter = static_cast<uint16_t>(clip.changeCounter + 1);
    instance.lastFrameTimeA = FilterInstance::kNoFrameTime;
    instance.lastFrameTimeB = FilterInstance::kNoFrameTime;
    return true;
}

} // namespace

int64_t captureKeyFor(const HostVideoRecord& video, bool* noFrameSelected) {
    const void* timeline = hostTable(video, kTimelineTable);
    const auto currentPosition = hostSlot<CurrentPositionFn>(timeline, kTimelineCurrentPosition);
    const int64_t position = currentPosition ? currentPosition(video.timelineId) : video.timelinePosition;
    bool outside = false;
    const int64_t key = clampWindowCentre(position, video.timelinePosition, video.clipDuration,
                                          kCaptureRadius, frameStep(video), &outside);
    if (noFrameSelected) *noFrameSelected = outside;
    return static_cast<int32_t>(key);
}

void renderCaptureFrame(const HostVideoRecord& video, int64_t key, int64_t width, int64_t height) {
    const void* broker = suiteBroker(video);
    if (broker == nullptr) return;
    int32_t rect[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    int32_t value1 = 1;
    int32_t value2 = 1;
    {
        HeldSuite sequence(broker, kSequenceInfoSuite, 1);
        if (const auto frameRect = sequence.slot<SequenceRectFn>(kSequenceFrameRect))
            frameRect(video.timelineId, rect);
        if (const auto values = sequence.slot<SequenceValuesFn>(kSequenceRenderValues))
            values(video.timelineId, &value1, &value2);
    }
    const auto render = hostSlot<TimelineRenderFn>(hostTable(video, kTimelineTable), kTimelineRender);
    if (render == nullptr) return;
    void* frame = nullptr;
    const uint32_t format = kPixelFormatFloat;
    render(video.timelineId, static_cast<int32_t>(key), &frame, rect, &format, 1, value1, value2, 1);
    const auto dispose = hostSlot<FrameDisposeFn>(hostTable(video, kFrameBufferTable), kFrameDispose);
    if (frame && dispose) dispose(frame);
}

int32_t filterSetup(HostVideoRecord& video) {
    startQt(hostMainWindow());
    if (video.settingsHandle == nullptr) filterInitSettings(video);
    // Keeps the instance alive to the end of setup, even when dispose comes in between.
    InstanceUse use(video);
    FilterInstance* instance = use.instance();
    ClipSettings* clip = clipSettingsOf(video);
    if (instance == nullptr || clip == nullptr) {
        showInformation(QString::fromUtf8(kNoFramesMessage));
        stopQt();
        return kHostOk;
    }

    // The key first, then capture mode and key together under the lock: a render arriving in between
    // must not capture a frame of its own.
    bool noFrameSelected = false;
    const int64_t key = captureKeyFor(video, &noFrameSelected);
    {
        InstanceLock lock(*instance, kSetupKey);
        releaseCaptureFrames(*instance);
        instance->captureKey = key;
        instance->noFrameSelected = noFrameSelected ? 1 : 0;
        instance->captured = 0;
        instance->captureMode = 1;
    }
    renderCaptureFrame(video, key, instance->maxWidth, instance->maxHeight);
    if (noFrameSelected) showInformation(QString::fromUtf8(kNoFrameSelectedMessage));

    std::vector<std::unique_ptr<ImageIO>> copies;
    instance->lock.lock(kSetupKey, 1);
    instance->captureMode = 0;
    ImageIO* centre = instance->captureFrames[5];
    if (!instance->captured || centre == nullptr || centre->planes[0] == nullptr) {
        showInformation(QString::fromUtf8(kNoFramesMessage));
        stopQt();
        instance->lock.unlock();
        return kHostOk;
    }
    ImageIO* frames[ZITask::kFrames] = {};
    for (int i = 0; i < FilterInstance::kCaptureFrames; ++i) {
        copies.push_back(std::make_unique<ImageIO>());
        if (ImageIO* captured = instance->captureFrames[i]) {
            copies.back()->copyFrom(*captured);
            captured->release();
        }
        frames[i] = copies.back().get();
    }
    releaseOtherInstances(instance);

    auto task = std::make_unique<ZITask>();
    task->setSourceFrames(frames);
    {
        NoiseProfile profile;
        bool rebuild = false;
        NoiseProfile::loadFromMemory(profile, clip->profileBlob, ClipSettings::kProfileBlobBytes, &rebuild);
        task->setProfile(profile, QStringLiteral("clip profile"));
    }
    {
        FilterSettings preset{};
        FilterSettings::loadUpgraded(preset, clip->preset);
        task->currentVariant().resetTo(preset, QStringLiteral("clip preset"));
    }
    instance->lock.unlock();

    const bool disabledBefore = pluginGloballyDisabled.load();
    toolkitServices().runEditorForm(*task);
    // A job still running reads the copies: it ends before they go.
    task->stopJob(true);
    copies.clear();

    instance->lock.lock(kSetupKey, 1);
    if (task->accepted && !writeBack(*clip, *task, *instance)) {
        showInformation(QStringLiteral("The noise profile is too large for the clip's settings and was not "
                                       "saved. The clip keeps its previous profile and preset."));
    }
    if (pluginGloballyDisabled.load() != disabledBefore)
        clip->changeCounter = static_cast<uint16_t>(clip->changeCounter + 1);
    task.reset();
    stopQt();
    instance->lock.unlock();
    return kHostOk;
}
