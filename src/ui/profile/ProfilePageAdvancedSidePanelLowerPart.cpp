/*
 * Builds the lower part of the advanced profile panel: a statistics box (quality, match, the noise
 * levels of the main sample and the selection, and five band rows of icon, name and level bar) and
 * an equalizer box with tuning, channel, fine-tuning and undo/reset controls below the graph.
 * setupUi creates the widgets into the Ui form's member pointers and uses a table of member
 * pointers for the five band rows; retranslateUi then sets all texts. The constructor builds the
 * form and scales it to DPI. connectToPage must run once the owning advanced panel has a profile
 * page: it builds the viewer-mode popup menu, keeps it in step with the page both ways, and makes
 * the first three band icons open it. Stylist changes swap the reset icon, and DPI scaling reloads
 * the band icons from the same table.
 */
#include "ui/profile/ProfilePageAdvancedSidePanelLowerPart.h"

#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Options.h"
#include "app/ZITask.h"
#include "ui/profile/EqualizerWidget.h"
#include "ui/profile/HistogramWidget.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageAdvancedSidePanel.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"

namespace {

// One fixed height for single-line labels, percent boxes and band icons, so that the label and
// value columns of each grid row line up.
constexpr int kLabelHeight = 17;
// Side length of every square tool button made by toolButton.
constexpr int kButtonSide = 23;

// Builds an icon from the small-icons resource folder for the normal, off state only. For example,
// "Undo.png" becomes ":/icons/small/Undo.png".
QIcon smallIcon(const char* name) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/small/") + QLatin1String(name), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

// Sets the object name and returns the same widget, so creating and naming fit in one expression.
// connectSlotsByName at the end of setupUi matches slots against these names, so a renamed widget
// loses its auto-connected slots.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The height is pinned to kLabelHeight and the width is left free. By default the text is
// left-aligned and vertically centred.
QLabel* fixedHeightLabel(QWidget* parent, const char* name,
                         Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = named(new QLabel(parent), name);
    label->setMinimumHeight(kLabelHeight);
    label->setMaximumHeight(kLabelHeight);
    label->setAlignment(alignment);
    return label;
}

// Makes a sunken, framed box of fixed size width × kLabelHeight with centred text. autoFill lets
// the box paint its own background; quality and match pass true, while fineTuningLabel passes
// false.
PercentLabel* percentLabel(QWidget* parent, const char* name, int width, bool autoFill) {
    auto* label = named(new PercentLabel(parent), name);
    label->setMinimumSize(width, kLabelHeight);
    label->setMaximumSize(width, kLabelHeight);
    label->setAutoFillBackground(autoFill);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The button is fixed at kButtonSide on both sides and shows only its small icon, without text.
QToolButton* toolButton(QWidget* parent, const char* name, const char* iconFile) {
    auto* button = named(new QToolButton(parent), name);
    button->setMinimumSize(kButtonSide, kButtonSide);
    button->setMaximumSize(kButtonSide, kButtonSide);
    button->setIcon(smallIcon(iconFile));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

// Installs a horizontal layout on the widget. A negative spacing, as in the -1 passed for
// line1Widget, leaves the style's default spacing.
QHBoxLayout* rowLayout(QWidget* widget, const char* name, int spacing, const QMargins& margins) {
    auto* layout = new QHBoxLayout(widget);
    layout->setObjectName(QLatin1String(name));
    if (spacing >= 0) layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

// Full tooltip for a band name label. The translated template is filled with the band word
// afterwards, so "high" gives "Estimation of noise level in high frequency component" followed by
// the two hint lines.
QString levelToolTip(const char* what) {
    return QCoreApplication::translate("profilePageAdvancedSidePanelLowerPart",
                                       "Estimation of noise level in %1 frequency component\n"
                                       "- higher values -> more image elements are considered noise\n"
                                       "- lower values  -> fewer image elements are considered noise")
        .arg(QLatin1String(what));
}

// Band rows: icon label, icon file, name label, bar.
struct BandRow {
    // Pointers to members of the form rather than to widgets. The same row table can then assign
    // the members in setupUi and read them back in adjustToDpi.
    DoubleClickableLabel* Ui::profilePageAdvancedSidePanelLowerPart::*icon;
    const char* iconName;
    const char* iconFile;
    QLabel* Ui::profilePageAdvancedSidePanelLowerPart::*name;
    const char* nameName;
    HistogramWidget* Ui::profilePageAdvancedSidePanelLowerPart::*bar;
    const char* barName;
};
using Form = Ui::profilePageAdvancedSidePanelLowerPart;
// Rows go from high to ultra low, and this order is the grid row order in setupUi. Each iconFile
// is loaded both at setup and when the DPI changes.
const BandRow kBandRows[5] = {
    {&Form::hfImageLabel, "hfImageLabel", "HFImage.png", &Form::hfHistLabel, "hfHistLabel", &Form::hfHist,
     "hfHist"},
    {&Form::mfImageLabel, "mfImageLabel", "MFImage.png", &Form::mfHistLabel, "mfHistLabel", &Form::mfHist,
     "mfHist"},
    {&Form::lfImageLabel, "lfImageLabel", "LFImage.png", &Form::lfHistLabel, "lfHistLabel", &Form::lfHist,
     "lfHist"},
    {&Form::vlfImageLabel, "vlfImageLabel", "VLFImage.png", &Form::vlfHistLabel, "vlfHistLabel",
     &Form::vlfHist, "vlfHist"},
    {&Form::ulfImageLabel, "ulfImageLabel", "ULFImage.png", &Form::ulfHistLabel, "ulfHistLabel",
     &Form::ulfHist, "ulfHist"},
};

} // namespace

void Ui::profilePageAdvancedSidePanelLowerPart::setupUi(QWidget* form) {
    // Names the form only when it has no name yet, so a name the caller already gave it is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("profilePageAdvancedSidePanelLowerPart"));
    form->resize(285, 355);
    verticalLayout_3 = new QVBoxLayout(form);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(3);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);

    // ---- Statistics ----
    statsGroupBox = named(new FlatGroupBox(form), "statsGroupBox");
    // The stats box is one row: a left column of the quality/match grid over the noise-levels
    // grid, a 2-pixel vertical line, and a right column of band rows. Its top margin is 2.
    horizontalLayout_7 = rowLayout(statsGroupBox, "horizontalLayout_7", 5, QMargins(0, 2, 0, 0));

    verticalLayout_5 = new QVBoxLayout();
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    verticalLayout_5->setSpacing(4);
    gridLayout_3 = new QGridLayout();
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setHorizontalSpacing(5);
    gridLayout_3->setVerticalSpacing(4);
    qualityCaptionLabel = fixedHeightLabel(statsGroupBox, "qualityCaptionLabel");
    qualityLabel = percentLabel(statsGroupBox, "qualityLabel", 60, true);
    matchCaptionLabel = fixedHeightLabel(statsGroupBox, "matchCaptionLabel");
    matchLabel = percentLabel(statsGroupBox, "matchLabel", 60, true);
    gridLayout_3->addWidget(qualityCaptionLabel, 0, 0);
    gridLayout_3->addWidget(qualityLabel, 0, 1);
    gridLayout_3->addWidget(matchCaptionLabel, 1, 0);
    gridLayout_3->addWidget(matchLabel, 1, 1);
    verticalLayout_5->addLayout(gridLayout_3);

    gridLayout_5 = new QGridLayout();
    gridLayout_5->setObjectName(QStringLiteral("gridLayout_5"));
    gridLayout_5->setHorizontalSpacing(5);
    gridLayout_5->setVerticalSpacing(4);
    noiseLevelsCaptionLabel = fixedHeightLabel(statsGroupBox, "noiseLevelsCaptionLabel");
    // Copies the label's own font so that only the weight changes and the family and size stay as
    // they were.
    QFont bold = noiseLevelsCaptionLabel->font();
    bold.setBold(true);
    noiseLevelsCaptionLabel->setFont(bold);
    // The caption and this line share grid row 0, so the line runs to the right of "Noise Levels"
    // as a rule.
    hLine = named(new HorizontalLine(statsGroupBox), "hLine");
    hLine->setMinimumHeight(2);
    hLine->setMaximumHeight(2);
    // The two level values sit right-aligned in column 1, under the rule and opposite their
    // captions.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    noiseLevelCaptionLabel = fixedHeightLabel(statsGroupBox, "noiseLevelCaptionLabel");
    noiseLevelLabel = fixedHeightLabel(statsGroupBox, "noiseLevelLabel", right);
    noiseLevelSelectionCaptionLabel = fixedHeightLabel(statsGroupBox, "noiseLevelSelectionCaptionLabel");
    noiseLevelSelectionLabel = fixedHeightLabel(statsGroupBox, "noiseLevelSelectionLabel", right);
    gridLayout_5->addWidget(noiseLevelsCaptionLabel, 0, 0);
    gridLayout_5->addWidget(hLine, 0, 1);
    gridLayout_5->addWidget(noiseLevelCaptionLabel, 1, 0);
    gridLayout_5->addWidget(noiseLevelLabel, 1, 1);
    gridLayout_5->addWidget(noiseLevelSelectionCaptionLabel, 2, 0);
    gridLayout_5->addWidget(noiseLevelSelectionLabel, 2, 1);
    verticalLayout_5->addLayout(gridLayout_5);
    horizontalLayout_7->addLayout(verticalLayout_5);

    vLine = named(new VerticalLine(statsGroupBox), "vLine");
    vLine->setMinimumWidth(2);
    vLine->setMaximumWidth(2);
    horizontalLayout_7->addWidget(vLine);

    gridLayout_6 = new QGridLayout();
    gridLayout_6->setObjectName(QStringLiteral("gridLayout_6"));
    gridLayout_6->setSpacing(4);
    // Each band row gets an icon 23 wide, a name 54 wide and a bar at least 46 wide and at most 14
    // high. The row index from kBandRows is also the grid row.
    for (int row = 0; row < 5; ++row) {
        const BandRow& band = kBandRows[row];
        auto* icon = named(new DoubleClickableLabel(statsGroupBox), band.iconName);
        icon->setMinimumSize(23, kLabelHeight);
        icon->setMaximumSize(23, kLabelHeight);
        icon->setPixmap(QPixmap(QStringLiteral(":/icons/small/") + QLatin1String(band.iconFile)));
        auto* name = named(new QLabel(statsGroupBox), band.nameName);
        name->setMinimumSize(54, kLabelHeight);
        name->setMaximumSize(54, kLabelHeight);
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto* bar = named(new HistogramWidget(statsGroupBox), band.barName);
        bar->setMinimumSize(46, 14);
        bar->setMaximumHeight(14);
        // The form members are written through the member pointers. retranslateUi and adjustToDpi
        // later use hfHist, hfImageLabel and the rest by name, so these assignments must come
        // first.
        this->*band.icon = icon;
        this->*band.name = name;
        this->*band.bar = bar;
        gridLayout_6->addWidget(icon, row, 0);
        gridLayout_6->addWidget(name, row, 1);
        gridLayout_6->addWidget(bar, row, 2);
    }
    horizontalLayout_7->addLayout(gridLayout_6);
    verticalLayout_3->addWidget(statsGroupBox);

    // ---- Equalizer ----
    equalizerGroupBox = named(new FlatGroupBox(form), "equalizerGroupBox");
    // Child widgets inherit the box's bold font. This is why equalizerWidget gets a plain copy, so
    // that only the group title is bold.
    QFont groupFont = equalizerGroupBox->font();
    groupFont.setBold(true);
    equalizerGroupBox->setFont(groupFont);
    verticalLayout_2 = new QVBoxLayout(equalizerGroupBox);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    equalizerWidget = named(new QWidget(equalizerGroupBox), "equalizerWidget");
    // The bold title font is for the box only.
    QFont plain = equalizerWidget->font();
    plain.setBold(false);
    equalizerWidget->setFont(plain);
    verticalLayout = new QVBoxLayout(equalizerWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(2);
    verticalLayout->setContentsMargins(0, 3, 0, 0);
    // The graph has a fixed height of 200 and a free width.
    equalizer = named(new EqualizerWidget(equalizerWidget), "equalizer");
    equalizer->setMinimumHeight(200);
    equalizer->setMaximumHeight(200);
    equalizer->setFrameShape(QFrame::StyledPanel);
    equalizer->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(equalizer);

    // The controls row under the graph, from left to right: tune buttons, a separator, the channel
    // buttons, a spacer, the fine-tuning percentage, a spacer, and undo/reset.
    horizontalLayout_11 = new QHBoxLayout();
    horizontalLayout_11->setObjectName(QStringLiteral("horizontalLayout_11"));
    horizontalLayout_11->setSpacing(4);

    tuneButtonsWidget = named(new QWidget(equalizerWidget), "tuneButtonsWidget");
    horizontalLayout_5 = rowLayout(tuneButtonsWidget, "horizontalLayout_5", 2, QMargins());
    manualFineTuneButton = toolButton(tuneButtonsWidget, "manualFineTuneButton", "ManualFineTune.png");
    autoCompleteButton = toolButton(tuneButtonsWidget, "autoCompleteButton", "AutoComplete.png");
    horizontalLayout_5->addWidget(manualFineTuneButton);
    horizontalLayout_5->addWidget(autoCompleteButton);
    horizontalLayout_11->addWidget(tuneButtonsWidget);

    line1Widget = named(new QWidget(equalizerWidget), "line1Widget");
    // -1 keeps the style's spacing. The one-pixel bottom margin on the separator's holder shifts
    // the 22-high line slightly upwards within the row.
    horizontalLayout_4 = rowLayout(line1Widget, "horizontalLayout_4", -1, QMargins(0, 0, 0, 1));
    line1 = named(new VerticalLine(line1Widget), "line1");
    line1->setMinimumSize(2, 22);
    line1->setMaximumSize(2, 22);
    line1->setFrameShadow(QFrame::Raised);
    horizontalLayout_4->addWidget(line1);
    horizontalLayout_11->addWidget(line1Widget);

    channelButtonsWidget = named(new QWidget(equalizerWidget), "channelButtonsWidget");
    horizontalLayout_3 = rowLayout(channelButtonsWidget, "horizontalLayout_3", 2, QMargins());
    rgbButton = toolButton(channelButtonsWidget, "rgbButton", "ChannelRGB.png");
    rgbButton->setChecked(false);
    redButton = toolButton(channelButtonsWidget, "redButton", "ChannelRed.png");
    greenButton = toolButton(channelButtonsWidget, "greenButton", "ChannelGreen.png");
    blueButton = toolButton(channelButtonsWidget, "blueButton", "ChannelBlue.png");
    // The channel buttons are laid out left to right as all, red, green, blue.
    for (QToolButton* b : {rgbButton, redButton, greenButton, blueButton}) horizontalLayout_3->addWidget(b);
    horizontalLayout_11->addWidget(channelButtonsWidget);

    // Expanding spacers on both sides keep fineTuningLabel centred in the space between the
    // channel buttons and undo/reset.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_11->addItem(horizontalSpacer);
    fineTuningLabel = percentLabel(equalizerWidget, "fineTuningLabel", 55, false);
    horizontalLayout_11->addWidget(fineTuningLabel);
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_11->addItem(horizontalSpacer_2);

    undoResetButtonsWidget = named(new QWidget(equalizerWidget), "undoResetButtonsWidget");
    horizontalLayout_2 = rowLayout(undoResetButtonsWidget, "horizontalLayout_2", 2, QMargins());
    undoButton = toolButton(undoResetButtonsWidget, "undoButton", "Undo.png");
    resetButton = toolButton(undoResetButtonsWidget, "resetButton", "Trash.png");
    horizontalLayout_2->addWidget(undoButton);
    horizontalLayout_2->addWidget(resetButton);
    horizontalLayout_11->addWidget(undoResetButtonsWidget);

    verticalLayout->addLayout(horizontalLayout_11);
    verticalLayout_2->addWidget(equalizerWidget);
    verticalLayout_3->addWidget(equalizerGroupBox);

    // Texts are set only after every widget exists, because retranslateUi dereferences all of
    // them. Qt's connectSlotsByName then links slots named on_<objectName>_<signal> to the named
    // children.
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

// Sets texts and tooltips only, so calling it again re-applies them in the current language
// without touching the layout.
void Ui::profilePageAdvancedSidePanelLowerPart::retranslateUi(QWidget* form) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("profilePageAdvancedSidePanelLowerPart", text);
    };
    // The two noise-level tooltips append this note. It is translated as its own string, apart
    // from the template in levelToolTip.
    const QString levelNote = tr("\n- higher values -> more image elements are considered noise\n"
                                 "- lower values  -> fewer image elements are considered noise");
    form->setWindowTitle(tr("Form"));
    qualityCaptionLabel->setText(tr("Quality"));
    qualityLabel->setText(tr("100%"));
    qualityLabel->setToolTip(tr("Profile quality estimates accuracy and completeness of noise analysis"));
    matchCaptionLabel->setText(tr("Match"));
    matchLabel->setText(tr("100%"));
    matchLabel->setToolTip(
        tr("Profile-image match shows how close are device modes of current noise profile and input image"));
    noiseLevelsCaptionLabel->setText(tr("Noise Levels"));
    noiseLevelCaptionLabel->setText(tr("Main Sample"));
    noiseLevelLabel->setText(tr("55.5"));
    noiseLevelLabel->setToolTip(tr("Estimation of the noise level in the main sample") + levelNote);
    noiseLevelSelectionCaptionLabel->setText(tr("Selection"));
    noiseLevelSelectionLabel->setText(tr("55.5"));
    noiseLevelSelectionLabel->setToolTip(tr("Estimation of the noise level in current selection") +
                                         levelNote);

    // Uses the same order as kBandRows. Each name label gets the full tooltip with hints, while
    // each bar gets only the first sentence.
    const struct {
        QLabel* name;
        HistogramWidget* bar;
        const char* text;
        const char* band;
    } bands[] = {{hfHistLabel, hfHist, "High", "high"},
                 {mfHistLabel, mfHist, "Medium", "medium"},
                 {lfHistLabel, lfHist, "Low", "low"},
                 {vlfHistLabel, vlfHist, "Very Low", "very low"},
                 {ulfHistLabel, ulfHist, "Ultra Low", "ultra low"}};
    for (const auto& b : bands) {
        b.name->setText(tr(b.text));
        b.name->setToolTip(levelToolTip(b.band));
        // The template is translated with its placeholder and filled afterwards; for example,
        // "very low" gives "Estimation of noise level in very low frequency component".
        b.bar->setToolTip(
            tr("Estimation of noise level in %1 frequency component").arg(QLatin1String(b.band)));
    }

    manualFineTuneButton->setToolTip(
        tr("Manual Fine-Tune\n\nUse to manually fine-tune current noise profile using selected image area"));
    autoCompleteButton->setToolTip(tr("Auto Complete\n\nUse to finalize manual fine-tuning by interpolating "
                                      "missing values using measured data"));
    rgbButton->setToolTip(tr("Show fine-tuning in all channels"));
    redButton->setToolTip(tr("Show fine-tuning in Red channel"));
    greenButton->setToolTip(tr("Show fine-tuning in Green channel"));
    blueButton->setToolTip(tr("Show fine-tuning in Blue channel"));
    fineTuningLabel->setText(tr("100%"));
    fineTuningLabel->setToolTip(tr(
        "Overall completeness and accuracy of fine-tuning.\nFine-tuning is a part of profiling process (both "
        "automatic and manual)\nand the more complete and accurate the fine-tuning the higher the overall "
        "profiling quality."));
    undoButton->setToolTip(tr("Undo last fine-tuning"));
    resetButton->setToolTip(tr("Reset all fine-tuning"));
}

// ---- ProfilePageAdvancedSidePanelLowerPart ----

ProfilePageAdvancedSidePanelLowerPart::ProfilePageAdvancedSidePanelLowerPart(QObject* panel)
    : QWidget(qobject_cast<QWidget*>(panel)), DPICapable(this), panel_(panel) {
    // Builds the children, then adjustToDpi(true) scales the form, with resizeSelf true, and
    // reloads the band icons when scaling is on. panel_ keeps the QObject for later casts; when it
    // is not a QWidget, qobject_cast yields null and the part has no parent.
    setupUi(this);
    adjustToDpi(true);
}

// The children are Qt children of this widget or of its group boxes, and are destroyed with it.
ProfilePageAdvancedSidePanelLowerPart::~ProfilePageAdvancedSidePanelLowerPart() = default;

namespace {

// The owner as an advanced profile panel that already knows a profile page; null otherwise.
ProfilePageAdvancedSidePanel* ownerWithPage(QObject* panel) {
    // Null for a non-advanced owner or an owner whose profilePage() is still null.
    auto* owner = qobject_cast<ProfilePageAdvancedSidePanel*>(panel);
    return owner && owner->profilePage() ? owner : nullptr;
}

} // namespace

// Returns early while the owner or its page is missing. It also returns once menu_ exists, so
// repeated calls build and connect everything only once.
void ProfilePageAdvancedSidePanelLowerPart::connectToPage() {
    ProfilePageAdvancedSidePanel* owner = ownerWithPage(panel_);
    if (!owner || menu_) return;
    ProfilePage* page = owner->profilePage();

    // The action codes are the values handed to page->setViewerMode. Codes 5 and 6, the Cr and Cb
    // entries, are the ones onIconLabelReleased hides, and a separator goes before Normal.
    menu_ = new ActionsMenu(this);
    menu_->addGroup(0, true);
    menu_->addSection(0, 0, tr("Frequency Components"));
    const struct {
        int code;
        const char* text;
        const char* icon;
        bool separatorBefore;
    } entries[] = {{4, QT_TR_NOOP("Y Channel Frequencies"), "ChannelYFreq.png", false},
                   {5, QT_TR_NOOP("Cr Channel Frequencies"), "ChannelCrFreq.png", false},
                   {6, QT_TR_NOOP("Cb Channel Frequencies"), "ChannelCbFreq.png", false},
                   {0, QT_TR_NOOP("Normal"), "ModeNormal.png", true},
                   {1, QT_TR_NOOP("Profile Assist"), "ChannelYCrCbLowSum.png", false}};
    // QT_TR_NOOP only marks the texts for extraction; tr translates them here at run time.
    for (const auto& e : entries)
        menu_->addAction(nullptr, e.code, tr(e.text), e.separatorBefore, false, QLatin1String(e.icon), 0, 0);

    // Only the high, medium and low icons open the menu; the very low and ultra low icons are left
    // unconnected.
    for (DoubleClickableLabel* label : {hfImageLabel, mfImageLabel, lfImageLabel})
        connect(label, &DoubleClickableLabel::released, this,
                &ProfilePageAdvancedSidePanelLowerPart::onIconLabelReleased);

    // The layout that comes with a mode change is not a menu group.
    ActionsMenu* menu = menu_;
    // Keeps the menu in step with the page: a viewer-mode change on the page marks the action with
    // the same code as current, and the second argument is ignored.
    connect(page, &CommonEditorPage::viewerModeChanged, menu,
            [menu](int mode, int) { menu->setCurrentAction(mode); });
    // In the other direction, choosing an action sets the page's viewer mode to that action's
    // code.
    connect(menu_, &ActionsMenu::currentChanged, page, [page](int code, int) { page->setViewerMode(code); });
    // Initial sync, so the menu shows the page's mode even before any change signal arrives.
    menu_->setCurrentAction(page->viewerMode());

    // Without a stylist, only the direct call below sets the reset icon.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &ProfilePageAdvancedSidePanelLowerPart::onStylistStyleChanged);
    onStylistStyleChanged();

    // The icons are made clickable only at the end, once the menu and the release connections
    // exist.
    for (DoubleClickableLabel* label : {hfImageLabel, mfImageLabel, lfImageLabel}) label->setClickable(true);
}

// Shows the viewer-mode menu at the point where the icon was released. The Cr and Cb entries (5
// and 6 in group 0) are hidden only when the current frame exists, holds pixels and is mono; with
// no task or frame they stay visible.
void ProfilePageAdvancedSidePanelLowerPart::onIconLabelReleased(QMouseEvent* e) {
    auto* label = qobject_cast<QLabel*>(sender());
    ProfilePageAdvancedSidePanel* owner = ownerWithPage(panel_);
    if (!label || !owner || !menu_ || !e) return;
    ZITask* task = owner->task();
    ImageIO* frame = task ? task->frame(task->currentFrameIndex()) : nullptr;
    const bool mono = frame && frame->holdsPixels() && frame->mono;
    setActionsVisible(menu_, {{5, 0}, {6, 0}}, !mono);
    // The release position is local to the label, so it is mapped to global screen coordinates for
    // the popup.
    menu_->popup(label->mapToGlobal(e->localPos().toPoint()));
}

void ProfilePageAdvancedSidePanelLowerPart::onStylistStyleChanged() {
    // A colorTheme value of 1 picks TrashDark.png; any other value, or missing options, picks
    // Trash.png.
    const bool reduced = appOptions && appOptions->colorTheme == 1;
    resetButton->setIcon(icon(reduced ? QStringLiteral("TrashDark.png") : QStringLiteral("Trash.png")));
}

// The base class runs first. Without scaling, the pixmaps set in setupUi are kept; with scaling,
// each band icon is reloaded by file name through pixmap() for the current DPI.
void ProfilePageAdvancedSidePanelLowerPart::adjustToDpi(bool resizeSelf) {
    DPICapable::adjustToDpi(resizeSelf);
    if (!isScalingOn()) return;
    for (const BandRow& band : kBandRows) (this->*band.icon)->setPixmap(pixmap(QLatin1String(band.iconFile)));
}
