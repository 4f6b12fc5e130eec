// zc_fuzz_seeds <folder>: writes the starting inputs of every fuzz target into <folder>/<target>/, all
// made by the project's own writers (profiles and presets as saved, planes as coded), plus copies of
// them stamped with each older version code so that the fuzzer starts inside every reader branch.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Y4M.h"
#include "core/MemFile.h"
#include "image/Image.h"
#include "imageio/ImageFileData.h"
#include "imageio/ImageIO.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"
#include "profile/NoiseSampleCoder.h"
#include "profile/PresetFile.h"
#include "profile/VersionSignature.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

int failures = 0;

void put(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::FILE* f = std::fopen((folder / name).c_str(), "wb");
    if (!f || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) ++failures;
    if (f && std::fclose(f) != 0) ++failures;
}

Bytes readWhole(const fs::path& path) {
    MemFile file;
    if (!file.load(path)) {
        ++failures;
        return {};
    }
    return Bytes(file.data(), file.data() + file.size());
}

void putU16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(Bytes& b, uint32_t v) {
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}
template <typename T> void putRaw(Bytes& b, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// Noise around a mid-grey level, as a measured sample looks.
Bytes noisePlane(int64_t m, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(128.0f, 12.0f);
    Bytes plane(static_cast<size_t>(m));
    for (uint8_t& v : plane) v = static_cast<uint8_t>(std::clamp(noise(random), 0.0f, 255.0f));
    return plane;
}

Bytes coded(const Bytes& plane) {
    Bytes out(static_cast<size_t>(kMaxCodedPlaneBytes));
    const int64_t n =
        encodeNoisePlane(plane.data(), static_cast<int64_t>(plane.size()), out.data(), kMaxCodedPlaneBytes);
    out.resize(static_cast<size_t>(n));
    return out;
}

void storeSample(NoiseProfile& p, int64_t w, int64_t h, uint32_t seed) {
    Image image;
    image.allocate(w, h, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k) {
        const Bytes plane = noisePlane(w * h, seed + k);
        std::memcpy(image.planes[k], plane.data(), plane.size());
    }
    image.updateSignature();
    NoiseProfile::storeNoiseSample(p, image);
}

// A little-endian TIFF structure with Make and Model, as a camera's APP1 block carries it.
Bytes exifMarker() {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    putU32(b, 8);
    putU16(b, 2);
    const char make[] = "Zephra Test Camera";
    const char model[] = "ZT-1";
    const uint32_t textAt = 8 + 2 + 2 * 12 + 4;
    putU16(b, 0x010F), putU16(b, 2), putU32(b, sizeof make), putU32(b, textAt);
    putU16(b, 0x0110), putU16(b, 2), putU32(b, sizeof model), putU32(b, textAt + sizeof make);
    putU32(b, 0);
    b.insert(b.end(), make, make + sizeof make);
    b.insert(b.end(), model, model + sizeof model);
    return b;
}

Bytes saved(const NoiseProfile& p, bool includeSample) {
    int64_t size = 0;
    NoiseProfile::saveToMemory(p, nullptr, 0, &size, includeSample);
    Bytes bytes(static_cast<size_t>(size));
    if (NoiseProfile::saveToMemory(p, bytes.data(), size, nullptr, includeSample) != 0) ++failures;
    // A seed the reader refuses would start the fuzzer outside the code it is meant to explore.
    NoiseProfile back;
    if (NoiseProfile::loadFromMemory(back, bytes.data(), size, nullptr) != 0) {
        std::fprintf(stderr, "zc_fuzz_seeds: a written profile does not load\n");
        ++failures;
    }
    if (back.cameraMetadata.size != p.cameraMetadata.size ||
        back.hasNoiseSample != (includeSample && p.hasNoiseSample)) {
        std::fprintf(stderr, "zc_fuzz_seeds: a written profile loads with other parts\n");
        ++failures;
    }
    return bytes;
}

// The same profile stored with key 0, which the reader takes as "not scrambled": the fuzzer's changes
// to the blocks then reach the reader's checks as they are, instead of through the running key. The
// blocks are unscrambled one by one, as the writer scrambled them.
Bytes unscrambled(const Bytes& bytes, bool withMetadata) {
    MemFile file;
    file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
    uint8_t* data = file.data();
    const uint8_t key = data[7];
    data[7] = 0;
    int64_t at = 12;
    for (int text = 0; text < 2; ++text)
        at += static_cast<int64_t>(std::strlen(reinterpret_cast<char*>(data + at))) + 1;
    at += 1; // colour model
    auto block = [&](int64_t n) {
        Bytes plain(static_cast<size_t>(n));
        file.seek(at, false);
        if (!file.readScrambled(plain.data(), n, key)) ++failures;
        file.seek(at, false);
        file.write(plain.data(), n);
        at += n;
    };
    for (int k = 0; k < 6; ++k) block(sizeof(NoiseStatistics));
    for (int k = 0; k < 3; ++k) block(sizeof(NoiseProfile::channelTables[0]));
    block(4);
    for (int k = 0; k < 3; ++k) block(1);
    for (int k = 0; k < 3; ++k) block(4);
    for (int k = 0; k < 3; ++k) block(sizeof(ProfileEqualizer::curves[0]));
    block(1);
    if (data[6] & 1) { // the sample planes are stored as coded
        at += 8;
        for (int k = 0; k < 3; ++k) {
            uint32_t n;
            std::memcpy(&n, data + at, 4);
            at += 4 + n;
        }
    }
    if (withMetadata) {
        uint32_t n;
        std::memcpy(&n, data + at, 4);
        at += 4;
        block(n);
    }
    Bytes plain(file.data(), file.data() + file.size());
    NoiseProfile a, b;
    if (NoiseProfile::loadFromMemory(a, bytes.data(), static_cast<int64_t>(bytes.size()), nullptr) != 0 ||
        NoiseProfile::loadFromMemory(b, plain.data(), static_cast<int64_t>(plain.size()), nullptr) != 0 ||
        a.contentChecksum != b.contentChecksum) {
        std::fprintf(stderr, "zc_fuzz_seeds: an unscrambled profile does not load as the original\n");
        ++failures;
    }
    return plain;
}

// The profile without its measurement blocks, as the profile target takes inputs below 16 KB.
Bytes compact(const Bytes& bytes) {
    size_t at = 12;
    for (int text = 0; text < 2; ++text)
        at += std::strlen(reinterpret_cast<const char*>(bytes.data() + at)) + 1;
    at += 1; // colour model
    const size_t n = 6 * sizeof(NoiseStatistics) + sizeof(NoiseProfile::channelTables);
    Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    shorter.insert(shorter.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + n), bytes.end());
    if (shorter.size() >= 16384) ++failures;
    return shorter;
}

