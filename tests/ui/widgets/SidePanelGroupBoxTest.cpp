// The side-panel blocks: per-reason enabling of their children, the header controls, folding and the
// title-row geometry (computed from size hints and the DPI helpers, so it holds at both test DPIs), and
// the themed text palettes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <set>
#include <string>
#include <vector>

#include "app/Options.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/icons/IconNames.h"

#include "ScopedOptions.h"
#include "ScopedStylist.h"

namespace {

// Each test gets its own ScopedStylist and ScopedOptions; options refers to the scoped options
// object, so a test that changes a setting, such as colorTheme in the collapse test, changes it
// through that scope.
class SidePanelGroupBoxes : public testing::Test {
protected:
    // Runs once for the suite, before any block is built, because the collapse test compares icon
    // names and the pixmaps loaded for them.
    static void SetUpTestSuite() { initIconResources(); }

    ScopedStylist scoped;
    ScopedOptions scopedOptions;
    ZephraVideoOptions& options = scopedOptions.options;
};

// A checkable block with a slider, a button, a clickable icon and a nested block holding one control.
struct Fixture {
    // Members are initialised in declaration order, so the block must come first: each child below
    // takes it as parent and is deleted with it. The flag pair (true, false) gives a check box
    // header, while (true, true) in the header test gives a toggle button instead.
    SidePanelGroupBox block{nullptr, true, false};
    QSlider* slider = new QSlider(&block);
    QPushButton* button = new QPushButton("Go", &block);
    DoubleClickableLabel* icon = new DoubleClickableLabel(&block);
    ContainerGroupBox* inner = new ContainerGroupBox(&block);
    QPushButton* innerButton = new QPushButton("Inner", inner);
    // Created after the children, so it records only the controlEnableStateChanged emissions the
    // tests trigger.
    QSignalSpy changed{&block, &SidePanelGroupBox::controlEnableStateChanged};

