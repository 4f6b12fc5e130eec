// Render through the stand-in host: the window of frames and what the frame callback is asked for,
// the host-row conversions, pass-through cases, the filtered frame against a direct engine run, the
// order of waiting render calls, and the host's suites (pixel format, host kind, clip offset).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "HostClip.h"
#include "HostLayout.h"
#include "StandInHost.h"
#include "core/Checksum.h"
#include "engine/FilterEngine.h"
#include "host/FilterInstance.h"
#include "host/HostFrames.h"
#include "host/HostQuirks.h"
#include "host/PluginEntry.h"
#include "image/Image.h"
#include "imageio/ImageIO.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

using namespace zhost;
namespace L = zhost::layout;

namespace {

constexpr const char* kModulePath = ZC_MODULE_PATH;
constexpr int32_t kDuration = 1000; // ticks per frame

// Frames of a smooth picture with noise and a moving bar, in the host's format: 8-bit as bytes,
// 16-bit on the host's 0..32768 scale, float on 0..1.
class TestFrames : public ClipSource {
public:
    TestFrames(int32_t width, int32_t height, int32_t count)
        : width_(width), height_(height), count_(count) {}
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    int32_t frameCount() const override { return count_; }

    // Sample of channel c (B, G, R, A) at picture row y, 0..255.
    uint8_t sample(int32_t index, int32_t x, int32_t y, int c) const {
        if (c == 3) return 255;
        uint32_t h =
            uint32_t(index) * 2654435761u ^ uint32_t(x) * 40503u ^ uint32_t(y) * 9176u ^ uint32_t(c) * 7u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        const int noise = int(h % 17) - 8;
        const int bar = (x >= 4 * index % width_ && x < 4 * index % width_ + 6) ? 60 : 0;
        const int v = 40 + (x * 150) / width_ + (y * 40) / height_ + bar + noise + 10 * c;
        return uint8_t(std::clamp(v, 0, 255));
    }

    bool render(int32_t index, int32_t, FrameBuffer& into) override {
        if (index < 0 || index >= count_) return false;
        for (int32_t y = 0; y < height_; ++y) {
            uint8_t* row = into.row(y);
            for (int32_t x = 0; x < width_; ++x)
                for (int c = 0; c < 4; ++c) {
                    const uint8_t v = sample(index, x, y, c);
                    switch (into.format()) {
                    case PixelFormat::Bgra16: {
                        const uint16_t w = uint16_t(v * 32768 / 255);
                        std::memcpy(row + 8 * x + 2 * c, &w, 2);
                        break;
                    }
                    case PixelFormat::BgraFloat: {
                        const float f = v / 255.0f;
                        std::memcpy(row + 16 * x + 4 * c, &f, 4);
                        break;
                    }
                    default:
                        row[4 * x + c] = v;
                    }
                }
        }
        return true;
    }

private:
    int32_t width_, height_, count_;
};

// A ready profile measured on a flat noisy patch.
std::vector<uint8_t> readyProfileBlob() {
    static std::vector<uint8_t> blob = [] {
        Image area;
        area.allocate(128, 128, kDepth8u, false, false, false);
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 5.0f);
        for (int c = 0; c < 3; ++c) {
            auto* p = static_cast<uint8_t*>(area.planes[c]);
            for (int i = 0; i < 128 * 128; ++i)
                p[i] = uint8_t(std::clamp(120.0f + noise(rng) + 0.5f, 0.0f, 255.0f));
        }
        area.updateSignature();
        NoiseProfile profile;
        FilterSettings settings = BuiltInFilterSettings;
        FilterEngine engine;
        engine.setProfile(&profile);
        engine.setDefaultChannelParams(&kDefaultChannelParams);
        engine.setFilterSettings(&settings);
        EXPECT_TRUE(engine.buildProfile(&area, 1));
        std::vector<uint8_t> bytes(60000);
        int64_t size = 0;
        EXPECT_EQ(NoiseProfile::saveToMemory(profile, bytes.data(), 60000, &size, false), 0);
        return bytes;
    }();
    return blob;
}

FilterSettings presetWithRadius(int32_t radius) {
    FilterSettings s = BuiltInFilterSettings;
    s.enableTemporalFilter = radius > 0 ? 1 : 0;
    s.radius = radius > 0 ? radius : 1;
    s.adaptToChangingNoise = 0;
    return s;
}

// The clip record as setup would leave it: a preset and, optionally, a ready profile.
void writeClip(HostClip& clip, const FilterSettings& preset, bool readyProfile) {
    uint8_t* record = clip.clipSettings();
    std::memcpy(record + 40, &preset, sizeof preset);
    if (readyProfile) {
        const std::vector<uint8_t>& blob = readyProfileBlob();
        std::memcpy(record + 2900, blob.data(), blob.size());
        const int32_t checksum = int32_t(blobChecksum(blob.data(), int64_t(blob.size())));
        std::memcpy(record + 36, &checksum, 4);
    }
}

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.load(kModulePath)) << module.error();
        // Neither newer nor older host: the window comes from the frame callback alone.
        host.suiteConfig.hostKind = 0x54455354; // 'TEST'
    }

    std::unique_ptr<HostClip> makeClip(PixelFormat format, int32_t radius, bool readyProfile,
                                       int16_t version = 11) {
        ClipTiming timing;
        timing.frameDuration = kDuration;
        timing.hostVersion = version;
        auto clip = std::make_unique<HostClip>(host, module, frames, format, timing);
        EXPECT_EQ(clip->createSettings(), 0);
        writeClip(*clip, presetWithRadius(radius), readyProfile);
        return clip;
    }

    StandInHost host;
    PluginModule module;
    TestFrames frames{64, 56, 12};
};

