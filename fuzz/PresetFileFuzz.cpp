// Preset files (*.nfp). A refused file leaves the caller's record alone; an accepted one is upgraded
// once and for all: its text is terminated, no tuning assist is on, and saving it and loading the saved
// file gives the same record byte for byte.
#include <cstring>

#include "FuzzSupport.h"
#include "core/MemFile.h"
#include "profile/FilterSettings.h"
#include "profile/PresetFile.h"
#include "profile/VersionSignature.h"

namespace {

// A record no file gives: every byte 0xA5.
FilterSettings untouchedRecord() {
    FilterSettings s;
    std::memset(&s, 0xA5, sizeof s);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = fuzz::tempPath("preset.nfp");
    static const FilterSettings untouched = untouchedRecord();

    MemFile storage(&standardAllocator());
    storage.write(data, static_cast<int64_t>(size));
    storage.seek(0, false);
    FilterSettings loaded = untouched;
    const int result = readPreset(loaded, storage);
    FUZZ_CHECK(result == 0 || result == 2 || result == 3 || result == 4 || result == 5);
    if (result != 0) {
        FUZZ_CHECK(FilterSettings::equals(loaded, untouched));
        return 0;
    }
    FUZZ_CHECK(static_cast<int64_t>(size) >= kPresetFileSize);
    FUZZ_CHECK(loaded.presetInfo[sizeof loaded.presetInfo - 1] == 0);
    FUZZ_CHECK(signatureIndex(loaded.versionCode) == CurrentVersionIndex);
    FUZZ_CHECK(!loaded.filterTuningAssist && !loaded.noiseLevelTuningAssist &&
               !loaded.slowShutterTuningAssist);

    // What the editor and the engine ask of a loaded record.
    (void)FilterSettings::checksum(loaded);
    (void)FilterSettings::digest(loaded);
    (void)FilterSettings::digestWithFirstFlagCleared(loaded);
    (void)FilterSettings::effectiveOverallNoiseLevel(loaded);
    (void)FilterSettings::effectiveSpatialQualityMode(loaded);
    (void)FilterSettings::effectiveTemporalAmount(loaded);

    FUZZ_CHECK(savePresetFile(loaded, path) == 0);
    FilterSettings again = untouched;
    FUZZ_CHECK(loadPresetFile(again, path) == 0);
    FUZZ_CHECK(FilterSettings::equals(again, loaded));
    FUZZ_CHECK(FilterSettings::digest(again) == FilterSettings::digest(loaded));
    return 0;
}
