// Setup through the stand-in host: the frame the host is asked to render for the capture, the editor run
// on the captured frames with the clip's profile and preset, and what Apply, Cancel and the processing
// switch leave in the clip's settings record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "BoxCloser.h"
#include "HostClip.h"
#include "HostTestFrames.h"
#include "StandInHost.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "core/Allocator.h"
#include "core/Checksum.h"
#include "host/ClipSettings.h"
#include "host/GlobalInit.h"
#include "host/PluginEntry.h"
#include "profile/NoiseProfile.h"
#include "profile/NoiseSampleCoder.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preview/PreviewPageSimpleSidePanel.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageToolbar.h"
#include "ui/profile/ProfilePageView.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/TabWidgets.h"

using namespace zhost;

namespace {

constexpr int32_t kDuration = 1000; // ticks per frame
constexpr int32_t kStart = 7000;    // the clip's start on the timeline

// Clips of a given length whose frame i is filled with 5 × i (IndexedFrames, shortened).
class CountedFrames : public IndexedFrames {
public:
    explicit CountedFrames(int32_t count) : count_(count) {}
    int32_t frameCount() const override { return count_; }

private:
    int32_t count_;
};

// A flat grey picture with camera-like noise, new in every frame, large enough to build a profile from.
class NoisyFrames : public ClipSource {
public:
    int32_t width() const override { return 160; }
    int32_t height() const override { return 160; }
    int32_t frameCount() const override { return 30; }
    bool render(int32_t index, int32_t, FrameBuffer& into) override {
        std::mt19937 random(static_cast<uint32_t>(index) + 1);
        std::normal_distribution<float> noise(0.0f, 8.0f);
        for (int32_t y = 0; y < into.height(); ++y) {
            uint8_t* row = into.row(y);
            for (int32_t x = 0; x < into.width(); ++x) {
                for (int c = 0; c < 3; ++c)
                    row[x * 4 + c] =
                        static_cast<uint8_t>(std::clamp(std::lround(120.0f + noise(random)), 0L, 255L));
                row[x * 4 + 3] = 255;
            }
        }
        return true;
    }
};

// Spread of the blue samples of a 64 x 64 block in the middle of a frame.
double middleSpread(const FrameBuffer& frame) {
    double sum = 0.0, squares = 0.0;
    int count = 0;
    for (int32_t y = 48; y < 112; ++y)
        for (int32_t x = 48; x < 112; ++x) {
            const double v = frame.row(y)[x * 4];
            sum += v;
            squares += v * v;
            ++count;
        }
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

// The editor for the tests: records what it was given and does what the test asks.
struct EditorDouble {
    static inline std::function<void(ZITask&)> action;
    static inline int runs = 0;
    static inline int workingFrameValue = -1;
    static void run(ZITask& task) {
        ++runs;
        const Image& working = task.workingImage();
        workingFrameValue = working.planes[0] ? static_cast<const uint8_t*>(working.planes[0])[0] : -1;
        if (action) action(task);
    }
};

class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        module.attach(reinterpret_cast<PluginModule::Entry>(&xFilter));
        // The global start installs the real editor: it runs before the double replaces it.
        ensureGlobalInit();
        previousEditor = toolkitServices().runEditorForm;
        toolkitServices().runEditorForm = &EditorDouble::run;
        EditorDouble::action = nullptr;
        EditorDouble::runs = 0;
        EditorDouble::workingFrameValue = -1;
    }
    void TearDown() override {
        toolkitServices().runEditorForm = previousEditor;
        EditorDouble::action = nullptr;
        pluginGloballyDisabled.store(false);
    }

    ClipTiming timing() const {
        ClipTiming t;
        t.frameDuration = kDuration;
        t.timelineStart = kStart;
        return t;
    }

    // A clip the host has rendered once (so that the filter has an instance), ready for setup.
    std::unique_ptr<HostClip> renderedClip(ClipSource& source) {
        auto clip = std::make_unique<HostClip>(host, module, source, PixelFormat::Bgra8, timing());
        EXPECT_EQ(clip->createSettings(), 0);
        FrameBuffer out(source.width(), source.height(), PixelFormat::Bgra8);
        EXPECT_EQ(clip->render(0, out), 0);
        clip->serveTimelineRenders();
        return clip;
    }

