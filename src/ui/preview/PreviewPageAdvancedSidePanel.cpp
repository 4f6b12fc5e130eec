// The advanced panel's construction: the Temporal and General tabs row by row, the viewer-mode menus its
// icons open, and the table of the record's collapse-state bytes. The Spatial tab and the behaviour once
// built (loading, reading back, assists) live beside this file.
#include "ui/preview/PreviewPageAdvancedSidePanel.h"

#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/ZITask.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/preferences/ZVBenchmark.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"

namespace {

// The benchmark record kind the options hold.
constexpr int kBenchmarkKind = 1;

using Area = SidePanelScrollArea;
// Flags for a top-level group with a bold title, an enable check box and a reset button; the
// Temporal Filter and Mix with Original groups use them, each with its enable field.
constexpr int kSwitchedFlatGroup = Area::BoldTitle | Area::HasCheckBox | Area::HasResetButton;
// Flags for a collapsible group with a state icon and a reset button but no check box; Advanced
// Settings and Mix use them and pass no settings field.
constexpr int kCollapsibleGroup =
    Area::BoldTitle | Area::Collapsible | Area::HasResetButton | Area::ShowStateIcon;
// The collapsible group plus an enable check box; Dust and Scratches and Slow Shutter pass their
// on/off field with it.
constexpr int kCollapsibleCheckGroup = kCollapsibleGroup | Area::HasCheckBox;
// Tuning-assist groups have no bold title and use a toggle button instead of a check box; both
// assist groups are nested inside another collapsible group.
constexpr int kAssistGroup =
    Area::Collapsible | Area::HasToggleButton | Area::HasResetButton | Area::ShowStateIcon;

// Every builder takes the addresses of fields of this one record, so each control created in this
// file is handed a field of DefaultFilterSettings at construction.
FilterSettings& defaults() {
    return DefaultFilterSettings;
}

// Tool tips of a channel row of the Mix group; channel is "Luminance channel", "Cr channel" or "Cb channel".
QString mixChannelTip(const QString& channel) {
    // The caller translates the channel name first; the text around it is split into two tr calls
    // so that each fragment is looked up on its own.
    return QObject::tr("Adjust mixing of filter effect and original frame in ") + channel +
           QObject::tr(
               " component\n- high values -> more of filter effect, less of original frame\n- low values  "
               "-> less of filter effect, more of original frame");
}

// Same second fragment as mixChannelTip with a different opening; used for the row's icon and
// value label, while mixChannelTip goes to the slider.
QString mixChannelValueTip(const QString& channel) {
    return QObject::tr("Mixing with original applied to ") + channel +
           QObject::tr(
               " component\n- high values -> more of filter effect, less of original frame\n- low values  "
               "-> less of filter effect, more of original frame");
}

// Children inside a container group follow the container's parent in indenting their rows.
bool rowsIndented(SidePanelScrollArea* area, QWidget* container) {
    // Reads the layout state the area keeps for the container, so a container added inside a group
    // indents its rows the same way that group does.
    return area->rowLayoutState(container).indentRows;
}

} // namespace

// Snap positions for the Frame Rate slider in percent: five fixed values plus round(100*i/j) for
// every fraction with denominator 1 to 5. For example 1/3 gives trunc(33.33+0.5) = 33 and 2/3
// gives 67; the result is 0, 10, 20, 25, 30, 33, 40, 50, 60, 67, 70, 75, 80, 90, 100 (15 entries).
QList<int> frameRateFixedPositions() {
    QList<int> positions{0, 10, 30, 70, 90};
    // Adding 0.5 before truncating rounds half up, which is safe here because every value is
    // non-negative.
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= j; ++i) positions.append(int(std::trunc(100.0 * i / j + 0.5)));
    // The fractions repeat values (100 five times, 50 twice), so the list is sorted before
    // std::unique, which only removes adjacent duplicates; erase then drops the leftover tail.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

// ---------------------------------------------------------------------------------------------------------
// Construction

PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel(QWidget* parent) : PreviewPageSidePanel(parent) {
    // The benchmark is installed before any tab is built.
    installBenchmark(new ZVBenchmark(kBenchmarkKind, true));

    // QT_TR_NOOP only marks the titles for extraction; the actual translation happens at the tr
    // call in the loop below, under this class's context.
    static const char* const titles[3] = {QT_TR_NOOP("Temporal settings"), QT_TR_NOOP("Spatial settings"),
                                          QT_TR_NOOP("General settings")};
    // A tab whose scroll area is missing keeps no title and is skipped.
    for (int tab = 0; tab < 3; ++tab)
        if (SidePanelScrollArea* area = tabScrollArea(tab)) area->setWindowTitle(tr(titles[tab]));

    // The tabs are built before the viewer-mode menus; the General tab only stores a menu kind on
    // its icon labels, and the menus are looked up by kind when an icon is released.
    buildTemporalTab();
    buildSpatialTab();
    buildGeneralTab();
    buildViewerModeMenus();

    // Each mode comment label starts hidden; a null pointer is skipped.
    for (ModeCommentLabel* label :
         {ui.temporalModeCommentLabel, ui.spatialModeCommentLabel, ui.performanceModeCommentLabel})
        if (label) label->hide();

    // Event filters go on the descendants only after all tabs are built, so widgets created later
    // in the constructor would not receive them.
    for (int tab = 0; tab < 3; ++tab) {
        SidePanelScrollArea* area = tabScrollArea(tab);
        if (!area) continue;
        installEventFilterOnDescendants(area);
        updateScrollButtons(area);
    }
    // Must run last: it finds collapsible groups by their titles in the finished widget tree.
    resolveCollapseGroups();
}

// The panel owns the translators it created with new; the controls only receive pointers to them,
// so they are deleted here.
PreviewPageAdvancedSidePanel::~PreviewPageAdvancedSidePanel() {
    delete temporalQualityTranslator;
    delete dustModeTranslator;
    delete slowShutterDetectionTranslator;
    delete spatialQualityTranslator;
}

// Tab 0 is Temporal, 1 Spatial and 2 General, whose area is the performance scroll area; any other
// index yields null.
SidePanelScrollArea* PreviewPageAdvancedSidePanel::tabScrollArea(int tab) const {
    switch (tab) {
    case 0:
        return ui.temporalScrollArea();
    case 1:
        return ui.spatialScrollArea();
    case 2:
        return ui.performanceScrollArea();
    default:
        return nullptr;
    }
}

// Returns the area's existing content widget, or creates one on first use at the scaled panel
// width and zero height and installs it; null when the tab has no area.
QWidget* PreviewPageAdvancedSidePanel::tabContent(int tab) {
    SidePanelScrollArea* area = tabScrollArea(tab);
    if (!area) return nullptr;
    if (QWidget* content = area->widget()) return content;
    auto* content = new QWidget;
    content->resize(area->scaleX(SidePanelScrollArea::kPanelWidth), 0);
    area->setContentWidget(content);
    return content;
}

