// Image planes up to float device planes and back, for real on PoCL, once on a device that copies
// rectangles and once on one that does not (scripted through the driver identity): every pixel type,
// packed and padded host rows, the kept rectangle of a larger tile, plain and dithered downloads, the
// three-plane forms. Uploads must give the host conversion's floats; plain downloads the host
// conversion's samples; dithered downloads the dither walk the kernels define over the whole tile. Host
// bytes outside the kept rectangle must stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PoclSlot.h"
#include "gpu/GPUImageTransfer.h"
#include "image/HostRows.h"
#include "image/Image.h"

namespace {

struct Script {
    const char* name;
    const char* version; // platform and device version text
    bool rectangles;     // what the interface should decide for it
};
// The default script's device family copies rectangles with drivers before 1642.5 only.
const Script kScripts[] = {
    {"with rectangle copies", "OpenCL 1.2 AMD-APP (1642.4)", true},
    {"without rectangle copies", "OpenCL 1.2 AMD-APP (1800.5)", false},
};

void setText(char* field, size_t size, const char* text) {
    std::snprintf(field, size, "%s", text);
}

// The slot of a script, its rectangle flags checked.
std::unique_ptr<PoclSlot> slotFor(const Script& script) {
    auto slot = std::make_unique<PoclSlot>([&](ClFwdScript& s) {
        setText(s.platforms[0].version, sizeof s.platforms[0].version, script.version);
        setText(s.devices[0].version, sizeof s.devices[0].version, script.version);
    });
    if (slot->held()) {
        EXPECT_EQ(slot->api().rectCopyHtoDSupported(), script.rectangles);
        EXPECT_EQ(slot->api().rectCopyDtoHSupported(), script.rectangles);
    }
    return slot;
}

// Host memory page-locked for the slot's interface, as the staging buffers must be.
class Pinned {
public:
    Pinned(GPUApi& api, size_t bytes) : api_(api), bytes_(bytes) {
        if (!api.pinMemory(bytes_.data(), bytes)) bytes_.clear();
    }
    ~Pinned() {
        if (!bytes_.empty()) api_.unpinMemory(bytes_.data());
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    void* get() { return bytes_.empty() ? nullptr : bytes_.data(); }

private:
    GPUApi& api_;
    std::vector<uint8_t> bytes_;
};

constexpr int64_t kBytes[3] = {1, 2, 4};
constexpr uint8_t kGuard = 0xA5;

// Host samples of a pixel type, random over its range (floats somewhat past 0..255).
std::vector<uint8_t> randomSamples(std::mt19937& random, int32_t type, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count * kBytes[type]));
    for (int64_t i = 0; i < count; ++i) {
        if (type == 0) {
            bytes[i] = static_cast<uint8_t>(random() & 0xFF);
        } else if (type == 1) {
            const auto v = static_cast<uint16_t>(random() & 0xFFFF);
            std::memcpy(&bytes[i * 2], &v, 2);
        } else {
            const float v = std::uniform_real_distribution<float>(-20.f, 280.f)(random);
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    }
    return bytes;
}

// A float tile on the 8-bit scale: past both ends, and with exact halves where rounding ties.
std::vector<float> randomTile(std::mt19937& random, int64_t count) {
    std::vector<float> tile(static_cast<size_t>(count));
    for (float& x : tile) {
        x = std::uniform_real_distribution<float>(-3.f, 260.f)(random);
        if (random() % 5 == 0) x = std::floor(x) + 0.5f;
    }
    return tile;
}

// What the kernels define for a dithered sample: sample p of the tile is number p % 4 of the group of
// four from 4 * (p / 4), whose first table entry comes from that first sample's position in the tile; the
// group then walks on through consecutive entries.
uint32_t ditheredSample(const std::vector<float>& tile, int64_t p, int64_t c, int32_t type,
                        const float* table) {
    const int64_t first = p / 4 * 4;
    const int64_t row = first / c, column = first - row * c;
    const int64_t entry = ((row * 128) & 16256) | (column & 127);
    const float dither = table[(entry + p % 4) & 16383];
    const float x = tile[static_cast<size_t>(p)];
    const float value = type == 0 ? x + dither : x * 257.0f + dither;
    const double top = type == 0 ? 255.0 : 65535.0;
    return static_cast<uint32_t>(std::min(std::max(std::nearbyint(static_cast<double>(value)), 0.0), top));
}

// Device buffers shared by the transfers of one slot.
struct Buffers {
    GPUBuffer gpuStaging, table;
    Buffers(PoclSlot& slot, int64_t samples) {
        gpuStaging = slot.make<uint8_t>(static_cast<size_t>(samples * 4));
        table = slot.upload(std::vector<float>(ditherTable(), ditherTable() + kDitherTableSize));
    }
};

// One plane rectangle up (packed or padded host rows, from inside a larger host plane) and one kept
// rectangle down (contiguous, or part of a larger tile into packed or padded rows), per pixel type.
void planeTransfers(PoclSlot& slot) {
    std::mt19937 random(7);
    constexpr int64_t c = 37, tileRows = 11, w = 29, h = 7;
    Buffers buffers(slot, c * tileRows);
    Pinned hostStaging(slot.api(), static_cast<size_t>(c * tileRows * 4));
    ASSERT_NE(hostStaging.get(), nullptr);

    for (int32_t type = 0; type < 3; ++type) {
        const int64_t b = kBytes[type];
        for (const int64_t hostWidth : {w, w + 5}) {
            SCOPED_TRACE(testing::Message() << "upload, type " << type << ", host rows of " << hostWidth);
            // The rectangle starts at (hostWidth - w, 1) of a hostWidth x (h + 2) host plane.
            const std::vector<uint8_t> host = randomSamples(random, type, hostWidth * (h + 2));
            const uint8_t* start = host.data() + (hostWidth + hostWidth - w) * b;
            const GPUBuffer plane = slot.make<float>(static_cast<size_t>(w * h));
            uploadImagePlaneToGPU(start, type, hostWidth * b, hostStaging.get(), buffers.gpuStaging, plane, w,
                                  h);
            std::vector<float> expected(static_cast<size_t>(w * h));
            ConvertSampleRect(start, type, hostWidth * b, expected.data(), kDepth32f, w * 4, w, h);
            EXPECT_TRUE(sameAsTwin(slot.download<float>(plane, expected.size()), expected, 0.0));
        }

        struct Kept {
            const char* name;
            int64_t tileWidth, column, row, hostRowSamples;
        };
        const Kept kept[] = {
            {"contiguous", w, 0, 2, w},
            {"part of a tile, packed rows", c, 3, 2, w},
            {"part of a tile, padded rows", c, 5, 4, w + 3},
        };
        for (const Kept& k : kept) {
            for (const bool dither : {false, true}) {
                if (dither && type == kDepth32f) continue;
                SCOPED_TRACE(testing::Message() << "download, type " << type << ", " << k.name
                                                << (dither ? ", dithered" : ", plain"));
                const std::vector<float> tile = randomTile(random, k.tileWidth * tileRows);
                const GPUBuffer source = slot.upload(tile);
                const int64_t rowBytes = k.hostRowSamples * b;
                std::vector<uint8_t> host(static_cast<size_t>(rowBytes * h + 16), kGuard);
                downloadImagePlaneFromGPU(source, k.column, k.row, k.tileWidth, tileRows, hostStaging.get(),
                                          buffers.gpuStaging, host.data(), type, rowBytes, w, h,
                                          buffers.table, dither);
                slot.api().ensureSynchronized();
                // The kept samples as the host conversion (or the dither walk) gives them.
                std::vector<uint8_t> expected(host.size(), kGuard);
                const float* first = tile.data() + k.row * k.tileWidth + k.column;
                ConvertSampleRect(first, kDepth32f, k.tileWidth * 4, expected.data(), type, rowBytes, w, h);
                if (dither) {
                    for (int64_t y = 0; y < h; ++y)
                        for (int64_t x = 0; x < w; ++x) {
                            const int64_t p = (k.row + y) * k.tileWidth + k.column + x;
                            const uint32_t v = ditheredSample(tile, p, k.tileWidth, type, ditherTable());
                            std::memcpy(&expected[static_cast<size_t>(y * rowBytes + x * b)], &v,
                                        static_cast<size_t>(b));
                        }
                }
                int64_t wrong = 0, firstWrong = -1;
                for (size_t i = 0; i < host.size(); ++i)
                    if (host[i] != expected[i] && wrong++ == 0) firstWrong = static_cast<int64_t>(i);
                EXPECT_EQ(wrong, 0) << "first differing host byte " << firstWrong << " of rows of "
                                    << rowBytes;
            }
        }
    }
    slot.release();
}

// The three-plane forms: uploads from a common start offset, staged raw planes converted afterwards, and
// downloads through the pipeline of host staging buffers (and plane by plane when asked to be direct),
// each against the one-plane result.
void threePlaneTransfers(PoclSlot& slot) {
    std::mt19937 random(11);
    constexpr int64_t c = 41, tileRows = 9, w = 33, h = 6, hostWidth = 40;
    Buffers buffers(slot, c * tileRows);
    Pinned staging0(slot.api(), c * tileRows * 4), staging1(slot.api(), c * tileRows * 4),
        staging2(slot.api(), c * tileRows * 4);
    void* const hostStaging[3] = {staging0.get(), staging1.get(), staging2.get()};
    ASSERT_TRUE(staging0.get() != nullptr && staging1.get() != nullptr && staging2.get() != nullptr);

    for (int32_t type = 0; type < 3; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const int64_t b = kBytes[type];
        const int64_t start = (2 * hostWidth + 4) * b, rowBytes = hostWidth * b;
        std::vector<uint8_t> host[3];
        for (auto& plane : host) plane = randomSamples(random, type, hostWidth * (h + 3));
        const void* const planes[3] = {host[0].data(), host[1].data(), host[2].data()};

        GPUBuffer floats[3], raw[3], converted[3];
        for (int p = 0; p < 3; ++p) {
            floats[p] = slot.make<float>(static_cast<size_t>(w * h));
            converted[p] = slot.make<float>(static_cast<size_t>(w * h));
            raw[p] = slot.make<uint8_t>(static_cast<size_t>(w * h * b));
        }
        uploadImagePlanesToGPU(planes, start, type, rowBytes, hostStaging, buffers.gpuStaging, floats, w, h);
        stageAndUploadImagePlanes(planes, start, type, rowBytes, hostStaging, raw, w, h);
        convertPlanesToFloatGPU(raw, type, converted, w * h);
        for (int p = 0; p < 3; ++p) {
            std::vector<float> expected(static_cast<size_t>(w * h));
            ConvertSampleRect(host[p].data() + start, type, rowBytes, expected.data(), kDepth32f, w * 4, w,
                              h);
            EXPECT_TRUE(sameAsTwin(slot.download<float>(floats[p], expected.size()), expected, 0.0))
                << "plane " << p;
            EXPECT_TRUE(sameAsTwin(slot.download<float>(converted[p], expected.size()), expected, 0.0))
                << "staged plane " << p;
        }

        GPUBuffer tiles[3];
        for (auto& tile : tiles) tile = slot.upload(randomTile(random, c * tileRows));
        for (const bool direct : {false, true}) {
            for (const bool dither : {false, true}) {
                if (dither && type == kDepth32f) continue;
                SCOPED_TRACE(testing::Message()
                             << (direct ? "direct" : "pipelined") << (dither ? ", dithered" : ""));
                std::vector<uint8_t> three[3], one[3];
                for (int p = 0; p < 3; ++p) {
                    three[p].assign(static_cast<size_t>(rowBytes * h), kGuard);
                    one[p].assign(three[p].size(), kGuard);
                }
                void* const hosts[3] = {three[0].data(), three[1].data(), three[2].data()};
                downloadImagePlanesFromGPU(tiles, 4, 2, c, tileRows, hostStaging, buffers.gpuStaging, hosts,
                                           type, rowBytes, w, h, buffers.table, dither, direct);
                for (int p = 0; p < 3; ++p)
                    downloadImagePlaneFromGPU(tiles[p], 4, 2, c, tileRows, hostStaging[p], buffers.gpuStaging,
                                              one[p].data(), type, rowBytes, w, h, buffers.table, dither);
                slot.api().ensureSynchronized();
                for (int p = 0; p < 3; ++p) EXPECT_EQ(three[p], one[p]) << "plane " << p;
            }
        }
    }
    slot.release();
}

TEST(ImageTransferOnPocl, PlanesRoundTripWithAndWithoutRectangleCopies) {
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        const std::unique_ptr<PoclSlot> slot = slotFor(script);
        if (!slot->held()) GTEST_SKIP() << "PoCL gave no GPU slot: " << gpuDetectionLog;
        planeTransfers(*slot);
        threePlaneTransfers(*slot);
    }
}

} // namespace
