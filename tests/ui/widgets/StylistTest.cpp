// The application stylist: theme changes, colour questions, label colours and the application style it
// installs (disabled icons, control sizes on high-DPI screens).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppContext.h"
#include "ui/widgets/AlphaBasedDisabledStyle.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/WidgetServices.h"
#include "ui/widgets/icons/IconNames.h"

#include "ScopedStylist.h"

namespace {

// The tests of the stylist, on a stylist of their own.
class Stylist : public testing::Test {
protected:
    // Level 0.2 with the fixture's own DPI source, as most tests here use.
    void reduced() { stylist->setReducedBrightnessTheme(0.2f, &dpiSource); }

    ScopedStylist scoped;
    // Initialised from scoped, which works only because scoped is declared first and members are
    // built in declaration order.
    ApplicationStylist* stylist = scoped.stylist;
    DPICapableWidget<QWidget, QWidget*> dpiSource{nullptr};
};

// The signal fires only when the theme or level really changes: the same level again, or normal
// again, adds nothing. The connected lambda records the application's sheet as the receiver sees
// it, which shows the sheet is set before the signal.
TEST_F(Stylist, EveryRealThemeChangeEmitsOnceAfterTheSheetIsSet) {
    QSignalSpy spy(stylist, &ApplicationStylist::styleApplied);
    QStringList sheetsSeen; // the application's sheet as each receiver sees it
    QObject::connect(stylist, &ApplicationStylist::styleApplied, [&] { sheetsSeen << qApp->styleSheet(); });
    QWidget plainWidget;

    struct Step {
        const char* what;
        std::function<void()> action;
        int emitted;
        bool normal;
    };
    const std::vector<Step> steps = {
        {"normal right after construction", [&] { stylist->setNormalBrightnessTheme(); }, 0, true},
        {"reduced 0.2", [&] { reduced(); }, 1, false},
        {"reduced 0.2 again", [&] { reduced(); }, 1, false},
        {"reduced 0.3", [&] { stylist->setReducedBrightnessTheme(0.3f, &dpiSource); }, 2, false},
        {"normal", [&] { stylist->setNormalBrightnessTheme(); }, 3, true},
        {"normal again", [&] { stylist->setNormalBrightnessTheme(); }, 3, true},
        // The application context's entry, with no source or a widget without the mix-in.
        {"context, no source",
         [&] { stylist->setReducedBrightnessTheme(0.2, static_cast<QWidget*>(nullptr)); }, 4, false},
        {"context, same level", [&] { stylist->setReducedBrightnessTheme(0.2, &plainWidget); }, 4, false},
        {"context, plain widget", [&] { stylist->setReducedBrightnessTheme(0.25, &plainWidget); }, 5, false},
    };
    for (const Step& step : steps) {
        step.action();
        // Placed after the action, so the trace labels only the checks of this step.
        SCOPED_TRACE(step.what);
        EXPECT_EQ(spy.count(), step.emitted);
        EXPECT_EQ(stylist->isNormalBrightness(), step.normal);
        EXPECT_EQ(qApp->styleSheet().isEmpty(), step.normal);
    }
    EXPECT_FLOAT_EQ(stylist->brightness(), 0.25f);
    // One sheet per emission. Entry 2 is from the switch to normal, which leaves the application
    // sheet empty.
    ASSERT_EQ(sheetsSeen.size(), 5);
    // Receivers see the new sheet; the level changes nothing in it, and every source here is on the
    // same screen.
    EXPECT_EQ(sheetsSeen[0], stylist->buildStyleSheet(&dpiSource));
    EXPECT_EQ(sheetsSeen[1], sheetsSeen[0]);
    EXPECT_TRUE(sheetsSeen[2].isEmpty());
    EXPECT_EQ(sheetsSeen[3], sheetsSeen[0]);
    EXPECT_EQ(sheetsSeen[4], sheetsSeen[0]);
}

// In the normal theme, dim and light are each channel of the window colour halved and soft is each
// channel times 0.8 with the fraction dropped: 201 gives 100 and 160. The window's alpha of 77 is
// not carried over, and line dark is the palette's Dark colour. The reduced theme answers with
// fixed greys whatever the palette.
TEST_F(Stylist, NormalThemeShadesComeFromTheWindowColour) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(201, 101, 51, 77));
    palette.setColor(QPalette::Dark, QColor(1, 2, 3));
    QColor background, bar;

    EXPECT_EQ(stylist->dimShadeColor(palette), QColor(100, 50, 25));
    EXPECT_EQ(stylist->lightShadeColor(palette), QColor(100, 50, 25));
    EXPECT_EQ(stylist->softShadeColor(palette), QColor(160, 80, 40));
    EXPECT_EQ(stylist->lineDarkColor(palette), QColor(1, 2, 3));
    stylist->levelBarColors(palette, background, bar);
    EXPECT_EQ(background, QColor(201, 101, 51, 77).darker(120));
    EXPECT_EQ(bar, QColor(255, 221, 80));

    reduced();
    EXPECT_EQ(stylist->dimShadeColor(palette), QColor(112, 112, 112));
    EXPECT_EQ(stylist->lightShadeColor(palette), QColor(233, 233, 233));
    EXPECT_EQ(stylist->graphBackgroundColor(palette), QColor(Qt::black));
    EXPECT_EQ(stylist->lineDarkColor(palette), QColor(48, 48, 48));
    stylist->levelBarColors(palette, background, bar);
    EXPECT_EQ(background, QColor(58, 58, 58).lighter(200));
}