// Everything in the Temporal tab except Adapt to Changing Noise is nested under the Temporal
// Filter flat group, which becomes `top` once created.
void PreviewPageAdvancedSidePanel::buildTemporalTab() {
    SidePanelScrollArea* area = tabScrollArea(0);
    QWidget* content = tabContent(0);
    if (!area || !content) return;
    FilterSettings& d = defaults();
    TemporalTabControls& t = temporal;

    // The group's check box is tied to enableTemporalFilter; addFlatPanelGroupBox fills
    // t.temporalFilterGroup through the pointer, which is read on the next line.
    area->addFlatPanelGroupBox(content, &t.temporalFilterGroup, tr("Temporal Filter"), QString(),
                               tr("Enable Temporal Filter"), kSwitchedFlatGroup, &d.enableTemporalFilter);
    QWidget* top = t.temporalFilterGroup;

    const QString qualityTip =
        tr("Select Quality Mode of Temporal Filter\nHigher quality mode delivers better "
           "filtration results but reduces processing speed");
    // The container carries the quality tip and takes its row indentation from the top group.
    area->addContainerGroupBox(top, &t.qualityContainer, qualityTip, 0, rowsIndented(area, top), false);
    // Created before the combo box because the combo receives it; it ties the combo to
    // temporalQualityMode and is freed in the destructor.
    temporalQualityTranslator = new ParamTranslator<uint32_t>(&d.temporalQualityMode);
    // Two item lists are passed, each with two entries, matching the count 2 that follows.
    area->addComboBox(t.qualityContainer, tr("Quality Mode"), qualityTip, &t.qualityCombo, &t.qualityCaption,
                      {tr("Normal"), tr("High")}, {tr("Normal (faster)"), tr("High (slower)")}, 2,
                      temporalQualityTranslator, tr("Temporal Quality Mode"));
    area->addSeparator(top);

    const QString radiusTip = tr("Radius determines the number of consecutive frames (before and after the "
                                 "current one) used for temporal filtration");
    area->addContainerGroupBox(top, &t.radiusContainer, radiusTip, 0, rowsIndented(area, top), false);
    // Five tick labels 1 to 5 with matching frame-count texts, for a slider range of 1 to 5 bound
    // to the radius field.
    area->addLabeledSlider(
        t.radiusContainer, tr("Radius"), radiusTip, &t.radiusSlider,
        {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
         QStringLiteral("5")},
        {}, {tr("1 frame"), tr("2 frames"), tr("3 frames"), tr("4 frames"), tr("5 frames")}, 1, 5, &d.radius,
        QStringLiteral("1"), QStringLiteral("5"), tr("Radius"), 0, 0, true, false);

    // Advanced Settings: the noise level assist, Noise Level and Amount.
    area->addCollapsibleGroupBox(top, &t.advancedGroup, tr("Advanced Settings"),
                                 tr("Advanced settings of temporal filter"), kCollapsibleGroup, nullptr);
    // The assist group sits inside Advanced Settings, which gives the collapse table its path
    // "Advanced Settings > Noise Level Tuning Assist".
    area->addCollapsibleGroupBox(
        t.advancedGroup, &t.noiseLevelAssistGroup, tr("Noise Level Tuning Assist"),
        tr("Tuning Assist helps to find the optimal value of Noise Level using a visually enhanced "
           "preview.\n\n"
           "Click Begin to start the tuning process and then adjust Noise Level while watching the image in "
           "preview \nto find the Noise Level value that completely removes noise yet preserves details."),
        kAssistGroup, &d.noiseLevelTuningAssist);
    // The hint label has no icon file.
    area->addIconLabel(
        t.noiseLevelAssistGroup, &t.noiseLevelAssistHint,
        tr("Tuning Assist helps to find optimal Noise \nLevel: adjust Noise Level while watching "
           "\npreview to find the level that completely \nremoves noise yet preserves details."),
        QString());
    // The same tip goes to the slider and to its value label.
    const QString levelTip = tr(
        "Noise Level determines the balance between sufficient reduction of all noise elements and "
        "preservation of details by temporal filter\n- higher values  -> more temporal noise reduction, less "
        "attention to details\n- lower values  -> less temporal noise reduction, more attention to details");
    // No icon is passed, so this row has no viewer-mode icon; the slider gets the integer range
    // -100 to 150 and the value range 0.0 to 2.5 for temporalNoiseLevel.
    area->addSlider(t.advancedGroup, &t.noiseLevel.caption, tr("Noise Level"), nullptr, QString(), QString(),
                    &t.noiseLevel.slider, levelTip, -100, 150, 5, 20, 0.0f, 2.5f, &d.temporalNoiseLevel,
                    tr("Temporal Noise Level"), &t.noiseLevel.value, levelTip);
    const QString amountTip =
        tr("Amount of temporal noise reduction\n- high values -> more reduction of detected "
           "noise\n- low values  -> less reduction of detected noise");
    // Unlike Noise Level, this call adds the trailing 0, 0, true arguments.
    area->addSlider(t.advancedGroup, &t.amount.caption, tr("Amount"), nullptr, QString(), QString(),
                    &t.amount.slider, amountTip, 0, 100, 5, 20, 0.0f, 1.0f, &d.temporalFilterAmount,
                    tr("Temporal Filter Amount"), &t.amount.value, amountTip, 0, 0, true);
    // The Amount row's caption and value are the only widgets of this group passed to
    // excludeFromTextPalette.
    t.advancedGroup->excludeFromTextPalette({t.amount.caption, t.amount.value});
    area->addSeparator(top);

    // Dust and Scratches.
    area->addCollapsibleGroupBox(top, &t.dustGroup, tr("Dust and Scratches"),
                                 tr("This filter is to remove dust, scratches, spots, etc."),
                                 kCollapsibleCheckGroup, &d.dustAndScratches);
    // Created before its combo box and freed in the destructor.
    dustModeTranslator = new ParamTranslator<uint32_t>(&d.dustAndScratchesMode);
    area->addComboBox(t.dustGroup, tr("Mode"),
                      tr("Mode determines general thoroughness of Dust and Scratches filter\n(in Aggressive "
                         "mode, more image elements are considered dust and scratches)"),
                      &t.dustModeCombo, &t.dustModeCaption, {tr("Normal"), tr("Aggressive")}, {}, 2,
                      dustModeTranslator, tr("Dust and Scratches Mode"));
    // This container and the Slow Shutter one below carry the same kind of radius warning as their
    // tip and hold a warning-icon label.
    area->addContainerGroupBox(t.dustGroup, &t.dustWarningContainer,
                               tr("Dust and Scratches filter requires more input frames to work correctly.\n"
                                  "Please increase Radius in Temporal Filter section."),
                               0, rowsIndented(area, t.dustGroup), false);
    area->addIconLabel(t.dustWarningContainer, &t.dustWarningLabel,
                       tr("Temporal Radius is too small for current settings"),
                       QStringLiteral("Warning.png"));
    const QString thresholdTip =
        tr("Threshold controls the aggressiveness of Dust and Scratches filter\n- higher values  -> more "
           "aggressive filtration, less attention to details\n- lower values  -> less aggressive filtration, "
           "better preserving details");
    // Integer range 0 to 500 bound to a value range of 0.0 to 5.0 for the threshold field.
    area->addSlider(t.dustGroup, &t.dustThreshold.caption, tr("Threshold"), nullptr, QString(), QString(),
                    &t.dustThreshold.slider, thresholdTip, 0, 500, 5, 20, 0.0f, 5.0f,
                    &d.dustAndScratchesThreshold, tr("Dust and Scratches Threshold"), &t.dustThreshold.value,
                    thresholdTip);
    area->addSlider(
        t.dustGroup, &t.dustAmount.caption, tr("Amount"), nullptr, QString(), QString(), &t.dustAmount.slider,
        tr("Adjust amount of reduction applied by this filter\n- high values -> more reduction of "
           "detected dust and scratches\n- low values  -> less reduction of detected dust and "
           "scratches"),
        0, 100, 5, 20, 0.0f, 1.0f, &d.dustAndScratchesAmount, tr("Dust and Scratches Amount"),
        &t.dustAmount.value,
        tr("Amount of reduction applied by this filter\n- high values -> more reduction of detected "
           "dust and scratches\n- low values  -> less reduction of detected dust and scratches"),
        0, 0, true);
    area->addSeparator(top);

    // Slow Shutter.
    area->addCollapsibleGroupBox(
        top, &t.slowShutterGroup, tr("Slow Shutter"),
        tr("Special treatment for clips with repeated frames:\n- clips shot in \"slow shutter\" or \"night\" "
           "mode\n- clips where frame rate has been artificially increased by duplication of some frames\n- "
           "clips where in-camera noise reduction created frames with repeated noise"),
        kCollapsibleCheckGroup, &d.slowShutter);
    // Nested in Slow Shutter, giving the collapse-table path "Slow Shutter > Slow Shutter Tuning
    // Assist".
    area->addCollapsibleGroupBox(
        t.slowShutterGroup, &t.slowShutterAssistGroup, tr("Slow Shutter Tuning Assist"),
        tr("Tuning Assist helps to find the optimal value of Frame Rate using a visually enhanced preview. "
           "\nThe "
           "preview emphasizes the areas of the frame where noise reduction is insufficient. \n\nClick Begin "
           "to "
           "start the tuning process and then adjust Frame Rate while watching the image in preview \nto "
           "find "
           "the Frame Rate value that completely removes noise yet preserves details."),
        kAssistGroup, &d.slowShutterTuningAssist);
    area->addIconLabel(
        t.slowShutterAssistGroup, &t.slowShutterAssistHint,
        tr("Tuning Assist helps to find optimal settings: \nadjust Frame Rate while watching "
           "preview \nto find the level that completely removes \nnoise yet preserves details."),
        QString());
    // A caption and value label pair; nothing in this file writes the value label.
    area->addLabelPair(t.slowShutterGroup, &t.estimatedFrameRateCaption, &t.estimatedFrameRateValue,
                       tr("Estimated effective frame rate:"),
                       tr("Effective frame rate of the current clip automatically estimated by Zephra Video "
                          "(may be lower than encoding frame rate)"));
    // Created before its combo box and freed in the destructor.
    slowShutterDetectionTranslator = new ParamTranslator<uint32_t>(&d.slowShutterDetection);
    area->addComboBox(
        t.slowShutterGroup, tr("Mode"),
        tr("Select the way to determine the amount of unique/repeated frames\nManual - you can specify the "
           "amount yourself (inspect the clip and check the amount of unique vs repeated frames in "
           "it)\nAdaptive "
           "- Zephra Video will automatically estimate the amount and will then update its estimation during "
           "rendering"),
        &t.slowShutterModeCombo, &t.slowShutterModeCaption, {tr("Manual"), tr("Adaptive")}, {}, 2,
        slowShutterDetectionTranslator, tr("Slow Shutter Detection"));
    // The percentages in this tip (100, 80, 50, 33) are among the slider's fixed positions set
    // below.
    const QString frameRateTip =
        tr("Effective frame rate of the current clip (may be lower than encoding frame rate).\n\nSpecify "
           "percentage of unique (not repeated) frames in input data. For example: \n100% -> all frames are "
           "unique (then you can disable the Slow Shutter option completely) \n80% -> each 5th frame repeats "
           "the preceding 4th frame \n50% -> every second frame repeats the preceding frame \n33% -> every "
           "second and third frames repeat the preceding frame \netc.");
    area->addContainerGroupBox(t.slowShutterGroup, &t.frameRateContainer, frameRateTip, 0,
                               rowsIndented(area, t.slowShutterGroup), false);
    // Step 1 over 0 to 100, unlike the step of 5 used by the other temporal sliders, so each
    // percentage can be reached.
    area->addSlider(t.frameRateContainer, &t.frameRate.caption, tr("Frame Rate"), nullptr, QString(),
                    QString(), &t.frameRate.slider, frameRateTip, 0, 100, 1, 20, 0.0f, 1.0f,
                    &d.slowShutterFrameRate, tr("Slow Shutter Frame Rate"), &t.frameRate.value, frameRateTip);
    // Only set when the slider was actually created.
    if (t.frameRate.slider) t.frameRate.slider->setFixedPositions(frameRateFixedPositions());
    // Created with empty text and no icon; the frame-rate tip is set on it directly afterwards.
    area->addIconLabel(t.frameRateContainer, &t.frameRateInfoLabel, QString(), QString());
    if (t.frameRateInfoLabel) t.frameRateInfoLabel->setToolTip(frameRateTip);
    // Same warning pattern as the Dust and Scratches container, indented like the Slow Shutter
    // group.
    area->addContainerGroupBox(t.slowShutterGroup, &t.slowShutterWarningContainer,
                               tr("Slow Shutter mode requires more input frames to work correctly.\nPlease "
                                  "increase Radius in Temporal Filter section."),
                               0, rowsIndented(area, t.slowShutterGroup), false);
    area->addIconLabel(t.slowShutterWarningContainer, &t.slowShutterWarningLabel,
                       tr("Temporal Radius is too small for current settings"),
                       QStringLiteral("Warning.png"));
    area->addSeparator(top);

    // Adapt to Changing Noise, on the tab page below the group.
    const QString adaptTip = tr("Automatically adjust processing when clip's noise changes over time");
    // Added to the tab content rather than to `top`, with no indentation, so this row sits outside
    // the Temporal Filter group.
    area->addContainerGroupBox(content, &t.adaptContainer, adaptTip, 0, false, false);
    area->addEnableCheckBox(t.adaptContainer, &t.adaptCheckBox, &t.adaptCaption, nullptr,
                            &d.adaptToChangingNoise, tr("Adapt to Changing Noise"), adaptTip);
    // This row is a plain check box, not a group with the BoldTitle flag, so its caption is made
    // bold by copying its font, setting bold and reapplying it.
    if (t.adaptCaption) {
        QFont font = t.adaptCaption->font();
        font.setBold(true);
        t.adaptCaption->setFont(font);
    }
}

