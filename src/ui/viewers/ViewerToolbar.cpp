/*
 * Builds and runs the viewer toolbar: a zoom menu button, a menu button for mode group and split
 * layout, a 0..100 brightness slider with a reset button, and readouts for selection size, pixel
 * values, image size, ISO and camera info. setupUi lays the widgets out by hand, and the
 * constructor sets the font, fills both menus and wires the signals. setEditorForm followed by
 * connectToForm ties the toolbar to a form, whose task's working image drives onImageChanged.
 * Changes made from code run under the buttons' notification suppression or the movingLevelSlider_
 * flag, so each change emits its toolbar signal once.
 */
#include "ui/viewers/ViewerToolbar.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMetaObject>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

#include "app/ZITask.h"
#include "imageio/ImageIO.h"
#include "profile/DeviceText.h"
#include "ui/viewers/OutputImage.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/QForceToolTipEvent.h"

namespace {

// Qt's largest widget size, used as the unbounded side of a minimum/maximum pair.
constexpr int kMaxWidgetSize = 16777215;
// The neutral brightness, the same value as kNeutralLevelAdjustment; the reset button returns to
// it and it picks the plain icon.
constexpr int kNeutralLevel = 50;
// Scan type whose two fields are stacked as halves of the frame.
constexpr int kSplitFieldsScanType = 3;

// Equal minimum and maximum pin the widget to one size, whatever layout holds it.
void setFixed(QWidget* widget, int width, int height) {
    widget->setMinimumSize(width, height);
    widget->setMaximumSize(width, height);
}

// Rows have no spacing between items; the caller's margins give the only gaps.
QHBoxLayout* makeRowLayout(QWidget* owner, const char* name, int left, int top, int right, int bottom) {
    auto* layout = new QHBoxLayout(owner);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(0);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

QWidget* makeWidget(QWidget* parent, const char* name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Each separator is a raised 2 x 23 vertical line; onStylistStyleChanged later sets its length
// from the stylist.
VerticalLine* makeLine(QWidget* parent, const char* name) {
    auto* line = new VerticalLine(parent);
    line->setObjectName(QLatin1String(name));
    setFixed(line, 2, 23);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Raised);
    line->setProperty("orientation", int(QFrame::VLine));
    return line;
}

// Placed at (2, 1) inside its container, which is sized a little larger than the 20 x 20 button.
QToolButton* makeSmallButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(2, 1, 20, 20);
    setFixed(button, 20, 20);
    return button;
}

// Menu buttons are placed by geometry inside a fixed-size container rather than by a layout, so x
// and width must fit that container. They open their menu on press and show text beside the icon.
void setUpMenuButton(MenuButton* button, const char* name, int x, int width) {
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, 1, width, 20);
    setFixed(button, width, 20);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

// Every digit of the number as an 8: the widest digit of the toolbar's fonts.
QString eights(qint64 value) {
    QString digits = QString::number(value);
    for (QChar& c : digits)
        if (c.isDigit()) c = QLatin1Char('8');
    return digits;
}

// Gives the widest text a readout can hold, e.g. ("W:", 1280, 0) -> "W:8888" and ("R:", 255, 2) ->
// "R:888.88".
QString readoutSample(const QString& caption, qint64 largest, int decimals) {
    QString sample = caption + eights(largest);
    if (decimals > 0) sample += QLatin1Char('.') + QString(decimals, QLatin1Char('8'));
    return sample;
}

// Cut (not rounded) to two decimals, written as a text stream writes a real: "128", "0.25".
QString readoutValue(float value) {
    // The floor cuts toward minus infinity: 0.259 -> 25.9 -> 25 -> 0.25, and -0.001 -> -0.1 -> -1
    // -> -0.01.
    const float cut = std::floor(value * 100.0f) / 100.0f;
    QString text;
    QTextStream stream(&text);
    // A text stream writes reals in smart notation with six significant digits by default, so
    // 128.0 prints as "128".
    stream << cut;
    stream.flush();
    return text;
}

} // namespace