// The same bytes with the version code of every older version in place of the current one.
void putWithEveryVersion(const fs::path& folder, const std::string& name, const Bytes& bytes,
                         size_t recordCodeAt = 0) {
    put(folder, name, bytes);
    for (int32_t v = 0; v < CurrentVersionIndex; ++v) {
        Bytes old = bytes;
        std::memcpy(old.data(), VersionSignatures[static_cast<size_t>(v)].code, 3);
        if (recordCodeAt)
            std::memcpy(old.data() + recordCodeAt, VersionSignatures[static_cast<size_t>(v)].code, 3);
        put(folder, name + "-v" + std::to_string(v), old);
    }
}

void profileSeeds(const fs::path& out) {
    const fs::path folder = out / "profile";
    NoiseProfile blank;
    putWithEveryVersion(folder, "blank", saved(blank, true));

    NoiseProfile measured;
    std::strcpy(measured.deviceName, "Studio camera");
    std::strcpy(measured.description, "Frame size:\t64x48 p\nGamma:\tGamma corrected\n");
    measured.ready = 1;
    measured.sampleLevelCount = 4;
    measured.clipping[1] = 1;
    for (int c = 0; c < 6; ++c) {
        NoiseStatistics& s = measured.statistics[c];
        for (int L = 0; L < 5; ++L) {
            s.noiseMean[L] = 2.0f / static_cast<float>(L + 1);
            s.noiseQ99[L] = 3.0f * s.noiseMean[L];
            s.noiseMedian[L] = 0.8f * s.noiseMean[L];
            for (int j = 0; j < 8; ++j) s.scaleSpread[L][j] = 0.3f * static_cast<float>(8 - j) / 8.0f;
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 9; ++i) {
            const float levels[5] = {1.0f, 0.9f, 0.8f, 1.1f, 1.0f};
            measured.equalizer.curves[k][i].addMeasurement(0.5f + 0.1f * static_cast<float>(i), levels,
                                                           i == 8, kMergeReplace);
        }
    }
    storeSample(measured, 64, 48, 7);
    measured.areaWidth = 64;
    measured.areaHeight = 48;
    measured.refreshChecksum();
    putWithEveryVersion(folder, "measured", saved(measured, true));
    putWithEveryVersion(folder, "measured-plain", unscrambled(saved(measured, true), false));
    put(folder, "measured-compact", compact(saved(measured, true)));
    putWithEveryVersion(folder, "measured-plain-compact", compact(unscrambled(saved(measured, true), false)));
    put(folder, "blank-compact", compact(saved(blank, false)));
    // As the host's clip record keeps a profile: without its sample.
    put(folder, "measured-nosample", saved(measured, false));
    putWithEveryVersion(folder, "measured-nosample-plain-compact",
                        compact(unscrambled(saved(measured, false), false)));

    NoiseProfile camera;
    camera.colorModel = 2;
    ImageIO source;
    source.width = 1920;
    source.height = 540;
    source.scanType = 1;
    source.gammaKind = 1;
    source.signature = 0x12345678;
    const Bytes marker = exifMarker();
    source.markers.add(0xE1, marker.data(), static_cast<uint32_t>(marker.size()));
    camera.setDeviceInfo(source, true);
    if (camera.cameraMetadata.empty()) ++failures;
    storeSample(camera, 3, 1, 11);
    putWithEveryVersion(folder, "camera", saved(camera, true));
    put(folder, "camera-plain", unscrambled(saved(camera, true), true));
    put(folder, "camera-plain-compact", compact(unscrambled(saved(camera, true), true)));
}

