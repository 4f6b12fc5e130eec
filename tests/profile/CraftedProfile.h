// Noise profile files of any layout version, written byte by byte from a profile's parts: old
// layouts cannot be made with today's writer. Shared by the profile and the task tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/MemFile.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetFile.h"
#include "profile/VersionSignature.h"

using Bytes = std::vector<uint8_t>;

// One coded sample plane: the size word written before it and the bytes written after that word.
// The two are written independently, so storedSize need not match bytes.size().
struct CraftedPlane {
    uint32_t storedSize;
    Bytes bytes;
};

// The parts of a profile file in the order build writes them. With the defaults, build makes a
// file of the current code with no sample and no metadata. body must point to a profile before
// build is called.
struct Crafted {
    std::string code = "805";
    uint16_t tag = kProfileKindTag;
    uint8_t flags = 0x0C; // bits 0 and 1 are added for a sample and a metadata block
    uint8_t key = 0x77;
    std::string name = "Cam";
    std::string description = "Line 1\nLine 2";
    uint8_t colorModel = 2;
    const NoiseProfile* body = nullptr; // blocks, tables, counts and curves
    std::optional<std::array<uint32_t, 2>> sampleSize;
    std::vector<CraftedPlane> planes;
    std::optional<CraftedPlane> metadata;
    uint32_t sourceInfo[7] = {0xCAFE, 1, 640, 480, 2, 77, 66};
    uint8_t reserved[52] = {9, 8, 7};

    // The layout version is the signature index of code, and it decides which blocks are written.
    // An unknown code gives -1 and takes the branch of layouts up to index 6.
    Bytes build() const {
        const int32_t v = signatureIndex(code.c_str());
        MemFile f(&standardAllocator());
        uint8_t header[12] = {};
        // Copies the code with its terminating zero but never more than 4 bytes. A three-character
        // code fills header bytes 0 to 3, and a longer code keeps only its first four characters.
        std::memcpy(header, code.c_str(), std::min<size_t>(code.size() + 1, 4));
        // The tag is stored low byte first, at bytes 4 and 5.
        header[4] = static_cast<uint8_t>(tag);
        header[5] = static_cast<uint8_t>(tag >> 8);
        header[6] = static_cast<uint8_t>(flags | (sampleSize ? 1 : 0) | (metadata ? 2 : 0));
        header[7] = key;
        f.write(header, 12);
        f.write(name.c_str(), static_cast<int64_t>(name.size()) + 1);
        f.write(description.c_str(), static_cast<int64_t>(description.size()) + 1);
        f.write(&colorModel, 1);

        const NoiseProfile& b = *body;
        // Index 9 and later store the current body blocks, each scrambled with key, ending with
        // the equalizer curves in their present layout.
        if (v >= 9) {
            for (const NoiseStatistics& s : b.statistics) f.writeScrambled(&s, sizeof s, key);
            for (const auto& t : b.channelTables) f.writeScrambled(t, sizeof t, key);
            f.writeScrambled(&b.sampleLevelCount, 4, key);
            for (const uint8_t& c : b.clipping) f.writeScrambled(&c, 1, key);
            for (const uint32_t& w : b.reservedWords) f.writeScrambled(&w, 4, key);
            for (const auto& c : b.equalizer.curves) f.writeScrambled(c, sizeof c, key);
        } else {
            // Older layouts get filler bytes of fixed sizes in place of the body blocks: 4279
            // bytes always, plus 864 up to index 6 or 2400 at index 7. Each curve then follows in
            // the older per-point form.
            const Bytes discarded(4279, 0x33);
            if (v <= 6) f.writeScrambled(discarded.data(), 864, key);
            if (v == 7) f.writeScrambled(Bytes(2400, 0x44).data(), 2400, key);
            f.writeScrambled(discarded.data(), 4279, key);
            for (const auto& curve : b.equalizer.curves) {
                // Nine points of 28 bytes: the value at 0, the 16 bytes of level factors at 4, the
                // count at 20 and the three flag bytes at 24 to 26. Byte 27 stays zero.
                uint8_t old[9 * 28] = {};
                for (int i = 0; i < 9; ++i) {
                    uint8_t* o = old + 28 * i;
                    std::memcpy(o, &curve[i].value, 4);
                    std::memcpy(o + 4, curve[i].levelFactors, 16);
                    std::memcpy(o + 20, &curve[i].count, 4);
                    o[24] = curve[i].userSet;
                    o[25] = curve[i].clipped;
                    o[26] = curve[i].outOfRange;
                }
                f.writeScrambled(old, sizeof old, key);
            }
        }
        // A scrambled end byte of 1 closes the scrambled section in every layout.
        const uint8_t endMark = 1;
        f.writeScrambled(&endMark, 1, key);

        auto u32 = [&](uint32_t x) { f.write(&x, 4); };
        // The sample size and the planes are written unscrambled; only the metadata bytes below
        // are scrambled.
        if (sampleSize) {
            u32((*sampleSize)[0]);
            u32((*sampleSize)[1]);
            for (const CraftedPlane& p : planes) {
                u32(p.storedSize);
                f.write(p.bytes.data(), static_cast<int64_t>(p.bytes.size()));
            }
        }
        if (metadata) {
            u32(metadata->storedSize);
            f.writeScrambled(metadata->bytes.data(), static_cast<int64_t>(metadata->bytes.size()), key);
        }
        // Indexes 7 and 8 store only the first source word, while index 9 and later store all
        // seven words and the 52 reserved bytes.
        if (v >= 7) u32(sourceInfo[0]);
        if (v >= 9) {
            for (int i = 1; i < 7; ++i) u32(sourceInfo[i]);
            f.write(reserved, sizeof reserved);
        }
        return Bytes(f.data(), f.data() + f.size());
    }
};

// The given profile's coded noise sample, for crafted files.
inline void addSample(Crafted& c, const NoiseProfile& withSample) {
    // Copies the sample size and the three coded planes out of a profile. Each plane's size word
    // is its real byte count, so build writes a consistent sample.
    c.sampleSize = {static_cast<uint32_t>(withSample.sampleWidth),
                    static_cast<uint32_t>(withSample.sampleHeight)};
    c.planes.clear();
    for (int k = 0; k < 3; ++k) {
        const uint8_t* p = withSample.samplePlanes[k];
        c.planes.push_back({static_cast<uint32_t>(withSample.samplePlaneSizes[k]),
                            Bytes(p, p + withSample.samplePlaneSizes[k])});
    }
}