std::vector<int32_t> times(std::initializer_list<int32_t> frameIndices) {
    std::vector<int32_t> t;
    for (int32_t i : frameIndices) t.push_back(i * kDuration);
    return t;
}

} // namespace

TEST_F(Render, ConsecutiveFramesAskForTheNewNextFrameOnly) {
    auto clip = makeClip(PixelFormat::Bgra8, 2, false);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip->render(0, out), 0);
    // Frames -2 and -1 lie outside the clip: black, never asked for.
    EXPECT_EQ(clip->callbackTimes(), times({0, 1, 2, 3}));
    for (int32_t i = 1; i < 5; ++i) {
        clip->clearCallbackTimes();
        ASSERT_EQ(clip->render(i, out), 0);
        EXPECT_EQ(clip->callbackTimes(), times({i + 3})) << "frame " << i;
    }
    // A jump refetches the whole window.
    clip->clearCallbackTimes();
    ASSERT_EQ(clip->render(9, out), 0);
    EXPECT_EQ(clip->callbackTimes(), times({7, 8, 9, 10, 11}));
    // Backwards too.
    clip->clearCallbackTimes();
    ASSERT_EQ(clip->render(8, out), 0);
    EXPECT_EQ(clip->callbackTimes(), times({6, 7, 8, 9, 10, 11}));
}

TEST_F(Render, AFrameTheHostHasNoMemoryToDeliverFailsTheRenderForTheHostAndNothingLeavesTheCallback) {
    // The frame callback runs inside the module's render call: memory that runs out there is a missing
    // frame to the filter, never an exception thrown through it, and the host learns that the render
    // it asked for took a black frame in place of the clip's.
    class ShortOfMemory : public ClipSource {
    public:
        explicit ShortOfMemory(TestFrames& frames) : frames_(frames) {}
        int32_t width() const override { return frames_.width(); }
        int32_t height() const override { return frames_.height(); }
        int32_t frameCount() const override { return frames_.frameCount(); }
        bool render(int32_t index, int32_t field, FrameBuffer& into) override {
            if (index == 3) throw std::bad_alloc();
            return frames_.render(index, field, into);
        }

    private:
        TestFrames& frames_;
    } source(frames);
    ClipTiming timing;
    timing.frameDuration = kDuration;
    HostClip clip(host, module, source, PixelFormat::Bgra8, timing);
    ASSERT_EQ(clip.createSettings(), 0);
    writeClip(clip, presetWithRadius(1), true);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip.render(0, out), 0);
    EXPECT_FALSE(clip.callbackShortOfMemory());
    EXPECT_EQ(clip.render(1, out), 0);
    EXPECT_TRUE(clip.callbackShortOfMemory());
    EXPECT_EQ(clip.callbackTimes(), times({0, 1, 2, 3}));
}

TEST_F(Render, AHostThatNoOneAttendsIsToldWhenItCannotGiveTheInstancesHandle) {
    // Without the handle there is no instance and nothing is filtered: a host with a dialog gets its
    // source frame back, as before, and one that no one attends gets the shortage, rather than frames
    // that pass for filtered ones. In processes of their own: the module reads the host's word once.
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        const auto renderWithoutHandle = [&] {
            if (unattended) ::setenv(L::kUnattendedVariable, "1", 1);
            auto clip = makeClip(PixelFormat::Bgra8, 1, true);
            host.refuseHandles(1);
            FrameBuffer out(64, 56, PixelFormat::Bgra8);
            std::fprintf(stderr, "result %d\n", clip->render(0, out));
            std::_Exit(0);
        };
        EXPECT_EXIT(renderWithoutHandle(), testing::ExitedWithCode(0),
                    unattended ? "result -108\n" : "result 0\n");
    }
}

TEST_F(Render, ARadiusChangeBetweenConsecutiveFramesRefetchesTheMovedEntries) {
    auto clip = makeClip(PixelFormat::Bgra8, 2, false);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip->render(3, out), 0);
    ASSERT_EQ(clip->render(4, out), 0);
    // An undo brings back radius 1: the rotated entries hold the wrong frames for it.
    writeClip(*clip, presetWithRadius(1), false);
    clip->clearCallbackTimes();
    ASSERT_EQ(clip->render(5, out), 0);
    EXPECT_EQ(clip->callbackTimes(), times({4, 5, 6, 7}));
}

TEST_F(Render, WithoutTheTemporalFilterTheSourceIsTheWindow) {
    auto clip = makeClip(PixelFormat::Bgra8, 0, false);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    FrameBuffer expected(64, 56, PixelFormat::Bgra8);
    for (int32_t i : {0, 1, 5}) {
        ASSERT_EQ(clip->render(i, out), 0);
        ASSERT_TRUE(clip->sourceFrame(i, expected));
        EXPECT_EQ(std::memcmp(out.pixels(), expected.pixels(), out.byteSize()), 0) << i;
    }
    EXPECT_TRUE(clip->callbackTimes().empty());
}