// Builds Mix with Original and its channel rows, then a spacer and the performance group on the
// same tab.
void PreviewPageAdvancedSidePanel::buildGeneralTab() {
    SidePanelScrollArea* area = tabScrollArea(2);
    QWidget* content = tabContent(2);
    if (!area || !content) return;
    FilterSettings& d = defaults();
    GeneralTabControls& g = general;

    const QString mixTip =
        tr("Adjust mixing of filter effect and original frame\n- high values -> more of filter "
           "effect, less of original frame\n- low values  -> less of filter effect, more of "
           "original frame");
    area->addFlatPanelGroupBox(content, &g.mixWithOriginalGroup, tr("Mix with Original"), mixTip,
                               tr("Enable mixing of filtered and original frame"), kSwitchedFlatGroup,
                               &d.mixWithOriginal);
    // Mix is nested in the flat group; the collapse table lists it only as "Mix" and it is found
    // through the suffix match in findCollapsibleGroup.
    area->addCollapsibleGroupBox(g.mixWithOriginalGroup, &g.mixGroup, tr("Mix"), mixTip, kCollapsibleGroup,
                                 nullptr);
    // The header slider drives the overall mix amount; the three channel rows below go into the
    // same Mix group.
    area->addHeaderSlider(
        g.mixGroup, nullptr, QString(), QString(), &g.mix.slider, mixTip, 0, 100, 5, 10, 0.0f, 1.0f,
        &d.mixWithOriginalAmount, tr("Mix with original amount"), &g.mix.value,
        tr("Mixing with original frame\n- high values -> more of filter effect, less of "
           "original frame\n- low values  -> less of filter effect, more of original frame"));

    // One entry per channel row; the strings are marked with QT_TR_NOOP and translated inside the
    // loop.
    struct ChannelRow {
        SliderRowControls* row;
        const char* caption;
        const char* channel;
        const char* icon;
        float* field;
        const char* historyName;
        IconMenuKind kind;
    };
    const ChannelRow rows[] = {
        {&g.luminanceMix, QT_TR_NOOP("Luminance"), QT_TR_NOOP("Luminance channel"), "ChannelY.png",
         &d.luminanceMixWithOriginalAmount, QT_TR_NOOP("Luminance mix with original amount"),
         IconMenuKind::Luminance},
        {&g.crMix, QT_TR_NOOP("Cr"), QT_TR_NOOP("Cr channel"), "ChannelCr.png", &d.crMixWithOriginalAmount,
         QT_TR_NOOP("Cr mix with original amount"), IconMenuKind::Cr},
        {&g.cbMix, QT_TR_NOOP("Cb"), QT_TR_NOOP("Cb channel"), "ChannelCb.png", &d.cbMixWithOriginalAmount,
         QT_TR_NOOP("Cb mix with original amount"), IconMenuKind::Cb},
    };
    // Each pass creates a slider row with a channel icon and then tags that icon with its
    // viewer-mode menu kind.
    for (const ChannelRow& r : rows) {
        const QString channel = QObject::tr(r.channel);
        const QString tip = mixChannelTip(channel);
        const QString valueTip = mixChannelValueTip(channel);
        area->addSlider(g.mixGroup, &r.row->caption, tr(r.caption), &r.row->icon, QString::fromLatin1(r.icon),
                        valueTip, &r.row->slider, tip, 0, 100, 5, 10, 0.0f, 1.0f, r.field, tr(r.historyName),
                        &r.row->value, valueTip, 0, 0, true);
        // Called after addSlider because addSlider fills r.row->icon through the pointer; before
        // that the label does not exist.
        registerIconMenu(r.row->icon, r.kind);
    }

    area->addSpacer(content);
    const QString performanceTip = tr("Adjust performance settings of Zephra Video filters");
    buildPerformanceGroup(area, content, performanceTip);
}

