/*
 * Holds the editor's two themes and answers colour questions for both. The constructor starts in
 * the normal theme and installs the proxy style and the editor font. Each theme setter records the
 * theme and level, then calls applyStyle, which clears the pixmap cache, refills the reduced
 * palette when needed, sets or clears the application style sheet and emits styleApplied. Each
 * colour query chooses between the asking widget's palette in the normal theme and the fixed
 * StylistPalette entries in the reduced one. Through this file's setters, the palette is always
 * computed before the reduced theme's first style sheet is built.
 */
#include "ui/widgets/ApplicationStylist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

#include "app/AppContext.h"
#include "image/ColorModel.h"
#include "ui/widgets/AlphaBasedDisabledStyle.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/ReducedBrightnessStyleSheet.h"

namespace {

// grey(72) gives "rgb(72,72,72)"; the level is not range-checked.
QString grey(int level) {
    return QStringLiteral("rgb(%1,%1,%1)").arg(level);
}

// The normal theme's shades: the window colour with each channel scaled by a fraction, opaque.
QColor scaledChannels(const QColor& color, int numerator, int denominator) {
    // Integer division truncates: a channel of 240 gives 192 at 4/5 and 120 at 1/2; the source
    // alpha is dropped.
    return QColor(color.red() * numerator / denominator, color.green() * numerator / denominator,
                  color.blue() * numerator / denominator);
}

QColor windowAverage(const QPalette& palette) {
    return averageBrushColor(palette.window());
}

// Active and Inactive share the enabled colour, so a label keeps its colour when its window loses
// focus; other roles are left as they are.
void setLabelColors(QPalette& palette, const QColor& enabled, const QColor& disabled) {
    palette.setBrush(QPalette::Active, QPalette::WindowText, QBrush(enabled));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QBrush(enabled));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabled));
}

} // namespace

// tabsBackground, disabledGrooveBackground, textRgb, buttonGradientTop and lightShade copy entries
// set above them, so each must stay after its source.
void StylistPalette::compute(float) {
    dialogBackground = grey(72);
    drawerLevel = 89;
    panelBackground = grey(89);
    textColor = QColor(233, 233, 233);
    textRgb = ApplicationStylist::rgbString(textColor);
    disabledTextColor = QColor(155, 155, 155);
    disabledTextRgb = ApplicationStylist::rgbString(disabledTextColor);
    comboArrowTop = grey(112);
    comboArrowBottom = grey(96);
    frameBorder = grey(48);
    panelBorder = grey(112);
    tabBorder = grey(115);
    inactiveTabText = grey(170);
    inactiveTabBackground = grey(72);
    disabledTabText = grey(100);
    editBackground = grey(58);
    selectionBackground = grey(155);
    disabledButtonText = grey(158);
    raisedLightEdge = grey(70);
    raisedDarkEdge = grey(53);
    pressedDarkEdge = grey(53);
    pressedLightEdge = grey(70);
    buttonFace = QColor(120, 120, 120);
    buttonGradientTop = ApplicationStylist::rgbString(buttonFace);
    buttonGradientBottom = grey(98);
    pressedGradientTop = ApplicationStylist::rgbString(QColor(110, 110, 176));
    pressedGradientBottom = ApplicationStylist::rgbString(QColor(93, 93, 149));
    tabsBackground = inactiveTabBackground;
    sliderBorder = grey(57);
    grooveBackground = grey(115);
    handleBackground = grey(155);
    sliderDisabledBorder = grey(67);
    disabledGrooveBackground = panelBackground;
    disabledHandleBackground = grey(115);
    progressBackground = grey(66);
    progressBorder = grey(44);
    chunkGradientTop = grey(157);
    chunkGradientBottom = grey(93);
    scrollBarBackground = grey(58);
    scrollHandleBorder = grey(72);
    scrollTroughStart = grey(51);
    scrollTroughEnd = grey(66);
    scrollHandleStart = grey(139);
    scrollHandleEnd = grey(107);
    scrollArrowHover = grey(88);
    scrollArrowPressed = grey(40);
    percentLabelBackground = grey(62);
    scrollCornerBackground = grey(59);
    flatTitleBackground = grey(110);
    viewerBackground = QColor(58, 58, 58);
    lineDark = QColor(48, 48, 48);
    lineLight = QColor(106, 106, 106);
    modifiedText = QColor(128, 128, 255);
    placeholderText = QColor(255, 128, 128);
    softShade = QColor(150, 150, 150);
    dimShade = QColor(112, 112, 112);
    lightShade = textColor;
}