TEST_F(Render, UnfilteredFramesComeBackAsTheHostGaveThem) {
    // Profile not ready: every format and host version returns the current frame; 16-bit values above
    // 32767 on newer hosts come back as 32767.
    struct Case {
        PixelFormat format;
        int16_t version;
        int32_t radius;
    };
    const Case cases[] = {{PixelFormat::Bgra8, 11, 1},
                          {PixelFormat::Bgra16, 11, 1},
                          {PixelFormat::Bgra16, 9, 2},
                          {PixelFormat::BgraFloat, 10, 1},
                          {PixelFormat::Bgra16, 10, 0}};
    for (const Case& c : cases) {
        auto clip = makeClip(c.format, c.radius, false, c.version);
        FrameBuffer out(64, 56, c.format);
        FrameBuffer expected(64, 56, c.format);
        ASSERT_EQ(clip->render(2, out), 0);
        ASSERT_TRUE(clip->sourceFrame(2, expected));
        if (c.format == PixelFormat::BgraFloat) {
            for (std::size_t i = 0; i < out.byteSize(); i += 4) {
                float got, want;
                std::memcpy(&got, out.pixels() + i, 4);
                std::memcpy(&want, expected.pixels() + i, 4);
                // x 255 in, x (1/255 as a float) back.
                ASSERT_EQ(got, want * 255.0f * std::bit_cast<float>(0x3B808081u)) << i;
            }
        } else if (c.format == PixelFormat::Bgra16 && c.version >= 10) {
            // The host's top value 32768 enters as 65534 and comes back as 32767.
            for (std::size_t i = 0; i < out.byteSize(); i += 2) {
                uint16_t got, want;
                std::memcpy(&got, out.pixels() + i, 2);
                std::memcpy(&want, expected.pixels() + i, 2);
                ASSERT_EQ(got, std::min<uint16_t>(want, 32767)) << i;
            }
        } else {
            EXPECT_EQ(std::memcmp(out.pixels(), expected.pixels(), out.byteSize()), 0)
                << int(c.format) << " version " << c.version;
        }
        if (c.radius > 0) {
            EXPECT_FALSE(clip->callbackTimes().empty()); // the next frame is still fetched
        }
    }
}

TEST_F(Render, FramesOutsideTheClipAreBlackAndTransparent) {
    auto clip = makeClip(PixelFormat::Bgra8, 1, false);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    out.fill(0x77);
    const int32_t past = clip->clipDuration() + kDuration;
    ASSERT_EQ(clip->renderAt(past, past, out), 0);
    for (std::size_t i = 0; i < out.byteSize(); ++i) ASSERT_EQ(out.pixels()[i], 0) << i;
    for (int32_t t : clip->callbackTimes()) EXPECT_LT(t, clip->clipDuration());
}

TEST_F(Render, MissingSettingsRecordPassesTheSourceThrough) {
    ClipTiming timing;
    HostClip clip(host, module, frames, PixelFormat::Bgra8, timing); // no settings record made
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    FrameBuffer expected(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip.render(1, out), 0);
    ASSERT_TRUE(clip.sourceFrame(1, expected));
    EXPECT_EQ(std::memcmp(out.pixels(), expected.pixels(), out.byteSize()), 0);
}

TEST_F(Render, AProfileWithNumbersTheFilterCannotUseIsRefusedAndTheSourcePassesThrough) {
    // Profiles are shared: a noise quantile whose square overflows would blacken every frame. Written
    // into the record with its checksum, as any editor of a project can.
    NoiseProfile profile;
    bool rebuild = false;
    ASSERT_EQ(NoiseProfile::loadFromMemory(profile, readyProfileBlob().data(), 60000, &rebuild), 0);
    profile.statistics[0].noiseQ99[1] = 1e30f;
    std::vector<uint8_t> blob(60000);
    int64_t size = 0;
    ASSERT_EQ(NoiseProfile::saveToMemory(profile, blob.data(), 60000, &size, false), 0);
    auto clip = makeClip(PixelFormat::Bgra8, 1, false);
    uint8_t* record = clip->clipSettings();
    std::memcpy(record + 2900, blob.data(), blob.size());
    const int32_t checksum = int32_t(blobChecksum(blob.data(), int64_t(blob.size())));
    std::memcpy(record + 36, &checksum, 4);

    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    FrameBuffer expected(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip->render(2, out), 0);
    ASSERT_TRUE(clip->sourceFrame(2, expected));
    EXPECT_EQ(std::memcmp(out.pixels(), expected.pixels(), out.byteSize()), 0);
}

TEST_F(Render, UnknownPixelFormatsAreRefusedWithANoteAndNoWrite) {
    struct Case {
        std::set<std::string> missing;
        PixelFormat format;
        const char* note;
    };
    const Case cases[] = {
        {{"Host Frame Buffer Suite"}, PixelFormat::Bgra8, "has not been specified"},
        {{}, PixelFormat::Unset, "has not been specified"},
        {{}, static_cast<PixelFormat>(0x31323334), "Unsupported or invalid type"},
    };
    for (const Case& c : cases) {
        host.suiteConfig.missing = c.missing;
        auto clip = makeClip(c.format, 1, true);
        FrameBuffer out(64, 56, c.format);
        out.fill(0x5A);
        // The module's notes go to standard error.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(clip->render(0, out), 1);
        const std::string note = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
        for (std::size_t i = 0; i < out.byteSize(); ++i) ASSERT_EQ(out.pixels()[i], 0x5A);
    }
    host.suiteConfig.missing.clear();
}

TEST_F(Render, AHostWithoutAFrameDurationNeverDividesByIt) {
    auto clip = makeClip(PixelFormat::Bgra8, 1, true);
    clip->timing().frameDuration = 0;
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    EXPECT_EQ(clip->render(0, out), 0);
    EXPECT_EQ(clip->renderAt(0, 0, out), 0);
}

TEST_F(Render, SuitesAreGivenBackOnEveryPath) {
    auto clip = makeClip(PixelFormat::Bgra8, 2, true);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    for (int32_t i = 0; i < 4; ++i) clip->render(i, out);
    EXPECT_GT(host.counters.suitesAcquired.load(), 0);
    EXPECT_EQ(host.counters.suitesAcquired.load(), host.counters.suitesReleased.load());
}

// ---- The filtered frame is the engine's own result ----

