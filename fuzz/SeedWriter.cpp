// zc_fuzz_seeds <folder>: writes the starting inputs of every fuzz target into <folder>/<target>/, all
// made by the project's own writers (profiles and presets as saved, planes as coded), plus copies of
// them stamped with each older version code so that the fuzzer starts inside every reader branch.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <jpeglib.h>

#include "HostileImageFiles.h"
#include "Y4M.h"
#include "core/MemFile.h"
#include "image/Image.h"
#include "imageio/ImageFileData.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"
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

// put, for a seed meant to start the fuzzer inside one answer of an image-file reader: a seed answered
// otherwise would start it outside the code it is meant to explore.
void putAnswered(const fs::path& folder, const std::string& name, const char* extension, const Bytes& bytes,
                 int32_t code, int64_t detail) {
    put(folder, name, bytes);
    const fs::path copy = folder / (name + "." + extension);
    put(folder, copy.filename().string(), bytes);
    ImageIO image;
    ImageFileStatus status;
    if (image.readFileInfo(status, copy).code != code || status.detail != detail) {
        std::fprintf(stderr, "zc_fuzz_seeds: %s answers %d (%s)\n", name.c_str(),
                     static_cast<int>(status.code), imageFileCauseText(status.detail));
        ++failures;
    }
    fs::remove(copy);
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

// The start of a clip's settings record (its facts and its preset) as a host's project gives it back:
// the built-in preset, the temporal stage with its options, and presets with values no editor writes.
void clipRecordSeeds(const fs::path& out) {
    auto record = [](const FilterSettings& preset) {
        Bytes b;
        putU16(b, 0); // change counter
        putU16(b, 0);
        putU32(b, 0x80000001); // clip frame offset not computed
        putU32(b, 0);          // captured clip duration
        b.resize(36, 0);
        putU32(b, 0xFFFFFFFF); // profile checksum of a new record
        putRaw(b, preset);
        return b;
    };
    put(out / "clip_record", "builtin", record(BuiltInFilterSettings));
    FilterSettings temporal = BuiltInFilterSettings;
    temporal.radius = 3;
    temporal.dustAndScratches = 1;
    temporal.slowShutter = 1;
    temporal.mixWithOriginal = 1;
    temporal.adaptToChangingNoise = 1;
    put(out / "clip_record", "temporal", record(temporal));
    FilterSettings odd = BuiltInFilterSettings;
    odd.radius = 0;
    odd.overallNoiseLevel = std::numeric_limits<float>::quiet_NaN();
    odd.temporalFilterAmount = std::numeric_limits<float>::infinity();
    odd.spatialQualityMode = 7;
    put(out / "clip_record", "out-of-range", record(odd));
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

// Pictures as the host's frames: small PNG files of each colour form the toolkit's writer makes, and a
// JPEG, a TIFF, a BMP, binary PNM and a WebP of the same picture, each told by its bytes under a name
// that says nothing.
void pictureSeeds(const fs::path& out) {
    const fs::path folder = out / "picture";
    QImage rgb(9, 7, QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < 3 * rgb.width(); ++x) rgb.scanLine(y)[x] = uchar((x * 37 + y * 91) & 0xFF);
    struct Kind {
        const char* name;
        QImage image;
        const char* format;
    };
    const Kind kinds[] = {{"rgb-png", rgb, "png"},
                          {"grey16-png", rgb.convertToFormat(QImage::Format_Grayscale16), "png"},
                          {"palette-png", rgb.convertToFormat(QImage::Format_Indexed8), "png"},
                          {"rgba64-png", rgb.convertToFormat(QImage::Format_RGBA64), "png"},
                          {"jpeg", rgb, "jpeg"},
                          {"tiff", rgb, "tiff"},
                          {"bmp", rgb, "bmp"},
                          {"ppm", rgb, "ppm"},
                          {"pgm", rgb.convertToFormat(QImage::Format_Grayscale8), "pgm"},
                          {"webp", rgb, "webp"}};
    for (const Kind& k : kinds) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, k.format).write(k.image)) {
            ++failures;
            continue;
        }
        put(folder, k.name, Bytes(bytes.begin(), bytes.end()));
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

// Small BMPs of every layout the reader takes: palettes of greys and of colours (one of them short),
// 24-bit rows bottom-up and top-down, 32-bit with the classic, V4 and V5 headers; and of the layouts it
// checks and leaves to another reader.
struct BmpSeed {
    const char* name;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t infoBytes;
    uint32_t compression;
    std::vector<uint32_t> palette;                                                      // 0xRRGGBB
    std::vector<uint32_t> masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}; // BI_BITFIELDS
    Bytes pixels = {}; // the rows as coded; noise when empty
};