// The theme state is set before anything reads it, but no style sheet is applied and styleApplied
// is not emitted here. With a null application the style and font are left alone and the queries
// still answer for the normal theme.
ApplicationStylist::ApplicationStylist(QApplication* application)
    : AppStylist(application), application(application) {
    setThemeState(Normal, 0.0);
    if (application) {
        QApplication::setStyle(new AlphaBasedDisabledStyle()); // the application owns it
        // Deliberately application-wide, not per window: every panel, dialog and popup is laid out in fixed
        // widths for this face, and the desktop's font would not fit them.
        applyEditorFont();
    }
}

// Only the point size and stretch change; the family and other attributes of the current
// application font are kept, so calling this twice gives the same font.
void applyEditorFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(kEditorFontPoints);
    font.setStretch(kEditorFontStretch);
    QApplication::setFont(font);
}

// The state is recorded before applyStyle because applyStyle reads the theme and brightness() to
// decide what to build.
void ApplicationStylist::setReducedBrightnessTheme(float level, DPICapable* dpiSource) {
    if (isCurrentReduced(level)) return;
    setThemeState(ReducedBrightness, level);
    applyStyle(dpiSource);
}

void ApplicationStylist::setReducedBrightnessTheme(double brightness, QWidget* dpiSource) {
    // The level is narrowed before the equality check so it compares against the stored float
    // level.
    const float level = static_cast<float>(brightness);
    if (isCurrentReduced(level)) return;
    // A widget that already mixes in DPICapable is passed as itself, with no probe.
    if (auto* source = dynamic_cast<DPICapable*>(dpiSource)) {
        setReducedBrightnessTheme(level, source);
        return;
    }
    // A plain widget (or none) still has a screen: a short-lived child with the mix-in reads its DPI.
    DPICapableWidget<QWidget, QWidget*> probe(dpiSource);
    // The probe is destroyed on return, after applyStyle has finished with it.
    setReducedBrightnessTheme(level, &probe);
}

// The current level is kept as the stored level. A later reduced call with that level still
// applies, because isCurrentReduced also requires the reduced theme.
void ApplicationStylist::setNormalBrightnessTheme() {
    if (isNormalBrightness()) return;
    setThemeState(Normal, brightness());
    applyStyle(nullptr);
}

void ApplicationStylist::applyStyle(DPICapable* dpiSource) {
    // Icons keep their generated disabled images in the pixmap cache under the application palette,
    // which a theme change leaves alone; those images are made for the face of one theme.
    QPixmapCache::clear();
    // In the normal theme the palette keeps its old values; the queries below never read it in
    // that theme.
    if (isNormalBrightness()) {
        if (application) application->setStyleSheet(QString());
    } else {
        // Computed first because buildStyleSheet reads the palette.
        palette.compute(static_cast<float>(brightness()));
        if (application) application->setStyleSheet(buildStyleSheet(dpiSource));
    }
    // Emitted in both themes, and also when there is no application, so listeners always re-read
    // their colours.
    Q_EMIT styleApplied();
}

// Reads the palette as last computed and changes no theme state.
QString ApplicationStylist::buildStyleSheet(DPICapable* dpiSource) const {
    if (dpiSource) return buildReducedBrightnessStyleSheet(palette, styleSheetScaleOf(*dpiSource));
    DPICapableWidget<QWidget, QWidget*> probe(nullptr); // the primary screen
    return buildReducedBrightnessStyleSheet(palette, styleSheetScaleOf(probe));
}

// Alpha is ignored: QColor(110,110,176) gives "rgb(110,110,176)".
QString ApplicationStylist::rgbString(const QColor& color) {
    return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

// The normal theme gives fixed black rather than a palette role.
QColor ApplicationStylist::textColor() const {
    return isNormalBrightness() ? QColor(Qt::black) : palette.textColor;
}

// The normal theme uses the asking widget's Dark role.
QColor ApplicationStylist::lineDarkColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? widgetPalette.color(QPalette::Dark) : palette.lineDark;
}

