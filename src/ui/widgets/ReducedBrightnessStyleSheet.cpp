/*
 * Builds the reduced-brightness theme's application style sheet as one string.
 * buildReducedBrightnessStyleSheet hands a single SheetWriter to a fixed run of per-widget-group
 * functions. Each group appends rules filled from the StylistPalette's colour strings, with sizes
 * passed through the scale's per-axis functions and image paths under its icon prefix. SheetWriter
 * holds the growing text and a reference to the scale, so the scale must stay alive while the
 * sheet is built. Rules of equal specificity apply in sheet order, so both the group order and the
 * rule order inside each group are part of the look.
 */
#include "ui/widgets/ReducedBrightnessStyleSheet.h"

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"

// The x and y functions capture the source by reference and call scaleX or scaleY each time they
// run, so they use whatever the source returns at that moment; the icon prefix, by contrast, is
// copied once here.
StyleSheetScale styleSheetScaleOf(const DPICapable& source) {
    return {[&source](int value) { return source.scaleX(value); },
            [&source](int value) { return source.scaleY(value); }, source.iconPathPrefix()};
}

namespace {

// The toolkit takes rules of equal specificity in sheet order, so the rules are written in a fixed order;
// one rule per line.
class SheetWriter {
public:
    // Stores a reference, not a copy: the StyleSheetScale must outlive the writer, as it does when
    // the writer lives only inside buildReducedBrightnessStyleSheet.
    explicit SheetWriter(const StyleSheetScale& scale) : scale_(scale) {}

    // Appends one rule as selector, space, braces around the declarations, then a newline.
    // Declarations are taken as written, so each caller ends its declarations with semicolons
    // itself; rule("QDialog", "background: red;") adds the line QDialog {background: red;}.
    void rule(const char* selector, const QString& declarations) {
        text_ += QLatin1String(selector);
        text_ += QLatin1String(" {");
        text_ += declarations;
        text_ += QLatin1String("}\n");
    }

    // Converts a design-pixel length to text through the x function; an empty function leaves the
    // value unscaled, so x(15) gives "15" with no function and "30" with one that doubles.
    QString x(int value) const { return QString::number(scale_.x ? scale_.x(value) : value); }
    // Same as x but through the vertical function, used for heights and vertical margins so each
    // axis can scale on its own.
    QString y(int value) const { return QString::number(scale_.y ? scale_.y(value) : value); }
    // An image declaration for a file of the DPI source's icon set.
    QString image(const char* name) const {
        // With the prefix ":/icons/small/" and the name SpinDarkUp.png this yields image:
        // url(:/icons/small/SpinDarkUp.png); the prefix is inserted unchanged, so it has to end
        // with a slash.
        return QLatin1String("image: url(") + scale_.iconPathPrefix + QLatin1String(name) +
               QLatin1String(");");
    }