Bytes bmpFile(const BmpSeed& seed) {
    Bytes info;
    putU32(info, seed.infoBytes);
    putU32(info, static_cast<uint32_t>(seed.width));
    putU32(info, static_cast<uint32_t>(seed.height));
    putU16(info, 1);
    putU16(info, seed.bitCount);
    putU32(info, seed.compression);
    putU32(info, 0);
    putU32(info, 2835);
    putU32(info, 2835);
    putU32(info, static_cast<uint32_t>(seed.palette.size()));
    putU32(info, 0);
    if (seed.compression == 3) {
        for (uint32_t mask : seed.masks) putU32(info, mask);
    }
    info.resize(std::max<size_t>(info.size(), seed.infoBytes), 0);
    for (uint32_t c : seed.palette) putU32(info, c);
    const int64_t rows = seed.height < 0 ? -int64_t{seed.height} : seed.height;
    const int64_t rowBytes = (int64_t{seed.width} * seed.bitCount + 31) / 32 * 4;
    Bytes pixels = seed.pixels;
    if (pixels.empty()) {
        pixels = noisePlane(rows * rowBytes, static_cast<uint32_t>(seed.width * 31 + seed.bitCount));
        // Every index inside the palette (for fewer bits, the byte's indices are below its size).
        if (!seed.palette.empty()) {
            for (uint8_t& p : pixels) p = static_cast<uint8_t>(p % seed.palette.size());
        }
    }
    Bytes out;
    putU16(out, 0x4D42);
    putU32(out, static_cast<uint32_t>(14 + info.size() + pixels.size()));
    putU32(out, 0);
    putU32(out, static_cast<uint32_t>(14 + info.size()));
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// An OS/2 BMP (12-byte header) of 24-bit rows.
Bytes os2BmpFile(uint16_t width, uint16_t height) {
    const int64_t rowBytes = (int64_t{width} * 3 + 3) / 4 * 4;
    const Bytes pixels = noisePlane(rowBytes * height, width);
    Bytes out;
    putU16(out, 0x4D42);
    putU32(out, static_cast<uint32_t>(26 + pixels.size()));
    putU32(out, 0);
    putU32(out, 26);
    putU32(out, 12);
    putU16(out, width);
    putU16(out, height);
    putU16(out, 1);
    putU16(out, 24);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

void bmpSeeds(const fs::path& out) {
    std::vector<uint32_t> greys, colours;
    for (uint32_t i = 0; i < 256; ++i) greys.push_back(i * 0x010101u);
    for (uint32_t i = 0; i < 5; ++i) colours.push_back(0x3F1F0Fu * (i + 1));
    const BmpSeed seeds[] = {
        {"grey8", 5, 3, 8, 40, 0, greys},   {"palette8-short", 6, 2, 8, 40, 0, colours},
        {"rgb24", 3, 2, 24, 40, 0, {}},     {"rgb24-top-down", 3, -2, 24, 40, 0, {}},
        {"rgb32", 2, 2, 32, 40, 0, {}},     {"rgb32-v4", 3, 2, 32, 108, 3, {}},
        {"rgb32-v5", 2, 3, 32, 124, 3, {}}, {"palette8-v5", 4, 4, 8, 124, 0, colours},
    };
    for (const BmpSeed& seed : seeds)
        putAnswered(out / "bmp", seed.name, "bmp", bmpFile(seed), kImageFileOk, 0);
    // A header announcing far more than its file holds (refused).
    putAnswered(out / "bmp", "huge-announced", "bmp", hostile::bmp(16384, 16384, 24), kImageFileBmpFailed,
                kCauseShortData);

    // Run-length rows of 6 pixels, bottom-up: a run, literal pixels (padded to a word), the row's end;
    // the last row ends the picture.
    const Bytes rle8 = {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x03, 0x04, 0x00, 0x00, 0x06, 0x02, 0x00, 0x01};
    const Bytes rle4 = {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00, 0x06, 0x21, 0x00, 0x01};
    const BmpSeed undecoded[] = {
        {"mono1", 9, 3, 1, 40, 0, {0x000000, 0xFFFFFF}},
        {"palette4", 7, 3, 4, 40, 0, colours},
        {"rle8", 6, 2, 8, 40, 1, colours, {}, rle8},
        {"rle4", 6, 2, 4, 40, 2, colours, {}, rle4},
        {"rgb16", 3, 2, 16, 40, 0, {}},
        {"rgb16-565", 3, 2, 16, 40, 3, {}, {0xF800, 0x07E0, 0x001F}},
        {"rgb32-red-first-v4", 2, 2, 32, 108, 3, {}, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}},
    };
    const int64_t layouts[] = {kLayoutFewBits,     kLayoutFewBits,     kLayoutRunLength,  kLayoutRunLength,
                               kLayoutBitfields16, kLayoutBitfields16, kLayoutBitfields32};
    for (size_t i = 0; i < std::size(undecoded); ++i)
        putAnswered(out / "bmp", undecoded[i].name, "bmp", bmpFile(undecoded[i]), kImageFileNotDecoded,
                    layouts[i]);
    putAnswered(out / "bmp", "os2-rgb24", "bmp", os2BmpFile(5, 3), kImageFileNotDecoded, kLayoutOs2);
}

// JPEG files from libjpeg's own encoder: grey, colour and CMYK (4 components), baseline and
// progressive, Huffman- or arithmetic-coded, one wider than 512 pixels (the reduced decode halves it),
// one with comment, EXIF and other application markers.
Bytes jpegFile(int width, int height, int components, bool progressive, bool markers,
               bool arithmetic = false) {
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long bytes = 0;
    jpeg_mem_dest(&encoder, &buffer, &bytes);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = components;
    encoder.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&encoder);
    encoder.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_set_quality(&encoder, 80, TRUE);
    encoder.density_unit = 1;
    encoder.X_density = 300;
    encoder.Y_density = 300;
    if (progressive) jpeg_simple_progression(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    if (markers) {
        const std::string comment = "seed comment";
        jpeg_write_marker(&encoder, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned>(comment.size()));
        const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&encoder, JPEG_APP0 + 1, exif, sizeof exif);
        const uint8_t other[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
        jpeg_write_marker(&encoder, JPEG_APP0 + 2, other, sizeof other);
    }
    const Bytes samples =
        noisePlane(int64_t{width} * height * components, static_cast<uint32_t>(width + height));
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(samples.data() + size_t(encoder.next_scanline) * width * components);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    Bytes out(buffer, buffer + bytes);
    std::free(buffer);
    return out;
}

void jpegSeeds(const fs::path& out) {
    const fs::path folder = out / "jpeg";
    put(folder, "grey", jpegFile(16, 8, 1, false, false));
    put(folder, "rgb", jpegFile(24, 16, 3, false, true));
    put(folder, "rgb-progressive", jpegFile(17, 9, 3, true, false));
    put(folder, "rgb-wide", jpegFile(600, 8, 3, false, false));
    // More COM and APPn segments than the reader keeps, with an Adobe header among those it skips.
    Bytes segments = jpegFile(24, 16, 3, false, false);
    Bytes extra;
    for (int i = 0; i < 40; ++i)
        extra.insert(extra.end(), {0xFF, static_cast<uint8_t>(i % 2 ? 0xFE : 0xE0 + i % 16), 0x00, 0x03,
                                   static_cast<uint8_t>(i)});
    extra.insert(extra.end(), {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});
    segments.insert(segments.begin() + 2, extra.begin(), extra.end());
    put(folder, "many-segments", segments);
    // Progressive headers announcing far more than their data reach (refused), one past the pixel cap.
    put(folder, "progressive-huge-announced", hostile::progressiveJpeg(16384, 16384, 3, 16));
    put(folder, "progressive-65500-square", hostile::progressiveJpeg(65500, 65500, 1, 16));
    // Zeros after the end marker, as many as the header would need (refused), and a few bytes refining
    // the same bits again and again (refused when the pixels are read). Smaller than the tests' files:
    // the fuzzer grows its inputs up to its largest seed, and a mutation the reader accepts is decoded.
    put(folder, "progressive-zeros-after-end", hostile::jpegWithTrailer(4096, 4096, 4096 * 4096 / 512));
    put(folder, "progressive-repeated-refinement", hostile::repeatedRefinementJpeg(1024, 1024, 250));
    // Scripts of one scan per AC coefficient at the pass limit (100 passes, opened) and one past it
    // (refused before the decode), in 4:2:0.
    put(folder, "progressive-100-passes",
        hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(99), 3, 0, 0x22));
    put(folder, "progressive-101-passes",
        hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(100), 3, 0, 0x22));
    // The same passes, all of them before the data (refused for the passes, not for the data).
    put(folder, "progressive-101-passes-then-data",
        hostile::progressiveDataLastJpeg(64, 64, hostile::singleCoefficientScript(100), 16));
    // Layouts the reader checks and leaves to another reader.
    putAnswered(folder, "cmyk", "jpg", jpegFile(16, 8, 4, false, false), kImageFileNotDecoded, kLayoutCmyk);
    putAnswered(folder, "arithmetic", "jpg", jpegFile(24, 16, 3, false, false, true), kImageFileNotDecoded,
                kLayoutArithmetic);
    putAnswered(folder, "grey-progressive-arithmetic", "jpg", jpegFile(17, 9, 1, true, false, true),
                kImageFileNotDecoded, kLayoutArithmetic);
}

} // namespace

