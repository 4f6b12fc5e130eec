// What the filter settings panels' tests share: a profiled clip to open, the record's byte differences,
// history depth, the default preset kept safe, a panel bound to a page, where a slider's handle is and a
// mouse drag of it.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QString>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "EngineTestSupport.h"
#include "app/ZITask.h"
#include "imageio/ImageIO.h"
#include "profile/FilterSettings.h"
#include "profile/PresetVariant.h"
#include "ui/preview/PreviewPage.h"

// Eleven noisy ramp frames of side x side pixels and a task on them with a measured, ready profile.
struct ProfiledClip {
    ProfiledClip(int side, uint32_t seed) {
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            makeImage(*frames.back(), side, side, kTestNoiseSigma, seed + uint32_t(i),
                      [](int64_t x, int64_t y, int k) { return 60.0f + 0.5f * float(x + y) + 10.0f * k; });
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);
        NoiseProfile profile;
        profile = measuredProfile();
        profile.ready = 1;
        task->setProfile(profile, QStringLiteral("measured"));
    }
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
};

// The process-wide default preset, put back at the end of a test that changes it.
struct DefaultPresetGuard {
    FilterSettings saved = DefaultFilterSettings;
    ~DefaultPresetGuard() { DefaultFilterSettings = saved; }
};

inline int historyDepth(const PresetVariant& v) {
    int n = 0;
    for (const PresetHistoryEntry* e = v.currentEntry(); e; e = e->older) ++n;
    return n;
}

// The byte offsets at which two records differ.
inline std::vector<int> changedBytes(const FilterSettings& a, const FilterSettings& b) {
    std::vector<int> offsets;
    for (int i = 0; i < int(sizeof(FilterSettings)); ++i)
        if (a.bytes()[i] != b.bytes()[i]) offsets.push_back(i);
    return offsets;
}

inline QRect handleRect(QSlider* slider) {
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.state |= QStyle::State_Horizontal;
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.singleStep = slider->singleStep();
    opt.pageStep = slider->pageStep();
    opt.upsideDown = slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft);
    return slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
}

// Presses the handle, moves the mouse a pixel at a time through each stop (slider positions) and releases.
inline void drag(QSlider* slider, const std::vector<int>& stops) {
    QPoint at = handleRect(slider).center();
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    ASSERT_TRUE(slider->isSliderDown());
    for (int stop : stops) {
        const int dir = stop > slider->value() ? 1 : -1;
        for (int guard = 0; slider->value() != stop && guard < 4 * slider->width(); ++guard) {
            at.rx() += dir;
            QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(slider, &move);
        }
        ASSERT_EQ(slider->value(), stop);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
}

inline void drag(QSlider* slider, int stop) {
    drag(slider, std::vector<int>{stop});
}

// A panel bound to the page and the task as the page binds its own, height pixels high (not shown).
template <class Panel> std::unique_ptr<Panel> openPanel(PreviewPage* page, ZITask* task, int height) {
    auto panel = std::make_unique<Panel>(nullptr);
    panel->page = page;
    panel->connectFormSignals();
    panel->onTaskChanged(nullptr, task);
    panel->onAfterTaskChanged();
    panel->resize(panel->width(), height);
    return panel;
}