    // The object names are what disabled() and takeChanged() report, so the expectations compare
    // plain strings.
    Fixture() {
        slider->setObjectName("slider");
        button->setObjectName("button");
        icon->setObjectName("icon");
        inner->setObjectName("inner");
        block.setObjectName("block");
        block.checkBox->setObjectName("check");
        block.enableLabel->setObjectName("enable");
    }
    // Names of the disabled widgets among the block's children (and the nested control).
    std::set<std::string> disabled() const {
        std::set<std::string> names;
        // The nested block itself is not in this list, only its button; that button has no object
        // name, so it is recognised by pointer.
        for (QWidget* w : {static_cast<QWidget*>(slider), static_cast<QWidget*>(button),
                           static_cast<QWidget*>(icon), static_cast<QWidget*>(block.checkBox),
                           static_cast<QWidget*>(block.enableLabel), static_cast<QWidget*>(innerButton)})
            if (!w->isEnabled())
                names.insert(w == innerButton ? "innerButton" : w->objectName().toStdString());
        return names;
    }
    // Returns the names of the widgets from every emission since the last call, in emission order,
    // then clears the spy so the next check sees only new emissions.
    std::vector<std::string> takeChanged() {
        std::vector<std::string> names;
        for (const QList<QVariant>& call : changed)
            names.push_back(call.at(0).value<QWidget*>()->objectName().toStdString());
        changed.clear();
        return names;
    }
};

using Names = std::set<std::string>;
using Signals = std::vector<std::string>;

TEST_F(SidePanelGroupBoxes, ControlStaysDisabledWhileAnyReasonRemains) {
    Fixture f;
    // Only the addresses of these ints serve as reason keys, so their values are never read.
    int a, b, never;
    QWidget stranger;
    f.block.setControlEnabled(f.slider, &a, false);
    f.block.setControlEnabled(f.slider, &b, false);
    f.block.setControlEnabled(f.slider, &b, false); // a pair is kept once
    // One emission only: the first reason switches the slider off, while the second reason and the
    // repeated pair leave its state unchanged.
    EXPECT_EQ(f.takeChanged(), Signals{"slider"});
    f.block.setControlEnabled(f.slider, &a, true);
    // Lifting a reason that was never given changes nothing, for the slider as for the enabled
    // button.
    f.block.setControlEnabled(f.slider, &never, true);
    f.block.setControlEnabled(f.button, &never, true);
    f.block.setControlEnabled(&stranger, &a, false); // not a child: ignored
    EXPECT_EQ(f.disabled(), Names{"slider"});
    EXPECT_TRUE(stranger.isEnabled());
    // No emission: b still holds the slider, the button never changed and the stranger was
    // ignored.
    EXPECT_EQ(f.takeChanged(), Signals{});
    f.block.setControlEnabled(f.slider, &b, true);
    EXPECT_EQ(f.disabled(), Names{});
    EXPECT_EQ(f.takeChanged(), Signals{"slider"});

    // A nested block is disabled through its contents, header included, with the outer block as reason.
    f.block.setControlsEnabled({f.inner, f.icon}, &a, false);
    // The nested block is not disabled itself; its contents are, so its button shows up while the
    // header stays as it was.
    EXPECT_EQ(f.disabled(), (Names{"icon", "innerButton"}));
    EXPECT_FALSE(f.inner->isContentsEnabled());
    // The reason is stored on the nested block under its own pointer, with the outer block as the
    // key.
    EXPECT_TRUE(f.inner->disableReasons.contains(f.inner, &f.block));
    f.block.setControlsEnabled({f.inner, f.icon}, &a, true);
    EXPECT_EQ(f.disabled(), Names{});
    EXPECT_TRUE(f.inner->isContentsEnabled());
}

TEST_F(SidePanelGroupBoxes, CheckBoxAndOtherPartiesDisableContentsIndependently) {
    Fixture f;
    int page;
    QSignalSpy toggled(&f.block, &SidePanelGroupBox::toggled);
    // The page reason disables the button first; its emission is discarded so the later lists
    // cover only the check box.
    f.block.setControlEnabled(f.button, &page, false);
    f.takeChanged();

    // Unchecking greys everything but the check box and its link.
    f.block.checkBox->click();
    EXPECT_EQ(f.disabled(), (Names{"slider", "button", "icon", "innerButton"}));
    EXPECT_FALSE(f.block.isContentsEnabled());
    EXPECT_TRUE(f.block.isHeaderControlEnabled());
    // The button is missing because it was already disabled by the page, and the inner button is
    // reported through its block, "inner".
    EXPECT_EQ(f.takeChanged(), (Signals{"slider", "icon", "inner", "block"}));

    // The page's reason outlives the check box's.
    f.block.setChecked(true);
    EXPECT_EQ(f.disabled(), Names{"button"});
    EXPECT_TRUE(f.block.isContentsEnabled());
    // Rechecking enables the same four again; the button stays disabled because the page reason is
    // still held.
    EXPECT_EQ(f.takeChanged(), (Signals{"slider", "icon", "inner", "block"}));

    // The current state is applied again and announced.
    f.block.setChecked(true);
    // Three toggles: the click, the first setChecked(true) and the repeated one, which re-emits
    // although the state is unchanged.
    EXPECT_EQ(toggled.count(), 3);
    EXPECT_TRUE(toggled.last().at(0).toBool());

    // Enabling contents for a reason never given still reports the block while another reason holds it.
    int other;
    // With the last argument true, the header goes too: check box and "Enable" link become
    // disabled, and the link is dimmed.
    f.block.setContentsEnabled(&page, false, true);
    EXPECT_EQ(f.disabled(), (Names{"slider", "button", "icon", "check", "innerButton", "enable"}));
    EXPECT_TRUE(f.block.enableLabel->isDimmed());
    EXPECT_FALSE(f.block.isHeaderControlEnabled());
    f.takeChanged();
    f.block.setContentsEnabled(&other, true, true);
    // A single "block" emission although other was never a reason: the page still holds the block
    // disabled.
    EXPECT_EQ(f.takeChanged(), Signals{"block"});
    f.block.setContentsEnabled(&page, true, true);
    EXPECT_EQ(f.disabled(), Names{});
    EXPECT_FALSE(f.block.enableLabel->isDimmed());

    // The "Enable" link toggles the box; header controls follow their own reasons.
    Q_EMIT f.block.enableLabel->linkActivated(QString());
    EXPECT_FALSE(f.block.isChecked());
    f.block.setHeaderControlsEnabled(&page, false);
    // With the box unchecked and the header disabled for the page, all six widgets are disabled.
    EXPECT_EQ(f.disabled(), (Names{"slider", "button", "icon", "check", "innerButton", "enable"}));
}

TEST_F(SidePanelGroupBoxes, HeaderControlKindsAndToggleButton) {
    SidePanelGroupBox both(nullptr, true, true);
    EXPECT_EQ(both.checkBox, nullptr);
    ASSERT_NE(both.toggleButton, nullptr);
    // The text tracks the checked state: "Begin" unchecked, "Finish" checked.
    EXPECT_EQ(both.toggleButton->text(), "Begin");
    EXPECT_EQ(both.toggleButton->size(), QSize(both.scaleX(58), both.scaleY(18)));

    auto* slider = new QSlider(&both);
    QSignalSpy toggled(&both, &SidePanelGroupBox::toggled);
    both.toggleButton->click();
    EXPECT_TRUE(both.isChecked());
    EXPECT_EQ(both.toggleButton->text(), "Finish");
    both.toggleButton->click();
    EXPECT_FALSE(both.isChecked());
    EXPECT_FALSE(slider->isEnabled());
    // Unchecking disables the contents but leaves the toggle button usable, so the box can be
    // checked again.
    EXPECT_TRUE(both.toggleButton->isEnabled());
    both.setChecked(true);
    EXPECT_TRUE(slider->isEnabled());
    // Three toggles: two clicks and the setChecked(true) call.
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled.at(0).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(1).at(0).toBool(), false);