// The normal theme uses the asking widget's Light role.
QColor ApplicationStylist::lineLightColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? widgetPalette.color(QPalette::Light) : palette.lineLight;
}

// Reversed from the viewer background: the window colour in the normal theme, but black instead of
// a palette entry in the reduced one.
QColor ApplicationStylist::graphBackgroundColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? windowAverage(widgetPalette) : QColor(Qt::black);
}

// Matches lightShadeColor in the normal theme, half the window colour (240 gives 120); the two
// differ only in the reduced theme (grey 112 against the text colour 233).
QColor ApplicationStylist::dimShadeColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? scaledChannels(windowAverage(widgetPalette), 1, 2) : palette.dimShade;
}

QColor ApplicationStylist::lightShadeColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? scaledChannels(windowAverage(widgetPalette), 1, 2) : palette.lightShade;
}

// Four fifths of the window colour: 240 gives 192.
QColor ApplicationStylist::softShadeColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? scaledChannels(windowAverage(widgetPalette), 4, 5) : palette.softShade;
}

QColor ApplicationStylist::viewerBackgroundColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? windowAverage(widgetPalette) : palette.viewerBackground;
}

// The bar is the same yellow in both themes. The reduced background is the viewer grey 58 with its
// value doubled by lighter(200), giving 116; the normal one divides the window's value by 1.2.
void ApplicationStylist::levelBarColors(const QPalette& widgetPalette, QColor& background,
                                        QColor& bar) const {
    bar = QColor(255, 221, 80);
    background = isNormalBrightness() ? widgetPalette.color(QPalette::Window).darker(120)
                                      : palette.viewerBackground.lighter(200);
}

// AlphaBasedDisabledStyle picks its greys from this. The reduced face of 120 is below 128, so it
// counts as dark: the limit is 120 + 96 = 216, and the greys span 216 to 255.
QColor ApplicationStylist::buttonFaceColor(const QPalette& widgetPalette) const {
    return isNormalBrightness() ? averageBrushColor(widgetPalette.button()) : palette.buttonFace;
}

// Fixed in both themes.
void ApplicationStylist::previewSelectionColors(QColor& dark, QColor& light) const {
    dark = QColor(110, 110, 0);
    light = QColor(240, 240, 0);
}

// Fixed in both themes.
void ApplicationStylist::profileSelectionColors(QColor& dark, QColor& light) const {
    dark = QColor(0, 110, 110);
    light = QColor(0, 240, 240);
}

// Each reduced-theme colour is a darker version of its normal counterpart.
void ApplicationStylist::qualityRatingColors(int& good, int& medium, int& bad) const {
    const bool normal = isNormalBrightness();
    good = normal ? 0x64EB64 : 0x4DB44D;
    medium = normal ? 0xFFFF00 : 0xD2D200;
    bad = normal ? 0xFF5555 : 0xE83E3E;
}

// In the reduced theme this is 89, the same grey as panelBackground.
int ApplicationStylist::drawerBackgroundLevel() const {
    return isNormalBrightness() ? 255 : palette.drawerLevel;
}

// The reduced theme's separator is one design pixel longer.
int ApplicationStylist::toolbarSeparatorLength() const {
    return isNormalBrightness() ? 22 : 23;
}

// Only the file name is chosen here; the folder is left to the caller.
QString ApplicationStylist::presetPopupButtonImage() const {
    return isNormalBrightness() ? QStringLiteral("PresetPopupButton.png")
                                : QStringLiteral("PresetPopupButtonLight.png");
}

QString ApplicationStylist::profilePopupButtonImage() const {
    return isNormalBrightness() ? QStringLiteral("ProfilePopupButton.png")
                                : QStringLiteral("ProfilePopupButtonLight.png");
}

// Red sits in the low byte. The one pixel goes through the row converters with a count of 1, and
// only luma is scaled, so chroma is kept. The top byte of the input is dropped.
int ApplicationStylist::dimmedColor(int color) const {
    if (isNormalBrightness()) return color;
    float red = float(color & 0xFF);
    float green = float((color >> 8) & 0xFF);
    float blue = float((color >> 16) & 0xFF);
    float y = 0.0f, cr = 0.0f, cb = 0.0f;
    RgbToYCrCbRows(&red, &green, &blue, &y, &cr, &cb, 1);
    y *= 0.78f;
    YCrCbToRgbRows(&y, &cr, &cb, &red, &green, &blue, 1);
    // Negative channels become 0; the cap keeps a channel from spilling into its neighbour.
    const auto channel = [](float value) { return int(std::clamp(value, 0.0f, 255.0f)); };
    return channel(red) | channel(green) << 8 | channel(blue) << 16;
}

