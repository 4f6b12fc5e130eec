/*
 * Shows a read-only summary of a task's noise profile in a fixed-size dialog. The form part builds
 * three columns and fills them with placeholder texts: image metadata; the main noise sample with
 * clipping and uniformity; and profile quality, noise-level bars and fine-tuning completeness. The
 * dialog's constructor then overwrites those texts from the task's profile through fillLevels,
 * fillSample and fillClippingAndUniformity. With no task, the values fall back to zero and the
 * sample area shows a note instead of an image. The dialog owns the decoded sample image, deletes
 * it on destruction and saves its window position.
 */
#include "ui/profile/ProfileViewerDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QFrame>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/AppContext.h"
#include "app/Options.h"
#include "app/ZITask.h"
#include "engine/NoiseAnalysis.h"
#include "image/Image.h"
#include "profile/NoiseProfile.h"
#include "ui/profile/HistogramWidget.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/SettingsHelpers.h"

namespace {

// Uses the form's translation context, so the code below and the form share translations.
QString formText(const char* text) {
    return QCoreApplication::translate("profileViewerDialog", text);
}

// The tails are appended to a level's description before translation, so the whole joined string
// is the lookup key.
const char* const kLevelHintTail = "\n- higher values -> more image elements are considered noise\n"
                                   "- lower values  -> fewer image elements are considered noise";
const char* const kShortLevelHintTail = "\n- higher values -> more elements are considered noise\n"
                                        "- lower values  -> fewer elements are considered noise";

QLabel* makeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The title is bold; children inherit the box's font, so setNormalWeight puts the inner widgets
// back to normal weight.
QGroupBox* makeBoldGroupBox(QWidget* parent, const char* name) {
    auto* box = new QGroupBox(parent);
    box->setObjectName(QLatin1String(name));
    QFont font = box->font();
    font.setBold(true);
    font.setWeight(75);
    box->setFont(font);
    return box;
}

// The inner widget of a bold group box, back in the normal weight.
void setNormalWeight(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(false);
    font.setWeight(50);
    widget->setFont(font);
}

// One level row: caption, right-aligned value and a fixed 70 × 17 bar.
void addLevelRow(QGridLayout* grid, QWidget* parent, int row, QLabel*& caption, const char* captionName,
                 QLabel*& value, const char* valueName, HistogramWidget*& bar, const char* barName) {
    // The caption, value and bar go into columns 0, 1 and 2 of `row`. The reference parameters
    // hand the new widgets back to the caller's fields.
    caption = makeLabel(parent, captionName);
    value = makeLabel(parent, valueName);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar = new HistogramWidget(parent);
    bar->setObjectName(QLatin1String(barName));
    bar->setMinimumSize(70, 17);
    bar->setMaximumSize(70, 17);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    grid->addWidget(bar, row, 2);
}

FlatGroupBox* makeSection(QWidget* parent, QVBoxLayout* into, const char* name, QGridLayout*& grid,
                          const char* gridName) {
    // Adds a flat group box to `into` and returns its new grid through `grid`.
    auto* box = new FlatGroupBox(parent);
    box->setObjectName(QLatin1String(name));
    grid = new QGridLayout(box);
    grid->setObjectName(QLatin1String(gridName));
    into->addWidget(box);
    return box;
}

// Channel captions and colours (0xBBGGRR) of the colour models.
struct ChannelRows {
    const char* captions[3];
    int colors[3];
};
// Indexed by colour model: model 0 has the RGB captions, and models 1 and 2 share the same
// luminance and chroma set.
constexpr ChannelRows kModelRows[3] = {
    {{"Red", "Green", "Blue"}, {0x0000ff, 0x00ff00, 0xff0000}},
    {{"Luminance", "Cr", "Cb"}, {0xffffff, 0x8080ff, 0xff8080}},
    {{"Luminance", "Cr", "Cb"}, {0xffffff, 0x8080ff, 0xff8080}},
};
// The fine flag of the uniformity score per colour model and channel.
constexpr bool kUniformityFine[3][3] = {{true, true, true}, {true, false, false}, {true, false, false}};

// Any model outside 0..2 reads as 0, so the tables above are always indexed in range.
int checkedModel(int32_t model) {
    return model >= 0 && model < 3 ? model : 0;
}

} // namespace