    // A container has no header: it reports itself checked, drops any title and keeps both offsets
    // at 0.
    ContainerGroupBox container(nullptr);
    EXPECT_TRUE(container.isChecked());
    EXPECT_FALSE(container.isHeaderControlEnabled());
    container.setTitle("Ignored");
    EXPECT_TRUE(container.title.isEmpty());
    EXPECT_EQ(container.titleOffset(), 0);
    EXPECT_EQ(container.verticalOffsetFor(10), 0);
    container.setChecked(false); // no header control: nothing
    EXPECT_TRUE(container.isContentsEnabled());
}

TEST_F(SidePanelGroupBoxes, CollapsibleTitleRowGeometry) {
    struct Case {
        const char* what;
        bool checkBox, toggle;
    };
    for (const Case& c :
         {Case{"plain", false, false}, Case{"check box", true, false}, Case{"toggle", false, true}}) {
        SCOPED_TRACE(c.what);
        // Only the fourth and fifth arguments vary across the cases; they choose a check box or a
        // toggle button header.
        CollapsibleGroupBox box(nullptr, true, true, c.checkBox, c.toggle, true);
        // At 100% DPI the right margin is 2 + 2 + 17 = 21 pixels.
        box.setHeaderRightMargin(2 + 2 + box.scaleX(17));
        box.resize(box.scaleX(278), 100);
        box.setTitle("Luminance");
        box.show();
        const bool header = c.checkBox || c.toggle;
        const int hint = box.titleLabel->sizeHint().height();
        EXPECT_EQ(box.titleLabel->pos(), QPoint(box.scaleX(9), header ? 2 : 3));
        EXPECT_EQ(box.titleIndent(), header ? 2 : 3);
        // The offset centres an item of the given height on the title: with a title hint of 16 and
        // a header, 2 + (16 - 10) / 2 = 5.
        EXPECT_EQ(box.verticalOffsetFor(10), box.titleIndent() + (hint - 10) / 2);
        EXPECT_EQ(box.iconLabel->y(), (hint - box.iconLabel->sizeHint().height()) / 2 + 3 + (header ? 0 : 1));
        // Without a header, with a hint of 16 at 100% DPI: max(16, 17) + 2 + 1 = 20.
        int titleHeight = std::max(hint, box.scaleY(17)) + 2 + (header ? 0 : 1);
        const int w = box.width();
        if (c.checkBox) {
            const int boxHint = box.checkBox->sizeHint().height();
            // The check box is centred on the title text: a title hint of 16 and a box hint of 13
            // give 2 + 3 / 2 = 3 with integer division.
            const int offset = 2 + (hint - boxHint) / 2;
            EXPECT_EQ(box.titleOffset(), offset);
            titleHeight = std::max(titleHeight, boxHint + offset);
            // Right-aligned against the margin: at 100% DPI, 278 - 21 - 16 = 241.
            EXPECT_EQ(box.checkBox->pos(), QPoint(w - box.headerRightMargin - box.scaleX(16), offset));
            EXPECT_EQ(box.enableLabel->pos(),
                      QPoint(w - box.headerRightMargin - box.scaleX(50) - box.scaleX(16), 2));
            EXPECT_EQ(box.checkBox->width(), box.scaleX(16));
        }
        if (c.toggle) {
            EXPECT_EQ(box.titleOffset(), 2 + (hint - box.scaleY(18)) / 2);
            EXPECT_EQ(box.toggleButton->pos(),
                      QPoint(w - box.scaleX(58) - box.scaleX(2) - box.scaleX(2) - box.scaleX(17), 1));
        }
        EXPECT_EQ(box.titleHeight, titleHeight);
    }
}