// ---------------------------------------------------------------------------------------------------------
// Viewer-mode menus

void PreviewPageAdvancedSidePanel::buildViewerModeMenus() {
    // Pairs a viewer-mode code with its menu text; the code also selects the icon and is the
    // action's identifier.
    struct Entry {
        int code;
        const char* text;
    };
    // Indexed by viewer-mode code 0 to 6; no entry uses code 2, so its null slot is never read.
    static const char* const kIcons[7] = {"ModeNormal.png",   "ChannelYCrCbLowSum.png", nullptr,
                                          "ChannelYCrCb.png", "ChannelYFreq.png",       "ChannelCrFreq.png",
                                          "ChannelCbFreq.png"};
    // Each menu gets one group and one titled section; the fifth addAction argument is true only
    // for the Normal entry (code 0).
    auto build = [this](const char* section, std::initializer_list<Entry> entries) {
        auto* menu = new ActionsMenu(this);
        menu->addGroup(0, true);
        menu->addSection(0, 0, tr(section));
        for (const Entry& e : entries)
            menu->addAction(nullptr, e.code, tr(e.text), e.code == 0, false,
                            QString::fromLatin1(kIcons[e.code]), 0, 0);
        return menu;
    };
    // Only the frequency menu offers all three channel frequency views; each channel menu below
    // offers YCrCb and its own channel's frequencies.
    frequencyViewMenu = build(QT_TR_NOOP("Frequency Components"), {{4, QT_TR_NOOP("Y Channel Frequencies")},
                                                                   {5, QT_TR_NOOP("Cr Channel Frequencies")},
                                                                   {6, QT_TR_NOOP("Cb Channel Frequencies")},
                                                                   {0, QT_TR_NOOP("Normal")},
                                                                   {1, QT_TR_NOOP("Preview Assist")}});
    luminanceViewMenu =
        build(QT_TR_NOOP("Image Components"), {{3, QT_TR_NOOP("YCrCb - Luminance and Chrominance")},
                                               {4, QT_TR_NOOP("Y Channel Frequency Components")},
                                               {0, QT_TR_NOOP("Normal")},
                                               {1, QT_TR_NOOP("Preview Assist")}});
    crViewMenu = build(QT_TR_NOOP("Image Components"), {{3, QT_TR_NOOP("YCrCb - Luminance and Chrominance")},
                                                        {5, QT_TR_NOOP("Cr Channel Frequency Components")},
                                                        {0, QT_TR_NOOP("Normal")},
                                                        {1, QT_TR_NOOP("Preview Assist")}});
    cbViewMenu = build(QT_TR_NOOP("Image Components"), {{3, QT_TR_NOOP("YCrCb - Luminance and Chrominance")},
                                                        {6, QT_TR_NOOP("Cb Channel Frequency Components")},
                                                        {0, QT_TR_NOOP("Normal")},
                                                        {1, QT_TR_NOOP("Preview Assist")}});
}