void presetSeeds(const fs::path& out) {
    const fs::path tmp = out / "preset.tmp";
    auto savedPreset = [&](const FilterSettings& s) {
        if (savePresetFile(s, tmp) != 0) ++failures;
        Bytes bytes = readWhole(tmp);
        fs::remove(tmp);
        return bytes;
    };
    std::vector<std::pair<std::string, Bytes>> presets;
    presets.emplace_back("builtin", savedPreset(BuiltInFilterSettings));

    FilterSettings temporal = BuiltInFilterSettings;
    temporal.enableTemporalFilter = 1;
    temporal.radius = 3;
    temporal.dustAndScratches = 1;
    temporal.dustAndScratchesMode = 1;
    temporal.slowShutter = 1;
    temporal.slowShutterTuningAssist = 1;
    temporal.spatialQualityMode = 2;
    temporal.settingsTab = 3;
    std::strcpy(temporal.presetInfo, "Interview footage, low light");
    presets.emplace_back("temporal", savedPreset(temporal));

    FilterSettings off{};
    presets.emplace_back("zero", savedPreset(off));

    const size_t recordCode = static_cast<size_t>(kPresetHeaderSize) + offsetof(FilterSettings, versionCode);
    for (const auto& [name, bytes] : presets) {
        putWithEveryVersion(out / "preset_file", name, bytes, recordCode);
        putWithEveryVersion(out / "preset_variant", name, bytes, recordCode);
        put(out / "memfile", "preset-" + name, bytes);
    }
    // A very old preset that carries the profile files' kind tag.
    Bytes old = presets.front().second;
    std::memcpy(old.data(), VersionSignatures[5].code, 3);
    old[4] = static_cast<uint8_t>(kProfileKindTag & 0xFF);
    old[5] = static_cast<uint8_t>(kProfileKindTag >> 8);
    put(out / "preset_file", "profile-tag", old);
}

void memFileSeeds(const fs::path& out) {
    for (const auto& entry : fs::directory_iterator(out / "profile")) {
        const std::string name = entry.path().filename().string();
        if (name.find("-v") == std::string::npos)
            put(out / "memfile", "profile-" + name, readWhole(entry.path()));
    }
    Bytes text = {'d', 'e', 'v', 'i', 'c', 'e', 0, 'n', 'a', 'm', 'e', 0};
    put(out / "memfile", "strings", text);
}

void noiseSampleSeeds(const fs::path& out) {
    const fs::path folder = out / "noise_sample";
    for (auto [w, h] : {std::pair<int64_t, int64_t>{16, 16}, {64, 3}, {1, 1}}) {
        const Bytes plane = noisePlane(w * h, static_cast<uint32_t>(w * 31 + h));
        Bytes decode = {0};
        putU16(decode, static_cast<uint32_t>(w - 1));
        putU16(decode, static_cast<uint32_t>(h - 1));
        const Bytes c = coded(plane);
        decode.insert(decode.end(), c.begin(), c.end());
        put(folder, "decode-" + std::to_string(w) + "x" + std::to_string(h), decode);

        Bytes roundTrip = {1};
        putU32(roundTrip, static_cast<uint32_t>(2 * plane.size() + 63));
        roundTrip.insert(roundTrip.end(), plane.begin(), plane.end());
        put(folder, "roundtrip-" + std::to_string(w) + "x" + std::to_string(h), roundTrip);

        Bytes profile = {2};
        putU32(profile, static_cast<uint32_t>(w));
        putU32(profile, static_cast<uint32_t>(h));
        for (int k = 0; k < 3; ++k) putU16(profile, static_cast<uint32_t>(c.size()));
        for (int k = 0; k < 3; ++k) profile.insert(profile.end(), c.begin(), c.end());
        put(folder, "profile-" + std::to_string(w) + "x" + std::to_string(h), profile);
    }
    // The sample coder's own model, and a small adaptive one.
    for (auto [n, increment, limit] :
         {std::tuple<uint32_t, uint32_t, uint32_t>{256, 4, 0xFFFF}, {5, 32, 300}}) {
        Bytes model = {3};
        putU16(model, n);
        putU16(model, increment);
        putU32(model, limit);
        model.push_back(1);
        const Bytes plane = noisePlane(600, n);
        for (uint8_t v : plane) putU16(model, v % n);
        put(folder, "model-" + std::to_string(n), model);
    }
}