// ---- The form --------------------------------------------------------------------------------------

void Ui_profileViewerDialog::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("profileViewerDialog"));
    // This is only the initial size; adjustSize in the constructor and setFixedSize in showEvent
    // replace it.
    dialog->resize(941, 519);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // No margins except 5 pixels below the button box.
    verticalLayout->setContentsMargins(0, 0, 0, 5);

    contentWidget = new QWidget(dialog);
    contentWidget->setObjectName(QStringLiteral("contentWidget"));
    horizontalLayout = new QHBoxLayout(contentWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(4, 4, 4, 0);

    // Column 1: the image metadata.
    exifGroupBox = makeBoldGroupBox(contentWidget, "exifGroupBox");
    horizontalLayout_7 = new QHBoxLayout(exifGroupBox);
    horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
    horizontalLayout_7->setContentsMargins(3, 1, 3, 3);
    // The metadata text is read-only, and the constructor clears it.
    exifEdit = new QTextEdit(exifGroupBox);
    exifEdit->setObjectName(QStringLiteral("exifEdit"));
    exifEdit->setReadOnly(true);
    exifEdit->setMinimumWidth(280);
    exifEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without this the text edit would inherit the group box's bold font.
    setNormalWeight(exifEdit);
    horizontalLayout_7->addWidget(exifEdit);
    horizontalLayout->addWidget(exifGroupBox);

    // Column 2: the main noise sample, clipping and uniformity.
    leftWidget = new QWidget(contentWidget);
    leftWidget->setObjectName(QStringLiteral("leftWidget"));
    leftWidget->setMinimumWidth(345);
    auto* leftLayout = new QVBoxLayout(leftWidget);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    noiseSampleGroupBox = makeBoldGroupBox(leftWidget, "noiseSampleGroupBox");
    auto* sampleLayout = new QVBoxLayout(noiseSampleGroupBox);
    noiseSampleWrapperWidget = new QWidget(noiseSampleGroupBox);
    noiseSampleWrapperWidget->setObjectName(QStringLiteral("noiseSampleWrapperWidget"));
    // The wrapper and each inner widget below drop the box's bold weight for their own contents.
    setNormalWeight(noiseSampleWrapperWidget);
    auto* wrapperLayout = new QHBoxLayout(noiseSampleWrapperWidget);
    wrapperLayout->setContentsMargins(0, 0, 0, 0);
    noiseSampleWrapperFrame = new QFrame(noiseSampleWrapperWidget);
    noiseSampleWrapperFrame->setObjectName(QStringLiteral("noiseSampleWrapperFrame"));
    // The frame's 330 × 330 minimum equals the pinned 326 × 326 view plus its 2-pixel margins on
    // each side.
    noiseSampleWrapperFrame->setMinimumSize(330, 330);
    auto* frameLayout = new QHBoxLayout(noiseSampleWrapperFrame);
    frameLayout->setContentsMargins(2, 2, 2, 2);
    noiseSampleView = new ZoomView(noiseSampleWrapperFrame, false);
    noiseSampleView->setObjectName(QStringLiteral("noiseSampleView"));
    noiseSampleView->setMinimumSize(326, 326);
    noiseSampleView->setMaximumSize(326, 326);
    frameLayout->addWidget(noiseSampleView);
    wrapperLayout->addWidget(noiseSampleWrapperFrame);
    sampleLayout->addWidget(noiseSampleWrapperWidget);

    uniformityWidget_2 = new QWidget(noiseSampleGroupBox);
    uniformityWidget_2->setObjectName(QStringLiteral("uniformityWidget_2"));
    setNormalWeight(uniformityWidget_2);
    gridLayout_7 = new QGridLayout(uniformityWidget_2);
    gridLayout_7->setObjectName(QStringLiteral("gridLayout_7"));
    // The clipping row has an 80-pixel caption, the same width as the uniformity caption below,
    // followed by the result text.
    clippingCaptionLabel = makeLabel(uniformityWidget_2, "clippingCaptionLabel");
    clippingCaptionLabel->setMinimumWidth(80);
    clippingCaptionLabel->setMaximumWidth(80);
    gridLayout_7->addWidget(clippingCaptionLabel, 0, 0);
    clippingLabel = makeLabel(uniformityWidget_2, "clippingLabel");
    gridLayout_7->addWidget(clippingLabel, 0, 1);
    sampleLayout->addWidget(uniformityWidget_2);

    // A 2-pixel separator between clipping and uniformity.
    frame = new HorizontalLine(noiseSampleGroupBox);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setMinimumHeight(2);
    frame->setMaximumHeight(2);
    sampleLayout->addWidget(frame);

    uniformityWidget = new QWidget(noiseSampleGroupBox);
    uniformityWidget->setObjectName(QStringLiteral("uniformityWidget"));
    setNormalWeight(uniformityWidget);
    gridLayout_2 = new QGridLayout(uniformityWidget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    // -1 keeps the style's left and right margins; only the top and bottom become 6.
    gridLayout_2->setContentsMargins(-1, 6, -1, 6);
    gridLayout_2->setVerticalSpacing(4);
    widget_2 = new QWidget(uniformityWidget);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    uniformityCaptionLabel = makeLabel(uniformityWidget, "uniformityCaptionLabel");
    uniformityCaptionLabel->setMinimumWidth(80);
    uniformityCaptionLabel->setMaximumWidth(80);
    widget_3 = new QWidget(uniformityWidget);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    // Column 0 holds the caption in row 1 only. Empty widgets fill rows 0 and 2, so the caption
    // sits beside the middle value.
    QWidget* firstColumn[3] = {widget_2, uniformityCaptionLabel, widget_3};
    // Pointers to the member fields let one loop create the three rows and store each label in its
    // field.
    QLabel** values[3] = {&uniformityYLabel, &uniformityCrLabel, &uniformityCbLabel};
    const char* valueNames[3] = {"uniformityYLabel", "uniformityCrLabel", "uniformityCbLabel"};
    QLabel** dashes[3] = {&dashLabel0, &dashLabel1, &dashLabel2};
    const char* dashNames[3] = {"dashLabel0", "dashLabel1", "dashLabel2"};
    QLabel** captions[3] = {&uniformityYCaptionLabel, &uniformityCrCaptionLabel, &uniformityCbCaptionLabel};
    const char* captionNames[3] = {"uniformityYCaptionLabel", "uniformityCrCaptionLabel",
                                   "uniformityCbCaptionLabel"};
    // Each row holds the score value, a 16-pixel centred dash, the channel caption, and an
    // expanding spacer that keeps the row at the left.
    for (int row = 0; row < 3; ++row) {
        gridLayout_2->addWidget(firstColumn[row], row, 0);
        *values[row] = makeLabel(uniformityWidget, valueNames[row]);
        (*values[row])->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        gridLayout_2->addWidget(*values[row], row, 1);
        *dashes[row] = makeLabel(uniformityWidget, dashNames[row]);
        (*dashes[row])->setMinimumWidth(16);
        (*dashes[row])->setMaximumWidth(16);
        (*dashes[row])->setAlignment(Qt::AlignCenter);
        gridLayout_2->addWidget(*dashes[row], row, 2);
        *captions[row] = makeLabel(uniformityWidget, captionNames[row]);
        gridLayout_2->addWidget(*captions[row], row, 3);
        gridLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 4);
    }
    sampleLayout->addWidget(uniformityWidget);
    leftLayout->addWidget(noiseSampleGroupBox);
    horizontalLayout->addWidget(leftWidget);

    // Column 3: quality, noise levels and fine-tuning.
    rightWidget = new QWidget(contentWidget);
    rightWidget->setObjectName(QStringLiteral("rightWidget"));
    // The right column keeps 12 pixels between its group boxes.
    rightWidget->setMinimumWidth(288);
    verticalLayout_3 = new QVBoxLayout(rightWidget);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(12);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);

    qualityGroupBox = makeBoldGroupBox(rightWidget, "qualityGroupBox");
    auto* qualityLayout = new QVBoxLayout(qualityGroupBox);
    profileQualityLabel = makeLabel(qualityGroupBox, "profileQualityLabel");
    // This placeholder percent is replaced by the constructor.
    profileQualityLabel->setAlignment(Qt::AlignCenter);
    setNormalWeight(profileQualityLabel);
    qualityLayout->addWidget(profileQualityLabel);
    verticalLayout_3->addWidget(qualityGroupBox);

    noiseLevelsGroupBox = makeBoldGroupBox(rightWidget, "noiseLevelsGroupBox");
    auto* levelsLayout = new QVBoxLayout(noiseLevelsGroupBox);
    auto* levelsWidget = new QWidget(noiseLevelsGroupBox);
    setNormalWeight(levelsWidget);
    auto* sectionsLayout = new QVBoxLayout(levelsWidget);
    sectionsLayout->setContentsMargins(0, 0, 0, 0);
    // Three sections: overall levels (2 rows), channel components (3 rows) and frequency bands (5
    // rows).
    overallGroupBox =
        makeSection(levelsWidget, sectionsLayout, "overallGroupBox", gridLayout_6, "gridLayout_6");
    addLevelRow(gridLayout_6, overallGroupBox, 0, sampleLevelLabel, "sampleLevelLabel", sampleLevelValueLabel,
                "sampleLevelValueLabel", sampleLevelHist, "sampleLevelHist");
    addLevelRow(gridLayout_6, overallGroupBox, 1, allLevelLabel, "allLevelLabel", allLevelValueLabel,
                "allLevelValueLabel", allLevelHist, "allLevelHist");
    channelsGroupBox =
        makeSection(levelsWidget, sectionsLayout, "channelsGroupBox", gridLayout, "gridLayout");
    addLevelRow(gridLayout, channelsGroupBox, 0, xLevelLabel, "xLevelLabel", xLevelValueLabel,
                "xLevelValueLabel", xLevelHist, "xLevelHist");
    addLevelRow(gridLayout, channelsGroupBox, 1, yLevelLabel, "yLevelLabel", yLevelValueLabel,
                "yLevelValueLabel", yLevelHist, "yLevelHist");
    addLevelRow(gridLayout, channelsGroupBox, 2, zLevelLabel, "zLevelLabel", zLevelValueLabel,
                "zLevelValueLabel", zLevelHist, "zLevelHist");
    frequenciesGroupBox =
        makeSection(levelsWidget, sectionsLayout, "frequenciesGroupBox", gridLayout_3, "gridLayout_3");
    addLevelRow(gridLayout_3, frequenciesGroupBox, 0, hfLabel, "hfLabel", hfValueLabel, "hfValueLabel",
                hfHist, "hfHist");
    addLevelRow(gridLayout_3, frequenciesGroupBox, 1, mfLabel, "mfLabel", mfValueLabel, "mfValueLabel",
                mfHist, "mfHist");
    addLevelRow(gridLayout_3, frequenciesGroupBox, 2, lfLabel, "lfLabel", lfValueLabel, "lfValueLabel",
                lfHist, "lfHist");
    addLevelRow(gridLayout_3, frequenciesGroupBox, 3, vlfLabel, "vlfLabel", vlfValueLabel, "vlfValueLabel",
                vlfHist, "vlfHist");
    addLevelRow(gridLayout_3, frequenciesGroupBox, 4, ulfLabel, "ulfLabel", ulfValueLabel, "ulfValueLabel",
                ulfHist, "ulfHist");
    levelsLayout->addWidget(levelsWidget);
    verticalLayout_3->addWidget(noiseLevelsGroupBox);

    fineTuningGroupBox = makeBoldGroupBox(rightWidget, "fineTuningGroupBox");
    gridLayout_5 = new QGridLayout(fineTuningGroupBox);
    gridLayout_5->setObjectName(QStringLiteral("gridLayout_5"));
    // -1 keeps the style's bottom margin.
    gridLayout_5->setContentsMargins(17, 5, 8, -1);
    fineTuningCaptionLabel = makeLabel(fineTuningGroupBox, "fineTuningCaptionLabel");
    setNormalWeight(fineTuningCaptionLabel);
    gridLayout_5->addWidget(fineTuningCaptionLabel, 0, 0);
    fineTuningLabel = makeLabel(fineTuningGroupBox, "fineTuningLabel");
    fineTuningLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fineTuningLabel->setMinimumHeight(17);
    fineTuningLabel->setMaximumHeight(17);
    setNormalWeight(fineTuningLabel);
    gridLayout_5->addWidget(fineTuningLabel, 0, 1);
    // An empty widget the same size as the level bars fills column 2 beside the completeness
    // value.
    widget = new QWidget(fineTuningGroupBox);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setMinimumSize(70, 17);
    widget->setMaximumSize(70, 17);
    gridLayout_5->addWidget(widget, 0, 2);
    verticalLayout_3->addWidget(fineTuningGroupBox);
    // The stretch takes any extra height below the sections.
    verticalLayout_3->addStretch(1);
    horizontalLayout->addWidget(rightWidget);
    verticalLayout->addWidget(contentWidget);

    exifWidget = new QWidget(dialog);
    exifWidget->setObjectName(QStringLiteral("exifWidget"));
    verticalLayout_6 = new QVBoxLayout(exifWidget);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    // exifWidget sits below the columns with an empty vertical layout.
    verticalLayout_6->setContentsMargins(4, 4, 4, 0);
    verticalLayout->addWidget(exifWidget);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // Only OK; the constructor connects its accepted signal to accept.
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    buttonBox->setCenterButtons(true);
    verticalLayout->addWidget(buttonBox);

    // Texts are set once every widget exists.
    retranslateUi(dialog);
}