    // What setup may change: the counter, the profile checksum, the preset and the profile (the clip
    // facts before them are the capture render's to keep).
    std::vector<uint8_t> record(HostClip& clip) {
        const uint8_t* bytes = clip.clipSettings();
        std::vector<uint8_t> kept(bytes, bytes + sizeof(uint16_t));
        kept.insert(kept.end(), bytes + offsetof(ClipSettings, profileChecksum),
                    bytes + sizeof(ClipSettings));
        return kept;
    }

    // The real window's automatic update check would ask the product's server: tests stay on this
    // machine. The switch comes back when the result goes.
    static std::shared_ptr<bool> withoutUpdateChecks() {
        return std::shared_ptr<bool>(new bool(std::exchange(appOptions->checkForUpdates, false)),
                                     [](bool* saved) {
                                         appOptions->checkForUpdates = *saved;
                                         delete saved;
                                     });
    }

    ScopedApplication application;
    BoxCloser boxes;
    StandInHost host;
    PluginModule module;
    void (*previousEditor)(ZITask&) = nullptr;
};

TEST_F(Setup, TheCaptureIsTheFrameUnderTheCurrentTimeKeptFiveFramesInsideTheClip) {
    struct Case {
        const char* name;
        int32_t frames;
        int32_t currentFrame; // the current time, in frames from the clip's start
        int32_t captured;     // the clip frame in the editor
        bool outside;
    };
    const Case cases[] = {
        {"3 frames in", 100, 3, 5, false},     {"2 before the end", 100, 97, 94, false},
        {"in the middle", 100, 40, 40, false}, {"before the clip", 100, -4, 5, true},
        {"after the clip", 100, 130, 5, true}, {"a 7-frame clip", 7, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedFrames frames(c.frames);
        auto clip = renderedClip(frames);
        const size_t boxesBefore = boxes.count();
        EXPECT_EQ(clip->setup(kStart + c.currentFrame * kDuration), 0);
        ASSERT_EQ(EditorDouble::runs, 1);
        EXPECT_EQ(EditorDouble::workingFrameValue, uint8_t(5 * c.captured)); // the frame's fill, a byte
        // Message B only for a position outside the clip.
        EXPECT_EQ(boxes.count() - boxesBefore, c.outside ? 1u : 0u);
        if (c.outside && !boxes.texts.empty()) {
            EXPECT_NE(boxes.texts.back().find("not selected a frame within the clip"), std::string::npos);
        }
        EditorDouble::runs = 0;
    }
}

TEST_F(Setup, ApplyCancelAndTheProcessingSwitchChangeTheRecordAsTheyShould) {
    CountedFrames frames(30);
    auto clip = renderedClip(frames);
    const auto counter = [&] {
        return reinterpret_cast<const ClipSettings*>(clip->clipSettings())->changeCounter;
    };

    // Cancel, nothing toggled: the settings are byte for byte what they were.
    std::vector<uint8_t> before = record(*clip);
    EXPECT_EQ(clip->setup(kStart + 10 * kDuration), 0);
    EXPECT_EQ(record(*clip), before);

    // Cancel with the switch toggled: +1.
    EditorDouble::action = [](ZITask&) { pluginGloballyDisabled.store(!pluginGloballyDisabled.load()); };
    const uint16_t start = counter();
    EXPECT_EQ(clip->setup(kStart + 10 * kDuration), 0);
    EXPECT_EQ(counter(), uint16_t(start + 1));

    // Apply with the switch toggled: +2, and the profile, preset and checksum are the task's.
    EditorDouble::action = [](ZITask& task) {
        pluginGloballyDisabled.store(!pluginGloballyDisabled.load());
        task.setDeviceName(QStringLiteral("Applied camera"));
        FilterSettings preset = task.currentVariant().currentSettings();
        preset.radius = 3;
        task.currentVariant().setSettings(preset, true);
        task.accepted = true;
    };
    EXPECT_EQ(clip->setup(kStart + 10 * kDuration), 0);
    EXPECT_EQ(counter(), uint16_t(start + 3));
    const auto* settings = reinterpret_cast<const ClipSettings*>(clip->clipSettings());
    EXPECT_EQ(settings->preset.radius, 3);
    NoiseProfile written;
    bool rebuild = false;
    ASSERT_EQ(NoiseProfile::loadFromMemory(written, settings->profileBlob, ClipSettings::kProfileBlobBytes,
                                           &rebuild),
              0);
    EXPECT_STREQ(written.deviceName, "Applied camera");
    EXPECT_EQ(settings->profileChecksum,
              static_cast<int32_t>(blobChecksum(settings->profileBlob, ClipSettings::kProfileBlobBytes)));

    // The next render takes the new settings: the whole window is fetched again.
    clip->clearCallbackTimes();
    FrameBuffer out(frames.width(), frames.height(), PixelFormat::Bgra8);
    EXPECT_EQ(clip->render(12, out), 0);
    EXPECT_GE(clip->callbackTimes().size(), 6u); // radius 3: at least the six neighbours
}

TEST_F(Setup, TheRealWindowHandsBackWhatWasAppliedAndTheNextRenderUsesIt) {
    toolkitServices().runEditorForm = previousEditor;
    ASSERT_NE(appOptions, nullptr);
    const auto restoreChecks = withoutUpdateChecks();
    CountedFrames frames(30);
    auto clip = renderedClip(frames);
    const auto* settings = reinterpret_cast<const ClipSettings*>(clip->clipSettings());
    const uint16_t start = settings->changeCounter;

    // The user's part, once the window is up: a ready profile (Apply needs one) with a camera name,
    // radius 3, then the Apply button.
    bool pressed = false;
    bool applyEnabled = false;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* form = qobject_cast<FiltrationTaskEditorForm*>(openEditorForm);
        if (pressed || !form || !form->isVisible() || !form->task()) return;
        ZITask& task = *form->task();
        NoiseProfile profile;
        profile = task.profile();
        profile.ready = 1;
        task.setProfile(profile, QStringLiteral("ready"));
        task.setDeviceName(QStringLiteral("Window camera"));
        form->updateControlsState();
        FilterSettings preset = task.currentVariant().currentSettings();
        preset.radius = 3;
        task.currentVariant().setSettings(preset, true);
        pressed = true;
        applyEnabled = form->applyButton()->isEnabled();
        form->applyButton()->click();
    });
    user.start();
    EXPECT_EQ(clip->setup(kStart + 10 * kDuration), 0);
    user.stop();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(applyEnabled);
    EXPECT_EQ(openEditorForm, nullptr);
    EXPECT_EQ(settings->changeCounter, uint16_t(start + 1));
    EXPECT_EQ(settings->preset.radius, 3);
    NoiseProfile written;
    bool rebuild = false;
    ASSERT_EQ(NoiseProfile::loadFromMemory(written, settings->profileBlob, ClipSettings::kProfileBlobBytes,
                                           &rebuild),
              0);
    EXPECT_STREQ(written.deviceName, "Window camera");

    // Radius 3: the next render fetches at least the six neighbours.
    clip->clearCallbackTimes();
    FrameBuffer out(frames.width(), frames.height(), PixelFormat::Bgra8);
    EXPECT_EQ(clip->render(12, out), 0);
    EXPECT_GE(clip->callbackTimes().size(), 6u);
}