// setupUi must run first: every later step uses the ui_ widgets it creates.
ViewerToolbar::ViewerToolbar(QWidget* parent) : QWidget(parent), DPICapable(this) {
    setupUi();

    font_ = ui_.zoomButton->font();
    font_.setFamily(QStringLiteral("Sans"));
    // With scaling on the size is given in points, otherwise in pixels.
    if (isScalingOn())
        font_.setPointSizeF(8.25);
    else
        font_.setPixelSize(11);
    // The same font is kept in font_ because onImageChanged measures the readout widths with it.
    for (QWidget* widget : {static_cast<QWidget*>(ui_.zoomButton),
                            static_cast<QWidget*>(ui_.viewerModeButton), static_cast<QWidget*>(ui_.wLabel),
                            static_cast<QWidget*>(ui_.hLabel), static_cast<QWidget*>(ui_.rLabel),
                            static_cast<QWidget*>(ui_.gLabel), static_cast<QWidget*>(ui_.bLabel),
                            static_cast<QWidget*>(ui_.sizeLabel), static_cast<QWidget*>(ui_.isoLabel)})
        widget->setFont(font_);

    buildZoomMenu();
    buildViewerModeMenu();
    ui_.levelAdjustmentSlider->setPreciseStep(5);

    // A zoom pick from the menu goes through setZoomIndex, which selects the action again under
    // suppression and emits zoomIndexChanged.
    connect(ui_.zoomButton, &MenuButton::currentChanged, this,
            [this](int actionCode, int /*groupIndex*/) { setZoomIndex(actionCode); });
    connect(ui_.zoomButton, &MenuButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
    connect(zoomToFitAction_, &QAction::triggered, this, &ViewerToolbar::zoomToFitTriggered);
    connect(ui_.imageInfoButton, &QToolButton::clicked, this, &ViewerToolbar::onImageInfoButtonClicked);
    connect(ui_.viewerModeButton, &MenuButton::currentChanged, this,
            &ViewerToolbar::onViewerModeCurrentChanged);
    connect(ui_.viewerModeButton, &MenuButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
    // Slider moves the toolbar makes itself are dropped in setLevelAdjustment by the
    // movingLevelSlider_ flag.
    connect(ui_.levelAdjustmentSlider, &PreciseSlider::preciseValueChanged, this,
            [this](int newValue, int /*oldValue*/) { setLevelAdjustment(newValue); });
    connect(ui_.resetLevelAdjustmentButton, &QToolButton::clicked, this,
            &ViewerToolbar::onResetLevelAdjustmentButtonClicked);
    // Without a stylist there is no style signal to follow; the call below still sets the top line
    // for that case.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &ViewerToolbar::onStylistStyleChanged);

    // Applies the current style once, so the top line and separators match it before any
    // styleApplied arrives.
    onStylistStyleChanged();
}

ViewerToolbar::~ViewerToolbar() = default;

// Widget tree: this -> vboxLayout -> viewerToolbarWidget (25 high), which stacks hLineWidget (a
// 2-pixel line) over viewerControlsWidget (23 high, one row of containers and separators).
void ViewerToolbar::setupUi() {
    setObjectName(QStringLiteral("ViewerToolbar"));
    resize(777, 25);
    setAutoFillBackground(true);

    ui_.vboxLayout = new QVBoxLayout(this);
    ui_.vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    ui_.vboxLayout->setSpacing(0);
    ui_.vboxLayout->setContentsMargins(0, 0, 0, 0);

    ui_.viewerToolbarWidget = new QFrame(this);
    ui_.viewerToolbarWidget->setObjectName(QStringLiteral("viewerToolbarWidget"));
    ui_.viewerToolbarWidget->setMinimumSize(0, 25);
    ui_.viewerToolbarWidget->setMaximumSize(kMaxWidgetSize, 25);
    ui_.viewerToolbarWidgetLayout = new QVBoxLayout(ui_.viewerToolbarWidget);
    ui_.viewerToolbarWidgetLayout->setObjectName(QStringLiteral("viewerToolbarWidgetLayout"));
    ui_.viewerToolbarWidgetLayout->setSpacing(0);
    ui_.viewerToolbarWidgetLayout->setContentsMargins(0, 0, 0, 0);

    // This top line is hidden by onStylistStyleChanged when a stylist reports a brightness that is
    // not normal.
    ui_.hLineWidget = makeWidget(ui_.viewerToolbarWidget, "hLineWidget");
    ui_.hboxLayout = makeRowLayout(ui_.hLineWidget, "hboxLayout", 0, 0, 1, 0);
    ui_.hLine = new QFrame(ui_.hLineWidget);
    ui_.hLine->setObjectName(QStringLiteral("hLine"));
    ui_.hLine->setMinimumSize(0, 2);
    ui_.hLine->setMaximumSize(kMaxWidgetSize, 2);
    ui_.hLine->setFrameShape(QFrame::HLine);
    ui_.hLine->setFrameShadow(QFrame::Sunken);
    ui_.hboxLayout->addWidget(ui_.hLine);
    ui_.viewerToolbarWidgetLayout->addWidget(ui_.hLineWidget);

    QWidget* controls = ui_.viewerControlsWidget =
        makeWidget(ui_.viewerToolbarWidget, "viewerControlsWidget");
    controls->setMinimumSize(0, 23);
    controls->setMaximumSize(kMaxWidgetSize, 23);
    QHBoxLayout* row = ui_.hboxLayout1 = makeRowLayout(controls, "hboxLayout1", 1, 0, 0, 0);

    // The 53-wide zoom button at x 0 fits the 54 x 23 container; the mode button below sits at x
    // 2, 81 wide, in an 84-wide container.
    ui_.buttonWidget = makeWidget(controls, "buttonWidget");
    setFixed(ui_.buttonWidget, 54, 23);
    ui_.zoomButton = new MenuButton(ui_.buttonWidget);
    setUpMenuButton(ui_.zoomButton, "zoomButton", 0, 53);
    row->addWidget(ui_.buttonWidget);

    ui_.viewerModeWidget = makeWidget(controls, "viewerModeWidget");
    setFixed(ui_.viewerModeWidget, 84, 23);
    ui_.viewerModeButton = new MenuButton(ui_.viewerModeWidget);
    setUpMenuButton(ui_.viewerModeButton, "viewerModeButton", 2, 81);
    row->addWidget(ui_.viewerModeWidget);

    ui_.buttonsLine = makeLine(controls, "buttonsLine");
    row->addWidget(ui_.buttonsLine);

    // The 96-wide container holds the reset button at (2, 1) and the slider from x 25, so the
    // button sits left of the slider.
    ui_.levelAdjustmentWidget = makeWidget(controls, "levelAdjustmentWidget");
    ui_.levelAdjustmentWidget->setMinimumSize(96, 0);
    ui_.levelAdjustmentWidget->setMaximumSize(96, kMaxWidgetSize);
    ui_.levelAdjustmentSlider = new PreciseSlider(ui_.levelAdjustmentWidget);
    ui_.levelAdjustmentSlider->setObjectName(QStringLiteral("levelAdjustmentSlider"));
    ui_.levelAdjustmentSlider->setGeometry(25, 2, 70, 18);
    setFixed(ui_.levelAdjustmentSlider, 70, 18);
    ui_.levelAdjustmentSlider->setOrientation(Qt::Horizontal);
    // Range 0..100 starting at 50, the neutral level that computeDrawerLevels treats as showing
    // the image unchanged.
    ui_.levelAdjustmentSlider->setPreciseMinimum(0);
    ui_.levelAdjustmentSlider->setPreciseMaximum(100);
    ui_.levelAdjustmentSlider->setSingleStep(1);
    ui_.levelAdjustmentSlider->setPageStep(1);
    ui_.levelAdjustmentSlider->setPreciseValue(kNeutralLevel);
    ui_.resetLevelAdjustmentButton = makeSmallButton(ui_.levelAdjustmentWidget, "resetLevelAdjustmentButton");
    ui_.resetLevelAdjustmentButton->setIcon(icon(QStringLiteral("Brightness.png")));
    row->addWidget(ui_.levelAdjustmentWidget);

    ui_.levelsPresetLine = makeLine(controls, "levelsPresetLine");
    row->addWidget(ui_.levelsPresetLine);

    // The 40-pixel widths are only a start; onImageChanged refits every readout label to its
    // widest text.
    ui_.whWidget = makeWidget(controls, "whWidget");
    ui_.hboxLayout2 = makeRowLayout(ui_.whWidget, "hboxLayout2", 3, 1, 3, 2);
    ui_.wLabel = makeLabel(ui_.whWidget, "wLabel");
    ui_.hLabel = makeLabel(ui_.whWidget, "hLabel");
    for (QLabel* label : {ui_.wLabel, ui_.hLabel}) {
        setFixed(label, 40, 20);
        ui_.hboxLayout2->addWidget(label);
    }
    row->addWidget(ui_.whWidget);

    ui_.whLine = makeLine(controls, "whLine");
    row->addWidget(ui_.whLine);

    ui_.rgbWidget = makeWidget(controls, "rgbWidget");
    ui_.hboxLayout3 = makeRowLayout(ui_.rgbWidget, "hboxLayout3", 3, 1, 3, 2);
    ui_.rLabel = makeLabel(ui_.rgbWidget, "rLabel");
    ui_.gLabel = makeLabel(ui_.rgbWidget, "gLabel");
    ui_.bLabel = makeLabel(ui_.rgbWidget, "bLabel");
    for (QLabel* label : {ui_.rLabel, ui_.gLabel, ui_.bLabel}) {
        setFixed(label, 40, 20);
        ui_.hboxLayout3->addWidget(label);
    }
    ui_.rLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    row->addWidget(ui_.rgbWidget);

    // The expanding spacer pushes the size, ISO and info parts to the right end of the row.
    row->addItem(new QSpacerItem(71, 23, QSizePolicy::Expanding, QSizePolicy::Minimum));

    ui_.sizeLeftLine = makeLine(controls, "sizeLeftLine");
    row->addWidget(ui_.sizeLeftLine);

    ui_.sizeWidget = makeWidget(controls, "sizeWidget");
    ui_.hboxLayout4 = makeRowLayout(ui_.sizeWidget, "hboxLayout4", 3, 1, 3, 2);
    ui_.sizeLabel = makeLabel(ui_.sizeWidget, "sizeLabel");
    // Only the height is fixed here; onImageChanged sets the width from the image's own info text.
    ui_.sizeLabel->setMinimumSize(0, 20);
    ui_.sizeLabel->setMaximumSize(kMaxWidgetSize, 20);
    ui_.hboxLayout4->addWidget(ui_.sizeLabel);
    row->addWidget(ui_.sizeWidget);

    ui_.sizeLine = makeLine(controls, "sizeLine");
    row->addWidget(ui_.sizeLine);

    ui_.isoWidget = makeWidget(controls, "isoWidget");
    ui_.hboxLayout5 = makeRowLayout(ui_.isoWidget, "hboxLayout5", 3, 1, 3, 2);
    ui_.isoLabel = makeLabel(ui_.isoWidget, "isoLabel");
    ui_.isoLabel->setMinimumSize(0, 20);
    ui_.isoLabel->setMaximumSize(kMaxWidgetSize, 20);
    ui_.hboxLayout5->addWidget(ui_.isoLabel);
    row->addWidget(ui_.isoWidget);

    ui_.isoLine = makeLine(controls, "isoLine");
    row->addWidget(ui_.isoLine);

    ui_.infoButtonWidget = makeWidget(controls, "infoButtonWidget");
    ui_.infoButtonWidget->setMinimumSize(24, 0);
    ui_.infoButtonWidget->setMaximumSize(24, kMaxWidgetSize);
    ui_.imageInfoButton = makeSmallButton(ui_.infoButtonWidget, "imageInfoButton");
    ui_.imageInfoButton->setIcon(icon(QStringLiteral("InfoWhite.png")));
    row->addWidget(ui_.infoButtonWidget);

    ui_.viewerToolbarWidgetLayout->addWidget(controls);
    ui_.vboxLayout->addWidget(ui_.viewerToolbarWidget);

    // Gives every label and button its first text and tooltips before the toolbar is shown.
    retranslateUi();

    // Keyboard focus moves zoom -> mode -> reset -> slider -> info button.
    setTabOrder(ui_.zoomButton, ui_.viewerModeButton);
    setTabOrder(ui_.viewerModeButton, ui_.resetLevelAdjustmentButton);
    setTabOrder(ui_.resetLevelAdjustmentButton, ui_.levelAdjustmentSlider);
    setTabOrder(ui_.levelAdjustmentSlider, ui_.imageInfoButton);

    // Connects any slot named on_<objectName>_<signal> to the children named above.
    QMetaObject::connectSlotsByName(this);
}

// The button and label texts here ("100%", "Normal", the size and ISO samples) are placeholders
// until real values arrive through setZoomIndex, applyViewerMode, onImageChanged and
// updateCoordsOrSize.
void ViewerToolbar::retranslateUi() {
    setWindowTitle(tr("Form"));
    ui_.zoomButton->setToolTip(tr("Adjust zoom level of image viewer"));
    ui_.zoomButton->setText(tr("100%"));
    ui_.viewerModeButton->setToolTip(tr("Adjust image viewer mode"));
    ui_.viewerModeButton->setText(tr("Normal"));
    ui_.levelAdjustmentSlider->setToolTip(tr("Adjust viewer brightness"));
    ui_.resetLevelAdjustmentButton->setToolTip(tr("Reset viewer brightness"));
    ui_.whWidget->setToolTip(tr("Width and Height of selected image area (when selection is present)"));
    ui_.wLabel->setText(tr("W:"));
    ui_.hLabel->setText(tr("H:"));
    ui_.rgbWidget->setToolTip(tr("R, G, and B values of image pixel pointed by mouse pointer"));
    ui_.rLabel->setText(tr("R:"));
    ui_.gLabel->setText(tr("G:"));
    ui_.bLabel->setText(tr("B:"));
    ui_.sizeLabel->setToolTip(tr("Image size in pixels, bitdepth (bits per channel), channels"));
    ui_.sizeLabel->setText(tr("Two fields: 99999x99999, 8 bits/channel"));
    ui_.isoLabel->setToolTip(tr("Image ISO rate"));
    ui_.isoLabel->setText(tr("ISO: 200"));
    ui_.imageInfoButton->setToolTip(tr("Additional information about image"));
    ui_.imageInfoButton->setText(tr("..."));
}

// Group 0 starts empty and receives the zoom steps later through addZoomStep; group 1 holds only
// "Zoom to fit".
void ViewerToolbar::buildZoomMenu() {
    MenuButton* button = ui_.zoomButton;
    ActionsMenu* menu = button->actionsMenu();
    menu->addGroup(0, true);
    menu->addSection(0, 0, QString());
    menu->addGroup(1, false);
    menu->addSection(1, 0, QString());
    zoomToFitAction_ =
        button->addAction(nullptr, 0, tr("Zoom to fit"), QString(), true, false, QString(), 1, 0);
    // zoomStepsEnd_ is the action listed just before "Zoom to fit", or "Zoom to fit" itself when
    // it comes first; addZoomStep passes it to addAction with every new step.
    const QList<QAction*> listed = menu->actions();
    const int fitPosition = listed.indexOf(zoomToFitAction_);
    zoomStepsEnd_ = fitPosition > 0 ? listed[fitPosition - 1] : zoomToFitAction_;
    button->setWheelGroup(0);
}

// Group 0 lists the seven mode groups with codes 0..6 in the order of viewerModeGroupNames and
// viewerModeGroupKeys; group 1 lists the three layouts with codes 0..2 in the order of
// viewerLayoutKeys. QT_TR_NOOP only marks the strings for translation, and tr() translates them
// when the actions are added.
void ViewerToolbar::buildViewerModeMenu() {
    struct ModeEntry {
        const char* menuText;
        const char* buttonText;
        const char* iconKey;
    };
    static const char* const kSectionTitles[] = {
        QT_TR_NOOP("Primary Modes"), QT_TR_NOOP("Channel Components"), QT_TR_NOOP("Frequency Components")};
    static const ModeEntry kModes[] = {
        {QT_TR_NOOP("Normal"), QT_TR_NOOP("Normal"), "ModeNormal"},
        {QT_TR_NOOP("Profile Assist (default)"), QT_TR_NOOP("Assist"), "ChannelYCrCbLowSum"},
        {QT_TR_NOOP("RGB - Red, Green, Blue"), QT_TR_NOOP("RGB"), "ChannelRGB"},
        {QT_TR_NOOP("YCrCb - Luminance, Chrominance"), QT_TR_NOOP("YCrCb"), "ChannelYCrCb"},
        {QT_TR_NOOP("Y Channel Frequencies"), QT_TR_NOOP("Y Freq"), "ChannelYFreq"},
        {QT_TR_NOOP("Cr Channel Frequencies"), QT_TR_NOOP("Cr Freq"), "ChannelCrFreq"},
        {QT_TR_NOOP("Cb Channel Frequencies"), QT_TR_NOOP("Cb Freq"), "ChannelCbFreq"},
    };
    // Codes 0-1 go under "Primary Modes", 2-3 under "Channel Components" and 4-6 under "Frequency
    // Components".
    static const int kSectionOfMode[] = {0, 0, 1, 1, 2, 2, 2};
    static const ModeEntry kLayouts[] = {
        {QT_TR_NOOP("2 x 2"), "", "2x2"},
        {QT_TR_NOOP("1+3 Bottom"), "", "1+3b"},
        {QT_TR_NOOP("1+3 Right"), "", "1+3r"},
    };

    MenuButton* button = ui_.viewerModeButton;
    button->setWheelDirectionInverted(true);
    ActionsMenu* menu = button->actionsMenu();

    // A titled section puts its title at the end of the menu, so each comes right before its entries.
    menu->addGroup(0, true);
    // Starting at -1 makes code 0 open section 0; a section is added only when the code's section
    // differs from the previous code's.
    int section = -1;
    for (int code = 0; code < int(std::size(kModes)); ++code) {
        if (kSectionOfMode[code] != section) {
            section = kSectionOfMode[code];
            menu->addSection(0, section, tr(kSectionTitles[section]));
        }
        const ModeEntry& mode = kModes[code];
        // The icon is the key plus ".png", e.g. "ChannelRGB.png", and the shorter buttonText is
        // handed over alongside the menu text.
        button->addAction(nullptr, code, tr(mode.menuText), QString(), false, false,
                          QLatin1String(mode.iconKey) + QStringLiteral(".png"), 0, section,
                          tr(mode.buttonText));
    }

    menu->addGroup(1, true);
    menu->addSection(1, 0, tr("Viewer Split"));
    for (int code = 0; code < int(std::size(kLayouts)); ++code) {
        const ModeEntry& layout = kLayouts[code];
        // Layout icons add a "Mode" prefix, e.g. "Mode1+3b.png".
        button->addAction(nullptr, code, tr(layout.menuText), QString(), false, false,
                          QStringLiteral("Mode") + QLatin1String(layout.iconKey) + QStringLiteral(".png"), 1,
                          0);
    }
}

// After the base class rescales, onImageChanged measures the readouts again, since their gaps go
// through scaleX.
void ViewerToolbar::adjustToDpi(bool resizeSelf) {
    DPICapable::adjustToDpi(resizeSelf);
    onImageChanged();
}

// The factor is given as a fraction: 1.0 -> 1000 -> "100%", 0.3333 -> 333 -> "33.3%"; %g drops a
// trailing ".0".
QString ViewerToolbar::zoomStepText(double factor) {
    // Halves upward, in doubles so that no factor can overflow an int.
    double tenths = std::floor(factor * 1000.0 + 0.5);
    // An infinite or NaN factor shows as "0%".
    if (!std::isfinite(tenths)) tenths = 0;
    return QString::asprintf("%g%%", tenths / 10.0);
}

// zoomIndex becomes the action code in group 0, the code setZoomIndex selects and zoomIndexChanged
// reports.
void ViewerToolbar::addZoomStep(int zoomIndex, double factor, bool isActualSize) {
    ui_.zoomButton->addAction(zoomStepsEnd_, zoomIndex, zoomStepText(factor), QString(), isActualSize,
                              isActualSize, QString(), 0, 0);
}

// Only stores the form; no signal reaches the toolbar until connectToForm is called.
void ViewerToolbar::setEditorForm(BaseFiltrationTaskEditorForm* form) {
    form_ = form;
}

BaseFiltrationTaskEditorForm* ViewerToolbar::editorForm() const {
    return form_;
}

// Does nothing without a form; UniqueConnection keeps repeated calls from connecting any slot
// twice.
void ViewerToolbar::connectToForm() {
    if (!form_) return;
    connect(form_, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &ViewerToolbar::onImageChanged,
            Qt::UniqueConnection);
    connect(form_, &BaseFiltrationTaskEditorForm::taskChanged, this, &ViewerToolbar::onTaskChanged,
            Qt::UniqueConnection);
    connect(form_, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &ViewerToolbar::onAfterTaskChanged,
            Qt::UniqueConnection);
    connect(form_, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &ViewerToolbar::onEditorModeChanged, Qt::UniqueConnection);
}

void ViewerToolbar::setViewerModeName(ActionCodeAndGroup entry, const QString& text) {
    ui_.viewerModeButton->setActionText(entry, text);
}

void ViewerToolbar::setViewerModeButtonEnabled(bool enabled) {
    ui_.viewerModeButton->setEnabled(enabled);
}

// Shows or hides the listed entries of the mode menu, as the second argument says.
void ViewerToolbar::setViewerModesEnabled(const QList<ActionCodeAndGroup>& entries, bool visible) {
    ui_.viewerModeButton->setActionsVisible(entries, visible);
}

// Group 1 is the split-layout part of the mode menu.
void ViewerToolbar::setLayoutGroupEnabled(bool enabled) {
    ui_.viewerModeButton->setGroupEnabled(1, enabled);
}

void ViewerToolbar::setZoomIndex(int zoomIndex) {
    // The button's own report of this change would land here again and emit a second time.
    ui_.zoomButton->raiseNotificationSuppression();
    ui_.zoomButton->setCurrentAction(zoomIndex, 0);
    ui_.zoomButton->lowerNotificationSuppression();
    // Emits even when the index was already current.
    Q_EMIT zoomIndexChanged(zoomIndex);
}

// Selects the mode group in menu group 0 and the layout in group 1; suppression keeps these two
// selections from raising currentChanged and re-entering onViewerModeCurrentChanged.
void ViewerToolbar::applyViewerMode(int viewerMode, int viewerLayout) {
    MenuButton* button = ui_.viewerModeButton;
    button->raiseNotificationSuppression();
    button->setCurrentAction(viewerMode, 0);
    button->setCurrentAction(viewerLayout, 1);
    button->lowerNotificationSuppression();
}

// Runs for a pick in either group and reads both, so the signal always carries the full mode and
// layout pair.
void ViewerToolbar::onViewerModeCurrentChanged() {
    const int viewerMode = ui_.viewerModeButton->currentActionCode(0);
    const int viewerLayout = ui_.viewerModeButton->currentActionCode(1);
    applyViewerMode(viewerMode, viewerLayout);
    Q_EMIT viewerModeChanged(viewerMode, viewerLayout);
}

// Lets code set mode and layout with the same signal a menu pick gives.
void ViewerToolbar::setViewerMode(int viewerMode, int viewerLayout) {
    applyViewerMode(viewerMode, viewerLayout);
    Q_EMIT viewerModeChanged(viewerMode, viewerLayout);
}

// The flag is raised only for the duration of the set, so just the preciseValueChanged this move
// causes is ignored.
void ViewerToolbar::moveLevelSlider(int value) {
    movingLevelSlider_ = true;
    ui_.levelAdjustmentSlider->setPreciseValue(value);
    movingLevelSlider_ = false;
}

void ViewerToolbar::setLevelAdjustment(int levelAdjustment) {
    if (movingLevelSlider_) return; // the slider reporting the move this call is making
    moveLevelSlider(levelAdjustment);
    // The plain icon marks the neutral level and the adjusted icon any other level.
    ui_.resetLevelAdjustmentButton->setIcon(icon(levelAdjustment == kNeutralLevel
                                                     ? QStringLiteral("Brightness.png")
                                                     : QStringLiteral("BrightnessAdjusted.png")));
    Q_EMIT levelAdjustmentChanged(levelAdjustment);
}

// Emits 50 even when the level is already neutral.
void ViewerToolbar::onResetLevelAdjustmentButtonClicked() {
    moveLevelSlider(kNeutralLevel);
    ui_.resetLevelAdjustmentButton->setIcon(icon(QStringLiteral("Brightness.png")));
    Q_EMIT levelAdjustmentChanged(kNeutralLevel);
}

// Builds e.g. "Fields: 1920x540x2, 8-bit RGB" for a 1920 x 1080 image of scan type 3 and depth
// kind 0; without the size it gives "Fields: x2, 8-bit RGB".
QString ViewerToolbar::imageInfoText(const Image& image, int depthKind, bool withSize) {
    QString text;
    QTextStream stream(&text);
    qint64 height = image.height;
    const char* suffix = "";
    switch (image.scanType) {
    case 1:
    case 2:
        stream << tr("Field") << ": ";
        break;
    case kSplitFieldsScanType:
        stream << tr("Fields") << ": ";
        suffix = "x2";
        // Each field is half the frame height, rounded down: 1081 rows -> 540.
        height /= 2;
        break;
    default:
        stream << tr("Frame") << ": ";
        break;
    }
    if (withSize) stream << image.width << "x" << height;
    stream << suffix << ", ";
    // Depth kinds 0, 1 and 2 give 8, 16 and 32 bits; any other kind shows as 0.
    const int bits = depthKind == 0 ? 8 : depthKind == 1 ? 16 : depthKind == 2 ? 32 : 0;
    stream << bits << tr("-bit") << " ";
    stream << (image.mono ? tr("Grayscale") : tr("RGB"));
    stream.flush();
    return text;
}

// Null when there is no form, no task, or the task's working image holds no pixels; otherwise
// points into the task's own working image.
ImageIO* ViewerToolbar::sourceImage() const {
    if (!form_) return nullptr;
    ZITask* task = form_->task();
    if (!task) return nullptr;
    ImageIO& image = task->workingImage();
    return image.holdsPixels() ? &image : nullptr;
}

// Three sets: the mode button; the slider, selection and pixel readouts with their separators; the
// ISO and info part with its separators.
void ViewerToolbar::setInfoWidgetsVisible(bool imageControls, bool modeControls, bool isoAndInfo) {
    ui_.viewerModeWidget->setVisible(modeControls);
    for (QWidget* widget :
         {static_cast<QWidget*>(ui_.buttonsLine), static_cast<QWidget*>(ui_.levelsPresetLine),
          static_cast<QWidget*>(ui_.whLine), static_cast<QWidget*>(ui_.sizeLeftLine), ui_.whWidget,
          ui_.rgbWidget, ui_.levelAdjustmentWidget, ui_.sizeWidget})
        widget->setVisible(imageControls);
    for (QWidget* widget : {static_cast<QWidget*>(ui_.sizeLine), static_cast<QWidget*>(ui_.isoLine),
                            ui_.isoWidget, ui_.infoButtonWidget})
        widget->setVisible(isoAndInfo);
}

// Hides every info part first, so without a source image the toolbar shows only the zoom button.
void ViewerToolbar::onImageChanged() {
    setInfoWidgetsVisible(false, false, false);
    ImageIO* image = sourceImage();
    if (!image) return;

    // Depth kind 0 shows whole numbers; any deeper image shows two decimals in the pixel readouts.
    const int decimals = image->depthKind != 0 ? 2 : 0;
    const QFontMetrics metrics(font_, this);
    auto fitWidth = [&](QLabel* label, const QString& sample, int gap) {
        label->setFixedWidth(metrics.horizontalAdvance(sample) + scaleX(gap));
    };
    // W and H are sized for four digits ("W:8888"); R, G and B for "R:888" or "R:888.88". The
    // scaled gaps space the labels apart, and the last label in each group gets none.
    fitWidth(ui_.wLabel, readoutSample(QStringLiteral("W:"), 1280, 0), 4);
    fitWidth(ui_.hLabel, readoutSample(QStringLiteral("H:"), 1280, 0), 0);
    fitWidth(ui_.rLabel, readoutSample(QStringLiteral("R:"), 255, decimals), 4);
    fitWidth(ui_.gLabel, readoutSample(QStringLiteral("G:"), 255, decimals), 4);
    fitWidth(ui_.bLabel, readoutSample(QStringLiteral("B:"), 255, decimals), 0);

    const qint64 shownHeight = image->scanType == kSplitFieldsScanType ? image->height / 2 : image->height;
    // The info text without the size plus the size as eights holds the same characters as the real
    // text in another order, e.g. "Fields: x2, 8-bit RGB" + "8888" + "x" + "888" for 1920 x 540
    // fields.
    ui_.sizeLabel->setFixedWidth(metrics.horizontalAdvance(imageInfoText(*image, image->depthKind, false) +
                                                           eights(image->width) + QLatin1Char('x') +
                                                           eights(shownHeight)));

    // Activating the layouts makes the containers follow the new fixed widths at once.
    for (QWidget* widget : {ui_.whWidget, ui_.rgbWidget, ui_.sizeWidget})
        if (QLayout* layout = widget->layout()) layout->activate();

    ui_.sizeLabel->setText(imageInfoText(*image, image->depthKind, true));
    ui_.isoLabel->setText(QString());

    // The button is enabled and its tooltip filled only when the image carries valid camera data.
    if (image->camera.valid) {
        ui_.imageInfoButton->setToolTip(
            QString::fromStdString(deviceInfoText(image->camera, kDeviceInfoFull)));
        ui_.imageInfoButton->setEnabled(true);
    } else {
        ui_.imageInfoButton->setToolTip(QString());
        ui_.imageInfoButton->setEnabled(false);
    }

    // The ISO and info part stays hidden here.
    setInfoWidgetsVisible(true, true, false);
}

// Called for each pointer or selection change; the captions are shown bare when there is nothing
// to report.
void ViewerToolbar::updateCoordsOrSize(Bool /*workingWithSize*/, QPoint coords, QSize size, float r, float g,
                                       float b, float a, QSize /*picSize*/, int bitDepth) {
    // Coordinates (-1, -1) or a transparent pixel mean no pixel under the pointer.
    const bool noPixel = coords == QPoint(-1, -1) || a == 0;
    const QString rCaption = tr("R:"), gCaption = tr("G:"), bCaption = tr("B:");
    ui_.rLabel->setText(noPixel ? rCaption : rCaption + readoutValue(r));
    ui_.gLabel->setText(noPixel ? gCaption : gCaption + readoutValue(g));
    ui_.bLabel->setText(noPixel ? bCaption : bCaption + readoutValue(b));

    // A null size (0 x 0) means no selection.
    const bool noSize = size.isNull();
    ui_.wLabel->setText(noSize ? tr("W:") : tr("W:") + QString::number(size.width()));
    ui_.hLabel->setText(noSize ? tr("H:") : tr("H:") + QString::number(size.height()));

    if (ImageIO* image = sourceImage()) {
        const QString text = imageInfoText(*image, bitDepth, true);
        // Sets the text only when it differs, leaving the label untouched on the many calls where
        // nothing changed; bitDepth is used as a depth kind here, so 1 shows as "16-bit".
        if (text != ui_.sizeLabel->text()) ui_.sizeLabel->setText(text);
    }
}

void ViewerToolbar::onImageInfoButtonClicked() {
    QToolButton* button = ui_.imageInfoButton;
    // Sent at once to the button, with its local origin and the matching global position.
    QForceToolTipEvent event(QPoint(0, 0), button->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(button, &event);
}

void ViewerToolbar::onTaskChanged(ZITask* /*oldTask*/, ZITask* newTask) {
    // The output connected last is the old task's; held by a guard so that a task already gone is harmless.
    if (connectedOutput_)
        disconnect(connectedOutput_, &OutputImage::imageChanged, this, &ViewerToolbar::onImageChanged);
    connectedOutput_ = nullptr;
    if (!newTask) return;
    // Only an OutputImage has imageChanged to follow; with any other output image nothing stays
    // connected.
    if (auto* output = qobject_cast<OutputImage*>(&newTask->outputImage())) {
        connect(output, &OutputImage::imageChanged, this, &ViewerToolbar::onImageChanged,
                Qt::UniqueConnection);
        connectedOutput_ = output;
    }
}

// Runs once the form has finished the task switch, so the readouts follow the new task's image.
void ViewerToolbar::onAfterTaskChanged() {
    onImageChanged();
}

// The mode button is shown only while there is a source image with pixels.
void ViewerToolbar::onEditorModeChanged() {
    ui_.viewerModeWidget->setVisible(sourceImage() != nullptr);
}

void ViewerToolbar::onStylistStyleChanged() {
    const ApplicationStylist* stylist = applicationStylist();
    // The top line shows with no stylist or at normal brightness.
    ui_.hLine->setVisible(!stylist || stylist->isNormalBrightness());
    if (!stylist) return;
    const QList<VerticalLine*> lines =
        ui_.viewerControlsWidget->findChildren<VerticalLine*>(QString(), Qt::FindDirectChildrenOnly);
    for (VerticalLine* line : lines) line->setLineLength(stylist->toolbarSeparatorLength());
}