// TIFF structures the library writes, in both byte orders: an EXIF-like tree (Exif with an
// interoperability child, GPS, a second main directory) with entries of every value class, a one-strip
// image with its pixels (which reading chops) and a tiled one.
Bytes tiffStructure(bool bigEndian, int kind) {
    Bytes buffer(8192);
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), bigEndian ? "wb" : "w");
    TiffDirectory* d = file.appendDirectory();
    if (kind == 0) {
        d->addTag(TiffTagEntryT<std::string>(271, kTiffAscii, 19, "Zephra Test Camera"));
        d->addTag(TiffTagEntryT<float>(kTiffTagXResolution, kTiffRational, 1, 300.0f));
        d->addTag(TiffTagEntryT<unsigned short>(274, kTiffShort, 1, 1));
        d->addTag(TiffTagEntryT<std::vector<unsigned char>>(700, kTiffByte, 5, {1, 2, 3, 4, 5}));
        d->addTag(TiffTagEntryT<char>(701, kTiffSByte, 1, -1));
        d->addTag(TiffTagEntryT<std::vector<short>>(702, kTiffSShort, 3, {-1, 2, -3}));
        d->addTag(TiffTagEntryT<std::vector<int>>(703, kTiffSLong, 2, {-7, 7}));
        d->addTag(TiffTagEntryT<std::vector<float>>(704, kTiffFloat, 2, {0.5f, -8.0f}));
        d->addTag(TiffTagEntryT<double>(705, kTiffDouble, 1, 2.5));
        d->addTag(TiffTagEntryT<std::vector<float>>(706, kTiffSRational, 2, {-1.5f, 0.25f}));
        TiffDirectory* exif = d->createSubDirectory(kTiffTagExifIFD);
        exif->addTag(TiffTagEntryT<float>(33434, kTiffRational, 1, 1.0f / 60.0f));
        exif->addTag(TiffTagEntryT<unsigned short>(34855, kTiffShort, 1, 400));
        exif->addTag(
            TiffTagEntryT<std::vector<char>>(kTiffTagMakerNote, kTiffUndefined, 6, {'Z', 'C', 0, 1, 2, 3}));
        exif->createSubDirectory(kTiffTagInteropIFD)
            ->addTag(TiffTagEntryT<std::string>(1, kTiffAscii, 4, "R98"));
        TiffDirectory* gps = d->createSubDirectory(kTiffTagGPSIFD);
        gps->addTag(TiffTagEntryT<std::vector<unsigned char>>(0, kTiffByte, 4, {2, 2, 0, 0}));
        gps->addTag(TiffTagEntryT<std::vector<float>>(2, kTiffRational, 3, {51.0f, 30.0f, 12.5f}));
        file.appendDirectory()->addTag(TiffTagEntryT<unsigned int>(kTiffTagImageWidth, kTiffLong, 1, 160));
    } else {
        const bool tiled = kind == 2;
        d->addTag(TiffTagEntryT<unsigned int>(kTiffTagImageWidth, kTiffLong, 1, 64));
        d->addTag(TiffTagEntryT<unsigned int>(kTiffTagImageLength, kTiffLong, 1, 40));
        d->addTag(
            TiffTagEntryT<std::vector<unsigned short>>(kTiffTagBitsPerSample, kTiffShort, 3, {8, 8, 8}));
        d->addTag(TiffTagEntryT<unsigned short>(kTiffTagSamplesPerPixel, kTiffShort, 1, 3));
        d->addTag(TiffTagEntryT<unsigned short>(kTiffTagPhotometric, kTiffShort, 1, 2));
        d->addTag(TiffTagEntryT<unsigned int>(tiled ? kTiffTagTileWidth : kTiffTagRowsPerStrip, kTiffLong, 1,
                                              tiled ? 64u : 40u));
        if (tiled) d->addTag(TiffTagEntryT<unsigned int>(kTiffTagTileLength, kTiffLong, 1, 48));
        // The pixels follow the directory in the block: offset 512, 64 * 40 * 3 bytes.
        d->addTag(TiffTagEntryT<unsigned int>(tiled ? kTiffTagTileOffsets : kTiffTagStripOffsets, kTiffLong,
                                              1, 512));
        d->addTag(TiffTagEntryT<unsigned int>(tiled ? kTiffTagTileByteCounts : kTiffTagStripByteCounts,
                                              kTiffLong, 1, 64 * 40 * 3));
    }
    uint32_t size = 0;
    try {
        file.close(&size);
    } catch (const TiffError&) {
        ++failures;
        return {};
    }
    if (kind != 0) size = 512 + 64 * 40 * 3;
    buffer.resize(size);
    // A seed the reader refuses would start the fuzzer outside the code it is meant to explore.
    TiffImageFile back;
    try {
        back.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
        if (back.directoryCount() == 0) ++failures;
        back.close();
    } catch (const TiffError&) {
        ++failures;
    }
    return buffer;
}

