// The "Spatial" tab of the advanced filter settings panel: the spatial filter's switch and quality mode,
// reduction amounts per channel and frequency, the filter tuning assist, noise levels, artifact removal,
// edge smoothing and sharpening. Every control is bound to its field of DefaultFilterSettings, which the
// scroll area reads as the control's default; the current settings never pass through those addresses.
#include <QCursor>
#include <QLabel>

#include <algorithm>

#include "ui/preview/PreviewPageAdvancedSidePanel.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

// Reads the default record's mode as one of the combo's two entries. The default record itself stays as
// the options made it: a "Highest" default is a valid record the engine honours, only the combo cannot
// show it.
class SpatialQualityModeTranslator : public ParamTranslator<int32_t> {
public:
    using ParamTranslator<int32_t>::ParamTranslator;
    // The combo has only the two entries Normal and High, so the bound value is clamped into 0..1
    // when read. A default record holding 2 reads as 1 (High), and a negative value reads as 0
    // (Normal). Only the read is overridden, and the clamp writes nothing back to the field.
    int value() override { return std::clamp(ParamTranslator<int32_t>::value(), 0, 1); }
};

// A family of rows shares two texts around the row's component name: the "Adjust ..." text of caption
// and slider, and the text of the value label.
struct RowTexts {
    // Text for the caption's tooltip and for the slider's "Adjust ..." help.
    QString adjust;
    // Text given to the value label. The channel rows also use it as their icon's tooltip.
    QString value;
};

// Both texts wrap the same component with the same tail and differ only in the head. For example,
// "Adjust amount of noise reduction applied to " + "Cr channel" + " component\n..." and "Amount of
// noise reduction applied to " + "Cr channel" + the same tail. Heads end with a space and row
// tails start with one, so the component is passed without padding.
RowTexts familyTexts(const QString& adjustHead, const QString& valueHead, const QString& component,
                     const QString& tail) {
    return {adjustHead + component + tail, valueHead + component + tail};
}

// Selects the numbers addRow hands to addSlider. Amount keeps 0..100, page 10 and bounds 0..1.
// Level uses -100..150, page 20 and bounds 0..2.5. Sharpening uses 0..250, page 20 and bounds
// 0..2.5. Level is also the only kind that passes false as addSlider's last argument.
enum class RowKind { Amount, Level, Sharpening };

} // namespace

// Returns a new heap object that the caller owns. buildSpatialTab stores it in
// spatialQualityTranslator, which the panel deletes before the base destructor runs.
ParamTranslator<int32_t>* makeSpatialQualityModeTranslator(int32_t* field) {
    return new SpatialQualityModeTranslator(field);
}

