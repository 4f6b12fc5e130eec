// The level bar and the rows that fill it: refused values, the band warning thresholds and the
// explanation shown as a tool tip and on click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <memory>

#include "../widgets/ScopedStylist.h"
#include "ui/profile/HistogramWidget.h"

namespace {

const QString kAbnormal =
    "This noise level seems to be abnormally high. This indicates inaccurate profiling.\n"
    "Because of that, some image details may be lost during filtration. It is best to "
    "re-build the profile.";
const QString kSomewhat = "This noise level seems to be somewhat higher than expected.\nThis may indicate "
                          "inaccurate profiling (perhaps some details were present in image area used for "
                          "analysis).";

// Each case first sets an accepted value of 2 in red, so a refused call shows up as the value
// staying 2 and the colour staying red. A refused call keeps both, which means the colour is not
// taken on its own either.
TEST(HistogramWidgetTest, SetValuesIgnoresValuesOutsideTheirRange) {
    struct Case {
        double minimum, maximum, value;
        bool taken;
    };
    // The refusals are a value above the maximum or below the minimum, a minimum above the
    // maximum, a NaN value and an infinite maximum. Both ends of the range are accepted, and so is
    // a range of a single point such as 2..2.
    const Case cases[] = {
        {0, 5, 6, false},        {0, 5, -1, false}, {5, 0, 3, false}, {0, 5, std::nan(""), false},
        {0, INFINITY, 1, false}, {0, 5, 5, true},   {0, 5, 0, true},  {2, 2, 2, true},
    };
    for (const Case& c : cases) {
        HistogramWidget bar;
        bar.setValues(1, 3, 2, Qt::red);
        bar.setValues(c.minimum, c.maximum, c.value, Qt::blue);
        EXPECT_EQ(bar.value(), c.taken ? c.value : 2) << c.minimum << " " << c.maximum << " " << c.value;
        EXPECT_EQ(bar.fillColor(), c.taken ? QColor(Qt::blue) : QColor(Qt::red));
    }
}

// An empty caption text leaves the caption alone: "High" stays after the second call. The value
// label always shows the number with two decimals, even 6 against a maximum of 5, which the bar
// itself refuses and so keeps 2.5.
TEST(HistogramWidgetTest, LevelRowShowsTheValueEvenWhenTheBarRefusesIt) {
    HistogramWidget bar;
    QLabel caption("old"), value;
    setLevelRow(&bar, &caption, &value, "High", 5, 2.5, 0x0000ff); // 0xBBGGRR: red
    EXPECT_EQ(bar.fillColor(), QColor(255, 0, 0));
    EXPECT_EQ(caption.text(), "High");
    EXPECT_EQ(value.text(), "2.50");
    setLevelRow(&bar, &caption, &value, QString(), 5, 6, 0xff0000);
    EXPECT_EQ(bar.value(), 2.5);
    EXPECT_EQ(caption.text(), "High");
    EXPECT_EQ(value.text(), "6.00");
}

// The warning colours are read from the stylist the test installs, so the expected colours match
// whatever that stylist reports.
TEST(HistogramWidgetTest, BandBarsWarnAboutABandAboveTheOneBeforeIt) {
    ScopedStylist stylist;
    int good = 0, medium = 0, bad = 0;
    stylist.stylist->qualityRatingColors(good, medium, bad);
    const QString kept = "kept";
    struct Case {
        float values[5];
        QString texts[5];
        int colors[5];
    };
    // Bands 0 and 1 are never given link text, so they keep "kept", and they are coloured good. In
    // the first case 3.7 after 3.0 is above 3.0 * 1.2 = 3.6 and is flagged as abnormal. In the
    // second case 3.0 after 3.0, 2.4 after 3.0 and 2.0 after 2.4 are all marked as somewhat high.
    // A drop such as 2.0 after 3.7, 1.0 after 2.0 or 0.5 after 1.0 clears the text.
    const Case cases[] = {
        {{4.0f, 3.0f, 3.7f, 2.0f, 1.0f}, {kept, kept, kAbnormal, "", ""}, {good, good, bad, good, good}},
        {{4.0f, 3.0f, 3.0f, 2.4f, 2.0f},
         {kept, kept, kSomewhat, kSomewhat, kSomewhat},
         {good, good, medium, medium, medium}},
        // The upper threshold is a single-precision product: 1.2f is not above 1.0f * 1.2f.
        {{1.0f, 1.0f, 1.2f, 1.0f, 0.5f},
         {kept, kept, kSomewhat, kSomewhat, ""},
         {good, good, medium, medium, good}},
    };
    for (const Case& c : cases) {
        HistogramWidget widgets[5];
        QLabel labels[5];
        HistogramWidget* bars[5];
        QLabel* valueLabels[5];
        // Every bar starts with link text "kept", so a band the function does not touch is told
        // apart from one it clears to "".
        for (int i = 0; i < 5; ++i) {
            bars[i] = &widgets[i];
            valueLabels[i] = &labels[i];
            widgets[i].setLinkText(kept);
        }
        updateBandLevelBars(bars, valueLabels, 10.0f, c.values, 5);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(widgets[i].linkText(), c.texts[i]) << c.values[2] << " band " << i;
            EXPECT_EQ(widgets[i].fillColor(), QColor(QRgb(c.colors[i]))) << c.values[2] << " band " << i;
            EXPECT_EQ(widgets[i].value(), double(c.values[i]));
        }
        // Only the third band's label is checked; it shows its value with two decimals, such as
        // "3.70".
        EXPECT_EQ(labels[2].text(), QString::number(double(c.values[2]), 'f', 2));
    }
    // Null bars and a null label array must be accepted without any widget being touched.
    HistogramWidget* bars[5] = {};
    const float values[5] = {1, 2, 3, 4, 5};
    updateBandLevelBars(bars, nullptr, 10.0f, values, 5); // no widgets, no labels: nothing to do
}