void tiffSeeds(const fs::path& out) {
    const fs::path folder = out / "tiff";
    const char* kinds[] = {"exif", "strip", "tiles"};
    for (int kind = 0; kind < 3; ++kind)
        for (const bool big : {false, true})
            put(folder, std::string(kinds[kind]) + (big ? "-mm" : "-ii"), tiffStructure(big, kind));
    const Bytes marker = exifMarker();
    put(folder, "app1-block", Bytes(marker.begin() + 6, marker.end()));
    // Tables in which every strip or tile starts at offset 0 and claims the whole structure.
    put(folder, "strips-claiming-whole-file", hostile::tiffPiecesOfWholeFile(512, 1, false, 0));
    put(folder, "tiles-claiming-whole-file", hostile::tiffPiecesOfWholeFile(16, 32773, true, 1024));
}

// Small TIFF images with their pixels, written row by row by the library: grey and RGB, 8-bit, 16-bit
// and float samples, both byte orders, PackBits, separate planes, WhiteIsZero and reversed bit order.
struct TiffImageSeed {
    const char* name;
    bool bigEndian;
    uint16_t bits, photometric, samples, compression, planar, fillOrder;
    uint32_t rowsPerStrip;
};

Bytes tiffImageFile(const TiffImageSeed& seed) {
    constexpr uint32_t kWidth = 9, kHeight = 7;
    Bytes buffer(16384);
    TiffImageFile file;
    try {
        file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), seed.bigEndian ? "wb" : "w");
        TiffDirectory* d = file.appendDirectory();
        using U16 = TiffTagEntryT<unsigned short>;
        using U32 = TiffTagEntryT<unsigned int>;
        d->addTag(U32(kTiffTagImageWidth, kTiffLong, 1, kWidth));
        d->addTag(U32(kTiffTagImageLength, kTiffLong, 1, kHeight));
        if (seed.samples == 1)
            d->addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, seed.bits));
        else
            d->addTag(TiffTagEntryT<std::vector<unsigned short>>(
                kTiffTagBitsPerSample, kTiffShort, seed.samples,
                std::vector<unsigned short>(seed.samples, seed.bits)));
        d->addTag(U16(kTiffTagCompression, kTiffShort, 1, seed.compression));
        d->addTag(U16(kTiffTagPhotometric, kTiffShort, 1, seed.photometric));
        if (seed.fillOrder != 1) d->addTag(U16(kTiffTagFillOrder, kTiffShort, 1, seed.fillOrder));
        d->addTag(U16(kTiffTagSamplesPerPixel, kTiffShort, 1, seed.samples));
        d->addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, seed.rowsPerStrip));
        d->addTag(TiffTagEntryT<float>(kTiffTagXResolution, kTiffRational, 1, 300.0f));
        d->addTag(TiffTagEntryT<float>(kTiffTagYResolution, kTiffRational, 1, 300.0f));
        d->addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, seed.planar));
        auto* image = dynamic_cast<TiffStripImage*>(d->image());
        if (!image) throw TiffError(kTiffErrUsage, "no strip image");
        const uint16_t planes = seed.planar == 2 ? seed.samples : 1;
        const int32_t rowBytes = image->scanlineSize();
        for (uint16_t sample = 0; sample < planes; ++sample) {
            for (uint32_t row = 0; row < kHeight; ++row) {
                Bytes samples = noisePlane(rowBytes, row * 7 + sample);
                if (seed.bits == 32) { // floats between 0 and 1, and one above
                    for (int32_t i = 0; i + 4 <= rowBytes; i += 4) {
                        const float v =
                            i == 0 && row == 0 ? 1.5f : static_cast<float>(samples[size_t(i)]) / 255.0f;
                        std::memcpy(samples.data() + i, &v, 4);
                    }
                }
                if (image->writeScanline(samples.data(), row, sample) != 1)
                    throw TiffError(kTiffErrUsage, "row");
            }
        }
        image->finishWriting();
        uint32_t size = 0;
        file.close(&size);
        buffer.resize(size);
    } catch (const TiffError& e) {
        std::fprintf(stderr, "zc_fuzz_seeds: TIFF image %s: %s\n", seed.name, e.what());
        ++failures;
        return {};
    }
    return buffer;
}