TEST_F(SidePanelGroupBoxes, CollapsingKeepsTheExpandedHeightUpToDate) {
    CollapsibleGroupBox box(nullptr, false, true, false, false, true);
    auto* nested = new CollapsibleGroupBox(&box, false, true, false, false, false);
    box.show();
    QSignalSpy heights(&box, &SidePanelGroupBox::heightChanged);
    QSignalSpy folds(&box, &CollapsibleGroupBox::collapsedStateChanged);
    box.setGroupHeight(120);
    // Setting the same height again emits nothing, so exactly one heightChanged is recorded.
    box.setGroupHeight(120);
    ASSERT_EQ(heights.count(), 1);
    // The second signal argument carries the new height.
    EXPECT_EQ(heights.at(0).at(1).toInt(), 120);
    EXPECT_EQ(box.iconName(), "GroupCollapse.png");

    // A click on the title folds the block (the link label activates on release).
    QTest::mouseClick(box.titleLabel, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(box.collapsed);
    EXPECT_EQ(box.height(), box.titleHeight);
    EXPECT_EQ(box.iconName(), "GroupExpand.png");
    // While the block is collapsed, the new height and the addition go only to the stored expanded
    // height, 200 + 10 = 210, with no heightChanged.
    box.setGroupHeight(200);
    box.addToExpandedHeight(10);
    EXPECT_EQ(box.height(), box.titleHeight);
    EXPECT_EQ(heights.count(), 1);
    box.setCollapsed(false);
    EXPECT_EQ(box.height(), 210);
    ASSERT_EQ(folds.count(), 2);
    // Each emission carries the new collapsed state, the height before and the height after.
    EXPECT_EQ(folds.at(0), (QList<QVariant>{true, 120, box.titleHeight}));
    EXPECT_EQ(folds.at(1), (QList<QVariant>{false, box.titleHeight, 210}));
    box.addToExpandedHeight(10); // expanded: nothing
    EXPECT_EQ(box.expandedHeight, 210);

    // The recursion reaches the nested block even though the nested block was never shown or
    // sized.
    box.setCollapsedRecursively(true);
    EXPECT_TRUE(box.collapsed);
    EXPECT_TRUE(nested->collapsed);
    options.colorTheme = 1;
    box.setTitle(box.title); // the theme's icon set follows on the next refresh
    EXPECT_EQ(box.iconName(), "GroupExpandDark.png");
    // The icon label shows exactly the pixmap the block loads for that name.
    EXPECT_EQ(box.iconLabel->pixmap(Qt::ReturnByValue).toImage(),
              box.pixmap("GroupExpandDark.png").toImage());
    box.setCollapsedRecursively(false);
    EXPECT_FALSE(nested->collapsed);
    EXPECT_EQ(nested->iconName(), ""); // no icon asked for

    // A block that cannot fold ignores the request; its icon says so.
    CollapsibleGroupBox fixed(nullptr, false, false, false, false, true);
    fixed.setGroupHeight(80);
    fixed.setCollapsed(true);
    EXPECT_FALSE(fixed.collapsed);
    EXPECT_EQ(fixed.height(), 80);
    // The "Dark" suffix comes from colorTheme, which was set to 1 earlier in this test.
    EXPECT_EQ(fixed.iconName(), "GroupNotCollapsibleDark.png");
    EXPECT_FALSE(SidePanelGroupBox(nullptr, false, false).isCollapsible());
    EXPECT_TRUE(fixed.isCollapsible());
}

TEST_F(SidePanelGroupBoxes, FlatPanelTitleBar) {
    for (const bool withCheckBox : {false, true}) {
        FlatPanelGroupBox flat(nullptr, true, withCheckBox);
        flat.resize(flat.scaleX(278), flat.height());
        flat.show();
        const int hint = flat.titleLabel->sizeHint().height();
        int height = hint;
        if (withCheckBox) height = std::max(hint, flat.checkBox->sizeHint().height() + flat.titleOffset());
        EXPECT_EQ(flat.height(), height);
        EXPECT_EQ(flat.titleIndent(), 0);
        EXPECT_EQ(flat.titleLabel->width(), flat.scaleX(278));
        // A weight of 75 is QFont::Bold in Qt 5.
        EXPECT_EQ(flat.titleLabel->font().weight(), 75);
        // The title is a link label only when the panel has a check box.
        EXPECT_EQ(qobject_cast<LinkLabel*>(flat.titleLabel) != nullptr, withCheckBox);
        EXPECT_TRUE(flat.titleLabel->autoFillBackground());
    }
}

TEST_F(SidePanelGroupBoxes, TextPaletteStylesChildrenInEachTheme) {
    SidePanelGroupBox block(nullptr, false, false);
    auto* label = new QLabel("Text", &block);
    auto* button = new QPushButton("Go", &block);
    auto* link = new LinkLabel("Link", &block);
    auto* kept = new QLabel("Kept", &block);
    kept->setStyleSheet("QLabel {color: red;}");
    auto* inner = new SidePanelGroupBox(&block, false, false);
    auto* innerLabel = new QLabel("Inner", inner);
    block.excludeFromTextPalette({kept});

    // A widget built without a parent, serving only as the DPI source for the reduced brightness
    // theme.
    DPICapableWidget<QWidget, QWidget*> dpiSource{nullptr};
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "normal");
        // The second pass repeats every check under the reduced brightness theme.
        if (reduced) scoped.stylist->setReducedBrightnessTheme(0.2f, &dpiSource);
        QPalette palette = label->palette();
        scoped.stylist->applyNoteLabelPalette(palette);
        auto rgb = [&](QPalette::ColorGroup g) {
            return ApplicationStylist::rgbString(palette.color(g, QPalette::WindowText));
        };
        // The expected sheet gives one rule each for the active, inactive and disabled colour
        // groups of the note palette.
        auto sheet = [&](const QString& kind) {
            return kind + "::active   {color: " + rgb(QPalette::Active) + ";}" + kind +
                   "::!active  {color: " + rgb(QPalette::Inactive) + ";}" + kind +
                   "::disabled {color: " + rgb(QPalette::Disabled) + ";}";
        };
        block.restoreTextPalette(); // not applied: nothing
        EXPECT_EQ(kept->styleSheet(), "QLabel {color: red;}");

        block.applyTextPalette(palette);
        block.applyTextPalette(QPalette(Qt::green)); // already applied: no effect
        EXPECT_EQ(label->styleSheet(), sheet("QLabel"));
        EXPECT_EQ(button->styleSheet(), sheet("QAbstractButton"));
        EXPECT_EQ(innerLabel->styleSheet(), sheet("QLabel"));
        // Link labels get an override palette instead of a style sheet.
        EXPECT_TRUE(link->usesOverridePalette());
        EXPECT_TRUE(link->styleSheet().isEmpty());
        // The excluded label keeps its own sheet through apply and restore.
        EXPECT_EQ(kept->styleSheet(), "QLabel {color: red;}");
        EXPECT_TRUE(block.textPaletteApplied && inner->textPaletteApplied);

        block.restoreTextPalette();
        EXPECT_TRUE(label->styleSheet().isEmpty());
        EXPECT_TRUE(button->styleSheet().isEmpty());
        EXPECT_TRUE(innerLabel->styleSheet().isEmpty());
        EXPECT_FALSE(link->usesOverridePalette());
        EXPECT_EQ(kept->styleSheet(), "QLabel {color: red;}");
        EXPECT_FALSE(block.textPaletteApplied || inner->textPaletteApplied);
    }

    // A flat panel colours only its title, and only a link title.
    for (const bool withCheckBox : {false, true}) {
        FlatPanelGroupBox flat(nullptr, false, withCheckBox);
        auto* other = new QLabel("Other", &flat);
        // A flat panel marks the palette applied but leaves its other labels untouched.
        flat.applyTextPalette(QPalette(Qt::blue));
        EXPECT_TRUE(flat.textPaletteApplied);
        EXPECT_TRUE(other->styleSheet().isEmpty());
        // The title never gets a sheet; only a link title, present with a check box, takes the
        // override palette.
        EXPECT_TRUE(flat.titleLabel->styleSheet().isEmpty());
        if (auto* title = qobject_cast<LinkLabel*>(flat.titleLabel)) {
            EXPECT_TRUE(title->usesOverridePalette());
        }
        flat.restoreTextPalette();
        EXPECT_FALSE(flat.textPaletteApplied);
    }
}

} // namespace