TEST_F(Setup, AUserWalksThroughTheRealWindowAndTheRenderUsesWhatTheyMade) {
    toolkitServices().runEditorForm = previousEditor;
    ASSERT_NE(appOptions, nullptr);
    const auto restoreChecks = withoutUpdateChecks();
    NoisyFrames frames;
    auto clip = renderedClip(frames);
    const auto* settings = reinterpret_cast<const ClipSettings*>(clip->clipSettings());
    const uint16_t start = settings->changeCounter;
    FrameBuffer unfiltered(frames.width(), frames.height(), PixelFormat::Bgra8);
    ASSERT_EQ(clip->render(12, unfiltered), 0);

    // The user's part, step by step as the window lets them: select a flat area on the profile page and
    // press Auto Profile; when the profile is ready, go to the filter settings, set the radius to 3 in the
    // beginner panel, press Apply.
    enum class Step { Select, WaitForProfile, ChangeSettings, Applied } step = Step::Select;
    int radiusBeforeApply = 0;
    int ticks = 0;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* form = qobject_cast<FiltrationTaskEditorForm*>(openEditorForm);
        if (!form || !form->isVisible() || !form->task() || form->isFirstShowPending()) return;
        if (++ticks > 6000) { // a minute without getting through: give up rather than hang
            form->cancelButton()->click();
            return;
        }
        ZITask& task = *form->task();
        switch (step) {
        case Step::Select: {
            auto* page = form->findChild<ProfilePage*>();
            auto* toolbar = form->findChild<ProfilePageToolbar*>();
            if (!page || !page->profileView() || !toolbar || !toolbar->autoProfileButton->isEnabled()) return;
            page->profileView()->setSelection(QRect(16, 16, 128, 128), false);
            Q_EMIT page->profileView()->selectionChanged(false);
            toolbar->autoProfileButton->click();
            step = Step::WaitForProfile;
            return;
        }
        case Step::WaitForProfile:
            if (!task.profile().ready) return;
            form->modeTabs()->setCurrentIndex(1);
            step = Step::ChangeSettings;
            return;
        case Step::ChangeSettings: {
            auto* panel = form->findChild<PreviewPageSimpleSidePanel*>();
            if (!panel || !panel->isVisible() || !panel->radiusSlider) return;
            panel->radiusSlider->setValue(3);
            radiusBeforeApply = task.currentVariant().currentSettings().radius;
            step = Step::Applied;
            form->applyButton()->click();
            return;
        }
        case Step::Applied:
            return;
        }
    });
    user.start();
    EXPECT_EQ(clip->setup(kStart + 10 * kDuration), 0);
    user.stop();
    ASSERT_EQ(step, Step::Applied);
    EXPECT_EQ(radiusBeforeApply, 3);
    EXPECT_EQ(openEditorForm, nullptr);
    EXPECT_EQ(settings->changeCounter, uint16_t(start + 1));
    EXPECT_EQ(settings->preset.radius, 3);
    NoiseProfile written;
    bool rebuild = false;
    ASSERT_EQ(NoiseProfile::loadFromMemory(written, settings->profileBlob, ClipSettings::kProfileBlobBytes,
                                           &rebuild),
              0);
    EXPECT_EQ(written.ready, 1);

    // The next render takes the new settings: radius 3 fetches the six neighbours, and the profile
    // measured on this noise takes most of it away.
    clip->clearCallbackTimes();
    FrameBuffer filtered(frames.width(), frames.height(), PixelFormat::Bgra8);
    EXPECT_EQ(clip->render(12, filtered), 0);
    EXPECT_GE(clip->callbackTimes().size(), 6u);
    EXPECT_LT(middleSpread(filtered), 0.6 * middleSpread(unfiltered))
        << middleSpread(filtered) << " vs " << middleSpread(unfiltered);
}

