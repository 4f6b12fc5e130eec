// The label widgets, the labelled slider and the flat group box: value texts and step snapping, what the
// inline edit accepts, the wheel, the link's drag guard and colours, the percentage bar, the per-value
// texts of the slider with its bounds, sliders' tick marks and the pixels of the flat group box in both
// themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <optional>

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/PreciseSlider.h"

#include "ScopedStylist.h"

namespace {

void wheel(QWidget& widget, int delta) {
    QWheelEvent event(QPointF(2, 2), QPointF(2, 2), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

void mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// --- EditableLabel -------------------------------------------------------------------------------------

TEST(EditableLabel, SnapsToTheStepGridAndShowsSignSuffixOrWord) {
    struct Case {
        int minimum, maximum, step;
        QChar suffix;
        int value;
        const char* shown;
    } const cases[] = {
        {-100, 100, 1, QChar(), 5, "+5"}, {-100, 100, 1, QChar(), -5, "-5"},
        {-100, 100, 1, QChar(), 0, "+0"}, {0, 100, 1, QLatin1Char('%'), 5, "5%"},
        {0, 100, 5, QChar(), 7, "5"},     {0, 100, 5, QChar(), 8, "10"},
        {0, 100, 2, QChar(), 3, "4"},     {0, 100, 2, QChar(), -1, "0"}, // halves round upward
        {-10, 10, 4, QChar(), 0, "+2"},   {0, 10, 0, QChar(), 3, "3"},   // a zero step counts as 1
        {0, 10, 1, QChar(), 1, "Off"},
    };
    for (const Case& c : cases) {
        EditableLabel label;
        label.setRange(c.minimum, c.maximum, c.step, c.suffix);
        label.setValueTexts({{1, QStringLiteral("Off")}});
        label.setValue(c.value);
        EXPECT_EQ(label.text(), QLatin1String(c.shown))
            << c.minimum << ".." << c.maximum << " step " << c.step << " value " << c.value;
    }
    // Far-off values snap in single precision without overflowing (the sanitizers watch this).
    EditableLabel far;
    far.setRange(-100, 100, 7, QChar());
    far.setValue(INT_MAX);
    EXPECT_TRUE(far.text().startsWith(QStringLiteral("+21474")));
    far.setValue(INT_MIN);
    EXPECT_TRUE(far.text().startsWith(QStringLiteral("-21474")));
}

TEST(EditableLabel, ValidatorAcceptsOnlyWhatTypingCanBringIntoRange) {
    using S = QValidator::State;
    struct Case {
        int minimum, maximum;
        QChar suffix;
        const char* input;
        S state;
    } const cases[] = {
        {0, 100, QChar(), "", S::Intermediate},
        {0, 100, QChar(), "+", S::Intermediate},
        {-100, 100, QChar(), "-", S::Intermediate},
        {0, 100, QChar(), "-", S::Invalid},
        {0, 100, QChar(), "250", S::Invalid},
        {0, 100, QChar(), "50", S::Acceptable},
        {0, 100, QLatin1Char('%'), "50%", S::Acceptable},
        {0, 100, QLatin1Char('%'), "50%%", S::Invalid},
        {0, 100, QChar(), "-5", S::Invalid},
        {10, 100, QChar(), "5", S::Intermediate},
        {-100, -10, QChar(), "-5", S::Intermediate},
        {-100, 100, QChar(), "-500", S::Invalid},
        {-100, 100, QChar(), "+7", S::Acceptable},
        {0, 100, QChar(), "1x", S::Invalid},
    };
    for (const Case& c : cases) {
        EditableLabel label;
        label.setRange(c.minimum, c.maximum, 1, c.suffix);
        QString input = QLatin1String(c.input);
        int pos = input.size();
        EXPECT_EQ(label.editor()->validator()->validate(input, pos), c.state)
            << '"' << c.input << "\" in " << c.minimum << ".." << c.maximum;
    }
}

TEST(EditableLabel, ClickOpensTheEditAndLeavingItReportsOnlyAChangedValue) {
    QWidget window;
    auto* label = new EditableLabel(&window);
    label->setGeometry(10, 10, 60, 60); // taller than the edit wants
    label->setRange(10, 100, 1, QLatin1Char('%'));
    label->setValueTexts({{10, QStringLiteral("Off")}});
    label->setEditAdjustment(-3, 5);
    label->setValue(10);
    window.show();
    QApplication::setActiveWindow(&window); // so that the edit really takes the focus
    QSignalSpy edited(label, &EditableLabel::valueEdited);
    EditableLabel::Edit* edit = label->editor();

    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text(), QStringLiteral("10")); // the word stands for its number
    const int diff = 60 - edit->sizeHint().height();
    EXPECT_EQ(edit->geometry(), QRect(QPoint(-3, diff / 2), QPoint(59 + 5, 59 - (diff - diff / 2))));

    edit->setText(QStringLiteral("42%"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("42%"));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).toInt(), 42);

    // Below the minimum the text stays unfinished and falls back to where the edit began: no change.
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(edit->text(), QStringLiteral("42"));
    edit->setText(QStringLiteral("5"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("42%"));
    EXPECT_EQ(edited.count(), 1);

    // Other buttons do not edit.
    QTest::mouseClick(label, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(edit->isVisible());
}

TEST(EditableLabel, WheelStepsTheLabelWithinRangeAndClampsTheEdit) {
    EditableLabel label;
    label.setRange(0, 100, 10, QLatin1Char('%'));
    label.setValue(90);
    QSignalSpy edited(&label, &EditableLabel::valueEdited);
    wheel(label, 120);
    EXPECT_EQ(label.text(), QStringLiteral("100%"));
    wheel(label, 120); // past the maximum: nothing
    EXPECT_EQ(label.text(), QStringLiteral("100%"));
    wheel(label, -120);
    EXPECT_EQ(label.text(), QStringLiteral("90%"));
    ASSERT_EQ(edited.count(), 2);
    EXPECT_EQ(edited.at(1).at(0).toInt(), 90);

    EditableLabel signedLabel;
    signedLabel.setRange(-100, 100, 5, QChar());
    EditableLabel::Edit* edit = signedLabel.editor();
    struct Case {
        const char* before;
        int delta;
        const char* after;
    } const cases[] = {
        {"+95", 120, "+100"}, {"+100", 120, "+100"}, {"-100", -120, "-100"}, {"+", 120, "+5"},
        {"-3", -120, "-10"},  {"+2", -120, "-5"},    {"x", 120, "5"},
    };
    for (const Case& c : cases) {
        edit->setText(QLatin1String(c.before));
        wheel(*edit, c.delta);
        EXPECT_EQ(edit->text(), QLatin1String(c.after)) << c.before << " by " << c.delta;
    }
}

// --- LinkLabel -----------------------------------------------------------------------------------------

TEST(LinkLabel, ActivatesOnReleaseUnlessDraggedMoreThanThreePixels) {
    struct Case {
        QPoint drag;
        bool activates;
    } const cases[] = {
        {{3, 3}, true}, {{-3, 0}, true}, {{4, 0}, false}, {{0, -4}, false}, {{0, 0}, true},
    };
    for (const Case& c : cases) {
        LinkLabel label(QStringLiteral("Help"));
        label.setToolTip(QStringLiteral("target"));
        label.resize(80, 20);
        QSignalSpy activated(&label, &QLabel::linkActivated);
        const QPoint at(20, 10);
        mouse(label, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(label, QEvent::MouseMove, at + c.drag / 2, Qt::NoButton, Qt::LeftButton);
        mouse(label, QEvent::MouseMove, at + c.drag, Qt::NoButton, Qt::LeftButton);
        mouse(label, QEvent::MouseButtonRelease, at + c.drag, Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(activated.count(), c.activates ? 1 : 0) << c.drag.x() << "," << c.drag.y();
        if (c.activates) {
            EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("target"));
        }
    }
}

TEST(LinkLabel, ColoursWaitForTheFirstShowThenFollowHoverDimAndTheme) {
    ScopedStylist scoped;
    auto text = [](const LinkLabel& l, QPalette::ColorGroup group) {
        return l.palette().color(group, QPalette::WindowText);
    };
    LinkLabel label(QStringLiteral("Help"));
    QPalette base = label.palette();
    base.setColor(QPalette::Inactive, QPalette::WindowText, QColor(10, 20, 30));
    base.setColor(QPalette::Disabled, QPalette::WindowText, QColor(40, 50, 60));
    label.setPalette(base);
    label.setDimmed(true);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&label, &enter);
    EXPECT_TRUE(label.styleSheet().isEmpty()); // nothing happens before the first show

    label.show();
    EXPECT_EQ(text(label, QPalette::Active), QColor(0, 0, 128)); // hovered link colour of the normal theme
    EXPECT_EQ(text(label, QPalette::Disabled), QColor(40, 50, 60));
    EXPECT_TRUE(label.styleSheet().contains(QStringLiteral("color: rgb(0,0,128);")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_EQ(text(label, QPalette::Active), QColor(40, 50, 60)); // dimmed: the disabled colour
    label.setDimmed(false);
    EXPECT_EQ(text(label, QPalette::Active), QColor(10, 20, 30));

    QPalette override;
    override.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 0, 0));
    override.setColor(QPalette::Inactive, QPalette::WindowText, QColor(100, 0, 0));
    label.setOverridePalette(override);
    EXPECT_EQ(text(label, QPalette::Inactive), QColor(100, 0, 0));
    QApplication::sendEvent(&label, &enter);
    EXPECT_EQ(text(label, QPalette::Active), QColor(200, 0, 0));
    label.clearOverridePalette();

    scoped.stylist->setReducedBrightnessTheme(0.2f, nullptr);
    EXPECT_EQ(text(label, QPalette::Active), QColor(255, 255, 255));
    label.setHoverHighlight(false);
    EXPECT_NE(text(label, QPalette::Active), QColor(255, 255, 255));
}

// --- PercentLabel --------------------------------------------------------------------------------------

TEST(PercentLabel, BarFillsTheInsideOfTheFrameInProportion) {
    const QColor bar(255, 0, 0);
    for (int percent : {0, 50, 100, 250}) {
        PercentLabel label;
        label.setFrameShape(QFrame::Box);
        label.setFrameShadow(QFrame::Plain);
        label.setLineWidth(2);
        label.setBarColor(bar);
        label.setAlignment(Qt::AlignCenter);
        label.resize(60, QFontMetrics(label.font()).height() * 3);
        label.setPercent(percent);
        EXPECT_EQ(label.text(), QString::number(percent) + QLatin1Char('%'));
        const QImage image = label.grab().toImage();
        const int fw = label.frameWidth();
        const int inside = label.width() - 2 * fw;
        const int filled = std::min(percent, 100) * (label.width() - 1 - 2 * fw) / 100;
        // The bottom row inside the frame is clear of the centred text.
        const int y = label.height() - fw - 1;
        for (int x = fw; x < fw + inside; ++x) {
            const bool expected = percent > 0 && x <= fw + filled;
            ASSERT_EQ(QColor(image.pixel(x, y)) == bar, expected) << percent << "% at x " << x;
        }
        EXPECT_NE(QColor(image.pixel(0, 0)), bar); // the frame stays the frame's
    }
}

// The contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The percentage as the panels show it, on the bar and beside it: the strongest text pixel on each side
// stands out from what lies under it by at least the guidelines' 4.5 for normal text, in both themes. On
// the bar the greyed text of a disabled label keeps 3; beside it, it is the theme's own disabled text.
TEST(PercentLabel, TextIsReadableOnTheBarAndBesideItInBothThemes) {
    ScopedStylist stylist;
    for (const bool reduced : {false, true}) {
        if (reduced)
            stylist.stylist->setReducedBrightnessTheme(0.2f, nullptr);
        else
            stylist.stylist->setNormalBrightnessTheme();
        for (const bool enabled : {true, false}) {
            for (const int percent : {0, 50, 100}) {
                SCOPED_TRACE(testing::Message()
                             << (reduced ? "reduced" : "normal") << " theme, "
                             << (enabled ? "enabled" : "disabled") << ", " << percent << "%");
                QWidget window;
                auto* label = new PercentLabel(&window);
                label->setFrameShape(QFrame::Panel);
                label->setFrameShadow(QFrame::Sunken);
                label->setAlignment(Qt::AlignCenter);
                const QFontMetrics metrics(label->font());
                label->resize(metrics.horizontalAdvance("100%") * 2, metrics.height() + 4);
                QColor background, bar;
                stylist.stylist->levelBarColors(label->palette(), background, bar);
                label->setBarColor(bar);
                label->setPercent(percent);
                label->setEnabled(enabled);
                window.show();
                const QImage image = label->grab().toImage();
                const int fw = label->frameWidth();
                const int barEnd = fw + percent * (label->width() - 1 - 2 * fw) / 100; // first column past it
                const QColor beside(image.pixel(label->width() - fw - 1, fw));
                double onBar = 0.0, offBar = 0.0;
                for (int y = fw; y < label->height() - fw - 1; ++y)
                    for (int x = fw; x < label->width() - fw; ++x) {
                        const QColor pixel(image.pixel(x, y));
                        if (percent > 0 && x < barEnd) {
                            onBar = std::max(onBar, contrastRatio(pixel, bar));
                        } else {
                            offBar = std::max(offBar, contrastRatio(pixel, beside));
                        }
                    }
                if (percent > 0) {
                    EXPECT_GE(onBar, enabled ? 4.5 : 3.0) << "on the bar";
                }
                if (percent < 100 && enabled) {
                    EXPECT_GE(offBar, 4.5) << "beside the bar";
                }
            }
        }
    }
}

// --- LabeledSlider -------------------------------------------------------------------------------------

const QStringList kTexts{"one", "two", "three", "four", "five"};
const QStringList kLabelTips{"1 frame", "2 frames", "3 frames", "4 frames", "5 frames"};
const QStringList kSliderTips{"s1", "s2", "s3", "s4", "s5"};

std::vector<std::pair<int, int>> changes(const QSignalSpy& spy) {
    std::vector<std::pair<int, int>> result;
    for (const QList<QVariant>& arguments : spy)
        result.emplace_back(arguments[0].toInt(), arguments[1].toInt());
    return result;
}

TEST(LabeledSlider, ShowsTheTextsAndToolTipsOfTheCurrentValue) {
    QLabel valueLabel;
    LabeledSlider slider(nullptr, 1, 5, 2, kTexts, kSliderTips, kLabelTips, &valueLabel, true, "default");
    EXPECT_EQ(slider.objectName(), QStringLiteral("labeledSliderWithTickmarks"));
    EXPECT_EQ(valueLabel.text(), QStringLiteral("two"));
    QSignalSpy spy(&slider, qOverload<int, int>(&LabeledSlider::valueChanged));

    slider.setValue(3);
    EXPECT_EQ(valueLabel.text(), QStringLiteral("three"));
    EXPECT_EQ(valueLabel.toolTip(), QStringLiteral("3 frames"));
    EXPECT_EQ(slider.toolTip(), QStringLiteral("s3"));
    slider.setValue(3); // already current: nothing
    slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(valueLabel.text(), QStringLiteral("four"));
    EXPECT_EQ(changes(spy), (std::vector<std::pair<int, int>>{{3, 2}, {4, 3}}));

    for (int v : {-1, 0, 6}) EXPECT_TRUE(slider.valueText(v).isEmpty()) << v;
    EXPECT_EQ(slider.valueText(5), QStringLiteral("five"));
}

TEST(LabeledSlider, EditableValueLabelShowsTheNumberAndMovesTheSlider) {
    EditableLabel valueLabel;
    valueLabel.setRange(1, 5, 1, QChar());
    LabeledSlider slider(nullptr, 1, 5, 3, kTexts, {}, {}, &valueLabel, false, "default");
    EXPECT_EQ(slider.objectName(), QString());
    EXPECT_EQ(valueLabel.text(), QStringLiteral("3"));
    QSignalSpy spy(&slider, qOverload<int, int>(&LabeledSlider::valueChanged));

    wheel(valueLabel, 120); // the label reports 4 as edited
    EXPECT_EQ(slider.value(), 4);
    EXPECT_EQ(valueLabel.text(), QStringLiteral("4"));
    EXPECT_EQ(changes(spy), (std::vector<std::pair<int, int>>{{4, 3}}));
    for (int v = 1; v <= 5; ++v) {
        slider.setValue(v);
        EXPECT_EQ(slider.toolTip(), QStringLiteral("default")) << v;
        EXPECT_EQ(valueLabel.toolTip(), QStringLiteral("default")) << v;
    }
}

TEST(LabeledSlider, ClampsValuesAndRefusesNegativeMinimums) {
    QLabel valueLabel;
    LabeledSlider slider(nullptr, 0, 2, 0, {"zero", "one", "two"}, {}, {}, &valueLabel, false, "tip");
    slider.setValue(99);
    EXPECT_EQ(slider.value(), 2);
    EXPECT_EQ(valueLabel.text(), QStringLiteral("two"));
    slider.setValue(-7);
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(valueLabel.text(), QStringLiteral("zero"));

    // A range far beyond its named values: the rest show nothing, with the default tool tip.
    LabeledSlider wide(nullptr, 0, INT_MAX, 1, {"a", "b"}, {}, {}, &valueLabel, false, "tip");
    wide.setValue(INT_MAX);
    EXPECT_EQ(valueLabel.text(), QString());
    EXPECT_EQ(wide.toolTip(), QStringLiteral("tip"));
    EXPECT_TRUE(wide.valueText(1000).isEmpty());

#ifdef QT_NO_DEBUG
    // Released builds raise a negative minimum to 0, which keeps the text meant for 0.
    LabeledSlider negative(nullptr, -2, 2, 0, {"m2", "m1", "zero", "p1", "p2"}, {}, {}, &valueLabel, false,
                           "tip");
    EXPECT_EQ(negative.minimum(), 0);
    EXPECT_EQ(valueLabel.text(), QStringLiteral("zero"));
#else
    EXPECT_DEATH(LabeledSlider(nullptr, -2, 2, 0, {"a"}, {}, {}, nullptr, false, "tip"), "minimum");
#endif
}

// Tick marks as the panels and the preferences show them: a line stands out from the panel under every
// tick, in both themes (the reduced theme's style sheet leaves them to the slider). Read in the bottom
// rows, which hold the ticks alone; "stands out" is at least the contrast the plain style's own ticks
// have on its window colour.
TEST(SliderTickMarks, OneVisibleLineUnderEveryTickInBothThemes) {
    ScopedStylist stylist;
    struct Case {
        const char* slider;
        int ticks;
    };
    for (const Case& c : {Case{"labelled, 6 values", 6}, Case{"precise, 5 to 100 by 5", 20}}) {
        for (const bool reduced : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.slider << ", " << (reduced ? "reduced" : "normal") << " theme");
            if (reduced)
                stylist.stylist->setReducedBrightnessTheme(0.2f, nullptr);
            else
                stylist.stylist->setNormalBrightnessTheme();
            DPICapableWidget<QWidget, QWidget*> panel(nullptr);
            panel.setObjectName("sidePanelContainerWidget");
            panel.setAttribute(Qt::WA_StyledBackground);
            QSlider* slider;
            if (c.ticks == 6) {
                slider = new LabeledSlider(&panel, 0, 5, 2, {"0", "1", "2", "3", "4", "5"}, {}, {}, nullptr,
                                           true, "tip");
            } else {
                auto* precise = new PreciseSlider(&panel);
                precise->setPreciseMinimum(5);
                precise->setPreciseMaximum(100);
                precise->setPreciseStep(5);
                precise->setTickInterval(1);
                precise->setTickPosition(QSlider::TicksBelow);
                slider = precise;
            }
            slider->setOrientation(Qt::Horizontal);
            const QSize size = panel.scaledSize(QSize(250, 24));
            slider->setGeometry(QRect(QPoint(0, 0), size));
            panel.resize(size + QSize(10, 0));
            panel.show();
            const QImage image = panel.grab().toImage();
            int runs = 0;
            bool inRun = false;
            for (int x = 0; x < size.width(); ++x) {
                bool tick = false;
                for (int y = size.height() - 3; y < size.height() - 1; ++y) {
                    const QColor under(image.pixel(size.width() + 5, y)); // the panel beside the slider
                    tick = tick || contrastRatio(QColor(image.pixel(x, y)), under) >= 1.5;
                }
                runs += tick && !inRun ? 1 : 0;
                inRun = tick;
            }
            EXPECT_EQ(runs, c.ticks);
        }
    }
}

// --- FlatGroupBox and ModeCommentLabel -----------------------------------------------------------------

TEST(FlatGroupBox, UntitledIsExactlyTheTwoLineColoursInBothThemes) {
    ScopedStylist scoped;
    FlatGroupBox box;
    box.resize(50, 2);
    EXPECT_EQ(box.contentsMargins(), QMargins(0, 2, 0, 0));
    for (bool reduced : {false, true}) {
        if (reduced) scoped.stylist->setReducedBrightnessTheme(0.2f, nullptr);
        const QColor upper = scoped.stylist->lineDarkColor(box.palette());
        const QColor lower = scoped.stylist->lineLightColor(box.palette());
        ASSERT_NE(upper, lower);
        EXPECT_EQ(box.upperLineColor(), upper);
        const QImage image = box.grab().toImage();
        for (int x = 0; x < box.width(); ++x) {
            ASSERT_EQ(image.pixel(x, 0), upper.rgb()) << "reduced " << reduced << " x " << x;
            ASSERT_EQ(image.pixel(x, 1), lower.rgb()) << "reduced " << reduced << " x " << x;
        }
    }
}

TEST(FlatGroupBox, TitledLinesStartAfterTheTitleAndMarginsFollowTheFont) {
    ScopedStylist scoped;
    FlatGroupBox box;
    box.setTitle(QStringLiteral("Noise"));
    box.resize(200, 40);
    EXPECT_EQ(box.contentsMargins().top(), QFontMetrics(box.font()).height());
    QFont bigger = box.font();
    bigger.setPointSize(bigger.pointSize() * 2);
    box.setFont(bigger);
    const QFontMetrics metrics(bigger);
    EXPECT_EQ(box.contentsMargins().top(), metrics.height());

    const QImage image = box.grab().toImage();
    const int x = metrics.horizontalAdvance(box.title()) + 2;
    const int y = metrics.height() / 2;
    for (int px : {x, box.width() - 1}) {
        EXPECT_EQ(image.pixel(px, y), box.upperLineColor().rgb()) << px;
        EXPECT_EQ(image.pixel(px, y + 1), box.lowerLineColor().rgb()) << px;
    }
    EXPECT_NE(image.pixel(x - 2, y), box.upperLineColor().rgb());

    box.setTitle(QString());
    EXPECT_EQ(box.contentsMargins(), QMargins(0, 2, 0, 0));
}

TEST(ModeCommentLabel, ShowsTheLinkInTheThemeColourAndAsksForTheAdvancedMode) {
    ScopedStylist scoped;
    ModeCommentLabel comment;
    EXPECT_EQ(comment.layout()->contentsMargins(), QMargins(10, 0, 10, 10));
    comment.show();
    const QString expected = QStringLiteral(
        "<div style=\"margin-bottom: 4px;\">Currently working in <b><nobr>Beginner "
        "Mode</nobr></b>.</div><div>For "
        "more control switch to <b><nobr><a href=dummy style=\"color: %1; text-decoration: none\">Advanced "
        "Mode</a></nobr></b>.</div>");
    EXPECT_EQ(comment.label()->text(), expected.arg(QStringLiteral("rgb(0,0,128)")));
    scoped.stylist->setReducedBrightnessTheme(0.2f, nullptr);
    EXPECT_EQ(comment.label()->text(), expected.arg(QStringLiteral("rgb(0,200,255)")));

    QSignalSpy requested(&comment, &ModeCommentLabel::switchToAdvancedModeRequested);
    Q_EMIT comment.label()->linkActivated(QStringLiteral("dummy"));
    EXPECT_EQ(requested.count(), 1);
}

} // namespace
