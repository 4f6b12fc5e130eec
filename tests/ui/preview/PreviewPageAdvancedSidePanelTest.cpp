// The advanced settings panel's Temporal and General tabs: every row from record to control text, through
// the real control (a mouse drag on a slider, a click on a switch, a pick in a combo's menu) back to the
// record's bytes with one history entry; the Frame Rate slider's stops; the collapse-state bytes of every
// collapsible group (the Mix group's leaving the preset unmodified); the viewer-mode menus behind the
// channel icons.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QSet>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "../editor/EditorTestContext.h"
#include "EngineTestSupport.h"
#include "PanelTestSupport.h"
#include "app/ZITask.h"
#include "profile/PresetVariant.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preview/PreviewPage.h"
#include "ui/preview/PreviewPageAdvancedSidePanel.h"
#include "ui/preview/PreviewServices.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

constexpr int kFrameSize = 96;

// The using-declarations make the panel's constructors usable and turn the protected task hooks
// into public members, so the fixture can build the panel and call those hooks directly.
class TestPanel : public PreviewPageAdvancedSidePanel {
public:
    using PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel;
    using PreviewPageSidePanel::onAfterTaskChanged;
    using PreviewPageSidePanel::onTaskChanged;
};

// Gets a member's byte offset by subtracting the start address of a default-built FilterSettings
// from the member's address. The probe is static, so it is built once for each member type T. The
// tests use the offset to bound which bytes a drag may change.
template <class T> int offsetOf(T FilterSettings::*field) {
    static const FilterSettings probe{};
    return int(reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe));
}