void tiffImageSeeds(const fs::path& out) {
    const fs::path folder = out / "tiff_image";
    const TiffImageSeed seeds[] = {
        {"grey8", false, 8, 1, 1, 1, 1, 1, 3},
        {"rgb16-packbits-mm", true, 16, 2, 3, 32773, 1, 1, 4},
        {"rgb-float", false, 32, 2, 3, 1, 1, 1, 7},
        {"rgba8-planes", false, 8, 2, 4, 1, 2, 1, 3},
        {"white-is-zero16", true, 16, 0, 1, 1, 1, 1, 2},
        {"grey8-lsb-first", false, 8, 1, 1, 32773, 1, 2, 5},
    };
    for (const TiffImageSeed& seed : seeds) {
        const Bytes bytes = tiffImageFile(seed);
        put(folder, seed.name, bytes);
        // A seed the reader refuses would start the fuzzer outside the code it is meant to explore.
        const fs::path copy = folder / (std::string(seed.name) + ".tif");
        put(folder, copy.filename().string(), bytes);
        ImageIO image;
        ImageFileStatus status;
        if (image.loadFile(status, copy, false).code != kImageFileOk) {
            std::fprintf(stderr, "zc_fuzz_seeds: TIFF image %s does not load\n", seed.name);
            ++failures;
        }
        fs::remove(copy);
    }
    // Forms the reader checks and leaves to another reader: samples of fewer bits, CMYK, grey with alpha
    // in separate planes, palette colours, tiles, another compression (LZW).
    const std::pair<TiffImageSeed, int64_t> undecoded[] = {
        {{"grey4", false, 4, 1, 1, 1, 1, 1, 3}, kLayoutFewBits},
        {{"cmyk8-mm", true, 8, 5, 4, 32773, 1, 1, 4}, kLayoutCmyk},
        {{"grey-alpha-planes", false, 8, 1, 2, 1, 2, 1, 3}, kLayoutSeparateGrey},
    };
    for (const auto& [seed, layout] : undecoded)
        putAnswered(folder, seed.name, "tif", tiffImageFile(seed), kImageFileNotDecoded, layout);
    putAnswered(folder, "palette", "tif", hostile::tiff(4, 4, 1, 1, 3), kImageFileNotDecoded, kLayoutPalette);
    putAnswered(folder, "tiled-packbits", "tif", hostile::tiledTiff(16, 16, 16, 16, 32773),
                kImageFileNotDecoded, kLayoutTiled);
    putAnswered(folder, "lzw", "tif", hostile::tiff(4, 4, 1, 5), kImageFileTiffCompression,
                kLayoutCompressed);
    // Headers announcing far more than their files hold (refused): a grey row of 65535 samples per
    // pixel, and a PackBits picture beyond any expansion of its strip.
    put(folder, "grey-65535-samples", hostile::tiff(32767, 1, 65535, 1));
    put(folder, "packbits-huge-announced", hostile::tiff(16384, 16384, 1, 32773));
    // Rows of one strip each, every strip at offset 0 with the whole file as its byte count (they load).
    put(folder, "strips-claiming-whole-file", hostile::tiffPiecesOfWholeFile(512, 1, false, 0));
    put(folder, "packbits-strips-claiming-whole-file", hostile::tiffPiecesOfWholeFile(512, 32773, false, 0));
    // One-pixel strips whose offsets and byte counts are one table of SHORTs, counting up (they load).
    std::vector<uint16_t> shared(2048);
    for (size_t i = 0; i < shared.size(); ++i) shared[i] = static_cast<uint16_t>(1024 + i / 2);
    put(folder, "strips-sharing-one-table", hostile::tiffStripsSharingOneTable(shared, 0));
}

