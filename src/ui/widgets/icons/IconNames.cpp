#include "IconNames.h"

#ifndef ZC_ICON_NAMES_ONLY
#include <QtGlobal>
#endif

namespace {

// Images that exist only in the small set: the application icons come in every size they are used at.
constexpr bool kSmallOnly = false;
constexpr bool kBoth = true;

constexpr IconName kNames[] = {
    // Application and window icons.
    {"016x016.png", kSmallOnly},
    {"032x032.png", kSmallOnly},
    {"048x048.png", kSmallOnly},
    {"064x064.png", kSmallOnly},
    {"128x128.png", kSmallOnly},
    {"256x256.png", kSmallOnly},

    // Indicators of the reduced-brightness style sheet.
    {"CheckBoxUnchecked.png", kBoth},
    {"CheckBoxUncheckedHover.png", kBoth},
    {"CheckBoxUncheckedDisabled.png", kBoth},
    {"CheckBoxUncheckedPressed.png", kBoth},
    {"CheckBoxChecked.png", kBoth},
    {"CheckBoxCheckedHover.png", kBoth},
    {"CheckBoxCheckedDisabled.png", kBoth},
    {"CheckBoxCheckedPressed.png", kBoth},
    {"RadioButtonUnchecked.png", kBoth},
    {"RadioButtonUncheckedHover.png", kBoth},
    {"RadioButtonUncheckedDisabled.png", kBoth},
    {"RadioButtonUncheckedPressed.png", kBoth},
    {"RadioButtonChecked.png", kBoth},
    {"RadioButtonCheckedHover.png", kBoth},
    {"RadioButtonCheckedDisabled.png", kBoth},
    {"RadioButtonCheckedPressed.png", kBoth},
    {"ComboBoxPopupButton.png", kBoth},
    {"ComboBoxPopupButtonDisabled.png", kBoth},
    {"SpinDarkUp.png", kBoth},
    {"SpinDarkUpPressed.png", kBoth},
    {"SpinDarkDown.png", kBoth},
    {"SpinDarkDownPressed.png", kBoth},
    {"PopupDropdownArrowWhite.png", kBoth},
    {"PopupDropdownArrowWhiteDisabled.png", kBoth},
    {"ScrollDarkLeft.png", kBoth},
    {"ScrollDarkRight.png", kBoth},
    {"ScrollDarkUp.png", kBoth},
    {"ScrollDarkDown.png", kBoth},

    // Navigate buttons of the profile and preset name fields, the side panel's tab menu button.
    {"PresetPopupButton.png", kBoth},
    {"PresetPopupButtonLight.png", kBoth},
    {"ProfilePopupButton.png", kBoth},
    {"ProfilePopupButtonLight.png", kBoth},
    {"SidePanelMenuPopupButton.png", kBoth},
    {"SidePanelMenuPopupButtonLight.png", kBoth},

    // Cursors of the image views.
    {"OpenHandCursor.png", kBoth},
    {"ClosedHandCursor.png", kBoth},
    {"CrossCursorWin.png", kBoth},

    // Navigator panel and its handle at the viewer's edge.
    {"HideNavigatorL.png", kBoth},
    {"MoveNavigatorTL.png", kBoth},
    {"MoveNavigatorBL.png", kBoth},
    {"ShowNavigatorL.png", kBoth},
    {"ShowNavigatorFillerL.png", kBoth},
    {"ShowNavigatorTopL.png", kBoth},
    {"ShowNavigatorBottomL.png", kBoth},

    // Side-panel groups: fold icons ("Dark" in the reduced-brightness theme), tuning toggles, resets,
    // the context menu and the scroll buttons.
    {"GroupExpand.png", kBoth},
    {"GroupExpandDark.png", kBoth},
    {"GroupCollapse.png", kBoth},
    {"GroupCollapseDark.png", kBoth},
    {"GroupNotCollapsible.png", kBoth},
    {"GroupNotCollapsibleDark.png", kBoth},
    {"StartTuning.png", kBoth},
    {"StartTuningDark.png", kBoth},
    {"FinishTuning.png", kBoth},
    {"PresetResetPartial.png", kBoth},
    {"PresetResetPartialDark.png", kBoth},
    {"PresetResetPartialGroup.png", kBoth},
    {"PresetResetPartialGroupDark.png", kBoth},
    {"ExpandAll.png", kBoth},
    {"CollapseAll.png", kBoth},
    {"SidePanelScrollUp.png", kBoth},
    {"SidePanelScrollUpBlack.png", kBoth},
    {"SidePanelScrollUpLight.png", kBoth},
    {"SidePanelScrollUpLightWhite.png", kBoth},
    {"SidePanelScrollDown.png", kBoth},
    {"SidePanelScrollDownBlack.png", kBoth},
    {"SidePanelScrollDownLight.png", kBoth},
    {"SidePanelScrollDownLightWhite.png", kBoth},
    {"Warning.png", kBoth},

    // Viewer toolbar: view modes, split layouts, level reset, image information.
    {"ModeNormal.png", kBoth},
    {"ChannelYCrCbLowSum.png", kBoth},
    {"ChannelRGB.png", kBoth},
    {"ChannelYCrCb.png", kBoth},
    {"ChannelYFreq.png", kBoth},
    {"ChannelCrFreq.png", kBoth},
    {"ChannelCbFreq.png", kBoth},
    {"Mode2x2.png", kBoth},
    {"Mode1+3b.png", kBoth},
    {"Mode1+3r.png", kBoth},
    {"Brightness.png", kBoth},
    {"BrightnessAdjusted.png", kBoth},
    {"InfoWhite.png", kBoth},

    // Editor window: page tabs, input data type, menus.
    {"ProfilePage.png", kBoth},
    {"PreviewPage.png", kBoth},
    {"Gamma.png", kBoth},
    {"GammaWhite.png", kBoth},
    {"ProfileOpen.png", kBoth},
    {"ProfileOpenLong.png", kBoth},
    {"ProfileSave.png", kBoth},
    {"PresetOpen.png", kBoth},
    {"PresetSave.png", kBoth},
    {"AutoMatch.png", kBoth},
    {"AutoProfile.png", kBoth},
    {"AutoFineTune.png", kBoth},
    {"ManualFineTune.png", kBoth},
    {"AutoComplete.png", kBoth},
    {"Undo.png", kBoth},
    {"Redo.png", kBoth},
    {"Trash.png", kBoth},
    {"TrashDark.png", kBoth},
    {"Info.png", kBoth},
    {"InfoPreset.png", kBoth},
    {"InfoPresetEmpty.png", kBoth},

    // Profile page: channel buttons and frequency bands.
    {"ChannelRed.png", kBoth},
    {"ChannelGreen.png", kBoth},
    {"ChannelBlue.png", kBoth},
    {"HFImage.png", kBoth},
    {"MFImage.png", kBoth},
    {"LFImage.png", kBoth},
    {"VLFImage.png", kBoth},
    {"ULFImage.png", kBoth},

    // Preview page: selection, variants, slider rows of the filter settings.
    {"PutSelection.png", kBoth},
    {"PutSelectionDark.png", kBoth},
    {"AddVariant.png", kBoth},
    {"SnapshotRemoveButton.png", kBoth},
    {"ChannelY.png", kBoth},
    {"ChannelCr.png", kBoth},
    {"ChannelCb.png", kBoth},
    {"HFSSImage.png", kBoth},
    {"MFSSImage.png", kBoth},
    {"LFSSImage.png", kBoth},
    {"SpeckDot.png", kBoth},
    {"SpeckLine.png", kBoth},
    {"SpeckHF.png", kBoth},
    {"SpeckMF.png", kBoth},
    {"SpeckLF.png", kBoth},
    {"SmEdgesHF.png", kBoth},
    {"SmEdgesMF.png", kBoth},
    {"SmEdgesLF.png", kBoth},

    // Speed measurement: 16 progress frames from "y15" (nothing done) to "y00" (all done), and the idle
    // states.
    {"y00.png", kBoth},
    {"y01.png", kBoth},
    {"y02.png", kBoth},
    {"y03.png", kBoth},
    {"y04.png", kBoth},
    {"y05.png", kBoth},
    {"y06.png", kBoth},
    {"y07.png", kBoth},
    {"y08.png", kBoth},
    {"y09.png", kBoth},
    {"y10.png", kBoth},
    {"y11.png", kBoth},
    {"y12.png", kBoth},
    {"y13.png", kBoth},
    {"y14.png", kBoth},
    {"y15.png", kBoth},
    {"y_hole.png", kBoth},
    {"y_hole_start.png", kBoth},
};

#ifndef ZC_ICON_NAMES_ONLY
bool gRegistered = false;
#endif

} // namespace

std::span<const IconName> iconNames() {
    return kNames;
}

#ifndef ZC_ICON_NAMES_ONLY
// Q_INIT_RESOURCE must be used from the global namespace.
static void registerIcons() {
    Q_INIT_RESOURCE(icons);
}
static void unregisterIcons() {
    Q_CLEANUP_RESOURCE(icons);
}

void initIconResources() {
    if (gRegistered) return;
    registerIcons();
    gRegistered = true;
}

void cleanupIconResources() {
    if (!gRegistered) return;
    unregisterIcons();
    gRegistered = false;
}
#endif