// Presses the handle and moves the mouse a pixel at a time towards the far end given by dir until
// `done` holds or the groove ends; every position the slider takes on the way is reported. The mouse is
// released where it stopped.
void dragUntil(QSlider* slider, int dir, const std::function<bool()>& done,
               const std::function<void(int)>& seen = {}) {
    // The press starts at the centre of the handle's rectangle, so the slider grabs the handle
    // instead of paging the groove.
    QPoint at = handleRect(slider).center();
    QTest::mousePress(slider, Qt::LeftButton, {}, at);
    // Mouse moves only drag a QSlider while it is down. A press that missed the handle would
    // otherwise pass silently.
    ASSERT_TRUE(slider->isSliderDown());
    // The guard caps the walk at twice the widget's width in one-pixel steps. For a 200-pixel
    // slider that is 400 moves, which runs past either end, so a value the slider never takes
    // cannot loop forever.
    for (int guard = 0; !done() && guard < 2 * slider->width(); ++guard) {
        at.rx() += dir;
        // The move carries Qt::NoButton as the event's button and Qt::LeftButton as the
        // held-buttons state, as a real drag does. sendEvent delivers it at once, so value()
        // already reflects it on the next line.
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        if (seen) seen(slider->value());
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
}

void dragTo(QSlider* slider, int position) {
    // The direction comes from comparing the target with the current value. If they are already
    // equal, `done` holds at once, and the drag is only a press and a release in place.
    const int dir = position > slider->value() ? 1 : -1;
    dragUntil(slider, dir, [&] { return slider->value() == position; });
    // This catches a drag that reached the groove's end, or a value that jumped over the target
    // between two pixels.
    ASSERT_EQ(slider->value(), position);
}

// A record with every temporal stage on, Manual detection and no assist running.
FilterSettings plainSettings() {
    // The record starts from the defaults, so only the fields set below differ from a fresh
    // preset.
    FilterSettings s = DefaultFilterSettings;
    s.enableSpatialFilter = 1;
    s.enableTemporalFilter = s.slowShutter = s.dustAndScratches = s.mixWithOriginal = 1;
    // With all three assists off, no control is disabled or shows a substitute value, so each row
    // shows and writes its own field.
    s.noiseLevelTuningAssist = s.slowShutterTuningAssist = s.filterTuningAssist = 0;
    s.slowShutterDetection = 0;
    s.radius = 3;
    return s;
}

// Returns the first action whose text matches exactly, or nullptr when none does.
QAction* menuEntry(ActionsMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// The visible entries of a menu with text, separators as "-".
QStringList shownEntries(ActionsMenu* menu) {
    // Hidden actions and text-less non-separators are skipped. Separators become "-", so the
    // expected lists also check where each separator falls.
    QStringList texts;
    for (QAction* a : menu->actions())
        if (a->isVisible() && (a->isSeparator() || !a->text().isEmpty()))
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

class PreviewPageAdvancedSidePanelTest : public testing::Test {
public:
    // Both service installs run before the form exists, so the form and its preview page are built
    // against them.
    void SetUp() override {
        installProfilePage();
        installPreviewPage();
        clip = std::make_unique<ProfiledClip>(kFrameSize, 21);
        // The task is moved out of the clip, which leaves clip->task empty. The fixture then owns
        // the task, and the clip keeps its frames.
        task = std::move(clip->task);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->setEditorMode(1);
        // The preview page is found among the form's children. The ASSERT ends SetUp early when it
        // is missing.
        page = form->findChild<PreviewPage*>();
        ASSERT_NE(page, nullptr);
        panel = openPanel<TestPanel>(page, task.get(), 700);
        // Showing the panel gives the sliders real geometry, which the mouse drags in the tests
        // need.
        panel->show();
    }
    // The panel and the form hold task.get(), so they are destroyed before the task itself.
    void TearDown() override {
        panel.reset();
        form.reset();
        task.reset();
    }
    PresetVariant& current() { return task->currentVariant(); }
    // This is a reference to the live record, so later edits show through it. Each test therefore
    // copies the record into `before` to compare against it.
    const FilterSettings& record() { return current().currentSettings(); }
    void load(const FilterSettings& s) { current().setSettings(s, false); }
    // The loop covers all three tabs and expands every group, so each row has a size and a handle
    // that can be dragged.
    void expandAll() {
        for (int tab = 0; tab < 3; ++tab) panel->tabScrollArea(tab)->expandAll();
    }

    EditorTestContext context;
    std::unique_ptr<ProfiledClip> clip; // the frames outlive the task
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    PreviewPage* page = nullptr;
    std::unique_ptr<TestPanel> panel;
};

// ---------------------------------------------------------------------------------------------------------
// Rows

TEST_F(PreviewPageAdvancedSidePanelTest, EverySliderRowFromRecordToTextAndFromDragToRecord) {
    const TemporalTabControls& t = panel->temporal;
    const GeneralTabControls& g = panel->general;
    struct Row {
        const char* name;
        const SliderRowControls& row;
        float FilterSettings::*field;
        float stored;     // loaded into the record
        const char* text; // what the value label then shows
        int dragTo;       // precise value the handle is dragged to
        float written;    // what the record then holds
    };
    // The shown texts and written values follow two scales. On the level row, a precise value p
    // writes 1 + p/100, so 40 writes 1.4, and a stored 1.03 shows the nearest step, "+5%". On
    // every other row, p writes p/100, so 35 writes 0.35 and 250 writes 2.5. A stored 0 on a row
    // whose minimum is 0 shows "  off  ".
    const Row rows[] = {
        {"temporal noise level", t.noiseLevel, &FilterSettings::temporalNoiseLevel, 1.03f, "+5%", 40, 1.4f},
        {"temporal amount", t.amount, &FilterSettings::temporalFilterAmount, 0.0f, "  off  ", 35, 0.35f},
        {"dust threshold", t.dustThreshold, &FilterSettings::dustAndScratchesThreshold, 0.0f, "0%", 250,
         2.5f},
        {"dust amount", t.dustAmount, &FilterSettings::dustAndScratchesAmount, 0.5f, "50%", 20, 0.2f},
        {"frame rate", t.frameRate, &FilterSettings::slowShutterFrameRate, 0.0f, "0%", 75, 0.75f},
        {"mix", g.mix, &FilterSettings::mixWithOriginalAmount, 0.0f, "  off  ", 40, 0.4f},
        {"luminance mix", g.luminanceMix, &FilterSettings::luminanceMixWithOriginalAmount, 1.0f, "100%", 55,
         0.55f},
        {"cr mix", g.crMix, &FilterSettings::crMixWithOriginalAmount, 0.0f, "  off  ", 10, 0.1f},
        {"cb mix", g.cbMix, &FilterSettings::cbMixWithOriginalAmount, 0.3f, "30%", 90, 0.9f},
    };
    expandAll();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.row.slider, nullptr);
        ASSERT_NE(r.row.value, nullptr);
        // Each row starts from the same plain record with only its own field changed, so one row's
        // state cannot leak into the next.
        FilterSettings s = plainSettings();
        s.*r.field = r.stored;
        load(s);
        EXPECT_EQ(r.row.value->text(), QString::fromLatin1(r.text));

        const FilterSettings before = record();
        const int depth = historyDepth(current());
        FixedPosSlider* slider = r.row.slider;
        // This converts the precise value to a slider position as (precise − preciseMin) /
        // preciseStep. For example, with preciseMin −100 and step 5, precise 40 is position 28.
        dragTo(slider, (r.dragTo - slider->preciseMin()) / slider->preciseStep());
        EXPECT_FLOAT_EQ(record().*r.field, r.written);
        // Every byte the drag changed must lie inside the row's 4-byte float. A drag that also
        // wrote a neighbouring field fails here.
        for (int at : changedBytes(before, record())) {
            EXPECT_GE(at, offsetOf(r.field));
            EXPECT_LT(at, offsetOf(r.field) + 4);
        }
        // The whole drag adds one history entry, however many move events it took.
        EXPECT_EQ(historyDepth(current()), depth + 1);
    }

    // Level rows clamp what no position shows.
    for (auto [stored, text] : {std::pair{0.0f, "-100%"}, std::pair{3.0f, "+150%"}}) {
        FilterSettings s = plainSettings();
        s.temporalNoiseLevel = stored;
        load(s);
        EXPECT_EQ(t.noiseLevel.value->text(), QString::fromLatin1(text)) << stored;
    }
}

TEST_F(PreviewPageAdvancedSidePanelTest, RadiusShowsFramesAndItsDragWritesTheRadius) {
    LabeledSlider* radius = panel->temporal.radiusSlider;
    ASSERT_NE(radius, nullptr);
    FilterSettings s = plainSettings();
    s.radius = 4;
    load(s);
    // The label shows the bare radius, and its tooltip spells the frame count out, in the singular
    // for 1.
    EXPECT_EQ(radius->valueLabel()->text(), QStringLiteral("4"));
    EXPECT_EQ(radius->valueLabel()->toolTip(), QStringLiteral("4 frames"));

    const FilterSettings before = record();
    const int depth = historyDepth(current());
    // On a LabeledSlider the position is the radius itself, with no precise-value conversion.
    dragTo(radius, 1);
    EXPECT_EQ(record().radius, 1);
    EXPECT_EQ(radius->valueLabel()->toolTip(), QStringLiteral("1 frame"));
    // The radius lives in the four bytes starting at offset 208. No other byte may change.
    for (int at : changedBytes(before, record())) EXPECT_TRUE(at >= 208 && at < 212) << at;
    EXPECT_EQ(historyDepth(current()), depth + 1);
}

TEST_F(PreviewPageAdvancedSidePanelTest, SwitchesAndCombosFromRecordToControlAndBack) {
    const TemporalTabControls& t = panel->temporal;
    const GeneralTabControls& g = panel->general;
    struct Row {
        const char* name;
        int offset;
        std::function<QString()> shown;
        std::function<void()> flip;
    };
    // QString::number on the bool yields "0" or "1", which offFaces and onFaces compare against.
    auto checkOf = [](QCheckBox* box) { return [box] { return QString::number(box->isChecked()); }; };
    auto click = [](QCheckBox* box) { return [box] { box->click(); }; };
    auto faceOf = [](MenuButton* button) { return [button] { return button->text(); }; };
    // The entry is found by its menu text and triggered, as a pick from the open menu would be.
    // The button face may show a shorter text, for example "High" for "High (slower)".
    auto pick = [](MenuButton* button, const char* menuText) {
        return [button, menuText] {
            QAction* a = menuEntry(button->actionsMenu(), QString::fromLatin1(menuText));
            ASSERT_NE(a, nullptr) << menuText;
            a->trigger();
        };
    };
    // Each offset is the single record byte behind its control. The flip must change that byte
    // alone.
    const Row rows[] = {
        {"temporal filter", 205, checkOf(t.temporalFilterGroup->checkBox),
         click(t.temporalFilterGroup->checkBox)},
        {"dust and scratches", 217, checkOf(t.dustGroup->checkBox), click(t.dustGroup->checkBox)},
        {"slow shutter", 228, checkOf(t.slowShutterGroup->checkBox), click(t.slowShutterGroup->checkBox)},
        {"adapt to changing noise", 216, checkOf(t.adaptCheckBox), click(t.adaptCheckBox)},
        {"mix with original", 268, checkOf(g.mixWithOriginalGroup->checkBox),
         click(g.mixWithOriginalGroup->checkBox)},
        {"temporal quality", 304, faceOf(t.qualityCombo), pick(t.qualityCombo, "High (slower)")},
        {"dust mode", 220, faceOf(t.dustModeCombo), pick(t.dustModeCombo, "Aggressive")},
        {"slow shutter detection", 232, faceOf(t.slowShutterModeCombo),
         pick(t.slowShutterModeCombo, "Adaptive")},
    };
    // The faces line up with the rows by index: five switches shown as "0"/"1", then the three
    // combos' faces for byte values 0 and 1.
    const QString offFaces[] = {"0", "0", "0", "0", "0", "Normal", "Normal", "Manual"};
    const QString onFaces[] = {"1", "1", "1", "1", "1", "High", "Aggressive", "Adaptive"};
    expandAll();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        FilterSettings s = plainSettings();
        // The adapt switch starts on for every other row. For the adapt row itself, the byte write
        // on the next line clears it again.
        s.adaptToChangingNoise = 1;
        s.bytes()[r.offset] = 0;
        load(s);
        EXPECT_EQ(r.shown(), offFaces[i]);
        s.bytes()[r.offset] = 1;
        load(s);
        EXPECT_EQ(r.shown(), onFaces[i]);
        // The byte is cleared and reloaded before the flip, so every flip goes from 0 to 1 and the
        // written value is known.
        s.bytes()[r.offset] = 0;
        load(s);

        const FilterSettings before = record();
        const int depth = historyDepth(current());
        r.flip();
        // The history is compared as a count, not as content: exactly one entry per user action.
        EXPECT_EQ(changedBytes(before, record()), std::vector<int>{r.offset});
        EXPECT_EQ(record().bytes()[r.offset], 1);
        EXPECT_EQ(historyDepth(current()), depth + 1);
    }
}