// EXIF blocks with a maker note of every kind the reader knows, as a camera writes them (source) and as
// the EXIF block writer rewrites them for a profile, and the notes on their own.
struct NoteSeedEntry {
    uint16_t tag;
    std::vector<uint16_t> shorts;
};

// An IFD-shaped note: `prefix`, the count, SHORT entries (up to two values in the value field, longer
// lists after the entries at `base` plus their place in the note), a zero link.
Bytes noteIfd(bool big, const Bytes& prefix, const std::vector<NoteSeedEntry>& entries, uint32_t base) {
    Bytes b = prefix, values;
    auto u16 = [&](Bytes& to, uint32_t v) {
        to.push_back(static_cast<uint8_t>(big ? v >> 8 : v));
        to.push_back(static_cast<uint8_t>(big ? v : v >> 8));
    };
    auto u32 = [&](Bytes& to, uint32_t v) {
        u16(to, big ? v >> 16 : v & 0xFFFF);
        u16(to, big ? v & 0xFFFF : v >> 16);
    };
    u16(b, static_cast<uint32_t>(entries.size()));
    const uint32_t valuesAt = static_cast<uint32_t>(b.size() + 12 * entries.size() + 4);
    for (const NoteSeedEntry& e : entries) {
        u16(b, e.tag);
        u16(b, kTiffShort);
        u32(b, static_cast<uint32_t>(e.shorts.size()));
        if (e.shorts.size() <= 2) {
            for (size_t i = 0; i < 2; ++i) u16(b, i < e.shorts.size() ? e.shorts[i] : 0);
            continue;
        }
        u32(b, base + valuesAt + static_cast<uint32_t>(values.size()));
        for (uint16_t v : e.shorts) u16(values, v);
    }
    u32(b, 0);
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

// The block with the note that `note` makes for the offset it lands at (written once to learn it).
Bytes blockWithNote(const char* make, const char* model, const std::function<Bytes(uint32_t)>& note,
                    bool big) {
    auto write = [&](const Bytes& noteBytes) {
        Bytes buffer(8192);
        TiffImageFile file;
        file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), big ? "wb" : "w");
        TiffDirectory* d = file.appendDirectory();
        d->addTag(
            TiffTagEntryT<std::string>(271, kTiffAscii, static_cast<uint32_t>(std::strlen(make) + 1), make));
        d->addTag(TiffTagEntryT<std::string>(272, kTiffAscii, static_cast<uint32_t>(std::strlen(model) + 1),
                                             model));
        d->addTag(TiffTagEntryT<float>(kTiffTagXResolution, kTiffRational, 1, 240.0f));
        d->addTag(TiffTagEntryT<float>(kTiffTagYResolution, kTiffRational, 1, 240.0f));
        TiffDirectory* exif = d->createSubDirectory(kTiffTagExifIFD);
        exif->addTag(TiffTagEntryT<float>(33434, kTiffRational, 1, 1.0f / 60.0f));
        exif->addTag(TiffTagEntryT<std::vector<char>>(kTiffTagMakerNote, kTiffUndefined,
                                                      static_cast<uint32_t>(noteBytes.size()),
                                                      std::vector<char>(noteBytes.begin(), noteBytes.end())));
        uint32_t size = 0;
        file.close(&size);
        buffer.resize(size);
        return buffer;
    };
    Bytes block = write(note(0));
    TiffImageFile back;
    back.openMemory(block.data(), static_cast<int32_t>(block.size()), "r");
    const TiffDirectory* exif =
        back.directory(0) ? back.directory(0)->subDirectory(kTiffTagExifIFD, 0) : nullptr;
    const uint32_t offset = exif ? exif->makerNoteOffset() : 0;
    back.close();
    const Bytes placed = note(offset);
    if (offset == 0 || offset + placed.size() > block.size()) {
        ++failures;
        return block;
    }
    std::memcpy(block.data() + offset, placed.data(), placed.size());
    return block;
}