void Ui_profileViewerDialog::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(formText("Profile Viewer"));
    exifGroupBox->setTitle(formText("Image Metadata"));
    exifEdit->setToolTip(formText("Information about the video clip used to build this noise profile"));
    noiseSampleGroupBox->setTitle(formText("Main Noise Sample"));
    clippingCaptionLabel->setText(formText("Clipping:"));
    clippingLabel->setText(formText("not detected"));
    uniformityCaptionLabel->setText(formText("Uniformity:   "));
    // The values here are placeholders that the constructor overwrites for the loaded profile.
    uniformityYLabel->setText(formText("70%"));
    uniformityCrLabel->setText(formText("5%"));
    uniformityCbLabel->setText(formText("100%"));
    for (QLabel* dash : {dashLabel0, dashLabel1, dashLabel2}) dash->setText(formText("-"));
    uniformityYCaptionLabel->setText(formText("Luminance"));
    uniformityCrCaptionLabel->setText(formText("Cr"));
    uniformityCbCaptionLabel->setText(formText("Cb"));

    qualityGroupBox->setTitle(formText("Overall Profile Quality"));
    profileQualityLabel->setText(formText("50%"));
    profileQualityLabel->setToolTip(formText(
        "Estimation of the overall quality of this noise profile\nTo achieve higher quality:\n- use a "
        "uniform frame area without any clipping\n- use Fine-Tuning to make analyzis more complete and "
        "accurate\n- use Calibration Target (instead of a regular clip) to build the profile"));
    noiseLevelsGroupBox->setTitle(formText("Noise Levels"));
    noiseLevelsGroupBox->setToolTip(formText("Profile noise levels"));

    // The leading spaces are part of the translated titles.
    overallGroupBox->setTitle(formText("  Profile"));
    overallGroupBox->setToolTip(formText("Profile noise levels"));
    sampleLevelLabel->setText(formText("Main Noise Sample"));
    sampleLevelValueLabel->setText(formText("3,95"));
    // The tooltip key is the description plus the long tail, joined before translation.
    sampleLevelValueLabel->setToolTip(formText(
        (QByteArray("Estimation of the noise level in the main sample") + kLevelHintTail).constData()));
    allLevelLabel->setText(formText("Average"));
    allLevelValueLabel->setText(formText("3,75"));
    allLevelValueLabel->setToolTip(
        formText((QByteArray("Estimation of the average noise level") + kLevelHintTail).constData()));

    channelsGroupBox->setTitle(formText("  Channel Components"));
    channelsGroupBox->setToolTip(formText("Noise levels in channel components"));
    // All three channel values share one translated tooltip.
    const QString channelHint =
        formText((QByteArray("Estimation of noise level in this channel component") + kShortLevelHintTail)
                     .constData());
    // fillLevels resets these captions from kModelRows.
    xLevelLabel->setText(formText("Luminance"));
    xLevelValueLabel->setText(formText("4,13"));
    yLevelLabel->setText(formText("Cr"));
    yLevelValueLabel->setText(formText("0,00"));
    zLevelLabel->setText(formText("Cb"));
    zLevelValueLabel->setText(formText("0,00"));
    for (QLabel* value : {xLevelValueLabel, yLevelValueLabel, zLevelValueLabel})
        value->setToolTip(channelHint);

    frequenciesGroupBox->setTitle(formText("  Frequency Components"));
    frequenciesGroupBox->setToolTip(formText("Noise levels in frequency components"));
    // One entry per frequency row, so a single loop sets each caption, placeholder and tooltip.
    struct Band {
        QLabel* caption;
        const char* captionText;
        QLabel* value;
        const char* placeholder;
        const char* component;
        const char* tail;
    };
    // Only the ultra low band uses the long tail wording.
    const Band bands[5] = {
        {hfLabel, "High", hfValueLabel, "6,27", "high frequency component", kShortLevelHintTail},
        {mfLabel, "Mid", mfValueLabel, "0,57", "medium frequency component", kShortLevelHintTail},
        {lfLabel, "Low", lfValueLabel, "0,22", "low frequency component", kShortLevelHintTail},
        {vlfLabel, "Very Low", vlfValueLabel, "0,09", "very low frequency component", kShortLevelHintTail},
        {ulfLabel, "Ultra Low", ulfValueLabel, "0,33", "ultra low frequency component", kLevelHintTail},
    };
    for (const Band& band : bands) {
        band.caption->setText(formText(band.captionText));
        band.value->setText(formText(band.placeholder));
        band.value->setToolTip(
            formText((QByteArray("Estimation of noise level in ") + band.component + band.tail).constData()));
    }

    fineTuningGroupBox->setTitle(formText("Fine Tuning"));
    fineTuningCaptionLabel->setText(formText("Completeness"));
    fineTuningLabel->setText(formText("55%"));
}