namespace {
// The property name under which each icon label stores its menu kind as an int.
const char* const kIconMenuProperty = "viewerModeMenuKind";
} // namespace

// Stores the kind on the label even for None, so a later lookup reads None instead of a missing
// property; only labels with a real kind become clickable with a pointing-hand cursor.
void PreviewPageAdvancedSidePanel::registerIconMenu(DoubleClickableLabel* label, IconMenuKind kind) {
    if (!label) return;
    // Kept on the label itself, so that it goes with the label.
    label->setProperty(kIconMenuProperty, int(kind));
    if (kind == IconMenuKind::None) return;
    label->setClickable(true);
    label->setEnabledCursor(QCursor(Qt::PointingHandCursor));
}

// A null label, a missing property or a value outside None..Frequency all yield None, so the
// switch in onIconLabelReleased only sees listed kinds.
IconMenuKind PreviewPageAdvancedSidePanel::iconMenuKind(DoubleClickableLabel* label) {
    if (!label) return IconMenuKind::None;
    const QVariant kind = label->property(kIconMenuProperty);
    if (!kind.isValid()) return IconMenuKind::None;
    const int value = kind.toInt();
    return value >= int(IconMenuKind::None) && value <= int(IconMenuKind::Frequency) ? IconMenuKind(value)
                                                                                     : IconMenuKind::None;
}