void exifSeeds(const fs::path& out) {
    const fs::path folder = out / "exif";
    Bytes nikonTiff = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    {
        Bytes buffer(1024);
        TiffImageFile file;
        file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "wb");
        TiffDirectory* d = file.appendDirectory();
        d->addTag(TiffTagEntryT<std::vector<unsigned short>>(2, kTiffShort, 2, {0, 800}));
        d->addTag(TiffTagEntryT<std::string>(6, kTiffAscii, 7, "NORMAL"));
        std::vector<char> tone(60, 0);
        tone[50] = static_cast<char>(0x85);
        d->addTag(TiffTagEntryT<std::vector<char>>(35, kTiffUndefined, 60, tone));
        d->addTag(TiffTagEntryT<std::vector<char>>(37, kTiffUndefined, 4, {72, 1, 6, 0}));
        d->addTag(TiffTagEntryT<unsigned short>(177, kTiffShort, 1, 4));
        uint32_t size = 0;
        file.close(&size);
        nikonTiff.insert(nikonTiff.end(), buffer.begin(), buffer.begin() + size);
    }
    std::vector<uint16_t> settings(40, 0), shot(30, 0);
    settings[16] = 0x4000 + 1600;
    shot[1] = static_cast<uint16_t>(-35);
    shot[2] = 192;
    struct Kind {
        const char* name;
        const char* make;
        const char* model;
        std::function<Bytes(uint32_t)> note;
    } kinds[] = {
        {"canon", "Canon", "Canon EOS 5D",
         [&](uint32_t o) {
             return noteIfd(false, {}, {{1, settings}, {4, shot}}, o);
         }},
        {"nikon16", "NIKON CORPORATION", "NIKON D300", [&](uint32_t) { return nikonTiff; }},
        {"nikon15", "NIKON", "E5000",
         [](uint32_t) {
             return noteIfd(false, {}, {{2, {0, 200}}}, 0);
         }},
        {"nikon17", "NIKON", "E950",
         [](uint32_t) {
             return noteIfd(false, {'N', 'i', 'k', 'o', 'n', 0, 1, 0}, {{6, {2}}}, 0);
         }},
        {"casio", "CASIO COMPUTER CO.,LTD.", "EX-Z3",
         [](uint32_t) {
             return noteIfd(true, {'Q', 'V', 'C', 0, 0, 0}, {{0x3014, {1600}}}, 0);
         }},
        {"pentax", "PENTAX Corporation", "K-5",
         [](uint32_t) {
             return noteIfd(true, {'A', 'O', 'C', 0, 'M', 'M'}, {{0x0014, {12}}}, 0);
         }},
    };
    for (const Kind& k : kinds) {
        for (const bool big : {false, true}) {
            const std::string name = std::string(k.name) + (big ? "-mm" : "-ii");
            const Bytes source = blockWithNote(k.make, k.model, k.note, big);
            put(folder, name + "-source", source);
            ImageIO image;
            Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
            app1.insert(app1.end(), source.begin(), source.end());
            image.markers.add(0xE1, app1.data(), static_cast<uint32_t>(app1.size()));
            image.camera.readFromExif(source.data(), source.size());
            if (!image.camera.valid) ++failures;
            Bytes block(1 << 16);
            try {
                block.resize(static_cast<size_t>(
                    ImageIO::writeExifBlock(image, block.data(), static_cast<int64_t>(block.size()))));
            } catch (const TiffError&) {
                ++failures;
                continue;
            }
            put(folder, name, block);
        }
        put(folder, std::string(k.name) + "-note", k.note(0));
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    profileSeeds(out);
    presetSeeds(out);
    clipRecordSeeds(out);
    memFileSeeds(out);
    noiseSampleSeeds(out);
    deviceTextSeeds(out);
    y4mSeeds(out);
    pictureSeeds(out);
    bmpSeeds(out);
    jpegSeeds(out);
    tiffSeeds(out);
    tiffImageSeeds(out);
    exifSeeds(out);
    if (failures) std::fprintf(stderr, "zc_fuzz_seeds: %d seed files could not be written\n", failures);
    return failures ? 1 : 0;
}
