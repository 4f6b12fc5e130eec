// Writes the files an installation ships for the install-once copy: a few presets and a noise profile,
// made with the project's own save functions. Usage: zc-make-install FOLDER
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "ShippedPresets.h"
#include "core/MemoryStack.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "profile/DeviceText.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

namespace fs = std::filesystem;

namespace {

// A profile measured on a flat grey patch with Gaussian noise, as a camera's flat field would give.
bool saveMeasuredProfile(const fs::path& file, float sigma) {
    constexpr int64_t kSide = 256;
    Image area;
    area.allocate(kSide, kSide, 0, false, false, false);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (int c = 0; c < 3; ++c) {
        auto* p = static_cast<uint8_t*>(area.planes[c]);
        for (int64_t i = 0; i < kSide * kSide; ++i) {
            const float v = 128.0f + noise(rng);
            p[i] = static_cast<uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v + 0.5f);
        }
    }
    area.updateSignature();
    NoiseProfile profile;
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
    engine.setProfile(&profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);
    if (!engine.buildProfile(&area, 1)) return false;
    copyToFixedField("Flat grey field", profile.deviceName, sizeof profile.deviceName);
    copyToFixedField("Gaussian noise of the same strength in every channel", profile.description,
                     sizeof profile.description);
    profile.refreshChecksum();
    fs::create_directories(file.parent_path());
    return NoiseProfile::saveToFile(profile, file, true) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zc-make-install FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::string error;
    bool ok = zhost::writeShippedPresets(root / "Presets", error);
    if (!ok) std::fprintf(stderr, "zc-make-install: %s\n", error.c_str());
    ok &= saveMeasuredProfile(root / "Profiles/Generic/Flat grey field.dnp", 6.0f);
    if (!ok) std::fprintf(stderr, "zc-make-install: could not write every file under %s\n", argv[1]);
    return ok ? 0 : 1;
}