// ---- The dialog ------------------------------------------------------------------------------------

ProfileViewerDialog::ProfileViewerDialog(QWidget* parent, ZITask* task_)
    : QDialog(dialogParent(parent)), DPICapable(this), task(task_) {
    setupUi(this);
    // The position is restored only when user settings exist.
    if (userSettings)
        restoreWindowPosition(*userSettings, QString::fromLatin1(kPositionKey), this, isCtrlKeyDown());

    // Each fill step reads task->profile() only when task is not null, and shows zeros otherwise.
    fillLevels();
    noiseSampleWrapperFrame->setObjectName(QStringLiteral("ProfileSampleViewFrame"));
    fillSample();
    exifEdit->clear();

    const NoiseProfile* profile = task ? &task->profile() : nullptr;
    // With no profile, quality is 0; the label shows percentOf(quality) followed by a percent
    // sign.
    const float quality = profile ? profile->quality() : 0.0f;
    profileQualityLabel->setText(QString::number(percentOf(quality)) + QLatin1Char('%'));
    fillClippingAndUniformity();
    // Fine-tuning completeness comes from the profile's equalizer.
    const float tuning = profile ? equalizerQuality(profile->equalizer) : 0.0f;
    fineTuningLabel->setText(QString::number(percentOf(tuning)) + QLatin1Char('%'));

    // The dialog is sized from its filled-in contents. The context help button is removed, and the
    // fixed-size hint keeps the dialog unresizable on Windows.
    adjustSize();
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // F1 is bound only when a help file exists, and it fires while this window is active.
    if (helpFileAvailable()) {
        helpShortcut_ = new QShortcut(QKeySequence(QStringLiteral("F1")), this);
        helpShortcut_->setContext(Qt::WindowShortcut);
        connect(helpShortcut_, &QShortcut::activated, this, &ProfileViewerDialog::onHelpShortcutActivated);
    }
    setWindowIcon(icon(QStringLiteral("Info.png")));
}

