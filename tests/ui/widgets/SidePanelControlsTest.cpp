// The small side-panel controls: the state switch's looks and signals, the scroll arrows' pixels, the
// enable-row check box's placement beside its caption and the combo box's old/new index signal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "app/Options.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/icons/IconNames.h"

#include "ScopedOptions.h"
#include "ScopedStylist.h"

namespace {

// The options' theme number is what the controls read; the stylist provides the line colours.
class SidePanelControls : public testing::Test {
protected:
    // Icons are loaded once for the suite, before any button looks up an image name.
    static void SetUpTestSuite() { initIconResources(); }

    // The stylist is built before the options and goes after them, since members are destroyed in
    // reverse order.
    ScopedStylist scoped;
    ScopedOptions scopedOptions;
    ZephraVideoOptions& options = scopedOptions.options;
    // The parent the toggle buttons are built in.
    ContainerGroupBox block{nullptr};
};

// Collects the chosen argument of each recorded emission, in emission order.
std::vector<int> intArgs(const QSignalSpy& spy, int argument = 0) {
    std::vector<int> values;
    for (const QList<QVariant>& call : spy) values.push_back(call.at(argument).toInt());
    return values;
}

TEST_F(SidePanelControls, ToggleButtonPicksTheThemesImageAndFallsBackToTheNormalOne) {
    // State 1 has no reduced-theme image; state 2 has no image at all.
    ToggleButton button(&block, {"Begin", "Finish", "Off"}, {"StartTuning.png", "FinishTuning.png", ""},
                        {"StartTuningDark.png", "", ""});
    // A fixed size, so that grabs in different themes and states compare as images of the same
    // size.
    button.setFixedSize(button.scaleX(58), button.scaleY(18));
    auto grabIn = [&](int theme, int state) {
        options.colorTheme = theme;
        button.setState(state);
        // updateLook redraws for the theme just set, so the grab shows the new image.
        button.updateLook();
        return button.grab().toImage();
    };
    struct Case {
        int theme, state;
        const char* image;
        Qt::ToolButtonStyle style;
    };
    // Theme 1 uses the Dark image for state 0; for state 1 its reduced entry is empty, so the
    // normal one is used; state 2 has no image and shows text only.
    const Case cases[] = {
        {0, 0, "StartTuning.png", Qt::ToolButtonTextBesideIcon},
        {1, 0, "StartTuningDark.png", Qt::ToolButtonTextBesideIcon},
        {0, 1, "FinishTuning.png", Qt::ToolButtonTextBesideIcon},
        {1, 1, "FinishTuning.png", Qt::ToolButtonTextBesideIcon},
        {1, 2, "", Qt::ToolButtonTextOnly},
    };
    for (const Case& c : cases) {
        grabIn(c.theme, c.state);
        EXPECT_EQ(button.currentImageName(), c.image) << c.theme << "/" << c.state;
        EXPECT_EQ(button.toolButtonStyle(), c.style) << c.theme << "/" << c.state;
        // Read through the QToolButton base: a null icon exactly when no image applies.
        EXPECT_EQ(button.QToolButton::icon().isNull(), QString(c.image).isEmpty())
            << c.theme << "/" << c.state;
        EXPECT_EQ(button.text(), button.texts().at(c.state));
    }
    // What shows: the dark image differs from the normal one, the missing reduced image falls back.
    EXPECT_NE(grabIn(0, 0), grabIn(1, 0));
    EXPECT_EQ(grabIn(0, 1), grabIn(1, 1));
    EXPECT_NE(grabIn(0, 1), grabIn(0, 2));
}

TEST_F(SidePanelControls, ToggleButtonStepsOnClicksAndEmitsOnlyRealChanges) {
    ToggleButton button(&block, {"Begin", "Finish"}, {}, {});
    button.resize(60, 20);
    QSignalSpy spy(&button, &ToggleButton::toggled);
    // With two states each click wraps round: 0 to 1, 1 to 0, 0 to 1.
    for (int i = 0; i < 3; ++i) QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(intArgs(spy), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(button.text(), "Finish");

    spy.clear();
    // Already 1, so nothing is emitted; 7 is out of range.
    button.setState(1);
    button.setState(7); // out of range: ignored
    EXPECT_EQ(spy.count(), 0);
    button.setState(0);
    EXPECT_EQ(intArgs(spy), std::vector<int>{0});
    EXPECT_EQ(button.text(), "Begin");

    ToggleButton single(&block, {"Only"}, {}, {});
    QSignalSpy singleSpy(&single, &ToggleButton::toggled);
    // With one state, a click lands on state 0 again: no change, so no signal.
    single.click();
    EXPECT_EQ(singleSpy.count(), 0);
    EXPECT_EQ(single.state(), 0);
}

TEST_F(SidePanelControls, DisabledScrollButtonDrawsTwoToneLinesBetweenItsMargins) {
    ScrollButton button(nullptr);
    button.resize(100, 11);
    button.setEnabled(false);
    const QImage blank = button.grab().toImage(); // lines not visible: nothing drawn
    button.setLinesVisible(true);
    // With width 100 and a first margin of 5, the lines run from x 5 to 94, leaving five pixels on
    // each side.
    button.setLineMargins(5, 1);
    const QImage image = button.grab().toImage();
    const QRgb dark = button.darkLineColor().rgb(), light = button.lightLineColor().rgb();
    // Two equal colours would let the two-tone check pass without proving anything.
    ASSERT_NE(dark, light);
    // Row 5 (11 / 2) is dark and row 6 light; rows 4 and 7 must match the blank grab.
    const int y = 11 / 2;
    for (int x = 5; x <= 94; ++x) {
        ASSERT_EQ(image.pixel(x, y), dark) << x;
        ASSERT_EQ(image.pixel(x, y + 1), light) << x;
    }
    for (int x : {4, 95}) {
        EXPECT_EQ(image.pixel(x, y), blank.pixel(x, y)) << x;
        EXPECT_EQ(image.pixel(x, y + 1), blank.pixel(x, y + 1)) << x;
    }
    EXPECT_EQ(image.pixel(50, y - 1), blank.pixel(50, y - 1));
    EXPECT_EQ(image.pixel(50, y + 2), blank.pixel(50, y + 2));
}

TEST_F(SidePanelControls, EnabledScrollButtonShowsTheArrowForThemeHoverAndDirectionCentred) {
    struct Case {
        int theme, direction;
        bool hovered;
        const char* image;
    };
    const Case cases[] = {
        {0, 0, false, "SidePanelScrollUp.png"},        {0, 0, true, "SidePanelScrollUpBlack.png"},
        {0, 1, false, "SidePanelScrollDown.png"},      {0, 1, true, "SidePanelScrollDownBlack.png"},
        {1, 0, false, "SidePanelScrollUpLight.png"},   {1, 0, true, "SidePanelScrollUpLightWhite.png"},
        {1, 1, false, "SidePanelScrollDownLight.png"}, {1, 1, true, "SidePanelScrollDownLightWhite.png"},
    };
    ScrollButton button(nullptr);
    // An odd size, so centring relies on integer division: (101 - w) / 2.
    button.resize(101, 15);
    for (const Case& c : cases) {
        options.colorTheme = c.theme;
        button.setDirection(c.direction);
        // Enter and Leave are sent directly, which sets the hover state without a real mouse.
        QEvent crossing(c.hovered ? QEvent::Enter : QEvent::Leave);
        QApplication::sendEvent(&button, &crossing);
        ASSERT_EQ(button.isHovered(), c.hovered);
        ASSERT_EQ(button.imageName(), c.image);

        // Both images are converted to ARGB32, so that their pixel values compare in one format.
        const QImage arrow = button.pixmap(c.image).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(arrow.isNull()) << c.image;
        const QImage image = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int x0 = (button.width() - arrow.width()) / 2, y0 = (button.height() - arrow.height()) / 2;
        int opaque = 0;
        for (int y = 0; y < arrow.height(); ++y)
            for (int x = 0; x < arrow.width(); ++x)
                if (qAlpha(arrow.pixel(x, y)) == 255) {
                    ++opaque;
                    ASSERT_EQ(image.pixel(x0 + x, y0 + y), arrow.pixel(x, y))
                        << c.image << " at " << x << "," << y;
                }
        // At least one opaque pixel, or the loop would have checked nothing.
        EXPECT_GT(opaque, 0) << c.image;
    }
}

TEST_F(SidePanelControls, LabeledCheckBoxCentresOnItsCaptionWhenShownAndOnStyleChanges) {
    QWidget panel;
    panel.resize(200, 100);
    QLabel caption("Enable filter", &panel);
    caption.move(10, 40);
    // The box is tied to this caption; loose has none and keeps the place it is given.
    LabeledCheckBox box(&panel, &caption);
    box.setGeometry(150, 0, 16, 13);
    LabeledCheckBox loose(&panel, nullptr);
    loose.move(120, 7);
    // The box is centred on the caption's hinted height, then raised by 2 pixels.
    auto expectedY = [&] { return caption.y() + (caption.sizeHint().height() - box.height()) / 2 - 2; };

    // Showing the panel places the tied box; before that it sits at y 0.
    panel.show();
    EXPECT_EQ(box.pos(), QPoint(150, expectedY()));
    EXPECT_EQ(loose.pos(), QPoint(120, 7));

    // A taller caption (a theme with a bigger font) moves the box on the next style change.
    QFont big = caption.font();
    big.setPointSize(big.pointSize() * 2);
    caption.setFont(big);
    caption.move(10, 60);
    // Emitting styleApplied directly stands in for a theme change and makes the box re-centre on
    // the taller caption.
    Q_EMIT scoped.stylist->styleApplied();
    EXPECT_EQ(box.pos(), QPoint(150, expectedY()));
    EXPECT_EQ(loose.pos(), QPoint(120, 7));
}

TEST_F(SidePanelControls, ComboBoxReportsTheIndexItLeft) {
    AdvancedComboBox combo;
    // The (int, int) overload carries the new index, then the old one.
    QSignalSpy spy(&combo, qOverload<int, int>(&AdvancedComboBox::currentIndexChanged));
    combo.addItems({"a", "b", "c"}); // the first item becomes current
    combo.setCurrentIndex(2);
    combo.setCurrentIndex(2); // no change, no signal
    combo.setCurrentIndex(1);
    combo.clear();
    // addItems goes from -1 to 0, then 0 to 2, then 2 to 1, and clear goes from 1 to -1; the
    // repeated 2 emits nothing.
    EXPECT_EQ(intArgs(spy, 0), (std::vector<int>{0, 2, 1, -1}));
    EXPECT_EQ(intArgs(spy, 1), (std::vector<int>{-1, 0, 2, 1}));
}

} // namespace