// An applied profile too large for the record's area is kept without its camera data, and without its
// noise sample when that is still too much: the rest of a profile always fits, so that Apply is never
// refused for the profile's size (the message setup has for it never comes).
TEST_F(Setup, AProfileTooLargeForTheRecordIsKeptWithoutWhatDoesNotFit) {
    struct Case {
        const char* name;
        int32_t nameLength, descriptionLength;
        uint64_t cameraBytes;
        int32_t sampleSide, samplePlaneBytes;
        bool sampleKept;
    };
    const Case cases[] = {
        {"camera data far more than the area", 12, 0, 200000, 8, 64, true},
        {"the largest profile there can be", NoiseProfile::kNameBytes - 1,
         NoiseProfile::kDescriptionBytes - 1, NoiseProfile::kMaxCameraMetadata, NoiseProfile::kMaxSampleSide,
         int32_t(kMaxCodedPlaneBytes), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedFrames frames(30);
        auto clip = renderedClip(frames);
        const auto* settings = reinterpret_cast<const ClipSettings*>(clip->clipSettings());
        const uint16_t start = settings->changeCounter;
        EditorDouble::action = [&c](ZITask& task) {
            NoiseProfile large;
            large = task.profile();
            std::vector<uint8_t> camera(c.cameraBytes, 0x5A);
            large.cameraMetadata.assign(camera.data(), camera.size());
            std::memset(large.description, 'D', std::size_t(c.descriptionLength));
            large.dropNoiseSample();
            for (int k = 0; k < 3; ++k) {
                large.samplePlanes[k] = static_cast<uint8_t*>(Malloc(c.samplePlaneBytes, kNoiseSampleTag));
                std::memset(large.samplePlanes[k], 0x21 + k, std::size_t(c.samplePlaneBytes));
                large.samplePlaneSizes[k] = c.samplePlaneBytes;
            }
            large.sampleWidth = large.sampleHeight = c.sampleSide;
            large.hasNoiseSample = 1;
            task.setProfile(large, QStringLiteral("large"));
            task.setDeviceName(QString(c.nameLength, QLatin1Char('N')));
            task.accepted = true;
        };
        EXPECT_EQ(clip->setup(kStart + 10 * kDuration), 0);
        EXPECT_EQ(settings->changeCounter, uint16_t(start + 1));
        NoiseProfile written;
        bool rebuild = false;
        ASSERT_EQ(NoiseProfile::loadFromMemory(written, settings->profileBlob,
                                               ClipSettings::kProfileBlobBytes, &rebuild),
                  0);
        EXPECT_EQ(std::string(written.deviceName), std::string(std::size_t(c.nameLength), 'N'));
        EXPECT_EQ(std::string(written.description), std::string(std::size_t(c.descriptionLength), 'D'));
        EXPECT_TRUE(written.cameraMetadata.empty());
        EXPECT_EQ(written.hasNoiseSample != 0, c.sampleKept);
        EXPECT_EQ(boxes.count(), 0u);
    }
}

TEST_F(Setup, RendersOfOtherFramesDuringSetupNeverTakeTheCapture) {
    CountedFrames frames(30);
    auto clip = renderedClip(frames);
    // A first setup from outside the clip leaves "no frame selected" behind in the instance.
    EXPECT_EQ(clip->setup(kStart - 50 * kDuration), 0);
    EXPECT_EQ(EditorDouble::workingFrameValue, 5 * 5);

    // The host keeps rendering frame 3 on another thread while setup asks for frame 20.
    std::atomic<bool> stop{false};
    std::thread playback([&] {
        FrameBuffer out(frames.width(), frames.height(), PixelFormat::Bgra8);
        while (!stop.load()) clip->render(3, out);
    });
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(clip->setup(kStart + 20 * kDuration), 0);
        EXPECT_EQ(EditorDouble::workingFrameValue, 5 * 20) << attempt;
    }
    stop = true;
    playback.join();
}

TEST_F(Setup, WithoutFramesFromTheHostTheEditorDoesNotOpen) {
    // A clip the host has never rendered: no instance.
    CountedFrames frames(30);
    HostClip fresh(host, module, frames, PixelFormat::Bgra8, timing());
    ASSERT_EQ(fresh.createSettings(), 0);
    EXPECT_EQ(fresh.setup(kStart), 0);
    EXPECT_EQ(EditorDouble::runs, 0);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_NE(boxes.texts[0].find("has not provided input frames"), std::string::npos);

    // A host that renders nothing for the capture.
    auto clip = renderedClip(frames);
    host.suiteConfig.timelineRender = nullptr;
    EXPECT_EQ(clip->setup(kStart + 5 * kDuration), 0);
    EXPECT_EQ(EditorDouble::runs, 0);
    EXPECT_EQ(boxes.count(), 2u);
}

} // namespace