    // Returns a copy of every rule written so far; the writer can keep appending after it.
    QString text() const { return text_; }

private:
    const StyleSheetScale& scale_;
    // Grows in call order only; nothing is ever removed or reordered.
    QString text_;
};

// Top-to-bottom gradient as the buttons use it (the double space is part of the sheet's text).
QString verticalGradient(const QString& top, const QString& bottom) {
    // Returns a complete background declaration ending in a semicolon, so callers can concatenate
    // it directly with other declarations, as buttons() does with the edge colours.
    return "background:  qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 " + top + ", stop: 1 " + bottom +
           ");";
}

// The scroll bars' gradients: x2, y2 give the direction.
QString scrollGradient(const char* direction, const QString& start, const QString& end) {
    // Returns only the gradient value, with no property name and no trailing semicolon, so each
    // caller wraps it in its own background declaration. "x2:0, y2:1" runs the gradient top to
    // bottom, "x2:1, y2:0" left to right.
    return QLatin1String("qlineargradient(x1:0, y1:0, ") + QLatin1String(direction) + ", stop:0 " + start +
           ",stop:1 " + end + ")";
}

// Colours the left and top borders with the first argument and the right and bottom borders with
// the second; buttons() passes the dark colour first for pressed and the light one first for
// raised, which inverts the bevel.
QString edges(const QString& leftTop, const QString& rightBottom) {
    return "border-left-color: " + leftTop + ";border-top-color: " + leftTop +
           ";border-right-color: " + rightBottom + ";border-bottom-color: " + rightBottom + ";";
}

// Dialogs get their background, and one shared outset panel look goes to frames matching the
// property selector and to the frame named navigatorFrame; the update dialog's text browser takes
// only the panel background.
void dialogsAndFrames(SheetWriter& w, const StylistPalette& p) {
    const QString panel = "background: " + p.panelBackground + ";border: 1px outset " + p.frameBorder + ";";
    w.rule("QDialog", "background: " + p.dialogBackground + ";");
    w.rule("QDialog QFrame[frameShadow=\"32\"][frameShape=\"2\"]", panel);
    w.rule("QFrame#navigatorFrame", panel);
    w.rule("QDialog#UpdateAvailableDialog QTextBrowser", "background: " + p.panelBackground + ";");
}

void groupBoxes(SheetWriter& w, const StylistPalette& p) {
    // Top padding and margin of y(7) each make room above the frame for the title, which the
    // ::title rule places at the top centre of the margin area; at 1:1 scale that is 7 pixels
    // each.
    w.rule("QGroupBox", "background: " + p.panelBackground + ";border: 1px solid " + p.panelBorder +
                            ";padding-top: " + w.y(7) + "px;margin-top: " + w.y(7) +
                            "px;border-radius: 5px;");
    w.rule("QGroupBox:enabled", "color: " + p.textRgb + ";");
    w.rule("QGroupBox:disabled", "color: " + p.disabledTextRgb + ";");
    w.rule("QGroupBox::title", "subcontrol-origin: margin;subcontrol-position: top center;");
    w.rule("FlatGroupBox", "color: " + p.textRgb + ";");
}

void tabs(SheetWriter& w, const StylistPalette& p) {
    // The selected tab drops its bottom border and shares the pane's background; unselected tabs
    // sit 1px lower through margin-top and carry the tab border colour only along the bottom.
    w.rule("QTabWidget::pane:top",
           "background: " + p.panelBackground + ";border: 1px solid " + p.tabBorder + ";min-width: 8ex;");
    // Second rule with the same selector, written after the first so that top: -1px adds to it,
    // shifting the pane up one pixel under the tab bar; CheckableTabsWidget then resets both
    // border and offset for its own panes.
    w.rule("QTabWidget::pane:top", "top: -1px;");
    w.rule("CheckableTabsWidget::pane:top", "border: 0;top: 0;");
    w.rule("QTabBar::tab:top", "padding: 2px 6px;");
    w.rule("QTabBar::tab:top:selected", "background: " + p.panelBackground + ";color: " + p.textRgb +
                                            ";border: 1px solid " + p.tabBorder +
                                            ";border-bottom-width: 0px;");
    w.rule("QTabBar::tab:top:!selected", "background: " + p.inactiveTabBackground +
                                             ";color: " + p.inactiveTabText + "; border: 1px solid " +
                                             p.panelBackground + ";border-bottom-color: " + p.tabBorder +
                                             ";margin-top: 1px;padding-top: 3px;");
    // Every unselected tab after the first loses its 1px left border and gets 7px of left padding
    // instead of the general rule's 6px, so its content keeps the same offset: 1 + 6 equals 0 + 7.
    w.rule("QTabBar::tab:top:!selected:!first", "border-left-width: 0px;padding-left: 7px;");
    w.rule("QTabBar::tab:top:!enabled", "color: " + p.disabledTabText + ";");
}

// Line, plain-text, rich-text and spin edits share one inset look; combo boxes get their own
// border, drop-down gradient, arrow images and popup list colours.
void editsAndBoxes(SheetWriter& w, const StylistPalette& p) {
    const QString edit = "color: " + p.textRgb + ";background: " + p.editBackground + ";border: 1px inset " +
                         p.frameBorder + ";";
    w.rule("QLineEdit", edit);
    w.rule("QLineEdit:!enabled", "color: " + p.disabledTextRgb + ";");
    w.rule("QPlainTextEdit, QTextEdit", edit);
    // Overrides the shared edit background for read-only rich-text edits only.
    w.rule("QTextEdit[readOnly=\"true\"]", "background: transparent;");
    w.rule("QWidget#fileNameFrame", "border: 1px inset " + p.frameBorder + ";");
    w.rule("QComboBox", "border: 1px solid " + p.frameBorder +
                            ";border-radius: 3px;padding-left: 3px;padding-right: 3px;");
    w.rule("QComboBox:enabled", "background: " + p.editBackground + ";color: " + p.textRgb + ";");
    w.rule("QComboBox:disabled",
           "background: " + p.inactiveTabBackground + ";color: " + p.disabledTextRgb + ";");
    // The drop-down area is x(15) wide at the right of the padding box, with a 1px left separator
    // and right corners rounded to match the box's own 3px radius.
    w.rule("QComboBox::drop-down",
           "subcontrol-origin: padding;subcontrol-position: top right;width: " + w.x(15) +
               "px;background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 " + p.comboArrowTop +
               ", stop: 1 " + p.comboArrowBottom +
               ");border-left-width: 1px;border-left-color: " + p.frameBorder +
               ";border-left-style: solid;border-top-right-radius: 3px;border-bottom-right-radius: 3px;");
    w.rule("QComboBox::down-arrow", "width: " + w.x(9) + "px;height: " + w.x(5) + "px;");
    // The enabled and disabled selectors between them cover every combo box, each with its own
    // arrow image from the icon set.
    w.rule("QComboBox::down-arrow:enabled", w.image("ComboBoxPopupButton.png"));
    w.rule("QComboBox::down-arrow:!enabled", w.image("ComboBoxPopupButtonDisabled.png"));
    w.rule("QComboBox QListView", "color: " + p.textRgb + ";border: 1px solid " + p.panelBorder +
                                      ";background: " + p.editBackground +
                                      ";selection-background-color: " + p.selectionBackground + ";");
    w.rule("QComboBox QListView::item:selected", "background: " + p.selectionBackground + ";outline: none;");
    w.rule("QSpinBox", edit);
    // Spin buttons are x(10) wide and pinned to the top-right and bottom-right corners; their
    // arrows are x(6) by y(8) and swap to the pressed image on hover.
    w.rule("QSpinBox::up-button, QSpinBox::down-button",
           "width: " + w.x(10) + "px;subcontrol-origin: padding;border-width: 1px;");
    w.rule("QSpinBox::up-button", "subcontrol-position: top right;");
    w.rule("QSpinBox::down-button", "subcontrol-position: bottom right;");
    w.rule("QSpinBox::up-arrow, QSpinBox::down-arrow", "width: " + w.x(6) + "px;height: " + w.y(8) + "px;");
    w.rule("QSpinBox::up-arrow", w.image("SpinDarkUp.png"));
    w.rule("QSpinBox::up-arrow:hover", w.image("SpinDarkUpPressed.png"));
    w.rule("QSpinBox::down-arrow", w.image("SpinDarkDown.png"));
    w.rule("QSpinBox::down-arrow:hover", w.image("SpinDarkDownPressed.png"));
}

void labels(SheetWriter& w, const StylistPalette& p) {
    const QString title = "background: " + p.flatTitleBackground + ";";
    // Labels take the text colour when enabled; the flat-panel title and enable labels get the
    // title background in both states.
    w.rule("QLabel:enabled", "color: " + p.textRgb + ";");
    w.rule("QMenu QLabel:enabled", "color: 0;");
    w.rule("FlatPanelGroupBox > QLabel#groupBoxTitle:enabled", title);
    w.rule("FlatPanelGroupBox > QLabel#groupBoxTitle:!enabled", title);
    w.rule("FlatPanelGroupBox > QLabel#groupBoxEnableLabel:enabled", title);
    w.rule("FlatPanelGroupBox > QLabel#groupBoxEnableLabel:!enabled", title);
    // Comes after the flat-panel rules, which set only a background, so disabled flat-panel labels
    // still take the disabled text colour from here.
    w.rule("QLabel:!enabled", "color: " + p.disabledTextRgb + ";");
    w.rule("PercentLabel:enabled", "background: " + p.percentLabelBackground + ";");
    // Percent labels keep their own background whether enabled or not; only the disabled rule also
    // changes the text colour.
    w.rule("PercentLabel:!enabled",
           "color: " + p.disabledTextRgb + ";background: " + p.percentLabelBackground + ";");
    w.rule("QFrame[frameShadow=\"48\"][frameShape=\"2\"]", "border: 1px inset " + p.frameBorder + ";");
}

void checkBoxes(SheetWriter& w, const StylistPalette& p) {
    w.rule("QCheckBox", "background: transparent;");
    w.rule("QCheckBox:enabled", "color: " + p.textRgb + ";");
    w.rule("QCheckBox:!enabled", "color: " + p.disabledTextRgb + ";");
    w.rule("FlatPanelGroupBox > QCheckBox#groupBoxCheckBox:enabled",
           "background: " + p.flatTitleBackground + ";");
    w.rule("FlatPanelGroupBox > QCheckBox#groupBoxCheckBox:!enabled",
           "background: " + p.flatTitleBackground + ";");
    // Indicators are x(14) by y(14), with one image per checked state and per hover, disabled and
    // pressed state.
    w.rule("QCheckBox::indicator", "width: " + w.x(14) + "px;height: " + w.y(14) + "px;");
    // Within each checked state these four rules share specificity, so when several states hold at
    // once the later rule applies; a pressed box shows the pressed image even while hovered.
    w.rule("QCheckBox::indicator:unchecked", w.image("CheckBoxUnchecked.png"));
    w.rule("QCheckBox::indicator:unchecked:hover", w.image("CheckBoxUncheckedHover.png"));
    w.rule("QCheckBox::indicator:unchecked:disabled", w.image("CheckBoxUncheckedDisabled.png"));
    w.rule("QCheckBox::indicator:unchecked:pressed", w.image("CheckBoxUncheckedPressed.png"));
    w.rule("QCheckBox::indicator:checked", w.image("CheckBoxChecked.png"));
    w.rule("QCheckBox::indicator:checked:hover", w.image("CheckBoxCheckedHover.png"));
    w.rule("QCheckBox::indicator:checked:disabled", w.image("CheckBoxCheckedDisabled.png"));
    w.rule("QCheckBox::indicator:checked:pressed", w.image("CheckBoxCheckedPressed.png"));
}

void radioButtons(SheetWriter& w, const StylistPalette& p) {
    w.rule("QRadioButton", "color: " + p.textRgb + ";");
    // Each indicator selector spells out enabled and hover, so disabled, plain, hovered and
    // pressed-while-hovered each pick one image; the pressed rule carries the most pseudo-states
    // and wins over the hover rule.
    w.rule("QRadioButton::indicator", "width: " + w.x(14) + "px;height: " + w.x(14) + "px;");
    w.rule("QRadioButton::indicator:unchecked:disabled", w.image("RadioButtonUncheckedDisabled.png"));
    w.rule("QRadioButton::indicator:unchecked:enabled:!hover", w.image("RadioButtonUnchecked.png"));
    w.rule("QRadioButton::indicator:unchecked:enabled:hover", w.image("RadioButtonUncheckedHover.png"));
    w.rule("QRadioButton::indicator:unchecked:enabled:hover:pressed",
           w.image("RadioButtonUncheckedPressed.png"));
    w.rule("QRadioButton::indicator:checked:disabled", w.image("RadioButtonCheckedDisabled.png"));
    w.rule("QRadioButton::indicator:checked:enabled:!hover", w.image("RadioButtonChecked.png"));
    w.rule("QRadioButton::indicator:checked:enabled:hover", w.image("RadioButtonCheckedHover.png"));
    w.rule("QRadioButton::indicator:checked:enabled:hover:pressed", w.image("RadioButtonCheckedPressed.png"));
}

void buttons(SheetWriter& w, const StylistPalette& p) {
    // Tool buttons, square buttons, push buttons and navigation buttons all share one pressed and
    // one raised gradient with matching bevel edges.
    const QString pressed = verticalGradient(p.pressedGradientTop, p.pressedGradientBottom);
    const QString raised = verticalGradient(p.buttonGradientTop, p.buttonGradientBottom);
    const QString pressedEdges = edges(p.pressedDarkEdge, p.pressedLightEdge);
    const QString raisedEdges = edges(p.raisedLightEdge, p.raisedDarkEdge);
    const QString disabledText = "color: " + p.disabledButtonText + ";";

    // Sets a 1px solid border with no colour, leaving the per-side colours to the edges()
    // declarations in the later rules.
    w.rule("QToolButton", "color: " + p.textRgb + ";border: 1px solid;border-radius: 2px;");
    w.rule("QToolButton:pressed, QToolButton:checked", pressed + "padding: 0px;" + pressedEdges);
    // Reset buttons stay transparent and borderless while neither hovered nor pressed; on hover
    // they take the raised look from the next rule, and when pressed the pressed rule above.
    w.rule("QToolButton#resetGroup:!pressed:!hover, QToolButton#resetSetting:!pressed:!hover",
           "border: 0;background: transparent;");
    w.rule("QToolButton:!pressed:!checked, QToolButton#resetGroup:!pressed:hover, "
           "QToolButton#resetSetting:!pressed:hover",
           raised + raisedEdges);
    w.rule("QToolButton:!enabled", disabledText);
    // The menu indicator sits at the bottom right of the content box and swaps between an enabled
    // and a disabled arrow image.
    w.rule("QToolButton::menu-indicator",
           "subcontrol-origin: content;subcontrol-position: bottom right;width: " + w.x(7) +
               "px;height: " + w.x(5) + "px;");
    w.rule("QToolButton::menu-indicator:enabled", w.image("PopupDropdownArrowWhite.png"));
    w.rule("QToolButton::menu-indicator:!enabled", w.image("PopupDropdownArrowWhiteDisabled.png"));

    w.rule("SquareButton", "color: " + p.textRgb + ";border: 1px solid;border-radius: 3px;");
    w.rule("SquareButton:!enabled", disabledText);
    w.rule("SquareButton:pressed, SquareButton:checked", pressed + pressedEdges);
    w.rule("SquareButton:!pressed:!checked", raised + raisedEdges);

    // The leading dot matches only widgets whose class is exactly QPushButton, so subclasses are
    // left out; the default-button rule below, written without the dot, reaches subclasses too.
    w.rule(".QPushButton", "border: 1px solid;border-radius: 3px;min-width: 59px;padding: " + w.x(4) + "px " +
                               w.y(8) + "px;");
    w.rule(".QPushButton:enabled", "color: " + p.textRgb + ";");
    w.rule(".QPushButton:!enabled", disabledText);
    w.rule(".QPushButton:pressed", pressed + pressedEdges);
    w.rule(".QPushButton:!pressed", raised + raisedEdges);
    // An enabled default push button that is not pressed gets a black border in place of the bevel
    // colours.
    w.rule("QPushButton:default:enabled:!pressed", "border: 1px solid black;");

    // Navigation buttons are fixed at x(20) wide, flat while idle and raised on hover. When
    // pressed, the 1px top and left padding nudges the content down and right.
    w.rule("QAbstractButton#navigateButton",
           "min-width: " + w.x(20) + "px; max-width: " + w.x(20) + "px;padding: 0px;");
    w.rule("QAbstractButton#navigateButton:!hover:!pressed",
           "background: transparent;border: none;border-radius: 0px;");
    w.rule("QAbstractButton#navigateButton:hover:!pressed",
           "border: 1px solid;border-radius: 3px;" + raisedEdges + raised);
    w.rule("QAbstractButton#navigateButton:pressed",
           "border: 1px solid;border-radius: 3px;" + pressedEdges + "padding: 1px 0px 0px 1px;");
}

void namedPanels(SheetWriter& w, const StylistPalette& p) {
    // Named container widgets take the panel background; the tabs widget has its own colour and
    // the viewer toolbar adds a panel border.
    const QString panel = "background: solid " + p.panelBackground + ";";
    w.rule("QWidget#editorWidget", panel);
    w.rule("QWidget#sidePanelContainerWidget", panel);
    w.rule("QWidget#tabsWidget", "background: solid " + p.tabsBackground + ";");
    w.rule("QWidget#toolbarContainerWidget", panel);
    w.rule("QWidget#topLine", "border: none;");
    w.rule("QWidget#viewerToolbarWidget", panel + "border: 1px solid " + p.panelBorder + ";");
    w.rule("QWidget#bodyWidget", panel);
    w.rule("QFrame#viewerFrame", "border: none;");
}

void sliders(SheetWriter& w, const StylistPalette& p) {
    const QString disabledBorder = "border-color: " + p.sliderDisabledBorder + ";";
    // The groove is y(8) high with y(8) of margin above and below; the handle's negative vertical
    // margin of y(4) lets it reach 4 pixels past the groove on each side at 1:1 scale.
    w.rule("QSlider::groove:horizontal", "border: 1px inset " + p.sliderBorder + ";height: " + w.y(8) +
                                             "px;background: " + p.grooveBackground + ";margin: " + w.y(8) +
                                             "px 0;");
    // The slider with this object name keeps only the bottom margin of the groove.
    w.rule("LabeledSlider#labeledSliderWithTickmarks::groove:horizontal", "margin-top: 0;");
    // Disabled groove and handle switch to their own backgrounds and to the disabled border
    // colour.
    w.rule("QSlider::groove:horizontal:disabled",
           "background: " + p.disabledGrooveBackground + ";" + disabledBorder);
    w.rule("QSlider::handle:horizontal", "background: " + p.handleBackground + ";border: 1px outset " +
                                             p.sliderBorder + ";border-radius: 3px;width: " + w.x(8) +
                                             "px;margin: -" + w.y(4) + "px 0;");
    w.rule("QSlider::handle:horizontal:disabled",
           "background: " + p.disabledHandleBackground + ";" + disabledBorder);
}

void equalizerAndSampleFrame(SheetWriter& w, const StylistPalette& p) {
    // Equalizer widgets get an inset frame border and the profile sample frame a solid panel
    // border.
    w.rule("EqualizerWidget", "border: 1px inset " + p.frameBorder + ";");
    w.rule("QFrame#ProfileSampleViewFrame", "border: 1px solid " + p.panelBorder + ";");
}

void progressBars(SheetWriter& w, const StylistPalette& p) {
    // Progress bars with visible text right-align it and keep a 35-pixel right margin, which is
    // not passed through the scale; the chunk uses a top-to-bottom gradient with no border.
    w.rule("QProgressBar", "color: " + p.textRgb + ";background: " + p.progressBackground +
                               ";border: 1px solid " + p.progressBorder + ";");
    w.rule("QProgressBar[textVisible=\"true\"]", "text-align: right;margin-right: 35px;");
    w.rule("QProgressBar:chunk",
           "background:" + scrollGradient("x2:0, y2:1", p.chunkGradientTop, p.chunkGradientBottom) +
               ";border: none;");
}

void scrollBars(SheetWriter& w, const StylistPalette& p) {
    // Trough gradients run across the bar: top to bottom for horizontal bars and left to right for
    // vertical ones.
    const QString acrossHorizontal = scrollGradient("x2:0, y2:1", p.scrollTroughStart, p.scrollTroughEnd);
    const QString acrossVertical = scrollGradient("x2:1, y2:0", p.scrollTroughStart, p.scrollTroughEnd);
    w.rule("QScrollBar",
           "border: 1px solid " + p.scrollBarBackground + ";background: " + p.scrollBarBackground + ";");
    // Each bar keeps a margin of x(16) or y(16) at both ends, and the step buttons below are just
    // as long and sit in that margin, so at 1:1 scale the trough begins exactly where a 16-pixel
    // button ends.
    w.rule("QScrollBar:horizontal",
           "border-right: none;border-left: none;margin: 0px " + w.x(16) + "px 0px " + w.x(16) + "px;");
    w.rule("QScrollBar:vertical",
           "border-top: none;border-bottom: none;margin: " + w.y(16) + "px 0px " + w.y(16) + "px 0px;");
    w.rule("QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal",
           "background:  " + acrossHorizontal + ";");
    w.rule("QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical",
           "background:  " + acrossVertical + ";");
    // Handles share one border and radius; each direction then gets a cross-bar gradient and a
    // minimum length of x(16) or y(16).
    w.rule("QScrollBar::handle", "border: 1px solid " + p.scrollHandleBorder + ";border-radius: 3px;");
    w.rule("QScrollBar::handle:horizontal",
           "background: " + scrollGradient("x2:0, y2:1", p.scrollHandleStart, p.scrollHandleEnd) +
               ";min-width: " + w.x(16) + "px;");
    w.rule("QScrollBar::handle:vertical",
           "background: " + scrollGradient("x2:1, y2:0", p.scrollHandleStart, p.scrollHandleEnd) +
               ";min-height: " + w.y(16) + "px;");
    // Step buttons lose their border and are positioned relative to the margin, the area that the
    // bar's end margins leave free for them.
    w.rule("QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, QScrollBar::add-line:vertical, "
           "QScrollBar::sub-line:vertical",
           "border: none;subcontrol-origin: margin;");
    w.rule("QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", "width: " + w.x(16) + "px;");
    w.rule("QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: " + w.y(16) + "px;");
    w.rule("QScrollBar::sub-line:horizontal", "subcontrol-position: left;");
    w.rule("QScrollBar::add-line:horizontal", "subcontrol-position: right;");
    w.rule("QScrollBar::sub-line:vertical", "subcontrol-position: top;");
    w.rule("QScrollBar::add-line:vertical", "subcontrol-position: bottom;");
    // The single-colon arrow selectors are kept as they are: the look was tuned with them.
    w.rule(
        "QScrollBar:left-arrow:horizontal, QScrollBar::right-arrow:horizontal, QScrollBar:up-arrow:vertical, "
        "QScrollBar:down-arrow:vertical",
        "width: " + w.x(15) + "px;height: " + w.y(15) + "px;border: 1px solid " + p.scrollBarBackground +
            ";");
    w.rule("QScrollBar:left-arrow:horizontal, QScrollBar::right-arrow:horizontal",
           "background:  " + acrossHorizontal + ";");
    w.rule("QScrollBar:up-arrow:vertical, QScrollBar:down-arrow:vertical",
           "background:  " + acrossVertical + ";");
    // Each arrow drops its border on the side facing the trough and shows its own image from the
    // icon set.
    w.rule("QScrollBar:left-arrow:horizontal", "border-right: none;" + w.image("ScrollDarkLeft.png"));
    w.rule("QScrollBar::right-arrow:horizontal", "border-left: none;" + w.image("ScrollDarkRight.png"));
    w.rule("QScrollBar:up-arrow:vertical", "border-bottom: none;" + w.image("ScrollDarkUp.png"));
    w.rule("QScrollBar:down-arrow:vertical", "border-top: none;" + w.image("ScrollDarkDown.png"));
    // Hover and pressed colours are written last so that they replace the trough gradient set for
    // the arrows above.
    w.rule("QScrollBar::left-arrow:horizontal:hover, QScrollBar::right-arrow:horizontal:hover,"
           "QScrollBar:up-arrow:vertical:hover, QScrollBar:down-arrow:vertical:hover",
           "background: " + p.scrollArrowHover + ";");
    w.rule("QScrollBar::left-arrow:horizontal:pressed, QScrollBar::right-arrow:horizontal:pressed,"
           "QScrollBar:up-arrow:vertical:pressed, QScrollBar:down-arrow:vertical:pressed",
           "background: " + p.scrollArrowPressed + ";");
}

} // namespace

// Builds the whole sheet in one pass, with the scroll-area corner rule last. The result is plain
// text, and applying it to the application is left to the caller.
QString buildReducedBrightnessStyleSheet(const StylistPalette& palette, const StyleSheetScale& scale) {
    SheetWriter writer(scale);
    dialogsAndFrames(writer, palette);
    groupBoxes(writer, palette);
    tabs(writer, palette);
    editsAndBoxes(writer, palette);
    labels(writer, palette);
    checkBoxes(writer, palette);
    radioButtons(writer, palette);
    buttons(writer, palette);
    namedPanels(writer, palette);
    sliders(writer, palette);
    equalizerAndSampleFrame(writer, palette);
    progressBars(writer, palette);
    scrollBars(writer, palette);
    writer.rule("QAbstractScrollArea::corner", "background: " + palette.scrollCornerBackground + ";");
    return writer.text();
}