// In the normal theme, note and link labels get the same colours; in the reduced theme they differ
// only in the enabled colour.
void ApplicationStylist::applyNoteLabelPalette(QPalette& labelPalette) const {
    if (isNormalBrightness())
        setLabelColors(labelPalette, QColor(0, 0, 128), QColor(118, 116, 108));
    else
        setLabelColors(labelPalette, palette.textColor, palette.disabledTextColor);
}

void ApplicationStylist::applyAccentLabelPalette(QPalette& labelPalette) const {
    if (isNormalBrightness())
        setLabelColors(labelPalette, QColor(64, 0, 200), QColor(112, 128, 160));
    else
        setLabelColors(labelPalette, QColor(255, 255, 112), QColor(150, 150, 80));
}

void ApplicationStylist::applyLinkLabelPalette(QPalette& labelPalette) const {
    if (isNormalBrightness())
        setLabelColors(labelPalette, QColor(0, 0, 128), QColor(118, 116, 108));
    else
        setLabelColors(labelPalette, QColor(0, 200, 255), palette.disabledTextColor);
}

// A label style sheet takes precedence over the application sheet. Each call replaces the label's
// whole sheet, and the normal plain colour comes from the application palette, not the label's
// own.
void ApplicationStylist::styleLabelByState(QLabel* label, bool modified, bool placeholder) const {
    if (!label) return;
    const bool normal = isNormalBrightness();
    QColor color;
    if (modified)
        color = normal ? QColor(Qt::blue) : palette.modifiedText;
    else if (placeholder)
        color = normal ? QColor(Qt::red) : palette.placeholderText;
    else
        color = normal ? QGuiApplication::palette().color(QPalette::WindowText) : palette.textColor;
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(rgbString(color)));
}

// The normal theme clears the sheet, which also removes an earlier fixed width. The reduced theme
// pins the minimum and maximum width to the same value.
void ApplicationStylist::setButtonFixedWidthStyleSheet(QAbstractButton* button, DPICapable* dpiSource) const {
    if (!button) return;
    if (isNormalBrightness()) {
        button->setStyleSheet(QString());
        return;
    }
    button->setStyleSheet(QStringLiteral("QAbstractButton { min-width: %1; max-width: %1; }")
                              .arg(buttonContentWidth(button, dpiSource)));
}

// The lambdas scale by the DPI source when one is given and pass design pixels otherwise;
// min-width stays 59px unscaled. The pressed state swaps the edge colours and shifts the padding
// by one pixel (top 5, bottom 3, left 9 instead of 4, 4, 8), so the text moves down and right.
void ApplicationStylist::setGreenButtonStyleSheet(QWidget* button, DPICapable* dpiSource) const {
    if (!button) return;
    const auto x = [dpiSource](int n) { return QString::number(dpiSource ? dpiSource->scaleX(n) : n); };
    const auto y = [dpiSource](int n) { return QString::number(dpiSource ? dpiSource->scaleY(n) : n); };
    button->setStyleSheet(
        "QPushButton {color: white;background-color: rgb(43, 161, 45);border-radius: 0px;border-width: 1px;"
        "border-style: solid;border-top-color: rgb(49, 185, 51);border-left-color: rgb(49, 185, 51);"
        "border-right-color: rgb(14, 53, 15);border-bottom-color: rgb(14, 53, 15);min-width: 59px;padding: " +
        x(4) + "px " + y(8) +
        "px;}QPushButton:pressed {border-bottom-color: rgb(49, 185, 51);border-right-color: rgb(49, 185, 51);"
        "border-left-color: rgb(14, 53, 15);border-top-color: rgb(14, 53, 15);padding: " +
        x(5) + "px " + y(7) + "px " + x(3) + "px " + y(9) + "px;}");
}

// Null when appStylist is null or is another AppStylist type.
ApplicationStylist* applicationStylist() {
    return qobject_cast<ApplicationStylist*>(appStylist);
}
