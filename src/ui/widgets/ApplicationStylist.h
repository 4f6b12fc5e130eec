// The editor's two colour themes. The normal-brightness theme is the system's own look (no application
// style sheet); the reduced-brightness theme is a dark grey look made of one application style sheet and
// of the colours that custom-painted widgets ask the stylist for. Every themed widget connects
// styleApplied() to its own onStylistStyleChanged() slot and re-reads its colours there.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include "app/ToolkitServices.h"

class DPICapable;
class QAbstractButton;
class QApplication;
class QLabel;
class QPalette;
class QWidget;

// The reduced theme's colours. Strings are written for the style sheet: a grey level g as
// "rgb(g,g,g)", a colour with ApplicationStylist::rgbString.
struct StylistPalette {
    QString dialogBackground;
    int drawerLevel = 0;
    QString panelBackground;
    QColor textColor;
    QString textRgb;
    QColor disabledTextColor;
    QString disabledTextRgb;
    QString comboArrowTop;
    QString comboArrowBottom;
    QString frameBorder;
    QString panelBorder;
    QString tabBorder;
    QString inactiveTabText;
    QString inactiveTabBackground;
    QString disabledTabText;
    QString editBackground;
    QString selectionBackground;
    QString disabledButtonText;
    QString raisedLightEdge;
    QString raisedDarkEdge;
    QString pressedDarkEdge;
    QString pressedLightEdge;
    QColor buttonFace; // the lighter end of a raised button's face
    QString buttonGradientTop;
    QString buttonGradientBottom;
    QString pressedGradientTop;
    QString pressedGradientBottom;
    QString tabsBackground;
    QString sliderBorder;
    QString grooveBackground;
    QString handleBackground;
    QString sliderDisabledBorder;
    QString disabledGrooveBackground;
    QString disabledHandleBackground;
    QString progressBackground;
    QString progressBorder;
    QString chunkGradientTop;
    QString chunkGradientBottom;
    QString scrollBarBackground;
    QString scrollHandleBorder;
    QString scrollTroughStart;
    QString scrollTroughEnd;
    QString scrollHandleStart;
    QString scrollHandleEnd;
    QString scrollArrowHover;
    QString scrollArrowPressed;
    QString percentLabelBackground;
    QString scrollCornerBackground;
    QString flatTitleBackground;
    QColor viewerBackground;
    QColor lineDark;
    QColor lineLight;
    QColor modifiedText;
    QColor placeholderText;
    QColor softShade;
    QColor dimShade;
    QColor lightShade;

    // Fills every entry. The colours are fixed: the level plays no part.
    void compute(float level);
};

// The one theme object of a running editor, a child of the toolkit application. It makes an
// AlphaBasedDisabledStyle the application style in both themes. GUI thread only.
class ApplicationStylist : public AppStylist {
    Q_OBJECT

public:
    explicit ApplicationStylist(QApplication* application);

    // Nothing when the reduced theme with an equal level is current. The DPI source decides every
    // size and image folder of the style sheet (null: the primary screen's).
    void setReducedBrightnessTheme(float level, DPICapable* dpiSource);
    // The application context's entry: the source widget's DPI, or the primary screen's without one.
    void setReducedBrightnessTheme(double brightness, QWidget* dpiSource) override;
    // Nothing when the normal theme is current.
    void setNormalBrightnessTheme() override;
    bool isNormalBrightness() const { return theme() == Normal; }

    // Sets the current theme's application style sheet (empty for the normal theme), then emits
    // styleApplied() once.
    void applyStyle(DPICapable* dpiSource);
    // The reduced theme's application style sheet for the given DPI source.
    QString buildStyleSheet(DPICapable* dpiSource) const;
    const StylistPalette& stylistPalette() const { return palette; }

    // "rgb(r,g,b)" in decimal.
    static QString rgbString(const QColor& color);

    // Colour and image questions; widgetPalette is the asking widget's.
    QColor textColor() const;
    QColor lineDarkColor(const QPalette& widgetPalette) const;
    QColor lineLightColor(const QPalette& widgetPalette) const;
    QColor graphBackgroundColor(const QPalette& widgetPalette) const;
    QColor dimShadeColor(const QPalette& widgetPalette) const;
    QColor lightShadeColor(const QPalette& widgetPalette) const;
    QColor softShadeColor(const QPalette& widgetPalette) const;
    QColor viewerBackgroundColor(const QPalette& widgetPalette) const;
    void levelBarColors(const QPalette& widgetPalette, QColor& background, QColor& bar) const;
    // What a button's icon is drawn on: the palette's button colour, or the reduced theme's face.
    QColor buttonFaceColor(const QPalette& widgetPalette) const;
    void previewSelectionColors(QColor& dark, QColor& light) const;
    void profileSelectionColors(QColor& dark, QColor& light) const;
    // 0xRRGGBB values.
    void qualityRatingColors(int& good, int& medium, int& bad) const;
    int drawerBackgroundLevel() const;
    // Design pixels, before DPI scaling.
    int toolbarSeparatorLength() const;
    QString presetPopupButtonImage() const;
    QString profilePopupButtonImage() const;
    // A 0x00BBGGRR colour with its luma reduced to 0.78 in the reduced theme; unchanged otherwise.
    int dimmedColor(int color) const;

    // Text colours of note, accent and link labels: active and inactive groups, and the disabled one.
    void applyNoteLabelPalette(QPalette& labelPalette) const;
    void applyAccentLabelPalette(QPalette& labelPalette) const;
    void applyLinkLabelPalette(QPalette& labelPalette) const;
    // A file-name label's text colour: modified wins over placeholder, else the plain text colour.
    void styleLabelByState(QLabel* label, bool modified, bool placeholder) const;
    void setButtonFixedWidthStyleSheet(QAbstractButton* button, DPICapable* dpiSource) const;
    // A fixed green look in both themes.
    void setGreenButtonStyleSheet(QWidget* button, DPICapable* dpiSource) const;

Q_SIGNALS:
    void styleApplied();

private:
    bool isCurrentReduced(float level) const { return !isNormalBrightness() && brightness() == level; }

    StylistPalette palette;
    QApplication* application;
};

// The application context's stylist while a toolkit application with the real stylist exists (null
// otherwise).
ApplicationStylist* applicationStylist();

// The editor's text: the fixed widths of the side panels, rows and dialogs are laid out for a small,
// narrow face ("Overall Noise Level" within 89 pixels, "3 frames" within 40 at 96 DPI), whatever size the
// desktop's own font has. The desktop's family at 7.5 points, semi-condensed, keeps within them.
inline constexpr double kEditorFontPoints = 7.5;
inline constexpr int kEditorFontStretch = 90; // percent of the normal width
// Gives the application's font the editor's size and width, keeping the desktop's family. The stylist does
// this for the application it styles; the widget tests and screenshots do it for theirs.
void applyEditorFont();