TEST_F(PreviewPageAdvancedSidePanelTest, FrameRateDragStopsOnlyAtRepeatPatternShares) {
    const QList<int> stops{0, 10, 20, 25, 30, 33, 40, 50, 60, 67, 70, 75, 80, 90, 100};
    // The stop list is the panel's own, not one written only for this test.
    EXPECT_EQ(frameRateFixedPositions(), stops);
    FixedPosSlider* slider = panel->temporal.frameRate.slider;
    ASSERT_NE(slider, nullptr);
    expandAll();
    FilterSettings s = plainSettings();
    s.slowShutterFrameRate = 0.0f;
    load(s);

    QSet<int> seen;
    // Moving one pixel at a time to 100 records every value the slider takes on the way.
    dragUntil(
        slider, 1, [&] { return slider->value() == 100; }, [&](int v) { seen.insert(v); });
    EXPECT_EQ(slider->value(), 100);
    // Set equality needs two things: no value outside the stop list, and no stop skipped. 0 counts
    // as a value too, seen before the handle leaves it.
    EXPECT_EQ(seen, QSet<int>(stops.begin(), stops.end()));
    // The top stop, 100, writes a rate of 1.0.
    EXPECT_FLOAT_EQ(record().slowShutterFrameRate, 1.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Collapse-state bytes

TEST_F(PreviewPageAdvancedSidePanelTest, EveryCollapsibleGroupKeepsItsStateInItsOwnByte) {
    const auto& table = PreviewPageAdvancedSidePanel::collapseByteTable();
    // There must be one group per table entry.
    ASSERT_EQ(panel->collapseGroups().size(), int(table.size()));
    QSet<CollapsibleGroupBox*> groups;
    QSet<int> offsets;
    for (const auto& [group, offset] : panel->collapseGroups()) {
        groups.insert(group);
        offsets.insert(offset);
    }
    // Distinct group pointers and distinct offsets mean no group is listed twice, and no two
    // groups share a byte.
    EXPECT_EQ(groups.size(), int(table.size()));
    EXPECT_EQ(offsets.size(), int(table.size()));

    FilterSettings s = plainSettings();
    // Every collapse byte is set before a single load, so all groups start collapsed.
    for (const auto& entry : table) s.bytes()[entry.offset] = 1;
    load(s);
    const int depth = historyDepth(current());
    for (const auto& [group, offset] : panel->collapseGroups()) {
        SCOPED_TRACE(offset);
        EXPECT_TRUE(group->collapsed);
        const FilterSettings before = record();
        // Expanding a group clears its own byte and touches no other.
        group->setCollapsed(false);
        EXPECT_EQ(changedBytes(before, record()), std::vector<int>{offset});
        EXPECT_EQ(record().bytes()[offset], 0);
    }
    // Collapse changes write the record but add no history entry, so the depth is unchanged after
    // all the expansions.
    EXPECT_EQ(historyDepth(current()), depth);

    // And back from the record: a load with every byte clear leaves every group expanded, one set byte
    // collapses its group alone.
    for (const auto& [group, offset] : panel->collapseGroups()) {
        SCOPED_TRACE(offset);
        // Each pass starts from the record and clears every collapse byte, then sets one. Exactly
        // that group must be the collapsed one.
        FilterSettings one = record();
        for (const auto& entry : table) one.bytes()[entry.offset] = 0;
        one.bytes()[offset] = 1;
        load(one);
        for (const auto& [other, otherOffset] : panel->collapseGroups())
            EXPECT_EQ(other->collapsed, other == group) << otherOffset;
    }
}

TEST_F(PreviewPageAdvancedSidePanelTest, CollapsingMixLeavesThePresetUnmodified) {
    CollapsibleGroupBox* mix = panel->general.mixGroup;
    ASSERT_NE(mix, nullptr);
    // The test requires the freshly opened preset to start unmodified, so the flag checked below
    // can only come from the toggle.
    ASSERT_FALSE(current().isModified());
    const uint32_t digest = FilterSettings::digest(record());
    const int depth = historyDepth(current());
    const bool wasCollapsed = mix->collapsed;

    mix->setCollapsed(!wasCollapsed);
    EXPECT_EQ(record().mixWithOriginalCollapsed, wasCollapsed ? 0 : 1);
    EXPECT_FALSE(current().isModified());
    // The digest stays equal although the collapse byte changed. The test therefore requires that
    // byte to lie outside what FilterSettings::digest covers.
    EXPECT_EQ(FilterSettings::digest(record()), digest);
    EXPECT_EQ(historyDepth(current()), depth);

    // An undo after a real change keeps the group as the user left it.
    FilterSettings s = record();
    s.mixWithOriginalAmount = 0.25f;
    // The pre-change record is saved as the undo point, and its collapse byte is the opposite of
    // wasCollapsed at this moment.
    current().addHistoryEntry(record(), QStringLiteral("Undo x"), QStringLiteral("Redo x"));
    current().setSettings(s, false);
    mix->setCollapsed(wasCollapsed);
    // The undo restores a record whose collapse byte differs from the group. The group's current
    // state must win, both in the record and on screen.
    current().undo();
    EXPECT_EQ(record().mixWithOriginalCollapsed, wasCollapsed ? 1 : 0);
    EXPECT_EQ(mix->collapsed, wasCollapsed);
}

// ---------------------------------------------------------------------------------------------------------
// Viewer-mode menus

TEST_F(PreviewPageAdvancedSidePanelTest, ChannelIconsOpenViewerModeMenusWithoutColourEntriesForMono) {
    const QString ycrcb = QStringLiteral("YCrCb - Luminance and Chrominance");
    // The frequency menu lists the three channel entries, then a separator, then two shared modes.
    EXPECT_EQ(shownEntries(panel->frequencyViewMenu),
              (QStringList{"Y Channel Frequencies", "Cr Channel Frequencies", "Cb Channel Frequencies", "-",
                           "Normal", "Preview Assist"}));
    EXPECT_EQ(shownEntries(panel->crViewMenu),
              (QStringList{ycrcb, "Cr Channel Frequency Components", "-", "Normal", "Preview Assist"}));

    load(plainSettings()); // Mix with Original on: its rows are usable
    SliderRowControls& cr = panel->general.crMix;
    ASSERT_NE(cr.icon, nullptr);
    EXPECT_EQ(panel->iconMenuKind(cr.icon), IconMenuKind::Cr);
    // The pointing-hand cursor marks the icon as one that opens a menu.
    EXPECT_EQ(cr.icon->cursor().shape(), Qt::PointingHandCursor);

    expandAll();
    // (2, 2) lies inside the icon label, so the click reaches it.
    QTest::mouseClick(cr.icon, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(panel->crViewMenu->isVisible());
    // The menu is hidden, so the visibility checks at the end start from a closed menu.
    panel->crViewMenu->hide();

    // Picking an entry sets the page's viewer mode, which every menu then shows (a menu without that
    // mode checks nothing).
    menuEntry(panel->crViewMenu, QStringLiteral("Cr Channel Frequency Components"))->trigger();
    EXPECT_EQ(page->viewerMode(), 5);
    EXPECT_EQ(panel->frequencyViewMenu->currentAction()->text(), QStringLiteral("Cr Channel Frequencies"));
    EXPECT_EQ(panel->crViewMenu->currentActionCode(), 5);
    // The luminance menu has no entry for mode 5, so it has no current action.
    EXPECT_EQ(panel->luminanceViewMenu->currentAction(), nullptr);
    // Mode 1, Preview Assist, is in all four menus, so each one marks it.
    page->setViewerMode(1);
    for (ActionsMenu* menu :
         {panel->frequencyViewMenu, panel->luminanceViewMenu, panel->crViewMenu, panel->cbViewMenu})
        EXPECT_EQ(menu->currentAction()->text(), QStringLiteral("Preview Assist"));

    // A monochrome working image hides the colour entries; a colour image shows them again.
    ImageIO& image = task->workingImage();
    ASSERT_TRUE(image.holdsPixels());
    // The mono flag is set only around the call that builds the menu. The entries are chosen then,
    // and stay as built after the flag is restored.
    image.mono = true;
    panel->onIconLabelReleased(cr.icon, nullptr);
    image.mono = false; // the samples stay the colour planes they were allocated as
    EXPECT_EQ(shownEntries(panel->crViewMenu),
              (QStringList{"Cr Channel Frequency Components", "-", "Normal", "Preview Assist"}));
    panel->crViewMenu->hide();
    image.mono = true;
    // Index 0 of the noise-level frequency rows opens the frequency menu. For a mono image, that
    // menu keeps only the Y entry.
    panel->onIconLabelReleased(panel->spatial.noiseLevelFrequencies[0].icon, nullptr);
    image.mono = false;
    EXPECT_EQ(shownEntries(panel->frequencyViewMenu),
              (QStringList{"Y Channel Frequencies", "-", "Normal", "Preview Assist"}));
    panel->frequencyViewMenu->hide();
    // Built again for a colour image, the Cr menu regains its YCrCb entry.
    panel->onIconLabelReleased(cr.icon, nullptr);
    EXPECT_TRUE(shownEntries(panel->crViewMenu).contains(ycrcb));
    panel->crViewMenu->hide();

    // Icons that open no menu ("Very Low", "Dots"), and no label at all, do nothing.
    panel->onIconLabelReleased(panel->spatial.reductionFrequencies[3].icon, nullptr);
    panel->onIconLabelReleased(panel->spatial.dots.icon, nullptr);
    panel->onIconLabelReleased(nullptr, nullptr);
    for (ActionsMenu* menu :
         {panel->frequencyViewMenu, panel->luminanceViewMenu, panel->crViewMenu, panel->cbViewMenu})
        EXPECT_FALSE(menu->isVisible());
}

} // namespace

namespace {

// The visible blocks directly on a tab's page, top to bottom, as "name y..bottom".
std::vector<std::pair<QWidget*, QRect>> pageBlocks(SidePanelScrollArea* area) {
    // Only direct children of the page widget are taken, so rows inside a group are judged by the
    // group's rectangle.
    std::vector<std::pair<QWidget*, QRect>> blocks;
    for (QObject* child : area->widget()->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden())
            blocks.push_back({w, w->geometry()});
    // The blocks are sorted by top edge, so each one is compared with the block just above it.
    std::sort(blocks.begin(), blocks.end(),
              [](const auto& a, const auto& b) { return a.second.y() < b.second.y(); });
    return blocks;
}

} // namespace

// However the groups are collapsed, the blocks on a tab page never overlap.
TEST_F(PreviewPageAdvancedSidePanelTest, BlocksOnATabPageNeverOverlap) {
    // The states run collapsed, expanded, then collapsed again, which also checks the layout after
    // it comes back from the expanded state.
    for (const bool expanded : {false, true, false}) {
        if (expanded)
            expandAll();
        else
            for (int tab = 0; tab < 3; ++tab) panel->tabScrollArea(tab)->collapseAll();
        // Layout changes are applied through posted events, so the events are processed before the
        // geometry is read.
        QApplication::processEvents();
        for (int tab = 0; tab < 3; ++tab) {
            const auto blocks = pageBlocks(panel->tabScrollArea(tab));
            for (size_t i = 1; i < blocks.size(); ++i)
                EXPECT_GE(blocks[i].second.top(), blocks[i - 1].second.bottom())
                    << "tab " << tab << (expanded ? " expanded: " : " collapsed: ")
                    << blocks[i].first->metaObject()->className() << " over "
                    << blocks[i - 1].first->metaObject()->className() << " " << blocks[i].second.y() << "/"
                    << blocks[i].second.height() << " vs " << blocks[i - 1].second.y() << "/"
                    << blocks[i - 1].second.height();
        }
    }
}