// The bar sits in a shown window so that tool tips and cursor changes work against a real native
// widget.
TEST(HistogramWidgetTest, LinkTextIsTheToolTipAndAppearsOnClick) {
    QWidget window;
    window.resize(200, 100);
    auto* bar = new HistogramWidget(&window);
    bar->setGeometry(10, 10, 120, 12);
    bar->setToolTip("own tip");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Every tool tip is hidden before the next event, so each QToolTip::text() check sees only the
    // tip raised by that event.
    QToolTip::hideText();

    bar->setLinkText(kSomewhat);
    // Giving the bar link text switches it to the what's-this cursor, and the link text replaces
    // the bar's own tool tip.
    EXPECT_EQ(bar->cursor().shape(), Qt::WhatsThisCursor);
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(bar, &help);
    EXPECT_EQ(QToolTip::text(), kSomewhat);
    QToolTip::hideText();

    // The release sits at a fractional x of 40.4, so the click works from a position that is not
    // whole. The event must be accepted, and it shows the same text as a tip.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(40.4, 6), bar->mapToGlobal(QPoint(40, 6)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(QToolTip::text(), kSomewhat);
    QToolTip::hideText();

    // Clearing the link text drops the cursor override, since WA_SetCursor is unset, and the bar's
    // own tip "own tip" comes back.
    bar->setLinkText(QString());
    EXPECT_FALSE(bar->testAttribute(Qt::WA_SetCursor));
    QHelpEvent help2(QEvent::ToolTip, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(bar, &help2);
    EXPECT_EQ(QToolTip::text(), "own tip");
    QToolTip::hideText();
}

TEST(HistogramWidgetTest, BarGrowsFromTheLeftAndAFreshBarPaintsNothing) {
    HistogramWidget bar;
    // With a width of 101 and values 0..10 with 5, the fill ends around column 50. Column 25 of
    // row 5 is filled and column 75 is not.
    bar.resize(101, 10);
    const QImage fresh = bar.grab().toImage();
    // Before any values are set, the corner is not painted in the 0x606060 that a bar with values
    // shows along its top row.
    EXPECT_NE(fresh.pixelColor(0, 0), QColor(0x606060));

    bar.setValues(0, 10, 5, QColor(0x00ff00));
    const QImage half = bar.grab().toImage();
    EXPECT_EQ(half.pixelColor(0, 0), QColor(0x606060));
    EXPECT_EQ(half.pixelColor(50, 0), QColor(0x606060));
    EXPECT_EQ(half.pixelColor(25, 5), QColor(0x00ff00));
    EXPECT_NE(half.pixelColor(75, 5), QColor(0x00ff00));
}

} // namespace