TEST_F(Stylist, DimmedColourLowersTheLumaInTheReducedThemeOnly) {
    EXPECT_EQ(stylist->dimmedColor(0x808000), 0x808000);
    reduced();
    // Teal 0x808000 (blue and green 128, red 0) loses 0.22 of its luma 89.74 on every channel; red would
    // go negative and stays 0.
    EXPECT_EQ(stylist->dimmedColor(0x808000), 0x6C6C00);
    // Luma 255 loses 0.22 * 255 = 56.1, leaving 198.9, which truncates to 198, that is 0xC6 on
    // each channel.
    EXPECT_EQ(stylist->dimmedColor(0xFFFFFF), 0xC6C6C6);
    EXPECT_EQ(stylist->dimmedColor(0), 0);
}

TEST_F(Stylist, LabelColoursPerTheme) {
    struct Case {
        // A const member of the stylist that writes the label colours into a palette.
        void (ApplicationStylist::*apply)(QPalette&) const;
        QColor normalEnabled, normalDisabled, reducedEnabled, reducedDisabled;
    };
    const Case cases[] = {
        {&ApplicationStylist::applyNoteLabelPalette, QColor(0, 0, 128), QColor(118, 116, 108),
         QColor(233, 233, 233), QColor(155, 155, 155)},
        {&ApplicationStylist::applyAccentLabelPalette, QColor(64, 0, 200), QColor(112, 128, 160),
         QColor(255, 255, 112), QColor(150, 150, 80)},
        {&ApplicationStylist::applyLinkLabelPalette, QColor(0, 0, 128), QColor(118, 116, 108),
         QColor(0, 200, 255), QColor(155, 155, 155)},
    };
    for (bool normal : {true, false}) {
        if (!normal) reduced();
        for (const Case& c : cases) {
            QPalette palette;
            (stylist->*c.apply)(palette);
            const QColor enabled = normal ? c.normalEnabled : c.reducedEnabled;
            // Active and Inactive must both get the enabled colour; only the Disabled group
            // differs.
            EXPECT_EQ(palette.color(QPalette::Active, QPalette::WindowText), enabled);
            EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::WindowText), enabled);
            EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText),
                      normal ? c.normalDisabled : c.reducedDisabled);
        }
    }
}

