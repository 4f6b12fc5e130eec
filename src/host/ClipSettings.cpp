#include "ClipSettings.h"

#include <cstring>
#include <new>

#include "GlobalInit.h"
#include "profile/NoiseProfile.h"

ClipSettings* clipSettingsOf(const HostVideoRecord& video) {
    HostMemoryHandle handle = video.settingsHandle;
    return handle ? static_cast<ClipSettings*>(*handle) : nullptr;
}

void initClipSettings(ClipSettings& clip, const FilterSettings& preset, const NoiseProfile& newClipProfile) {
    // Host memory comes uninitialised and the record is saved in the user's project: every byte is
    // written, the unused ones as zero.
    std::memset(static_cast<void*>(&clip), 0, sizeof clip);
    int64_t size = 0;
    if (NoiseProfile::saveToMemory(newClipProfile, clip.profileBlob, ClipSettings::kProfileBlobBytes, &size,
                                   true) != 0) {
        // A default profile too large for the area (its noise sample, most likely): the clip starts
        // with an empty profile instead of a torn one.
        std::memset(clip.profileBlob, 0, sizeof clip.profileBlob);
        NoiseProfile empty;
        NoiseProfile::saveToMemory(empty, clip.profileBlob, ClipSettings::kProfileBlobBytes, &size, true);
    }
    clip.preset = preset;
    clip.profileChecksum = -1;
    clip.clipFrameOffset = ClipSettings::kOffsetUnset;
    clip.capturedClipDuration = 0;
}

int32_t filterInitSettings(HostVideoRecord& video) {
    auto newHandle = hostSlot<HostNewHandleFn>(hostTable(video, kMemoryTable), hostslot::kMemNewHandle);
    HostMemoryHandle handle = newHandle ? newHandle(sizeof(ClipSettings)) : nullptr;
    if (!handle || !*handle) return kHostUnsupported;

    NoiseProfile profile;
    const std::filesystem::path path = newClipProfilePath();
    if (!path.empty()) {
        bool rebuild = false;
        NoiseProfile::loadFromFile(profile, path, &rebuild); // a file that cannot be read leaves it empty
    }
    initClipSettings(*static_cast<ClipSettings*>(*handle), DefaultFilterSettings, profile);
    video.settingsHandle = handle;
    return kHostOk;
}
