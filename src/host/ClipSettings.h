// The clip's settings record, kept by the host with the clip and saved in its project: the filter
// preset, the clip's noise profile and a few facts about the clip. Its bytes are a stored format: the
// offsets never change and every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostInterface.h"
#include "profile/FilterSettings.h"

class NoiseProfile;

struct ClipSettings {
    static constexpr int64_t kProfileBlobBytes = 60000;
    // Clip frame offset not computed yet.
    static constexpr int32_t kOffsetUnset = -2147483647; // 0x80000001

    uint16_t changeCounter; // raised when setup accepts new settings; wraps
    uint8_t zero2[2];
    int32_t clipFrameOffset;      // added to frame times asked of newer hosts
    int32_t capturedClipDuration; // the host's clipDuration when the offset was computed
    uint8_t unused12[24];
    int32_t profileChecksum; // blobChecksum of the whole profile area; -1 in a new record
    FilterSettings preset;
    uint8_t unused2868[32];
    uint8_t profileBlob[kProfileBlobBytes]; // the clip's NoiseProfile, serialised
};

static_assert(offsetof(ClipSettings, changeCounter) == 0);
static_assert(offsetof(ClipSettings, clipFrameOffset) == 4);
static_assert(offsetof(ClipSettings, capturedClipDuration) == 8);
static_assert(offsetof(ClipSettings, profileChecksum) == 36);
static_assert(offsetof(ClipSettings, preset) == 40);
static_assert(offsetof(ClipSettings, profileBlob) == 2900);
static_assert(sizeof(ClipSettings) == 62900);

// The record behind a video record's settings handle, or null when there is none.
ClipSettings* clipSettingsOf(const HostVideoRecord& video);

// Selector 5: makes the clip's settings record. 0, or -100 when the host refuses the memory.
int32_t filterInitSettings(HostVideoRecord& video);

// Fills a new record: the default preset, the profile (a copy of newClipProfile) serialised into the
// blob area, and the markers of a record no render has touched yet. Every other byte is zero.
void initClipSettings(ClipSettings& clip, const FilterSettings& preset, const NoiseProfile& newClipProfile);