TEST_F(Render, FilteredFramesEqualADirectEngineRunByteForByte) {
    constexpr int32_t kRadius = 2;
    constexpr int32_t kFrames = 6;
    auto clip = makeClip(PixelFormat::Bgra8, kRadius, true);
    std::vector<std::vector<uint8_t>> rendered;
    for (int32_t i = 0; i < kFrames; ++i) {
        FrameBuffer out(64, 56, PixelFormat::Bgra8);
        ASSERT_EQ(clip->render(i, out), 0);
        rendered.emplace_back(out.pixels(), out.pixels() + out.byteSize());
    }

    // The same frames, window and calls straight into an engine.
    NoiseProfile profile;
    bool rebuild = false;
    ASSERT_EQ(NoiseProfile::loadFromMemory(profile, readyProfileBlob().data(), 60000, &rebuild), 0);
    ASSERT_TRUE(profile.ready);
    FilterSettings settings = presetWithRadius(kRadius);
    FilterEngine engine;
    engine.setProfile(&profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);
    std::vector<std::unique_ptr<Image>> images;
    auto frameImage = [&](int32_t index) {
        auto image = std::make_unique<Image>();
        FrameBuffer buffer(64, 56, PixelFormat::Bgra8);
        if (frames.render(index, 0, buffer))
            hostRowsToImage(buffer.pixels(), 64, 56, buffer.stride(), kPixelFormat8, true, *image, kDepth8u);
        else {
            image->allocate(64, 56, kDepth8u, false, true, false);
            image->clear();
        }
        image->scanType = 0;
        return image;
    };
    Image output;
    for (int32_t i = 0; i < kFrames; ++i) {
        std::vector<std::unique_ptr<Image>> window;
        Image* pointers[2 * kRadius + 1];
        for (int32_t k = 0; k <= 2 * kRadius; ++k) {
            window.push_back(frameImage(i + k - kRadius));
            pointers[k] = window.back().get();
        }
        auto next = frameImage(i + kRadius + 1);
        engine.startFrameJob(pointers, &output, i);
        engine.prepareNextFrame(next.get());
        ASSERT_EQ(engine.waitFrameJob(), 1) << i;
        FrameBuffer expected(64, 56, PixelFormat::Bgra8);
        imageToHostRows(output, expected.pixels(), expected.stride(), kPixelFormat8, true);
        EXPECT_EQ(std::memcmp(rendered[size_t(i)].data(), expected.pixels(), expected.byteSize()), 0)
            << "frame " << i;
        FrameBuffer source(64, 56, PixelFormat::Bgra8);
        frames.render(i, 0, source);
        EXPECT_NE(std::memcmp(rendered[size_t(i)].data(), source.pixels(), source.byteSize()), 0)
            << "frame " << i << " came back unfiltered";
    }
}

// ---- In this process: the host layer linked in ----