ProfileViewerDialog::~ProfileViewerDialog() {
    // The position is saved under the same key it was restored from.
    if (userSettings) saveWindowPosition(*userSettings, QString::fromLatin1(kPositionKey), this);
    // sample stays null unless fillSample kept a decoded image, and deleting null does nothing.
    delete sample;
}

void ProfileViewerDialog::fillLevels() {
    // Every level starts at 0, so with no task the bars are empty and the values read zero.
    float average = 0.0f, mainSample = 0.0f, channels[3] = {0.0f, 0.0f, 0.0f};
    float bands[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int model = 0;
    if (task) {
        const NoiseProfile& profile = task->profile();
        // qualityDetails fills the average, the main-sample level, the five bands and the three
        // channels.
        profile.qualityDetails(&average, &mainSample, bands, &channels[0], &channels[1], &channels[2]);
        model = checkedModel(profile.colorModel);
    }
    // A level that is not a number would poison the maximum and every bar: it counts as 0 there.
    float maximum = 0.0f;
    // The largest finite level is passed to every row as the common scale: with levels 2, 4 and
    // NaN, the maximum is 4.
    for (float v : {average, mainSample, channels[0], channels[1], channels[2], bands[0], bands[1], bands[2],
                    bands[3], bands[4]})
        if (std::isfinite(v) && v > maximum) maximum = v;

    const ApplicationStylist* stylist = applicationStylist();
    // Without a stylist, colours pass through unchanged.
    const auto dimmed = [stylist](int color) { return stylist ? stylist->dimmedColor(color) : color; };
    // The two overall rows pass an empty caption and the same colour, while the channel rows pass
    // captions and colours from kModelRows.
    setLevelRow(sampleLevelHist, sampleLevelLabel, sampleLevelValueLabel, QString(), maximum, mainSample,
                dimmed(0x808000));
    setLevelRow(allLevelHist, allLevelLabel, allLevelValueLabel, QString(), maximum, average,
                dimmed(0x808000));
    HistogramWidget* channelBars[3] = {xLevelHist, yLevelHist, zLevelHist};
    QLabel* channelCaptions[3] = {xLevelLabel, yLevelLabel, zLevelLabel};
    QLabel* channelValues[3] = {xLevelValueLabel, yLevelValueLabel, zLevelValueLabel};
    // Captions follow the colour model: model 0 labels the rows Red, Green and Blue, and models 1
    // and 2 label them Luminance, Cr and Cb.
    const ChannelRows& rows = kModelRows[model];
    for (int c = 0; c < 3; ++c)
        setLevelRow(channelBars[c], channelCaptions[c], channelValues[c], formText(rows.captions[c]), maximum,
                    channels[c], dimmed(rows.colors[c]));
    HistogramWidget* const bandBars[5] = {hfHist, mfHist, lfHist, vlfHist, ulfHist};
    QLabel* const bandValues[5] = {hfValueLabel, mfValueLabel, lfValueLabel, vlfValueLabel, ulfValueLabel};
    // The five bands go in the order hf, mf, lf, vlf, ulf, all against the same maximum.
    updateBandLevelBars(bandBars, bandValues, maximum, bands, 5);
}

void ProfileViewerDialog::fillSample() {
    const NoiseProfile* profile = task ? &task->profile() : nullptr;
    // Only a profile that carries a sample is decoded, into a new Image.
    if (profile && profile->hasNoiseSample) {
        auto* decoded = new Image();
        NoiseProfile::decodeNoiseSample(*profile, *decoded);
        // With display scaling on, the decoded image is resampled to the scaled width and height
        // and the unscaled one is freed.
        if (decoded->allocated && isScalingOn()) {
            auto* scaled = new Image();
            decoded->resampleTo(*scaled, scaleX(static_cast<int>(decoded->width)),
                                scaleY(static_cast<int>(decoded->height)));
            delete decoded;
            decoded = scaled;
        }
        // Only an allocated image is kept. Otherwise it is deleted, sample stays null, and the
        // text note is shown.
        if (decoded->allocated) {
            sample = decoded;
        } else {
            delete decoded;
        }
    }
    if (sample) {
        // Shown at the default zoom and scrolled to the image centre: a 200 × 150 sample centres
        // on (100, 75).
        noiseSampleView->setSrcImage(sample, nullptr, QRect(), false);
        noiseSampleView->changeZoom(ZoomView::kDefaultZoomIndex);
        noiseSampleView->scrollTo(
            QPoint(static_cast<int>(sample->width / 2), static_cast<int>(sample->height / 2)));
        return;
    }
    // With no sample, a text item goes into the view's scene instead; colour theme 1 gets white
    // text.
    auto* text = new QGraphicsSimpleTextItem(formText("Not saved in profile"));
    if (appOptions && appOptions->colorTheme == 1) text->setBrush(Qt::white);
    noiseSampleView->QGraphicsView::scene()->addItem(text);
}

// Builds the message from the three flags. Red and blue give "in R, B channels!", green alone
// gives "in G channel!", and no flags give an empty string.
QString ProfileViewerDialog::clippingText(bool red, bool green, bool blue) {
    QString channels;
    if (red) channels += QStringLiteral("R, ");
    if (green) channels += QStringLiteral("G, ");
    if (blue) channels += QStringLiteral("B, ");
    if (channels.isEmpty()) return QString();
    // Drops the trailing ", " after the last channel.
    channels.chop(2);
    QString text = QStringLiteral("in ") + channels + QStringLiteral(" channel");
    if (int(red) + int(green) + int(blue) > 1) text += QLatin1Char('s');
    return text + QLatin1Char('!');
}

// The shown percent is 100 divided by the score: a score of 2 gives 50, and 0.5 gives 200. Zero,
// negative and non-finite scores give 0.
int ProfileViewerDialog::uniformityPercent(float score) {
    if (!std::isfinite(score) || score <= 0.0f) return 0;
    const float u = 100.0f / score;
    // Results at or above half of INT_MAX are capped there, so qRound stays in int range for tiny
    // scores.
    if (!(u < float(std::numeric_limits<int>::max() / 2))) return std::numeric_limits<int>::max() / 2;
    return qRound(u);
}

void ProfileViewerDialog::fillClippingAndUniformity() {
    const NoiseProfile* profile = task ? &task->profile() : nullptr;
    const QString text =
        profile ? clippingText(profile->clipping[0], profile->clipping[1], profile->clipping[2]) : QString();
    // When there is no clipping, the label takes the caption's palette.
    if (text.isEmpty()) {
        clippingLabel->setPalette(clippingCaptionLabel->palette());
        clippingLabel->setText(formText("not detected"));
    } else {
        clippingLabel->setText(text);
        QPalette palette = clippingLabel->palette();
        // Red is set in all three colour groups, so the text stays red when the window is inactive
        // or the label is disabled.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::WindowText, Qt::red);
        clippingLabel->setPalette(palette);
    }

    QLabel* labels[3] = {uniformityYLabel, uniformityCrLabel, uniformityCbLabel};
    const int model = profile ? checkedModel(profile->colorModel) : 0;
    for (int c = 0; c < 3; ++c) {
        // Each channel's score comes from statistics entries 3..5, with the fine flag taken from
        // kUniformityFine by model and channel; with no profile the score is 0, shown as 0%.
        const float score =
            profile ? areaUniformityScore(profile->statistics[3 + c], kUniformityFine[model][c]) : 0.0f;
        labels[c]->setText(QString::number(uniformityPercent(score)) + QLatin1Char('%'));
    }
}

void ProfileViewerDialog::onHelpShortcutActivated() {
    openHelpFile();
}

void ProfileViewerDialog::showEvent(QShowEvent* event) {
    // On each show, the layout adapts to the DPI, the size is fixed at the resulting size hint,
    // and the dialog is centred before the base handles the event.
    adjustToDpi(false);
    setFixedSize(sizeHint());
    centerOnScreen(this);
    QDialog::showEvent(event);
}