void deviceTextSeeds(const fs::path& out) {
    const fs::path folder = out / "device_text";
    ExifDeviceInfo info;
    info.valid = 1;
    std::strcpy(info.make, "  Zephra Test Camera ");
    std::strcpy(info.model, "ZT-1");
    std::strcpy(info.software, "Firmware 1.02");
    info.iso = 3200, info.isoValid = 1;
    info.exposureIndex = 3200.0f, info.exposureIndexValid = 1;
    info.compression = 4, info.compressionValid = 1;
    info.sharpness = 130, info.sharpnessValid = 1;
    info.highIsoNoiseReduction = 6, info.highIsoNoiseReductionValid = 1;
    info.exposureTime = 1.0f / 60.0f, info.exposureTimeValid = 1;
    info.lightSource = 21, info.lightSourceValid = 1;
    info.resolutionX = 300.0f, info.resolutionY = 72.0f;

    for (int variant = 0; variant < 2; ++variant) {
        Bytes b;
        putRaw(b, info);
        putU32(b, 1920);
        putU32(b, variant ? 540 : 1080);
        putU32(b, variant ? 2 : 0);
        putU32(b, static_cast<uint32_t>(variant));
        putRaw(b, variant ? 0.0125 : 1234.5678);
        b.push_back(static_cast<uint8_t>(variant ? 0 : 2));
        putRaw(b, variant ? 2.5f : 0.004f);
        putU32(b, variant ? 255u : 17u);
        putU16(b, variant ? 51 : 501);
        const std::string text = variant ? "  Caf\xE9 \x80 camera  " : "Unspecified device";
        b.insert(b.end(), text.begin(), text.end());
        put(folder, "info-" + std::to_string(variant), b);
        info.hasExifDirectory = 1;
        info.make[0] = 0;
    }
}

// Small streams from the command-line host's own writer: 4:4:4 and 4:2:0 of odd sizes, video range,
// extension parameters, and a stream whose last frame is cut short.
void y4mSeeds(const fs::path& out) {
    const fs::path folder = out / "y4m";
    struct Kind {
        const char* name;
        int32_t width, height;
        const char* tag;
        bool limited;
    };
    const Kind kinds[] = {{"c444", 4, 3, "444", false},
                          {"c420", 5, 3, "420jpeg", true},
                          {"c420mpeg2", 6, 4, "420mpeg2", false}};
    for (const Kind& k : kinds) {
        zhost::Y4MHeader header;
        std::string error;
        const std::string line = std::string("YUV4MPEG2 W") + std::to_string(k.width) + " H" +
                                 std::to_string(k.height) + " F30000:1001 Ip A1:1 C" + k.tag +
                                 (k.limited ? " XCOLORRANGE=LIMITED" : "") + " XYSCSS=OTHER";
        if (!zhost::parseY4MHeader(line, header, error)) {
            ++failures;
            continue;
        }
        std::ostringstream stream;
        zhost::writeY4MHeader(stream, header);
        for (uint32_t f = 0; f < 2; ++f) {
            Bytes planes = noisePlane(header.frameBytes(), 40 + f);
            zhost::writeY4MFrame(stream, header, planes);
        }
        const std::string whole = stream.str();
        put(folder, k.name, Bytes(whole.begin(), whole.end()));
        put(folder, std::string(k.name) + "-cut", Bytes(whole.begin(), whole.end() - 3));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    profileSeeds(out);
    presetSeeds(out);
    memFileSeeds(out);
    noiseSampleSeeds(out);
    deviceTextSeeds(out);
    y4mSeeds(out);
    if (failures) std::fprintf(stderr, "zc_fuzz_seeds: %d seed files could not be written\n", failures);
    return failures ? 1 : 0;
}