TEST_F(Stylist, FileNameLabelColourByState) {
    struct Case {
        bool modified, placeholder;
        QColor normal, reduced;
    };
    // In the normal theme an unmarked label keeps the application palette's text colour.
    const QColor plainText = QGuiApplication::palette().color(QPalette::WindowText);
    const Case cases[] = {
        {true, true, QColor(Qt::blue), QColor(128, 128, 255)}, // modified wins
        {true, false, QColor(Qt::blue), QColor(128, 128, 255)},
        {false, true, QColor(Qt::red), QColor(255, 128, 128)},
        {false, false, plainText, QColor(233, 233, 233)},
    };
    QLabel label;
    for (bool normal : {true, false}) {
        if (!normal) reduced();
        for (const Case& c : cases) {
            stylist->styleLabelByState(&label, c.modified, c.placeholder);
            const QColor expected = normal ? c.normal : c.reduced;
            // The label gets a one-rule sheet whose colour is written out as rgb(r,g,b).
            EXPECT_EQ(label.styleSheet(), QString("QLabel { color: rgb(%1,%2,%3); }")
                                              .arg(expected.red())
                                              .arg(expected.green())
                                              .arg(expected.blue()))
                << c.modified << c.placeholder << normal;
        }
    }
    stylist->styleLabelByState(nullptr, true, false); // nothing to style, no harm
}

TEST_F(Stylist, GreenButtonPaddingFollowsTheDpiSource) {
    QWidget button;
    stylist->setGreenButtonStyleSheet(&button, &dpiSource);
    const QString sheet = button.styleSheet();
    // The expected padding uses the same source's scaleX and scaleY, so the check holds at any
    // DPI, while min-width stays an unscaled 59px.
    const auto x = [&](int n) { return dpiSource.scaleX(n); };
    const auto y = [&](int n) { return dpiSource.scaleY(n); };
    EXPECT_TRUE(sheet.startsWith("QPushButton {color: white;background-color: rgb(43, 161, 45);"))
        << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QString("min-width: 59px;padding: %1px %2px;}").arg(x(4)).arg(y(8))));
    EXPECT_TRUE(
        sheet.endsWith(QString("padding: %1px %2px %3px %4px;}").arg(x(5)).arg(y(7)).arg(x(3)).arg(y(9))));
}

// The reduced theme fixes a button's width to its content; the normal theme leaves it no sheet.
TEST_F(Stylist, FixedButtonWidthOnlyInTheReducedTheme) {
    QPushButton button("Apply");
    // A sheet set beforehand shows that the normal theme clears it rather than leaving it in
    // place.
    button.setStyleSheet("QPushButton { color: red; }");
    stylist->setButtonFixedWidthStyleSheet(&button, &dpiSource);
    EXPECT_TRUE(button.styleSheet().isEmpty());
    reduced();
    stylist->setButtonFixedWidthStyleSheet(&button, &dpiSource);
    // The same width fills both min-width and max-width through the repeated %1.
    EXPECT_EQ(button.styleSheet(), QString("QAbstractButton { min-width: %1; max-width: %1; }")
                                       .arg(buttonContentWidth(&button, &dpiSource)));
}