// No task, or a working image that is not allocated, counts as colour.
bool PreviewPageAdvancedSidePanel::workingImageIsMono() const {
    ZITask* t = task();
    if (!t) return false;
    const ImageIO& image = t->workingImage();
    return image.allocated && image.mono;
}

// For a mono image the YCrCb entry (code 3) is hidden in the three channel menus and the Cr and Cb
// frequency entries (codes 5 and 6) in the frequency menu.
void PreviewPageAdvancedSidePanel::showColourEntries(bool colour) {
    for (ActionsMenu* menu : {luminanceViewMenu, crViewMenu, cbViewMenu})
        setActionsVisible(menu, {{3, 0}}, colour);
    setActionsVisible(frequencyViewMenu, {{5, 0}, {6, 0}}, colour);
}

// Picks the menu by the label's stored kind, refreshes the colour-only entries against the current
// working image on each release, and pops the menu up at the release point.
void PreviewPageAdvancedSidePanel::onIconLabelReleased(DoubleClickableLabel* label, QMouseEvent* e) {
    if (!label) return;
    ActionsMenu* menu = nullptr;
    switch (iconMenuKind(label)) {
    case IconMenuKind::Luminance:
        menu = luminanceViewMenu;
        break;
    case IconMenuKind::Cr:
        menu = crViewMenu;
        break;
    case IconMenuKind::Cb:
        menu = cbViewMenu;
        break;
    case IconMenuKind::Frequency:
        menu = frequencyViewMenu;
        break;
    // Labels registered with None, or never registered, open nothing.
    case IconMenuKind::None:
        return;
    }
    if (!menu) return;
    showColourEntries(!workingImageIsMono());
    // Without an event the menu opens at the label's top-left corner.
    const QPoint at = e ? e->pos() : QPoint(0, 0);
    menu->popup(label->mapToGlobal(at));
}

// Index 2 is the General tab, the one holding the performance settings.
void PreviewPageAdvancedSidePanel::onQualityLinkActivated() {
    if (ui.filterSettingsTabs) ui.filterSettingsTabs->setCurrentIndex(2);
}

