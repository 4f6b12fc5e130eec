#include "profile/PresetFile.h"

#include <cstring>

#include "profile/VersionSignature.h"

namespace {

// Oldest header version whose records are still usable, and the newest that may carry the profile
// files' kind tag.
constexpr int32_t kOldestReadableIndex = 9;
constexpr int32_t kLastProfileTagIndex = 5;

} // namespace

bool writePreset(const FilterSettings& settings, MemFile& storage) {
    uint8_t header[kPresetHeaderSize] = {};
    std::memcpy(header, CurrentVersionCode, 4);
    header[4] = static_cast<uint8_t>(kPresetKindTag & 0xFF);
    header[5] = static_cast<uint8_t>(kPresetKindTag >> 8);
    const FilterSettings copy = settings;
    return storage.write(header, sizeof header) && storage.write(&copy, sizeof copy);
}

int savePresetFile(const FilterSettings& settings, const std::filesystem::path& path) {
    MemFile storage(1024, &standardAllocator());
    if (!writePreset(settings, storage)) return 2;
    return storage.save(path); // 0 saved, 1 cannot open, 2 write failed
}

int loadPresetFile(FilterSettings& out, const std::filesystem::path& path) {
    MemFile storage;
    if (!storage.load(path)) return 1;
    return readPreset(out, storage);
}

int readPreset(FilterSettings& out, MemFile& storage) {
    uint8_t header[kPresetHeaderSize];
    if (!storage.read(header, sizeof header)) return 2;

    char code[4];
    std::memcpy(code, header, 4);
    const int32_t v = signatureIndex(code);
    uint16_t tag = static_cast<uint16_t>(header[4] | (header[5] << 8));
    if (v <= kLastProfileTagIndex && tag == kProfileKindTag) tag = kPresetKindTag;
    if (tag != kPresetKindTag) return 3;
    if (v == -1) return 5;
    if (v < kOldestReadableIndex) return 4;

    FilterSettings stored{};
    if (!storage.read(&stored, sizeof stored)) return 2;

    // The header decides whether the file is readable; the record's own code decides its upgrade.
    FilterSettings loaded;
    FilterSettings::loadUpgraded(loaded, stored);
    out = loaded;
    return 0;
}