// disabledImage turns each pixel into its luma grey and halves the alpha, 255 to 127 and 201 to
// 100. A face of at least 128 maps the greys into 0 … face - 96; a darker face maps them into face
// + 96 … 255. Face 0 puts the mid pixel at 96 + 124 * 159 / 255 = 173.3, truncated to 173.
TEST_F(Stylist, DisabledIconsAreHalfTransparentGreysApartFromTheFace) {
    QImage pixels(3, 1, QImage::Format_ARGB32);
    pixels.setPixel(0, 0, qRgba(255, 255, 255, 255));
    // Luma 0.2989 * 200 + 0.5866 * 100 + 0.1145 * 50 = 124.165.
    pixels.setPixel(1, 0, qRgba(200, 100, 50, 201));
    pixels.setPixel(2, 0, qRgba(0, 0, 0, 255));
    const struct {
        int face;
        QRgb expected[3];
    } cases[] = {
        // A light face: greys scaled into 0 … face - 96 (124 * 143 / 255 = 69.5, truncated).
        {239, {qRgba(143, 143, 143, 127), qRgba(69, 69, 69, 100), qRgba(0, 0, 0, 127)}},
        {128, {qRgba(32, 32, 32, 127), qRgba(15, 15, 15, 100), qRgba(0, 0, 0, 127)}},
        // A dark face: into face + 96 … 255 (216 + 124 * 39 / 255 = 234.96, truncated).
        {120, {qRgba(255, 255, 255, 127), qRgba(234, 234, 234, 100), qRgba(216, 216, 216, 127)}},
        {0, {qRgba(255, 255, 255, 127), qRgba(173, 173, 173, 100), qRgba(96, 96, 96, 127)}},
    };
    for (const auto& c : cases) {
        const QImage disabled = AlphaBasedDisabledStyle::disabledImage(pixels, c.face);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(disabled.pixel(x, 0), c.expected[x]) << "face " << c.face << ", pixel " << x;
    }

    // The stylist made this the application style: icons ask it for their disabled form, for the face
    // of the theme current when they are drawn.
    QPixmap white(16, 16);
    white.fill(Qt::white);
    const QIcon icon(white);
    const auto drawnPixel = [&](QIcon::Mode mode) {
        return icon.pixmap(16, 16, mode).toImage().convertToFormat(QImage::Format_ARGB32).pixel(8, 8);
    };
    const int normalFace = qGray(averageBrushColor(QGuiApplication::palette().button()).rgb());
    // The same face threshold of 128 as in the table; white is the top of whichever range applies.
    const int normalGrey = normalFace >= 128 ? normalFace - 96 : 255; // white: the top of the range
    EXPECT_EQ(drawnPixel(QIcon::Disabled), qRgba(normalGrey, normalGrey, normalGrey, 127));
    EXPECT_EQ(drawnPixel(QIcon::Normal), qRgba(255, 255, 255, 255));
    reduced();
    // The reduced theme has a dark face, so white goes to the top of its range, 255.
    EXPECT_EQ(drawnPixel(QIcon::Disabled), qRgba(255, 255, 255, 127));
}

// Disabled tool buttons as the panels show them (undo and redo, a variant's remove button): the greyed
// icon stands out from the same button without an icon, in both themes and after switching back.
TEST_F(Stylist, DisabledToolButtonsShowTheirIconInBothThemes) {
    initIconResources();
    struct Shown {
        const char* name;
        QIcon icon;
        // Counts pixels with alpha of at least 128, a measure of how much of the icon should show.
        int opaquePixels = 0; // of the image at the size the button shows it
    };
    std::vector<Shown> icons;
    for (const char* name : {"Undo.png", "Redo.png", "SnapshotRemoveButton.png"}) {
        Shown shown{name, dpiSource.icon(QString::fromLatin1(name))};
        const QPixmap small(QStringLiteral(":/icons/small/") + QLatin1String(name));
        ASSERT_FALSE(small.isNull()) << name;
        // Measured at the small icon's size scaled for the DPI source, which is the size the
        // button shows.
        const QImage image = shown.icon.pixmap(dpiSource.scaledSize(small.size())).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) shown.opaquePixels += qAlpha(image.pixel(x, y)) >= 128;
        icons.push_back(shown);
    }
    // A disabled button of fixed scaled size, grabbed with the given icon or with none, so that
    // the two grabs differ only by the icon.
    const auto grabDisabled = [&](const QIcon& icon, QSize iconSize) {
        QToolButton button;
        button.setIcon(icon);
        button.setIconSize(iconSize);
        button.setFixedSize(dpiSource.scaledSize(QSize(33, 23)));
        button.setEnabled(false);
        return button.grab().toImage();
    };
    for (const char* theme : {"normal", "reduced", "normal again"}) {
        // "reduced" is the only theme name starting with 'r'; the two normal passes check the icon
        // both before and after a reduced theme.
        if (theme[0] == 'r')
            reduced();
        else
            stylist->setNormalBrightnessTheme();
        for (const Shown& shown : icons) {
            const QSize size =
                dpiSource.scaledSize(QPixmap(QStringLiteral(":/icons/small/") + shown.name).size());
            const QImage drawn = grabDisabled(shown.icon, size);
            const QImage blank = grabDisabled(QIcon(), size);
            ASSERT_EQ(drawn.size(), blank.size());
            int visible = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    visible += std::abs(qGray(drawn.pixel(x, y)) - qGray(blank.pixel(x, y))) >= 40;
            // At least a third of the icon's opaque pixels must stand out in every theme.
            EXPECT_GE(visible, shown.opaquePixels / 3) << theme << " theme, " << shown.name;
        }
    }
}