TEST(RenderRows, HostRowsAreBottomUpAndScaledByFormat) {
    constexpr int64_t w = 3, h = 4;
    // 16-bit host rows, stride with padding; value = 1000 * picture row + 10 * x + channel.
    const int64_t stride = w * 8 + 6;
    std::vector<uint8_t> host(size_t(stride * h), 0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint16_t v = uint16_t(y == 3 && x == 2 ? 32768 : 1000 * y + 10 * x + c);
                std::memcpy(&host[size_t((h - 1 - y) * stride + 8 * x + 2 * c)], &v, 2);
            }
    for (bool version10 : {false, true}) {
        Image image;
        hostRowsToImage(host.data(), w, h, stride, kPixelFormat16, version10, image, kDepth16u);
        const auto* red = static_cast<const uint16_t*>(image.planes[0]);
        const auto* blue = static_cast<const uint16_t*>(image.planes[2]);
        const int scale = version10 ? 2 : 1;
        EXPECT_EQ(red[1 * w + 2], scale * (1000 + 20 + 2)); // host channel 2 is red
        EXPECT_EQ(blue[2 * w + 0], scale * 2000);
        EXPECT_EQ(red[3 * w + 2], version10 ? 65534 : 32768);
        std::vector<uint8_t> back(host.size(), 0);
        imageToHostRows(image, back.data(), stride, kPixelFormat16, version10);
        uint16_t corner;
        std::memcpy(&corner, &back[size_t(0 * stride + 8 * 2 + 2 * 2)], 2);
        EXPECT_EQ(corner, version10 ? 32767 : 32768);
        for (int64_t y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(&back[size_t(y * stride)], &host[size_t(y * stride)],
                                  y == 0 ? 16 : size_t(w * 8)),
                      0)
                << y;
    }
    // Float: 1.0 enters as 255.
    float pixel[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    Image image;
    hostRowsToImage(reinterpret_cast<uint8_t*>(pixel), 1, 1, 16, kPixelFormatFloat, true, image, kDepth32f);
    EXPECT_EQ(static_cast<float*>(image.planes[2])[0], 255.0f);
    EXPECT_EQ(static_cast<float*>(image.planes[1])[0], 127.5f);
}

namespace {

class InProcessRender : public ::testing::Test {
protected:
    void SetUp() override {
        module.attach(reinterpret_cast<PluginModule::Entry>(&xFilter));
        host.suiteConfig.hostKind = 0x54455354;
    }
    StandInHost host;
    PluginModule module;
    TestFrames frames{64, 56, 40};
};

} // namespace

namespace {

// A timeline whose one segment reaches the clip node either directly or through a transition.
void buildTimeline(SuiteConfig& c, bool throughTransition, int clipInputs, bool startReadable) {
    c.ticksPerSecond = 254016000000LL;
    c.timelineScale = 25000;
    const int64_t tick = c.ticksPerSecond / c.timelineScale; // ticks per timeline unit
    c.nodes.clear();
    c.segments.clear();
    // 0 segment node, 1 a wrapper, 2 transition, 3 another clip, 4 the clip, 5 media, 6 more media.
    c.nodes.resize(7);
    c.nodes[0].type = "RenderableNodeSegment";
    c.nodes[1].type = "RenderableNodeTrack";
    c.nodes[2].type = "RenderableNodeTransitionImpl";
    c.nodes[3].type = "RenderableNodeClipImpl";
    c.nodes[4].type = "RenderableNodeClipImpl";
    c.nodes[5].type = "RenderableNodeMedia";
    c.nodes[6].type = "RenderableNodeMedia";
    c.nodes[3].properties = {{"ClipNode::EffectiveTrackItemStartAsTicks", std::to_string(500 * tick)},
                             {"ClipNode::EffectiveTrackItemEndAsTicks", std::to_string(900 * tick)}};
    c.nodes[4].properties = {{"ClipNode::EffectiveTrackItemEndAsTicks", std::to_string(48000 * tick)}};
    if (startReadable)
        c.nodes[4].properties.push_back(
            {"ClipNode::EffectiveTrackItemStartAsTicks", std::to_string(8000 * tick)});
    c.nodes[4].inputs.push_back({3000 * tick, 5});
    if (clipInputs == 2) c.nodes[4].inputs.push_back({0, 6});
    c.nodes[0].inputs.push_back({0, 1});
    if (throughTransition) {
        c.nodes[1].inputs.push_back({0, 2});
        c.nodes[2].inputs.push_back({0, 3});
        c.nodes[2].inputs.push_back({0, 4});
    } else {
        c.nodes[1].inputs.push_back({0, 4});
    }
    c.segments.push_back({0, 1000 * tick, 0, 0}); // before the clip
    c.segments.push_back({1000 * tick, 100000 * tick, 0, 0});
}

} // namespace

TEST_F(InProcessRender, ClipOffsetThroughTheNodeTree) {
    struct Case {
        const char* name;
        bool transition;
        int clipInputs;
        bool startReadable;
        int64_t clipStart;
        int64_t offset;
    };
    const Case cases[] = {
        {"direct", false, 1, true, 8000, -3000},
        {"through a transition", true, 1, true, 8000, -3000},
        {"clip node with two inputs", false, 2, true, 8000, kOffsetNotFound},
        {"start unreadable: only a clip at 0 matches", false, 1, false, 8000, kOffsetNotFound},
        {"start unreadable, clip at 0", false, 1, false, 0, -3000},
        {"no segment holds the start", false, 1, true, 200000, kOffsetNotFound},
    };
    auto record = host.newVideoRecord();
    const auto& video = **static_cast<HostVideoRecord**>(record->handle());
    for (const Case& c : cases) {
        buildTimeline(host.suiteConfig, c.transition, c.clipInputs, c.startReadable);
        const int64_t length = c.startReadable ? 40000 : 48000;
        EXPECT_EQ(computeClipFrameOffset(video, c.clipStart, length), c.offset) << c.name;
        EXPECT_EQ(host.counters.suitesAcquired.load(), host.counters.suitesReleased.load()) << c.name;
        EXPECT_EQ(host.counters.segmentsAcquired.load(), host.counters.segmentsReleased.load()) << c.name;
        EXPECT_EQ(host.counters.nodesAcquired.load(), host.counters.nodesReleased.load()) << c.name;
        EXPECT_EQ(host.counters.textsGiven.load(), host.counters.textsFreed.load()) << c.name;
    }
    EXPECT_GT(host.counters.nodesAcquired.load(), 0);
    // Without a broker or its suites: not found.
    host.suiteConfig.broker = false;
    EXPECT_EQ(computeClipFrameOffset(video, 8000, 40000), kOffsetNotFound);
    host.suiteConfig.broker = true;
    host.suiteConfig.missing = {"Host Memory Manager Suite"};
    EXPECT_EQ(computeClipFrameOffset(video, 8000, 40000), kOffsetNotFound);
    EXPECT_EQ(host.counters.suitesAcquired.load(), host.counters.suitesReleased.load());
}

namespace {

// One process decides the host-kind flags once: each case runs in a child.
int hostKindFlags(uint32_t kind, uint32_t version, bool broker, int expectNewer, int expectOlder) {
    StandInHost host;
    host.suiteConfig.hostKind = kind;
    host.suiteConfig.appVersion = version;
    host.suiteConfig.broker = broker;
    auto record = host.newVideoRecord();
    const auto& video = **static_cast<HostVideoRecord**>(record->handle());
    detectNewerHost(video);
    detectOlderHost(video);
    const int64_t asked = host.counters.appInfoQuestions.load();
    host.suiteConfig.hostKind = 0x5050726F;
    host.suiteConfig.appVersion = 20;
    host.suiteConfig.broker = true;
    detectNewerHost(video); // decided: not asked again
    detectOlderHost(video);
    if (host.counters.appInfoQuestions.load() != asked) return 20;
    if (host.counters.suitesAcquired.load() != host.counters.suitesReleased.load()) return 21;
    return (newerHostFlag.load() == expectNewer ? 0 : 1) + (olderHostFlag.load() == expectOlder ? 0 : 2);
}

} // namespace

TEST(HostKind, FlagsAreDecidedOncePerProcess) {
    struct Case {
        uint32_t kind;
        uint32_t version;
        bool broker;
        int newer, older;
    };
    const Case cases[] = {{0x5050726F, 5, true, 0, 1},  {0x5050726F, 6, true, 1, 0},
                          {0x414D4520, 7, true, 1, 0},  {0x5072456C, 11, true, 0, 1},
                          {0x5072456C, 12, true, 1, 0}, {0x4F544852, 30, true, 0, 0},
                          {0x5050726F, 9, false, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EXIT(std::_Exit(hostKindFlags(c.kind, c.version, c.broker, c.newer, c.older)),
                    ::testing::ExitedWithCode(0), "")
            << std::hex << c.kind << " version " << std::dec << c.version;
}

TEST_F(InProcessRender, CaptureModeKeepsTheElevenFramesOfItsPosition) {
    ClipTiming timing;
    timing.hostVersion = 11;
    HostClip clip(host, module, frames, PixelFormat::Bgra8, timing);
    ASSERT_EQ(clip.createSettings(), 0);
    writeClip(clip, presetWithRadius(1), false);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip.render(0, out), 0);
    FilterInstance* instance = *static_cast<FilterInstance**>(*clip.instanceHandle());
    instance->captureMode = 1;
    instance->captureKey = 20 * kDuration;

    clip.clearCallbackTimes();
    EXPECT_EQ(clip.render(7, out), 0); // another position: nothing happens
    EXPECT_TRUE(clip.callbackTimes().empty());
    EXPECT_EQ(instance->captured, 0);
    EXPECT_EQ(clip.render(20, out), 0);
    EXPECT_EQ(instance->captured, 1);
    EXPECT_EQ(clip.callbackTimes(), times({15, 16, 17, 18, 19, 21, 22, 23, 24, 25}));
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(instance->captureFrames[i]->allocated) << i;
    // The capture kept the clip's duration; the offset is not found on this host's empty timeline.
    int32_t duration, offset;
    std::memcpy(&duration, clip.clipSettings() + 8, 4);
    std::memcpy(&offset, clip.clipSettings() + 4, 4);
    EXPECT_EQ(duration, clip.clipDuration());
    EXPECT_EQ(offset, int32_t(kOffsetNotFound));
    clip.clearCallbackTimes();
    EXPECT_EQ(clip.render(20, out), 0); // captured already
    EXPECT_TRUE(clip.callbackTimes().empty());
    instance->captureMode = 0;
}

// A record out of range renders as the record brought into range: the current frame filtered, never
// black, never its neighbour.
TEST_F(Render, OutOfRangeSettingsRenderAsTheirInRangeValues) {
    using FS = FilterSettings;
    constexpr float kNaN = std::bit_cast<float>(0x7FC00000u);
    constexpr float kInf = std::bit_cast<float>(0x7F800000u);
    constexpr int32_t kFirst = 3, kCount = 2; // a window fetched whole, then one rotated
    struct Case {
        std::string name;
        FS bad, good;
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, void (*setup)(FS&), auto field, auto bad, auto good) {
        FS b = presetWithRadius(2);
        setup(b);
        FS g = b;
        b.*field = bad;
        g.*field = good;
        cases.push_back({std::move(name), b, g});
    };
    auto plain = [](FS&) {};
    auto mixOn = [](FS& s) { s.mixWithOriginal = 1; };
    auto slowShutterOn = [](FS& s) { s.slowShutter = 1; };
    auto dustOn = [](FS& s) { s.dustAndScratches = 1; };

    for (int32_t r : {0, -3, INT32_MIN}) add("radius " + std::to_string(r), plain, &FS::radius, r, 1);
    add("radius 9", plain, &FS::radius, 9, 5);
    struct Ranged {
        const char* name;
        void (*setup)(FS&);
        float FS::*field;
        float low, high;
        bool everyKind; // else NaN and above only
    } const floats[] = {
        {"overall noise level", plain, &FS::overallNoiseLevel, 0.0f, 2.5f, true},
        {"temporal filter amount", plain, &FS::temporalFilterAmount, 0.0f, 1.0f, true},
        {"temporal noise level", plain, &FS::temporalNoiseLevel, 0.0f, 2.5f, false},
        {"mix amount", mixOn, &FS::mixWithOriginalAmount, 0.0f, 1.0f, false},
        {"slow shutter frame rate", slowShutterOn, &FS::slowShutterFrameRate, 0.0f, 1.0f, false},
        {"dust threshold", dustOn, &FS::dustAndScratchesThreshold, 0.0f, 5.0f, false},
    };
    for (const Ranged& f : floats) {
        const std::string name = f.name;
        const float builtIn = BuiltInFilterSettings.*f.field;
        add(name + " NaN", f.setup, f.field, kNaN, builtIn);
        add(name + " above", f.setup, f.field, f.high + 1.0f, f.high);
        if (!f.everyKind) continue;
        add(name + " +inf", f.setup, f.field, kInf, builtIn);
        add(name + " -inf", f.setup, f.field, -kInf, builtIn);
        add(name + " below", f.setup, f.field, f.low - 1.0f, f.low);
    }
    add("spatial quality 7", plain, &FS::spatialQualityMode, 7, 2);
    add("spatial quality -1", plain, &FS::spatialQualityMode, -1, 0);
    add("temporal quality 5", plain, &FS::temporalQualityMode, 5u, 0u);
    add("dust mode 3", dustOn, &FS::dustAndScratchesMode, 3u, 0u);
    add("slow shutter detection 4", slowShutterOn, &FS::slowShutterDetection, 4u, 0u);
    // Switches that scale their amounts.
    add("sharpening switch 255", plain, &FS::sharpening, uint8_t(255), uint8_t(1));
    add("artifact removal switch 2", plain, &FS::artifactRemoval, uint8_t(2), uint8_t(1));

    using Frames = std::vector<std::vector<uint8_t>>;
    auto render = [&](const FS& preset) {
        auto clip = makeClip(PixelFormat::Bgra8, 2, true);
        writeClip(*clip, preset, true);
        Frames out;
        for (int32_t i = kFirst; i < kFirst + kCount; ++i) {
            FrameBuffer frame(64, 56, PixelFormat::Bgra8);
            EXPECT_EQ(clip->render(i, frame), 0);
            out.emplace_back(frame.pixels(), frame.pixels() + frame.byteSize());
        }
        return out;
    };
    // Several cases share an expectation: each in-range record is rendered once.
    std::vector<std::pair<uint32_t, Frames>> expectations;
    auto expected = [&](const FS& good) -> const Frames& {
        const uint32_t key = FS::checksum(good);
        for (const auto& [k, rendered] : expectations)
            if (k == key) return rendered;
        Frames rendered = render(good);
        for (int32_t i = 0; i < kCount; ++i) {
            const std::vector<uint8_t>& frame = rendered[size_t(i)];
            FrameBuffer previous(64, 56, PixelFormat::Bgra8);
            frames.render(kFirst + i - 1, 0, previous);
            EXPECT_NE(std::memcmp(frame.data(), previous.pixels(), frame.size()), 0)
                << "frame " << kFirst + i;
            EXPECT_NE(std::count(frame.begin(), frame.end(), 0), std::ptrdiff_t(frame.size()))
                << "frame " << kFirst + i << " is black";
        }
        return expectations.emplace_back(key, std::move(rendered)).second;
    };
    for (const Case& c : cases) {
        const Frames& want = expected(c.good);
        const Frames got = render(c.bad);
        for (int32_t i = 0; i < kCount; ++i)
            EXPECT_TRUE(got[size_t(i)] == want[size_t(i)]) << c.name << ", frame " << kFirst + i;
    }
}

TEST_F(Render, InterlacedClipsKeepAWindowPerFieldOrder) {
    ClipTiming timing;
    timing.frameDuration = kDuration / 2; // the time base gives a field's duration
    timing.sizeFlags = 0x300;
    HostClip clip(host, module, frames, PixelFormat::Bgra8, timing);
    ASSERT_EQ(clip.createSettings(), 0);
    writeClip(clip, presetWithRadius(1), true);
    FrameBuffer out(64, 56, PixelFormat::Bgra8);
    ASSERT_EQ(clip.render(0, out), 0);
    clip.timing().sizeFlags = 0x1300; // the second field's calls use window B
    ASSERT_EQ(clip.render(0, out), 0);
    clip.timing().sizeFlags = 0x300;
    clip.clearCallbackTimes();
    ASSERT_EQ(clip.render(1, out), 0);
    EXPECT_EQ(clip.callbackTimes(), times({3})); // consecutive in window A: the new next frame only
    clip.timing().sizeFlags = 0x1300;
    clip.clearCallbackTimes();
    ASSERT_EQ(clip.render(1, out), 0);
    EXPECT_EQ(clip.callbackTimes(), times({3}));
}

namespace {

// Small frames whose every byte tells its frame, field, row and column.
class FieldFrames : public ClipSource {
public:
    static constexpr int32_t kWidth = 16, kFieldRows = 6;
    int32_t width() const override { return kWidth; }
    int32_t height() const override { return rows; }
    int32_t frameCount() const override { return 12; }
    bool render(int32_t index, int32_t field, FrameBuffer& into) override {
        if (index < 0 || index >= frameCount()) return false;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < 4 * kWidth; ++x)
                into.row(y)[x] = uint8_t(index * 97 + field * 53 + y * 11 + x);
        return true;
    }

    int32_t rows = kFieldRows; // of a field: the clip's height may change between calls
};

// An interlaced clip on a host of version 9, which hands out each field of its frame; sizeFlags tells
// whether the first call is the order-bit field's.
ClipTiming olderHostFields(uint16_t sizeFlags) {
    ClipTiming timing;
    timing.frameDuration = kDuration / 2;
    timing.hostVersion = 9;
    timing.sizeFlags = sizeFlags;
    return timing;
}

} // namespace

TEST_F(Render, OlderHostsDeliverAFieldIntoTheOtherFieldsRows) {
    // A host of version 9 hands out each field of its interlaced frame (every other row) and renders the
    // frames asked for into the rows of the other field, leaving the marker in place.
    FieldFrames fields;
    HostClip clip(host, module, fields, PixelFormat::Bgra8, olderHostFields(0x300));
    ASSERT_EQ(clip.createSettings(), 0);
    writeClip(clip, presetWithRadius(1), false); // no profile: each call writes back its current field
    FrameBuffer frame(FieldFrames::kWidth, 2 * FieldFrames::kFieldRows, PixelFormat::Bgra8);
    FrameBuffer withOrderBit(frame, 0), withoutOrderBit(frame, 1);
    FrameBuffer want(FieldFrames::kWidth, FieldFrames::kFieldRows, PixelFormat::Bgra8);
    for (int32_t i : {3, 4}) { // a first call, then a consecutive one
        clip.timing().sizeFlags = 0x1300;
        ASSERT_EQ(clip.render(i, withOrderBit), 0);
        clip.timing().sizeFlags = 0x300;
        ASSERT_EQ(clip.render(i, withoutOrderBit), 0);
        // Both fields of frame i, each in its own rows: the call without the order bit read its frames
        // half a stride back, and kept the other field's rows across the fetches that overwrote them.
        for (int32_t field : {1, 0}) {
            FrameBuffer& rows = field == 1 ? withOrderBit : withoutOrderBit;
            fields.render(i, field, want);
            for (int32_t y = 0; y < FieldFrames::kFieldRows; ++y)
                EXPECT_EQ(std::memcmp(rows.row(y), want.row(y), 4 * FieldFrames::kWidth), 0)
                    << "frame " << i << " field " << field << " row " << y;
        }
    }
}

// Renders frame 3's two fields through the module that refuses memory from its block `from` on, for a
// host that no one attends, then says the two results once the clip and its instance are gone.
[[noreturn]] void renderBothFieldsShortOfMemory(int from) {
    ::setenv(L::kUnattendedVariable, "1", 1);
    ::setenv("ZC_REFUSE_MEMORY_FROM", std::to_string(from).c_str(), 1);
    PluginModule refusing;
    if (!refusing.load(ZC_REFUSING_MODULE_PATH)) std::_Exit(2);
    StandInHost host;
    host.suiteConfig.hostKind = 0x54455354;
    FieldFrames fields;
    int32_t results[2] = {};
    {
        HostClip clip(host, refusing, fields, PixelFormat::Bgra8, olderHostFields(0x1300));
        if (clip.createSettings() != 0) std::_Exit(3);
        writeClip(clip, presetWithRadius(1), false);
        FrameBuffer frame(FieldFrames::kWidth, 2 * FieldFrames::kFieldRows, PixelFormat::Bgra8);
        FrameBuffer withOrderBit(frame, 0), withoutOrderBit(frame, 1);
        results[0] = clip.render(3, withOrderBit);
        clip.timing().sizeFlags = 0x300;
        results[1] = clip.render(3, withoutOrderBit);
    }
    std::fprintf(stderr, "results %d %d\n", results[0], results[1]);
    std::_Exit(0);
}

TEST_F(Render, MemoryRefusedWhileTheOtherFieldsRowsAreKeptLeavesTheStackWhole) {
    // The call without the order bit keeps the other field's rows on the instance's memory stack across
    // its fetches. Memory refused in a fetch (thrown, for a host that no one attends) ends the call
    // early, and the rows are given back to the stack all the same: a stack left pushed says so in a
    // box as the instance goes.
    // Blocks refused from one taken after the push on: the first fetch's, later ones, the last one's.
    for (const int from : {19, 23, 27, 33}) {
        SCOPED_TRACE(from);
        EXPECT_EXIT(renderBothFieldsShortOfMemory(from), testing::ExitedWithCode(0),
                    "^(QStandardPaths: [^\n]*\n)*results 0 -108\n$");
    }
}

// The call without the order bit keeps the other field's rows across its fetches, never reading or
// writing past its own frame: not when the other field's call had a taller frame (the clip's height
// changed in between), nor when the source rows are padded (under the address sanitizer, a byte past the
// frame fails the test).
TEST_F(Render, OlderHostsKeepTheOtherFieldsRowsWithinTheFrame) {
    struct Case {
        const char* name;
        int32_t orderBitFieldRows;
        int32_t sourceRowPadding;
    } cases[] = {
        {"the other field's frame was taller", 7, 0},
        {"padded source rows", FieldFrames::kFieldRows, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldFrames fields;
        HostClip clip(host, module, fields, PixelFormat::Bgra8, olderHostFields(0x1300));
        ASSERT_EQ(clip.createSettings(), 0);
        writeClip(clip, presetWithRadius(1), false);
        clip.setSourceRowPadding(c.sourceRowPadding);

        fields.rows = c.orderBitFieldRows;
        FrameBuffer tall(FieldFrames::kWidth, 2 * c.orderBitFieldRows, PixelFormat::Bgra8);
        FrameBuffer tallField(tall, 0);
        ASSERT_EQ(clip.render(3, tallField), 0);

        fields.rows = FieldFrames::kFieldRows;
        clip.timing().sizeFlags = 0x300;
        FrameBuffer frame(FieldFrames::kWidth, 2 * FieldFrames::kFieldRows, PixelFormat::Bgra8);
        FrameBuffer otherField(frame, 0), field(frame, 1);
        otherField.fill(0x5A);
        ASSERT_EQ(clip.render(3, field), 0);
        FrameBuffer want(FieldFrames::kWidth, FieldFrames::kFieldRows, PixelFormat::Bgra8);
        fields.render(3, 0, want);
        for (int32_t y = 0; y < FieldFrames::kFieldRows; ++y) {
            EXPECT_EQ(std::memcmp(field.row(y), want.row(y), 4 * FieldFrames::kWidth), 0) << "row " << y;
            const uint8_t* kept = otherField.row(y);
            EXPECT_TRUE(
                std::all_of(kept, kept + 4 * FieldFrames::kWidth, [](uint8_t b) { return b == 0x5A; }))
                << "other field's row " << y;
        }
    }
}

// A host at version 9 handing out one field of its frame: the frames it delivers cannot lie half a
// stride back from the first field, before the frame's first byte, nor half a stride on from the second
// one, past the frame's last, so the call reads the rows it was given (under the address sanitizer, a
// read outside the frame fails the test).
TEST_F(Render, OlderHostsNeverMoveAFieldOutsideItsFrame) {
    struct Case {
        const char* name;
        uint16_t sizeFlags;
        int32_t rowOffset;
    } cases[] = {
        {"first field, without the order bit", 0x300, 0},
        {"second field, with the order bit", 0x1300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldFrames fields;
        HostClip clip(host, module, fields, PixelFormat::Bgra8, olderHostFields(c.sizeFlags));
        ASSERT_EQ(clip.createSettings(), 0);
        writeClip(clip, presetWithRadius(1), false);
        FrameBuffer frame(FieldFrames::kWidth, 2 * FieldFrames::kFieldRows, PixelFormat::Bgra8);
        FrameBuffer field(frame, c.rowOffset);
        for (int32_t i : {3, 4}) EXPECT_EQ(clip.render(i, field), 0) << i;
    }
}