// The base connections come first; then icon releases from every tab are routed here, and the four
// menus are kept in step with the page's viewer mode in both directions.
void PreviewPageAdvancedSidePanel::connectFormSignals() {
    PreviewPageSidePanel::connectFormSignals();
    for (int tab = 0; tab < 3; ++tab)
        if (SidePanelScrollArea* area = tabScrollArea(tab))
            connect(area, &SidePanelScrollArea::iconLabelReleased, this,
                    &PreviewPageAdvancedSidePanel::onIconLabelReleased);
    // Without a page the menus are not linked to the viewer mode.
    if (!page) return;
    for (ActionsMenu* menu : {frequencyViewMenu, luminanceViewMenu, crViewMenu, cbViewMenu}) {
        // The page's second argument is ignored; the menu is the context object, so the connection
        // ends with the menu.
        connect(page, &CommonEditorPage::viewerModeChanged, menu,
                [menu](int viewerMode, int) { menu->setCurrentAction(viewerMode); });
        // The page pointer is captured by value and the page is the context object, so the
        // connection ends with the page.
        connect(menu, &ActionsMenu::currentChanged, page,
                [p = page](int actionCode, int) { p->setViewerMode(actionCode); });
    }
    // After connecting, each menu is set to the page's current mode so it starts in step.
    for (ActionsMenu* menu : {frequencyViewMenu, luminanceViewMenu, crViewMenu, cbViewMenu})
        menu->setCurrentAction(page->viewerMode());
}

// ---------------------------------------------------------------------------------------------------------
// Collapse-state bytes

const std::array<CollapseByteEntry, 17>& PreviewPageAdvancedSidePanel::collapseByteTable() {
    // Each entry names a tab, a group's title path on that tab and the offset of its
    // collapse-state byte in the record; paths are matched against the built widgets, so a title
    // change here or in a builder must be made in both.
    static const std::array<CollapseByteEntry, 17> table{{
        {0, "Advanced Settings", 242},
        {0, "Advanced Settings > Noise Level Tuning Assist", 243},
        {0, "Dust and Scratches", 240},
        {0, "Slow Shutter", 241},
        {0, "Slow Shutter > Slow Shutter Tuning Assist", 244},
        {1, "Noise Reduction Amount", 183},
        {1, "Noise Reduction Amount > Chrominance", 185},
        {1, "Noise Reduction Amount > Frequencies", 172},
        {1, "Filter Tuning Assist", 184},
        {1, "Noise Level", 173},
        {1, "Noise Level > Frequencies", 182},
        {1, "Artifact Removal", 174},
        {1, "Artifact Removal > Frequencies", 175},
        {1, "Edge Smoothing", 176},
        {1, "Sharpening", 180},
        {1, "Sharpening > Channels", 181},
        {2, "Mix", 288},
    }};
    return table;
}

namespace {

// The group's titles from the outermost titled group down to its own, " > " between them.
QString titlePath(SidePanelGroupBox* group) {
    // Prepends the titles of enclosing SidePanelGroupBox widgets and stops at the first ancestor
    // that is not one or has an empty title; for Mix this gives "Mix with Original > Mix" when the
    // flat group is such a box with that title.
    QString path = group->title;
    for (QWidget* p = group->parentWidget(); p; p = p->parentWidget()) {
        auto* outer = qobject_cast<SidePanelGroupBox*>(p);
        if (!outer || outer->title.isEmpty()) break;
        path = outer->title + QStringLiteral(" > ") + path;
    }
    return path;
}

} // namespace

// Returns the first collapsible group on the tab whose title path equals the path or ends with " >
// " plus it; the separator keeps "Settings" from matching "Advanced Settings".
CollapsibleGroupBox* PreviewPageAdvancedSidePanel::findCollapsibleGroup(int tab, const QString& path) const {
    SidePanelScrollArea* area = tabScrollArea(tab);
    // An unknown tab, a tab without content or an empty path finds nothing.
    if (!area || !area->widget() || path.isEmpty()) return nullptr;
    const QString tail = QStringLiteral(" > ") + path;
    for (CollapsibleGroupBox* group : area->widget()->findChildren<CollapsibleGroupBox*>()) {
        if (!group->collapsible) continue;
        const QString full = titlePath(group);
        if (full == path || full.endsWith(tail)) return group;
    }
    return nullptr;
}

// Rebuilds the list of group and offset pairs from the table; an entry whose group is not found is
// dropped silently, so the list can hold fewer than 17 pairs.
void PreviewPageAdvancedSidePanel::resolveCollapseGroups() {
    collapseGroups_.clear();
    for (const CollapseByteEntry& entry : collapseByteTable())
        if (CollapsibleGroupBox* group = findCollapsibleGroup(entry.tab, QString::fromLatin1(entry.path)))
            collapseGroups_.append({group, entry.offset});
}
