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
    constexpr int64_t capacity = ClipSettings::kProfileBlobBytes;
    // A profile too large for the area is stored without its noise sample (the measurements are what
    // filtering needs); one too large even then leaves the clip an empty profile, never a torn one.
    if (NoiseProfile::saveToMemory(newClipProfile, clip.profileBlob, capacity, &size, true) != 0 &&
        NoiseProfile::saveToMemory(newClipProfile, clip.profileBlob, capacity, &size, false) != 0) {
        NoiseProfile empty;
        NoiseProfile::saveToMemory(empty, clip.profileBlob, capacity, &size, true);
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