// Builds tab 1 top to bottom, so the order of the calls is the tree order, and sliderFields
// collects slider rows in that same order. Each slider is bound to an address inside
// DefaultFilterSettings. Each slider's record field is also kept as a member pointer so other code
// can apply the same field to another record.
void PreviewPageAdvancedSidePanel::buildSpatialTab() {
    SidePanelScrollArea* area = tabScrollArea(1);
    QWidget* root = tabContent(1);
    // Without the tab's scroll area or content widget nothing is built: every control pointer in
    // spatial stays null, sliderFields stays empty, and no translator is made.
    if (!area || !root) return;
    // d is a reference, so &(d.*field) and &d.x below are addresses of the global default record's
    // fields, not of a copy.
    FilterSettings& d = DefaultFilterSettings;
    SpatialTabControls& c = spatial;

    // Indexed in step with the channel loops' icons, menus and fields below: 0 Luminance, 1 Cr, 2
    // Cb.
    const QString channelNames[3] = {tr("Luminance channel"), tr("Cr channel"), tr("Cb channel")};
    // Index 0..4 means High, Mid, Low, Very Low, Ultra Low throughout, matching the five-entry
    // icon and field arrays of the frequency loops. The three-entry loops use only indices 0..2.
    const QString frequencyNames[5] = {tr("high-frequency"), tr("medium-frequency"), tr("low-frequency"),
                                       tr("very low-frequency"), tr("ultra low-frequency")};
    const QString frequencyCaptions[5] = {tr("High"), tr("Mid"), tr("Low"), tr("Very Low"), tr("Ultra Low")};
    // Icon tooltips for the reduction and noise-level frequency rows. The artifact, edge and
    // sharpening loops use their own example texts.
    const QString noiseExamples[5] = {
        tr("Example of high-frequency noise / fine grain"),
        tr("Example of medium-frequency noise / medium-size grain"),
        tr("Example of low-frequency noise / large-size grain"),
        tr("Example of very low-frequency noise / very large-size grain"),
        tr("Example of ultra low-frequency noise / ultra large-size grain"),
    };

    // One slider row. The icon is clickable (and reported) only when menu names a viewer-mode menu.
    auto addRow = [&](QWidget* container, SliderRowControls& row, const QString& caption,
                      const QString& iconName, const QString& iconToolTip, IconMenuKind menu, RowKind kind,
                      float FilterSettings::*field, const QString& historyName, const RowTexts& texts) {
        // These are the Amount values. The branches below override only what differs, so
        // Sharpening keeps minimum 0 and lo 0 and raises only maximum, page and hi.
        int minimum = 0, maximum = 100, page = 10;
        float lo = 0.0f, hi = 1.0f;
        if (kind == RowKind::Level) {
            minimum = -100, maximum = 150, page = 20, hi = 2.5f;
        } else if (kind == RowKind::Sharpening) {
            maximum = 250, page = 20, hi = 2.5f;
        }
        // For a row with no menu, addSlider gets a null icon out-pointer. row.icon therefore stays
        // null even when an icon name is passed, and the icon is never registered.
        const bool clickable = menu != IconMenuKind::None;
        // The bound value is the default record's field, not the current settings. The minimum,
        // maximum and page chosen above go alongside lo and hi.
        area->addSlider(container, &row.caption, caption, clickable ? &row.icon : nullptr, iconName,
                        iconToolTip, &row.slider, texts.adjust, minimum, maximum, 5, page, lo, hi,
                        &(d.*field), historyName, &row.value, texts.value, 0, 0, kind != RowKind::Level);
        // caption is null when addSlider made no caption, hence the check.
        if (row.caption) row.caption->setToolTip(texts.adjust);
        // row.icon is filled only for clickable rows, and the null check also covers addSlider not
        // making one.
        if (clickable && row.icon) registerIconMenu(row.icon, menu);
        // Rows whose slider was not created are left out, so sliderFields can be shorter than the
        // number of rows built.
        if (row.slider) c.sliderFields.append({row.slider, field});
    };

    // "Spatial Filter" with its switch.
    area->addFlatPanelGroupBox(root, &c.spatialFilterGroup, tr("Spatial Filter"), QString(),
                               tr("Enable Spatial Filter"),
                               SidePanelScrollArea::BoldTitle | SidePanelScrollArea::HasCheckBox |
                                   SidePanelScrollArea::HasResetButton,
                               &d.enableSpatialFilter);
    // Every top-level group and separator below is added under the switch group, so the whole tab
    // sits inside it.
    QWidget* top = c.spatialFilterGroup;

    const QString qualityTip =
        tr("Select Quality Mode of Spatial Filter\nHigh quality mode can deliver better "
           "visual results at the expense of lower processing speed");
    // Indents the quality row by the switch group's current row-indent setting.
    area->addContainerGroupBox(top, &c.qualityContainer, qualityTip, 0, area->rowLayoutState(top).indentRows,
                               false);
    // Made before the combo because addComboBox takes it. It wraps the default record's mode so
    // that a value outside 0..1 still selects one of the two entries.
    spatialQualityTranslator = makeSpatialQualityModeTranslator(&d.spatialQualityMode);
    // The two lists are the short entry texts and their longer forms, and the 2 matches their
    // length.
    area->addComboBox(c.qualityContainer, tr("Quality Mode"), qualityTip, &c.qualityCombo, &c.qualityCaption,
                      {tr("Normal"), tr("High")}, {tr("Normal (faster)"), tr("High (slower)")}, 2,
                      spatialQualityTranslator, tr("Spatial Quality Mode"));
    area->addSeparator(top);

    // Shared by the groups without a check box, which pass nullptr as their bound field.
    const int groupFlags = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible |
                           SidePanelScrollArea::HasResetButton | SidePanelScrollArea::ShowStateIcon;
    // Used only by Artifact Removal, Edge Smoothing and Sharpening, which bind the group's check
    // box to d.artifactRemoval, d.edgeSmoothing and d.sharpening.
    const int checkGroupFlags = groupFlags | SidePanelScrollArea::HasCheckBox;

    // "Noise Reduction Amount".
    const QString reductionHead = tr("Adjust amount of noise reduction applied to ");
    // Row tail: it starts with " component" because it follows a channel or frequency name such as
    // "Luminance channel".
    const QString reductionTail = tr(
        " component\n- high values -> more reduction of detected noise\n- low values  -> less reduction of "
        "detected noise");
    // Group tail: the same explanation without " component". It is appended after a phrase such as
    // "frequency and channel components" that already names what is adjusted.
    const QString reductionGroupTail =
        tr("\n- high values -> more reduction of detected noise\n- low values  -> less reduction of detected "
           "noise");
    // Example: reductionTexts(frequencyNames[1]) gives "Adjust amount of noise reduction applied
    // to medium-frequency component\n..." for the slider and "Amount of noise reduction applied to
    // medium-frequency component\n..." for the value label.
    auto reductionTexts = [&](const QString& x) {
        return familyTexts(reductionHead, tr("Amount of noise reduction applied to "), x, reductionTail);
    };
    // Has no check box and no bound field. Its tooltip is reductionHead + "frequency and channel
    // components" + reductionGroupTail.
    area->addCollapsibleGroupBox(top, &c.reductionGroup, tr("Noise Reduction Amount"),
                                 reductionHead + tr("frequency and channel components") + reductionGroupTail,
                                 groupFlags, nullptr);
    {
        const RowTexts t = reductionTexts(channelNames[0]);
        // Added directly to the reduction group before the Chrominance and Frequencies subgroups.
        // Its icon opens the luminance viewer-mode menu and shows the value text as its tooltip.
        addRow(c.reductionGroup, c.luminanceReduction, tr("Luminance"), QStringLiteral("ChannelY.png"),
               t.value, IconMenuKind::Luminance, RowKind::Amount, &FilterSettings::luminanceReductionAmount,
               tr("Luminance Reduction Amount"), t);
    }
    // A subgroup nested in the reduction group, holding the Cr and Cb rows with their own
    // viewer-mode menus.
    area->addCollapsibleGroupBox(c.reductionGroup, &c.chrominanceGroup, tr("Chrominance"),
                                 reductionHead + tr("chrominance channel components") + reductionGroupTail,
                                 groupFlags, nullptr);
    {
        const RowTexts cr = reductionTexts(channelNames[1]);
        addRow(c.chrominanceGroup, c.crReduction, tr("Cr"), QStringLiteral("ChannelCr.png"), cr.value,
               IconMenuKind::Cr, RowKind::Amount, &FilterSettings::crReductionAmount,
               tr("Cr Reduction Amount"), cr);
        const RowTexts cb = reductionTexts(channelNames[2]);
        addRow(c.chrominanceGroup, c.cbReduction, tr("Cb"), QStringLiteral("ChannelCb.png"), cb.value,
               IconMenuKind::Cb, RowKind::Amount, &FilterSettings::cbReductionAmount,
               tr("Cb Reduction Amount"), cb);
    }
    area->addCollapsibleGroupBox(c.reductionGroup, &c.reductionFrequenciesGroup, tr("Frequencies"),
                                 reductionHead + tr("frequency components") + reductionGroupTail, groupFlags,
                                 nullptr);
    {
        // Static arrays parallel to fields and names: entry i of each belongs to frequency i.
        static const char* const icons[5] = {"HFImage.png", "MFImage.png", "LFImage.png", "VLFImage.png",
                                             "ULFImage.png"};
        static float FilterSettings::*const fields[5] = {
            &FilterSettings::highFreqReductionAmount, &FilterSettings::midFreqReductionAmount,
            &FilterSettings::lowFreqReductionAmount, &FilterSettings::veryLowFreqReductionAmount,
            &FilterSettings::ultraLowFreqReductionAmount};
        const QString names[5] = {tr("High Freq Reduction Amount"), tr("Mid Freq Reduction Amount"),
                                  tr("Low Freq Reduction Amount"), tr("Very Low Freq Reduction Amount"),
                                  tr("Ultra Low Freq Reduction Amount")};
        // Only High, Mid and Low (i 0..2) open the frequency menu. For i = 3 and 4 the menu is
        // None, so their icon pointers stay null and are not registered.
        for (int i = 0; i < 5; ++i)
            addRow(c.reductionFrequenciesGroup, c.reductionFrequencies[i], frequencyCaptions[i],
                   QLatin1String(icons[i]), noiseExamples[i],
                   i < 3 ? IconMenuKind::Frequency : IconMenuKind::None, RowKind::Amount, fields[i], names[i],
                   reductionTexts(frequencyNames[i]));
    }
    area->addSeparator(top);

    // "Filter Tuning Assist".
    area->addCollapsibleGroupBox(
        top, &c.filterAssistGroup, tr("Filter Tuning Assist"),
        tr("Tuning Assist helps to find the optimal values of filter settings using a visually enhanced "
           "preview.\nThe preview emphasizes the unfiltered parts of the frame to make them easier to "
           "see.\n\nClick Begin to start the tuning process and then adjust the noise levels and other "
           "filter "
           "settings while watching \nthe image in preview to find the settings that sufficiently remove "
           "noise "
           "yet preserve details."),
        groupFlags | SidePanelScrollArea::HasToggleButton, &d.filterTuningAssist);
    // No icon name is passed, only the hint text.
    area->addIconLabel(
        c.filterAssistGroup, &c.filterAssistHint,
        tr("Tuning Assist visually enhances preview \nfor easier tuning of noise levels and \nother "
           "filter settings."),
        QString());
    // Has no icon and no menu. Its two texts are given directly instead of through familyTexts,
    // and the slider is bound to d.tuneAssistAmount with the Amount range 0..100.
    addRow(c.filterAssistGroup, c.assistAmount, tr("Amount"), QString(), QString(), IconMenuKind::None,
           RowKind::Amount, &FilterSettings::tuneAssistAmount, tr("Tune Assist Amount"),
           {tr("Adjust temporary noise reduction amount used by Filter Tuning Assist"),
            tr("Temporary noise reduction amount used by Filter Tuning Assist")});
    area->addSeparator(top);

    // "Noise Level" with the overall level in its title row.
    const QString levelHead = tr("Adjust estimation of noise level in ");
    // Describes both positive and negative values, matching the Level range of -100..150 given to
    // these rows.
    const QString levelTail =
        tr(" component (relative to noise profile)\n- positive values  -> more image "
           "elements are considered noise\n- negative values -> fewer image elements are "
           "considered noise");
    // The group version of the tail, without " component".
    const QString levelGroupTail =
        tr(" (relative to noise profile)\n- positive values  -> more image elements "
           "are considered noise\n- negative values -> fewer image elements are "
           "considered noise");
    // Example: levelTexts(channelNames[2]) gives "Adjust estimation of noise level in Cb channel
    // component (relative to noise profile)..." and "Estimation of noise level in Cb channel
    // component (relative to noise profile)...".
    auto levelTexts = [&](const QString& x) {
        return familyTexts(levelHead, tr("Estimation of noise level in "), x, levelTail);
    };
    const QString levelsHead = tr("Adjust estimations of noise levels in ");
    area->addCollapsibleGroupBox(top, &c.noiseLevelGroup, tr("Noise Level"),
                                 levelsHead + tr("frequency and channel components") + levelGroupTail,
                                 groupFlags, nullptr);
    {
        // The overall slider has no component name, so its texts end with the group tail.
        const QString adjust = tr("Adjust overall estimation of noise level") + levelGroupTail;
        const QString value = tr("Estimation of overall noise level") + levelGroupTail;
        // Placed in the group's title row by addHeaderSlider rather than addRow. With no caption
        // or icon out-pointer, overallNoiseLevel.caption and .icon stay null. Its numbers match a
        // Level row: -100..150, page 20, bounds 0..2.5.
        area->addHeaderSlider(c.noiseLevelGroup, nullptr, QString(), QString(), &c.overallNoiseLevel.slider,
                              adjust, -100, 150, 5, 20, 0.0f, 2.5f, &d.overallNoiseLevel,
                              tr("Overall Noise Level"), &c.overallNoiseLevel.value, value);
        // addRow is not used here, so the pair must be appended by hand. Doing it before the
        // channel loop keeps sliderFields in tree order, with the overall level first in this
        // group.
        if (c.overallNoiseLevel.slider)
            c.sliderFields.append({c.overallNoiseLevel.slider, &FilterSettings::overallNoiseLevel});
    }
    {
        static const char* const icons[3] = {"ChannelY.png", "ChannelCr.png", "ChannelCb.png"};
        static const IconMenuKind menus[3] = {IconMenuKind::Luminance, IconMenuKind::Cr, IconMenuKind::Cb};
        static float FilterSettings::*const fields[3] = {&FilterSettings::luminanceNoiseLevel,
                                                         &FilterSettings::crNoiseLevel,
                                                         &FilterSettings::cbNoiseLevel};
        // Pointers are used because the three rows are separate members rather than an array.
        SliderRowControls* rows[3] = {&c.luminanceNoiseLevel, &c.crNoiseLevel, &c.cbNoiseLevel};
        const QString captions[3] = {tr("Luminance"), tr("Cr"), tr("Cb")};
        const QString names[3] = {tr("Luminance Noise Level"), tr("Cr Noise Level"), tr("Cb Noise Level")};
        // Each channel row gets the level texts and its own viewer-mode menu, so all three icons
        // are clickable.
        for (int i = 0; i < 3; ++i) {
            const RowTexts t = levelTexts(channelNames[i]);
            addRow(c.noiseLevelGroup, *rows[i], captions[i], QLatin1String(icons[i]), t.value, menus[i],
                   RowKind::Level, fields[i], names[i], t);
        }
    }
    // Nested in the Noise Level group, after the overall and channel rows.
    area->addCollapsibleGroupBox(c.noiseLevelGroup, &c.noiseLevelFrequenciesGroup, tr("Frequencies"),
                                 levelsHead + tr("frequency components") + levelGroupTail, groupFlags,
                                 nullptr);
    {
        static const char* const icons[5] = {"HFImage.png", "MFImage.png", "LFImage.png", "VLFImage.png",
                                             "ULFImage.png"};
        static float FilterSettings::*const fields[5] = {
            &FilterSettings::highFreqNoiseLevel, &FilterSettings::midFreqNoiseLevel,
            &FilterSettings::lowFreqNoiseLevel, &FilterSettings::veryLowFreqNoiseLevel,
            &FilterSettings::ultraLowFreqNoiseLevel};
        const QString names[5] = {tr("High Freq Noise Level"), tr("Mid Freq Noise Level"),
                                  tr("Low Freq Noise Level"), tr("Very Low Freq Noise Level"),
                                  tr("Ultra Low Freq Noise Level")};
        // As with the reduction frequencies, only indices 0..2 get the frequency menu, so the Very
        // Low and Ultra Low rows have no registered icon.
        for (int i = 0; i < 5; ++i)
            addRow(c.noiseLevelFrequenciesGroup, c.noiseLevelFrequencies[i], frequencyCaptions[i],
                   QLatin1String(icons[i]), noiseExamples[i],
                   i < 3 ? IconMenuKind::Frequency : IconMenuKind::None, RowKind::Level, fields[i], names[i],
                   levelTexts(frequencyNames[i]));
    }
    area->addSeparator(top);

    // "Artifact Removal".
    area->addCollapsibleGroupBox(
        top, &c.artifactGroup, tr("Artifact Removal"),
        tr("Remove unwanted digital artifacts (dots and lines) introduced by compression "
           "and similar post-processing.\nExpand to adjust parameters."),
        checkGroupFlags, &d.artifactRemoval);
    {
        // Dots and lines share no component name, so each text is a fixed head plus its own tail.
        const QString dotsTail =
            tr(" (relative to noise profile)\n- positive values  -> more dots are considered "
               "noise\n- negative values -> fewer dots are considered noise");
        const QString linesTail =
            tr(" (relative to noise profile)\n- positive values  -> more lines are "
               "considered noise\n- negative values -> fewer lines are considered noise");
        // Level rows (-100..150) with an example icon that opens no menu, so c.dots.icon and
        // c.lines.icon stay null.
        addRow(c.artifactGroup, c.dots, tr("Dots"), QStringLiteral("SpeckDot.png"),
               tr("Example of dots removed by artifact filter"), IconMenuKind::None, RowKind::Level,
               &FilterSettings::dotsRemovalThreshold, tr("Dots Removal Threshold"),
               {tr("Adjust dot removal threshold") + dotsTail, tr("Dot removal threshold") + dotsTail});
        addRow(c.artifactGroup, c.lines, tr("Lines"), QStringLiteral("SpeckLine.png"),
               tr("Example of lines removed by artifact filter"), IconMenuKind::None, RowKind::Level,
               &FilterSettings::linesRemovalThreshold, tr("Lines Removal Threshold"),
               {tr("Adjust line removal threshold") + linesTail, tr("Line removal threshold") + linesTail});
    }
    // Nested in the checkable Artifact Removal group but has no check box of its own (groupFlags,
    // nullptr field).
    area->addCollapsibleGroupBox(c.artifactGroup, &c.artifactFrequenciesGroup, tr("Frequencies"),
                                 tr("Adjust settings for individual frequency components"), groupFlags,
                                 nullptr);
    {
        static const char* const icons[3] = {"SpeckHF.png", "SpeckMF.png", "SpeckLF.png"};
        static float FilterSettings::*const fields[3] = {&FilterSettings::highFreqArtifactRemovalThreshold,
                                                         &FilterSettings::midFreqArtifactRemovalThreshold,
                                                         &FilterSettings::lowFreqArtifactRemovalThreshold};
        const QString names[3] = {tr("High Freq Artifact Removal Threshold"),
                                  tr("Mid Freq Artifact Removal Threshold"),
                                  tr("Low Freq Artifact Removal Threshold")};
        const QString examples[3] = {
            tr("Example of high-frequency lines and dots removed by artifact filter"),
            tr("Example of medium-frequency lines and dots removed by artifact filter"),
            tr("Example of low-frequency lines and dots removed by artifact filter")};
        // Shared by all three rows. It begins with " component" because it follows
        // frequencyNames[i].
        const QString tail =
            tr(" component (relative to noise profile)\n- positive values  -> more dots and lines "
               "are considered noise\n- negative values -> fewer dots and lines are considered "
               "noise");
        // Unlike the reduction and noise-level frequency loops, all three rows here open the
        // frequency menu.
        for (int i = 0; i < 3; ++i)
            addRow(c.artifactFrequenciesGroup, c.artifactFrequencies[i], frequencyCaptions[i],
                   QLatin1String(icons[i]), examples[i], IconMenuKind::Frequency, RowKind::Level, fields[i],
                   names[i],
                   familyTexts(tr("Adjust artifact removal threshold in "),
                               tr("Artifact removal threshold in "), frequencyNames[i], tail));
    }
    area->addSeparator(top);

    // "Edge Smoothing".
    area->addCollapsibleGroupBox(
        top, &c.edgeSmoothingGroup, tr("Edge Smoothing"),
        tr("Make edges look smoother (may also smooth some fine details).\nExpand to "
           "adjust strength of edge smoothing applied to individual frequency components"),
        checkGroupFlags, &d.edgeSmoothing);
    {
        // Icons, fields, names and examples are parallel by index.
        static const char* const icons[3] = {"SmEdgesHF.png", "SmEdgesMF.png", "SmEdgesLF.png"};
        static float FilterSettings::*const fields[3] = {&FilterSettings::highFreqEdgeSmoothingThreshold,
                                                         &FilterSettings::midFreqEdgeSmoothingThreshold,
                                                         &FilterSettings::lowFreqEdgeSmoothingThreshold};
        const QString names[3] = {tr("High Freq Edge Smoothing Threshold"),
                                  tr("Mid Freq Edge Smoothing Threshold"),
                                  tr("Low Freq Edge Smoothing Threshold")};
        const QString examples[3] = {tr("Example of smoothed high-frequency edges"),
                                     tr("Example of smoothed medium-frequency edges"),
                                     tr("Example of smoothed low-frequency edges")};
        const QString tail = tr(" component\n- high values -> more smoothing of edges\n- low values  -> less "
                                "smoothing, keep edges "
                                "rough");
        // These rows use RowKind::Amount, so they get 0..100, page 10 and bounds 0..1.
        for (int i = 0; i < 3; ++i)
            addRow(c.edgeSmoothingGroup, c.edgeSmoothing[i], frequencyCaptions[i], QLatin1String(icons[i]),
                   examples[i], IconMenuKind::Frequency, RowKind::Amount, fields[i], names[i],
                   familyTexts(tr("Adjust strength of edge smoothing in "),
                               tr("Strength of edge smoothing in "), frequencyNames[i], tail));
    }
    area->addSeparator(top);

    // "Sharpening".
    area->addCollapsibleGroupBox(
        top, &c.sharpeningGroup, tr("Sharpening"),
        tr("Sharpen image after noise reduction. Expand to adjust sharpening parameters"), checkGroupFlags,
        &d.sharpening);
    const QString sharpeningTail =
        tr(" component\n- high values -> more sharpening\n- low values  -> less sharpening");
    // Shared by the frequency rows and the channel rows of the Sharpening group.
    auto sharpeningTexts = [&](const QString& x) {
        return familyTexts(tr("Adjust amount of sharpening applied to "),
                           tr("Amount of sharpening applied to "), x, sharpeningTail);
    };
    {
        static const char* const icons[3] = {"HFSSImage.png", "MFSSImage.png", "LFSSImage.png"};
        static float FilterSettings::*const fields[3] = {&FilterSettings::highFreqSharpeningAmount,
                                                         &FilterSettings::midFreqSharpeningAmount,
                                                         &FilterSettings::lowFreqSharpeningAmount};
        const QString names[3] = {tr("High Freq Sharpening Amount"), tr("Mid Freq Sharpening Amount"),
                                  tr("Low Freq Sharpening Amount")};
        const QString examples[3] = {tr("Example of sharpened high-frequency details"),
                                     tr("Example of sharpened medium-frequency details"),
                                     tr("Example of sharpened low-frequency details")};
        // The frequency rows sit directly in the Sharpening group with no Frequencies subgroup.
        // RowKind::Sharpening gives them 0..250, page 20 and bounds 0..2.5.
        for (int i = 0; i < 3; ++i)
            addRow(c.sharpeningGroup, c.sharpeningFrequencies[i], frequencyCaptions[i],
                   QLatin1String(icons[i]), examples[i], IconMenuKind::Frequency, RowKind::Sharpening,
                   fields[i], names[i], sharpeningTexts(frequencyNames[i]));
    }
    // The Channels subgroup is nested in Sharpening after the frequency rows.
    area->addCollapsibleGroupBox(c.sharpeningGroup, &c.sharpeningChannelsGroup, tr("Channels"),
                                 tr("Adjust amount of sharpening applied to individual channel components"),
                                 groupFlags, nullptr);
    {
        static const char* const icons[3] = {"ChannelY.png", "ChannelCr.png", "ChannelCb.png"};
        static const IconMenuKind menus[3] = {IconMenuKind::Luminance, IconMenuKind::Cr, IconMenuKind::Cb};
        static float FilterSettings::*const fields[3] = {&FilterSettings::luminanceSharpeningAmount,
                                                         &FilterSettings::crSharpeningAmount,
                                                         &FilterSettings::cbSharpeningAmount};
        SliderRowControls* rows[3] = {&c.luminanceSharpening, &c.crSharpening, &c.cbSharpening};
        const QString captions[3] = {tr("Luminance"), tr("Cr"), tr("Cb")};
        const QString names[3] = {tr("Luminance Sharpening Amount"), tr("Cr Sharpening Amount"),
                                  tr("Cb Sharpening Amount")};
        // The channel rows use the Sharpening range and open their channel viewer-mode menus.
        for (int i = 0; i < 3; ++i) {
            const RowTexts t = sharpeningTexts(channelNames[i]);
            addRow(c.sharpeningChannelsGroup, *rows[i], captions[i], QLatin1String(icons[i]), t.value,
                   menus[i], RowKind::Sharpening, fields[i], names[i], t);
        }
    }
    // Added to sharpeningGroup after the Channels subgroup, so it comes last in the group. It is a
    // bound check box, not a slider, so it does not appear in sliderFields.
    area->addEnableCheckBox(c.sharpeningGroup, &c.preventOverSharpening, &c.preventOverSharpeningCaption,
                            nullptr, &d.preventOverSharpening, tr("Prevent Over-Sharpening"),
                            tr("Use higher-quality halo-free sharpening method"));
}
