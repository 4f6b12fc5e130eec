// The clip's settings record as a host's project file gives it back: the input overlays a record that
// holds a ready profile, from its first byte (a longer input reaches into the profile area too), and the
// stand-in host renders two frames of a small noisy clip through the module's entry. Every render
// answers 0 and writes a frame; the instance and the record go at the end, leaving no instance behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FlatPatchProfile.h"
#include "FuzzSupport.h"
#include "HostClip.h"
#include "SampleClip.h"
#include "StandInHost.h"
#include "core/Checksum.h"
#include "host/ClipSettings.h"
#include "host/FilterInstance.h"
#include "host/PluginEntry.h"

namespace {

// The smallest frames the filter works on: every render runs the whole engine.
constexpr int32_t kWidth = 48, kHeight = 48, kFrames = 6;

// Grey frames with noise and a bar that moves, so that the temporal stage has motion to find.
class NoisyFrames : public zhost::ClipSource {
public:
    int32_t width() const override { return kWidth; }
    int32_t height() const override { return kHeight; }
    int32_t frameCount() const override { return kFrames; }
    bool render(int32_t index, int32_t, zhost::FrameBuffer& into) override {
        if (index < 0 || index >= kFrames) return false;
        zhost::SampleNoise noise(uint64_t(index) + 1);
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = into.row(y);
            for (int32_t x = 0; x < kWidth; ++x) {
                const double bar = (x / 6 == index) ? 60.0 : 0.0;
                for (int c = 0; c < 3; ++c)
                    row[4 * x + c] = uint8_t(std::clamp(100.0 + bar + 8.0 * noise.next(), 0.0, 255.0));
                row[4 * x + 3] = 255;
            }
        }
        return true;
    }
};

// The record the input overlays: the built-in preset and a ready profile measured on a flat patch.
const std::vector<uint8_t>& baseRecord() {
    static const std::vector<uint8_t> record = [] {
        std::vector<uint8_t> bytes(sizeof(ClipSettings), 0);
        NoiseProfile profile;
        makeFlatPatchProfile(6.0, profile);
        auto* clip = reinterpret_cast<ClipSettings*>(bytes.data());
        initClipSettings(*clip, BuiltInFilterSettings, profile);
        return bytes;
    }();
    return record;
}

// The module's entry with the type the host calls it by.
int32_t entry(int32_t selector, void* video) {
    return xFilter(selector, static_cast<HostVideoRecord**>(video));
}

struct Host {
    Host() { module.attach(&entry); }
    zhost::StandInHost host;
    zhost::PluginModule module;
    NoisyFrames frames;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host* host = new Host(); // lives to the end: the module's global state refers to it
    const int64_t liveBefore = liveInstanceCount();
    {
        zhost::HostClip clip(host->host, host->module, host->frames, zhost::PixelFormat::Bgra8, {});
        FUZZ_CHECK(clip.createSettings() == 0);
        uint8_t* record = clip.clipSettings();
        FUZZ_CHECK(record != nullptr && host->host.handleSize(clip.settingsHandle()) >= sizeof(ClipSettings));
        const std::vector<uint8_t>& base = baseRecord();
        std::memcpy(record, base.data(), base.size());
        std::memcpy(record, data, std::min(size, base.size()));

        zhost::FrameBuffer out(kWidth, kHeight, zhost::PixelFormat::Bgra8);
        for (int32_t i = 0; i < 2; ++i) { // a first render, then a consecutive one
            out.fill(0xA5);
            FUZZ_CHECK(clip.render(i, out) == 0);
            // A frame was written: the alpha of every pixel comes from the clip, never the fill.
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) FUZZ_CHECK(out.row(y)[4 * x + 3] != 0xA5);
        }
    }
    FUZZ_CHECK(liveInstanceCount() == liveBefore);
    return 0;
}
