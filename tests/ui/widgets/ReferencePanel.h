// A side panel built row by row as the filter settings panels build theirs: an outer group (check box,
// reset button) holding a slider row, a combo row and a nested group (check box, reset button) with a
// labelled slider and an enable row; a separator; a second group with an icon slider whose value label
// says "off" at 0, a three-line icon label and a slider in its title row. The toolkit's tests check it;
// the gallery shows it.
#pragma once

#include <QLabel>
#include <QWidget>

#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

#include "ScopedOptions.h"

// The reference values a reset restores, as an owner's reference settings record holds them.
struct References {
    bool outerOn = true;
    bool nestedOn = true;
    float amount = 0.5f;
    int mode = 1;
    int level = 2;
    bool sharpen = true;
    float detail = 0.0f;
    float strength = 0.2f;
};

struct ReferencePanel {
    static constexpr int kGroupFlags =
        SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible | SidePanelScrollArea::HasCheckBox |
        SidePanelScrollArea::HasResetButton | SidePanelScrollArea::ShowStateIcon;

    void build() {
        area.setWindowTitle("Noise");
        content = new QWidget;
        content->resize(area.scaleX(278), 0);
        area.setContentWidget(content);

        area.addCollapsibleGroupBox(content, &outer, "Outer", "outer tip", kGroupFlags, &refs.outerOn);
        outerTitleHeight = outer->titleHeight;
        area.addSlider(outer, &amountCaption, "Amount", nullptr, QString(), QString(), &amount, "amount tip",
                       0, 100, 1, 10, 0.0f, 1.0f, &refs.amount, "Amount", &amountValue, "value tip");
        area.addComboBox(outer, "Mode", "mode tip", &mode, &modeCaption, {"Low", "Mid", "High"}, {}, 3,
                         &modeRef, "Mode");
        area.addCollapsibleGroupBox(outer, &nested, "Nested", QString(), kGroupFlags, &refs.nestedOn);
        nestedTitleHeight = nested->titleHeight;
        area.addLabeledSlider(nested, "Level", "level tip", &level,
                              {"zero", "one", "two", "three", "four", "five"}, {}, {}, 0, 5, &refs.level,
                              "Soft", "Hard", "Level", 0, 0, true, false);
        area.addEnableCheckBox(nested, &sharpen, &sharpenCaption, &sharpenEnable, &refs.sharpen, "Sharpen",
                               "sharpen tip");
        area.addSeparator(content);
        area.addCollapsibleGroupBox(content, &second, "Second", QString(),
                                    SidePanelScrollArea::Collapsible | SidePanelScrollArea::HasResetButton,
                                    nullptr);
        area.addSlider(second, &detailCaption, "Detail", &detailIcon, "ExpandAll.png", "icon tip", &detail,
                       "tip", 0, 100, 1, 10, 0.0f, 1.0f, &refs.detail, "Detail", &detailValue, "value tip", 0,
                       0, true);
        // Worded as the panels word their warnings: the gallery shows it.
        area.addIconLabel(second, &note,
                          "Detail needs a larger Radius:\nincrease Radius in the\nTemporal Filter section.",
                          "Warning.png");
        area.addHeaderSlider(second, nullptr, QString(), QString(), &strength, "tip", 0, 100, 1, 10, 0.0f,
                             1.0f, &refs.strength, "Strength", &strengthValue, "value tip");
        installEventFilterOnDescendants(&area);
    }

    ScopedOptions scopedOptions;
    ZephraVideoOptions& options = scopedOptions.options;
    References refs;
    ParamTranslator<int> modeRef{&refs.mode};
    SidePanelScrollArea area;
    QWidget* content = nullptr;
    CollapsibleGroupBox *outer = nullptr, *nested = nullptr, *second = nullptr;
    int outerTitleHeight = 0, nestedTitleHeight = 0;
    QLabel *amountCaption = nullptr, *modeCaption = nullptr, *detailCaption = nullptr, *note = nullptr;
    FixedPosSlider *amount = nullptr, *detail = nullptr, *strength = nullptr;
    EditableLabel *amountValue = nullptr, *detailValue = nullptr, *strengthValue = nullptr;
    MenuButton* mode = nullptr;
    LabeledSlider* level = nullptr;
    LabeledCheckBox* sharpen = nullptr;
    LinkLabel *sharpenCaption = nullptr, *sharpenEnable = nullptr;
    DoubleClickableLabel* detailIcon = nullptr;
};