TEST_F(Stylist, DisabledTextIsNotEtchedInTheReducedTheme) {
    QStyle* style = QApplication::style();
    // The application style installed by the stylist must be this proxy, so the base style's
    // answer can be compared with it.
    auto* proxy = qobject_cast<AlphaBasedDisabledStyle*>(style);
    ASSERT_NE(proxy, nullptr);
    const int base = proxy->baseStyle()->styleHint(QStyle::SH_EtchDisabledText);
    EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), base);
    reduced();
    EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), 0);
}

// Relative to the base style: 96 DPI changes nothing; at 144 DPI a combo box grows by
// ((scaleY(4) + 1) / 2) * 2 - 4 = 2 pixels and a tool button's contents get 7 x 6 design pixels (10 x 9).
TEST(AlphaBasedDisabledStyle, ControlSizesGrowOnHighDpiScreens) {
    QComboBox combo;
    QToolButton button;
    const int dpi = combo.logicalDpiY();
    // Other DPIs are skipped, since the expected growth is known only for 96 and 144.
    if (dpi != 96 && dpi != 144) GTEST_SKIP() << "sizes are given for 96 and 144 DPI";
    AlphaBasedDisabledStyle style;
    const QStyle* base = style.baseStyle();
    const QSize contents(40, 18);

    QStyleOptionComboBox comboOption;
    comboOption.initFrom(&combo);
    const QSize comboBase = base->sizeFromContents(QStyle::CT_ComboBox, &comboOption, contents, &combo);
    EXPECT_EQ(style.sizeFromContents(QStyle::CT_ComboBox, &comboOption, contents, &combo),
              comboBase + QSize(0, dpi == 144 ? 2 : 0));

    QStyleOptionToolButton toolOption;
    toolOption.initFrom(&button);
    const QSize toolBase = base->sizeFromContents(QStyle::CT_ToolButton, &toolOption, contents, &button);
    EXPECT_EQ(style.sizeFromContents(QStyle::CT_ToolButton, &toolOption, contents, &button),
              dpi == 144 ? contents + QSize(10, 9) : toolBase);

    // Without a widget to read a DPI from, the base style answers.
    EXPECT_EQ(style.sizeFromContents(QStyle::CT_ComboBox, &comboOption, contents, nullptr),
              base->sizeFromContents(QStyle::CT_ComboBox, &comboOption, contents, nullptr));
}

TEST(WidgetServices, TheContextMakesTheRealClasses) {
    // Keeps the services in place so that they can be assigned back at the end through the
    // reference toolkitServices() returns.
    const ToolkitServices standIns = toolkitServices();
    installWidgetServices();
    installWidgetServices(); // a second call changes nothing
    const QString styleName = QApplication::style()->objectName();
    // Making the stylist changes the application style, so the style's name is saved first and
    // restored after deletion.
    AppStylist* made = toolkitServices().makeStylist(qApp);
    EXPECT_NE(qobject_cast<ApplicationStylist*>(made), nullptr);
    EXPECT_EQ(made->parent(), qApp);
    delete made;
    QApplication::setStyle(styleName);

    std::unique_ptr<QWidget> probe(toolkitServices().makeDpiProbe());
    EXPECT_NE(dynamic_cast<DPICapable*>(probe.get()), nullptr);
    // An arbitrary non-null value serves as the host window handle; only the type of the wrapper
    // is checked.
    std::unique_ptr<QWidget> wrapper(
        toolkitServices().makeHostWindowWrapper(reinterpret_cast<void*>(0x1234)));
    EXPECT_NE(dynamic_cast<DPICapable*>(wrapper.get()), nullptr);
    toolkitServices() = standIns;
}

} // namespace
