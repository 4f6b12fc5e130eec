// The row builders of the side-panel scroll area. Each places one row (or one group box) at absolute,
// DPI-scaled positions inside its container, binds the row's control to its reference value and grows the
// container. Widths and x positions (and the gaps between rows) scale horizontally, heights and y offsets
// vertically.
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

// Lets each builder accept null for any output pointer the caller does not need.
template <class T> void setOut(T** out, T* value) {
    if (out) *out = value;
}

// Caption labels are left- and top-aligned, with the given left content margin.
QLabel* makeCaption(QWidget* container, const QString& text, const QString& toolTip, int leftMargin) {
    auto* label = new QLabel(container);
    label->setContentsMargins(leftMargin, 0, 0, 0);
    label->setText(text);
    label->setToolTip(toolTip);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

int SidePanelScrollArea::rowTop(const RowLayoutState& state, int gap, int extraGap) const {
    // Example at scale 1: nextY 40, a non-empty container, gap 3 and no extraGap give 43. The
    // first row of an empty container starts at nextY plus only the scaled extra gap.
    return state.nextY + (state.isEmpty ? 0 : sx(gap)) + sx(extraGap);
}

QToolButton* SidePanelScrollArea::addResetButton(QWidget* container, QObject* target, int y, bool forGroup) {
    auto* button = new QToolButton(container);
    button->setAutoRaise(true);
    // kResetButtonSize is scaled as a square through scaledSize.
    button->setFixedSize(scaledSize(QSize(kResetButtonSize, kResetButtonSize)));
    // The icon size is set only when scaling is on; otherwise the button keeps its default icon
    // size.
    if (isScalingOn()) button->setIconSize(scaledSize(QSize(10, 11)));
    applyResetButtonLook(button, forGroup);
    // The button sits right-aligned, sx(2) plus scaled17Width from the container's right edge.
    button->move(container->width() - sx(2) - scaled17Width(), y);
    // Reset buttons start hidden.
    button->hide();
    // The two hashes link the target to its button and the button back to its target, so
    // onResetButtonClicked can find what to reset.
    resetButtons_.insert(target, button);
    track(target);
    resetTargets_.insert(button, target);
    track(button);
    connect(button, &QToolButton::clicked, this, &SidePanelScrollArea::onResetButtonClicked);
    return button;
}

void SidePanelScrollArea::registerGroup(SidePanelGroupBox* box, QWidget* container, int top, bool indentRows,
                                        int xShift) {
    // The box becomes a row container of its own, seeded with its current height, its indent flag
    // and its x shift, so later builders can place rows inside it.
    rowLayouts_.insert(box, RowLayoutState{true, true, box->height(), indentRows, xShift});
    track(box);
    connect(box, &SidePanelGroupBox::heightChanged, this, &SidePanelScrollArea::onHeightChanged);
    connect(box, &SidePanelGroupBox::contextMenuRequested, this,
            &SidePanelScrollArea::onGroupBoxContextMenuRequested);
    // Any change to a disable reason inside the box reaches updateResetButtonState.
    connect(box, &SidePanelGroupBox::controlEnableStateChanged, this,
            &SidePanelScrollArea::updateResetButtonState);
    // The container grows by the gap above the box plus the box's height. Example: nextY 40, top
    // 43 and height 23 give 26.
    growContainer(container, top - rowLayouts_.value(container).nextY + box->height());
}

// ---------------------------------------------------------------------------------------------------------
// Group boxes

void SidePanelScrollArea::addCollapsibleGroupBox(QWidget* container, CollapsibleGroupBox** outGroupBox,
                                                 const QString& title, const QString& titleToolTip, int flags,
                                                 FlagRef refValue, int extraGap) {
    // Outputs are cleared first, so a call with a null container leaves the caller holding nulls.
    setOut(outGroupBox, static_cast<CollapsibleGroupBox*>(nullptr));
    if (!container) return;
    // A container that was never registered yields a default-constructed state from QHash::value.
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 3, extraGap);
    // xs is the total shift from the panel's left edge: the inherited shift plus one nested indent
    // when the container indents its rows.
    const int xs = L.xShift + (L.indentRows ? sx(kNestedGroupIndent) : 0);
    auto* box = new CollapsibleGroupBox(container, flags & BoldTitle, flags & Collapsible,
                                        flags & HasCheckBox, flags & HasToggleButton, flags & ShowStateIcon);
    box->setTitle(title);
    box->setTitleToolTip(titleToolTip);
    box->setHeaderRightMargin(sx(2) + sx(2) + scaled17Width());
    // The width shrinks by the shift so the right edge stays at the panel width; the height is the
    // title row plus sy(3).
    box->setFixedSize(sx(kPanelWidth) - xs, sy(3) + box->titleHeight);
    // The container is already shifted by L.xShift, so the box's position inside it is just the
    // new indent.
    box->move(xs - L.xShift, top);
    // verticalOffsetFor centres the reset button on the title text.
    if (flags & HasResetButton) addResetButton(box, box, box->verticalOffsetFor(scaled17Height()), true);
    if ((flags & HasToggleButton) && box->toggleButton) {
        // A toggle button's flag reference is wrapped in a FlagTranslator owned through
        // translators_. Without a reference, only the header owner is recorded.
        if (refValue) {
            auto* translator = new FlagTranslator(refValue);
            translators_.append(translator);
            toggleRefs_.insert(box->toggleButton, translator);
            track(box->toggleButton);
        }
        headerOwners_.insert(box->toggleButton, box);
        track(box->toggleButton);
    } else if ((flags & HasCheckBox) && box->checkBox) {
        if (refValue) checkBoxRefs_.insert(box->checkBox, refValue);
        track(box->checkBox);
        headerOwners_.insert(box->checkBox, box);
        track(box->checkBox);
    }
    if (box->hasHeaderControl())
        connect(box, &SidePanelGroupBox::toggled, this, &SidePanelScrollArea::onGroupBoxToggled);
    connect(box, &CollapsibleGroupBox::collapsedStateChanged, this,
            &SidePanelScrollArea::onCollapsedStateChanged);
    registerGroup(box, container, top, true, xs);
    setOut(outGroupBox, box);
}

void SidePanelScrollArea::addFlatPanelGroupBox(QWidget* container, FlatPanelGroupBox** outGroupBox,
                                               const QString& title, const QString& titleToolTip,
                                               const QString& checkBoxToolTip, int flags, FlagRef refValue,
                                               int extraGap) {
    setOut(outGroupBox, static_cast<FlatPanelGroupBox*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 3, extraGap);
    auto* box = new FlatPanelGroupBox(container, flags & BoldTitle, flags & HasCheckBox);
    box->setTitle(title);
    box->setTitleToolTip(titleToolTip);
    box->setHeaderRightMargin(sx(2) + sx(2) + scaled17Width());
    // A flat box spans the full panel width with no indent, and grows by sy(3) beyond the height
    // its constructor fixed.
    box->setFixedSize(sx(kPanelWidth), sy(3) + box->height());
    box->move(0, top);
    if (flags & HasResetButton) addResetButton(box, box, box->verticalOffsetFor(scaled17Height()), true);
    if ((flags & HasCheckBox) && box->checkBox) {
        box->checkBox->setToolTip(checkBoxToolTip);
        if (refValue) checkBoxRefs_.insert(box->checkBox, refValue);
        track(box->checkBox);
        headerOwners_.insert(box->checkBox, box);
        track(box->checkBox);
        connect(box, &SidePanelGroupBox::toggled, this, &SidePanelScrollArea::onGroupBoxToggled);
    }
    // Rows inside a flat box are not indented and not shifted.
    registerGroup(box, container, top, false, 0);
    setOut(outGroupBox, box);
}

void SidePanelScrollArea::addContainerGroupBox(QWidget* container, ContainerGroupBox** outGroupBox,
                                               const QString& toolTip, int extraGap, bool indentRows,
                                               bool indentSelf) {
    setOut(outGroupBox, static_cast<ContainerGroupBox*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 3, extraGap);
    // The box is indented only when the container indents its rows and both indentRows and
    // indentSelf are set.
    const int e = L.xShift + (L.indentRows && indentRows && indentSelf ? sx(kNestedGroupIndent) : 0);
    auto* box = new ContainerGroupBox(container);
    // The initial height is sy(1); rows added later grow the box.
    box->setFixedSize(sx(kPanelWidth) - e, sy(1));
    box->move(e - L.xShift, top);
    box->setToolTip(toolTip);
    registerGroup(box, container, top, indentRows, e);
    setOut(outGroupBox, box);
}

// ---------------------------------------------------------------------------------------------------------
// Control rows

void SidePanelScrollArea::addEnableCheckBox(QWidget* container, LabeledCheckBox** outCheckBox,
                                            LinkLabel** outCaptionLabel, LinkLabel** outEnableLabel,
                                            FlagRef refValue, const QString& caption, const QString& toolTip,
                                            int extraGap, int xIndent) {
    setOut(outCheckBox, static_cast<LabeledCheckBox*>(nullptr));
    setOut(outCaptionLabel, static_cast<LinkLabel*>(nullptr));
    setOut(outEnableLabel, static_cast<LinkLabel*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    // Only a registered group takes this row. Any other container gets nothing, and all outputs
    // stay null.
    if (!L.isGroup) return;
    // Unlike rowTop, no standard gap is added here, even after earlier rows; only extraGap counts.
    const int top = L.nextY + sx(extraGap);
    const int ind = L.indentRows ? sx(kRowIndent) : 0;
    const int x0 = sx(xIndent);
    // The check box column is a panel column: inside a shifted group it moves left with the group's
    // shift, so that it stays beside the reset button and under the group's own header check box.
    const int cx = sx(kPanelWidth) - sx(16) - sx(2) - sx(2) - scaled17Width() - L.xShift;

    auto* captionLabel = new LinkLabel(caption, container);
    captionLabel->setToolTip(toolTip);
    captionLabel->setContentsMargins(sx(1), 0, 0, 0);
    captionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    captionLabel->setHoverHighlight(false);
    captionLabel->setCursor(Qt::ArrowCursor);
    // The caption runs from its indent up to the check-box column cx.
    captionLabel->setGeometry(x0 + ind, top + sy(1), cx - x0 - ind, sy(kRowHeight));

    auto* enableLabel = new LinkLabel(tr("Enable"), container);
    enableLabel->setToolTip(toolTip);
    enableLabel->setContentsMargins(0, 0, sx(4), 0);
    enableLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    enableLabel->setCursor(Qt::ArrowCursor);
    // The "Enable" link fills the 50 pixels just left of the check box, right-aligned.
    enableLabel->setGeometry(cx - sx(50), top + sy(1), sx(50), sy(kRowHeight));

    auto* checkBox = new LabeledCheckBox(container, captionLabel);
    checkBox->setToolTip(toolTip);
    checkBox->move(cx, top + sy(1));
    // Without a reference, the box keeps QCheckBox's default unchecked state.
    if (refValue) checkBox->setChecked(refValue.value());
    connect(enableLabel, &QLabel::linkActivated, checkBox, &QCheckBox::toggle);
    // Inside a group, the caption is disabled with the check box itself as reason, so this row's
    // reason stays independent of page and block reasons. Outside a group, a plain setEnabled is
    // used.
    if (auto* group = qobject_cast<SidePanelGroupBox*>(container))
        group->setControlEnabled(captionLabel, checkBox, checkBox->isChecked());
    else
        captionLabel->setEnabled(checkBox->isChecked());

    // The reset button sits sy(1) above the row top, while the row's controls sit sy(1) below it.
    addResetButton(container, checkBox, top - sy(1), false);
    if (refValue) checkBoxRefs_.insert(checkBox, refValue);
    track(checkBox);
    connect(checkBox, &QCheckBox::toggled, this, &SidePanelScrollArea::onCheckBoxToggled);
    // The container grows by the extra gap, one row height and sy(1).
    growContainer(container, sx(extraGap) + sy(kRowHeight) + sy(1));

    setOut(outCheckBox, checkBox);
    setOut(outCaptionLabel, captionLabel);
    setOut(outEnableLabel, enableLabel);
}

void SidePanelScrollArea::addComboBox(QWidget* container, const QString& caption, const QString& toolTip,
                                      MenuButton** outButton, QLabel** outCaptionLabel,
                                      const QStringList& itemTexts, const QStringList& itemMenuTexts,
                                      int itemCount, BaseParamTranslator* translator,
                                      const QString& historyName, int extraGap, int xIndent) {
    setOut(outButton, static_cast<MenuButton*>(nullptr));
    setOut(outCaptionLabel, static_cast<QLabel*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 2, extraGap);
    const int ind = L.indentRows ? sx(kRowIndent) : 0;
    const int x0 = sx(xIndent);
    const int sh = L.xShift;

    QLabel* captionLabel = makeCaption(container, caption, toolTip, sx(1));
    // The caption has a fixed 109-pixel width whatever its indent.
    captionLabel->setGeometry(x0 + ind, top + sy(1), sx(109), sy(kRowHeight));

    auto* button = new MenuButton(container);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The menu gets one group and one untitled section before any items are added.
    button->actionsMenu()->addGroup(0, true);
    button->actionsMenu()->addSection(0, 0, QString());
    // Example: itemCount 5 with 3 texts adds 3 items, and a negative count adds none.
    // itemMenuTexts.value(i) gives an empty string past its end.
    const int count = std::clamp(itemCount, 0, int(itemTexts.size()));
    for (int i = 0; i < count; ++i)
        button->addAction(nullptr, i, itemTexts.at(i), itemMenuTexts.value(i), false, false, QString(), 0, 0,
                          itemTexts.at(i));
    // Without a translator, no current item is set.
    if (translator) button->setCurrentAction(translator->value(), 0);
    button->historyName = historyName;
    button->setToolTip(toolTip);
    // Subtracting the container's shift keeps the button in the panel's control column inside
    // shifted groups.
    button->setGeometry(sx(kControlX) - sh, top, sx(kControlWidth), sy(kRowHeight));

    if (translator) menuRefs_.insert(button, translator);
    track(button);
    connect(button, &MenuButton::currentIndexChanged, this, &SidePanelScrollArea::onComboBoxIndexChanged);
    addResetButton(container, button, top - sy(1), false);
    // The container grows by the gap, one row height and sy(1).
    growContainer(container, top - L.nextY + sy(kRowHeight) + sy(1));

    setOut(outButton, button);
    setOut(outCaptionLabel, captionLabel);
}

void SidePanelScrollArea::addLabeledSlider(QWidget* container, const QString& caption, const QString& toolTip,
                                           LabeledSlider** outSlider, const QStringList& valueTexts,
                                           const QStringList& sliderToolTips,
                                           const QStringList& valueLabelToolTips, int minimum, int maximum,
                                           int* refValue, const QString& leftEndText,
                                           const QString& rightEndText, const QString& historyName,
                                           int extraGap, int xIndent, bool tickMarks, bool editableValue) {
    setOut(outSlider, static_cast<LabeledSlider*>(nullptr));
    if (!container) return;
    // The slider keeps its texts per value from 0 and needs an ordered range.
    minimum = std::max(0, minimum);
    // Example: minimum -3 and maximum -5 become 0 and 0; minimum 2 and maximum 1 become 2 and 2.
    maximum = std::max(minimum, maximum);
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 2, extraGap);
    const int ind = L.indentRows ? sx(kRowIndent) : 0;
    const int x0 = sx(xIndent);
    const int sh = L.xShift;
    const int sliderHeight = sy(tickMarks ? 24 : 17);
    const bool hasEnds = !leftEndText.isEmpty() || !rightEndText.isEmpty();
    // End labels add sy(16) less a 3-pixel overlap. Example at scale 1 with tick marks and end
    // texts: 24 + 2 + 13 = 39.
    const int rowHeight = sliderHeight + sy(2) + (hasEnds ? sy(16) - sy(3) : 0);

    QLabel* captionLabel = makeCaption(container, caption, toolTip, sx(1));
    captionLabel->setGeometry(x0 + ind, top + sy(1), sx(109) - x0, sy(kRowHeight));

    QLabel* valueLabel;
    if (editableValue) {
        auto* editable = new EditableLabel(container);
        editable->setRange(minimum, maximum, 1, QChar(' '));
        editable->setEditAdjustment(sx(4), 0);
        editable->setToolTip(toolTip);
        valueLabel = editable;
    } else {
        valueLabel = new QLabel(container);
    }
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The value label is right-aligned in the value column at the content area's right edge, moved
    // left by the container's shift.
    valueLabel->setGeometry(contentWidth_ - sx(kValueWidth) - sx(1) - sh, top + sy(1), sx(kValueWidth),
                            sy(kRowHeight));

    // Only the initial position is clamped into the range; the referenced value itself is left
    // unchanged.
    const int initial = refValue ? std::clamp(*refValue, minimum, maximum) : minimum;
    auto* slider = new LabeledSlider(container, minimum, maximum, initial, valueTexts, sliderToolTips,
                                     valueLabelToolTips, valueLabel, tickMarks, toolTip);
    slider->setOrientation(Qt::Horizontal);
    slider->historyName = historyName;
    const int sliderX = sx(kControlX) - sh;
    slider->setGeometry(sliderX, top + sy(1), sx(kControlWidth), sliderHeight);

    auto addEndLabel = [&](const QString& text, int centreX) {
        if (text.isEmpty()) return;
        auto* label = new QLabel(container);
        QFont font = label->font();
        // The end labels use a font one point smaller, unless the size is already 1 point or less.
        if (font.pointSizeF() > 1) font.setPointSizeF(font.pointSizeF() - 1);
        label->setFont(font);
        label->setText(text);
        const int width = label->sizeHint().width();
        // Each end label is centred on centreX and starts sy(3) above the slider's bottom edge.
        label->setGeometry(centreX - width / 2, top + sy(1) + sliderHeight - sy(3), width, sy(16));
    };
    // The end labels are centred 6 design pixels inside each end of the slider.
    addEndLabel(leftEndText, sliderX + sx(6));
    addEndLabel(rightEndText, sliderX + sx(kControlWidth) - sx(6));

    if (refValue) labeledSliderRefs_.insert(slider, refValue);
    track(slider);
    connect(slider, &LabeledSlider::valueChanged, this, &SidePanelScrollArea::onLabeledSliderValueChanged);
    connect(slider, &QAbstractSlider::sliderReleased, this, &SidePanelScrollArea::onSliderReleased);
    addResetButton(container, slider, top - sy(1), false);
    // The container grows by the gap plus the full row height, end labels included.
    growContainer(container, top - L.nextY + rowHeight);
    setOut(outSlider, slider);
}

FixedPosSlider* SidePanelScrollArea::addSliderRow(QWidget* container, bool inHeader, QLabel** outCaptionLabel,
                                                  const QString& caption, DoubleClickableLabel** outIconLabel,
                                                  const QString& iconName, const QString& iconToolTip,
                                                  const QString& toolTip, int preciseMinimum,
                                                  int preciseMaximum, int preciseStep, int pageStep,
                                                  float floatAtMinimum, float floatAtMaximum, float* refValue,
                                                  const QString& historyName, EditableLabel** outValueLabel,
                                                  const QString& valueLabelToolTip, int extraGap, int xIndent,
                                                  bool offAtZero) {
    setOut(outCaptionLabel, static_cast<QLabel*>(nullptr));
    setOut(outIconLabel, static_cast<DoubleClickableLabel*>(nullptr));
    setOut(outValueLabel, static_cast<EditableLabel*>(nullptr));
    if (!container) return nullptr;
    auto* headerGroup = qobject_cast<CollapsibleGroupBox*>(container);
    // A header slider needs a CollapsibleGroupBox container; otherwise the call returns null with
    // all outputs cleared.
    if (inHeader && !headerGroup) return nullptr;

    const RowLayoutState L = rowLayouts_.value(container);
    // A header row sits at y 0 offset by the title indent. A normal row sits at rowTop, offset by
    // sy(1).
    const int top = inHeader ? 0 : rowTop(L, 2, extraGap);
    const int r = inHeader ? headerGroup->titleIndent() : sy(1);
    const int ind = !inHeader && L.indentRows ? sx(kRowIndent) : 0;
    const int x0 = inHeader ? 0 : sx(xIndent);
    const int sh = L.xShift;
    const bool hasIcon = !iconName.isEmpty();

    if (!inHeader) {
        // The caption ends at the icon column (83) when there is an icon, else at the control
        // column.
        const int w = sx(hasIcon ? 83 : kControlX);
        QLabel* captionLabel = makeCaption(container, caption, toolTip, sx(1));
        captionLabel->setGeometry(x0 + ind, top + r, w - x0 - sx(1), sy(kRowHeight));
        setOut(outCaptionLabel, captionLabel);
    }

    if (hasIcon) {
        auto* iconLabel = new DoubleClickableLabel(container);
        iconLabel->setPixmap(pixmap(iconName));
        iconLabel->setAlignment(Qt::AlignHCenter);
        iconLabel->setToolTip(iconToolTip);
        iconLabel->move(sx(83) - sh, top);
        iconLabel->setFixedWidth(sx(kControlX) - sx(83));
        iconLabel->resize(iconLabel->width(), sy(kRowHeight));
        connect(iconLabel, &DoubleClickableLabel::released, this, &SidePanelScrollArea::onIconLabelReleased);
        connect(iconLabel, &DoubleClickableLabel::contextMenuRequested, this,
                &SidePanelScrollArea::onIconLabelContextMenuRequested);
        // Only a caller that asks for the label gets a clickable icon with an arrow cursor; the
        // signal connections above are made either way.
        if (outIconLabel) {
            iconLabel->setEnabledCursor(QCursor(Qt::ArrowCursor));
            iconLabel->setClickable(true);
            *outIconLabel = iconLabel;
        }
    }

    auto* slider = new FixedPosSlider(container);
    // The slider refuses a reversed range, so the bound that moves away from the default range goes first.
    if (preciseMinimum > slider->preciseMax()) {
        slider->setPreciseMaximum(preciseMaximum);
        slider->setPreciseMinimum(preciseMinimum);
    } else {
        slider->setPreciseMinimum(preciseMinimum);
        slider->setPreciseMaximum(preciseMaximum);
    }
    slider->setPreciseStep(preciseStep);
    // The page step is given in precise units and converted to steps. Example: pageStep 10 with
    // preciseStep 5 gives 2. A step of 0 or less leaves the slider's page step as it was.
    if (preciseStep > 0) slider->setPageStep(pageStep / preciseStep);
    slider->setFloatRange(floatAtMinimum, floatAtMaximum);
    if (refValue) {
        // The referenced value is kept in storedFloatValue as well as set as the slider's
        // position.
        slider->storedFloatValue = *refValue;
        slider->setFloatValue(*refValue);
    }
    slider->setOrientation(Qt::Horizontal);
    slider->setToolTip(toolTip);
    slider->setGeometry(sx(kControlX) - sh, top + r, sx(kControlWidth), sy(17));
    slider->historyName = historyName;

    auto* valueLabel = new EditableLabel(container);
    // The editable label takes the same precise range and step as the slider, with '%' as its
    // suffix character.
    valueLabel->setRange(preciseMinimum, preciseMaximum, preciseStep, QChar('%'));
    // The "off" text replaces the value 0 only when the range starts at 0.
    if (offAtZero && preciseMinimum == 0) valueLabel->setValueTexts({{0, tr("  off  ")}});
    valueLabel->setEditAdjustment(sx(4), 0);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    valueLabel->setGeometry(contentWidth_ - sx(kValueWidth) - sx(1) - sh, top + r, sx(kValueWidth),
                            sy(kRowHeight));
    valueLabel->setToolTip(valueLabelToolTip);
    // The label starts at the slider's precise value as set from the reference.
    valueLabel->setValue(slider->preciseValue());

    connect(slider, &PreciseSlider::preciseValueChanged, this, &SidePanelScrollArea::onSliderValueChanged);
    connect(slider, &QAbstractSlider::sliderReleased, this, &SidePanelScrollArea::onSliderReleased);
    connect(valueLabel, &EditableLabel::valueEdited, this, &SidePanelScrollArea::onLabelValueEdited);
    if (refValue) sliderRefs_.insert(slider, refValue);
    track(slider);
    // The slider and its value label are linked in both directions, so a drag updates the label
    // and an edit moves the slider.
    sliderValueLabels_.insert(slider, valueLabel);
    track(slider);
    valueLabelSliders_.insert(valueLabel, slider);
    track(valueLabel);

    if (inHeader) {
        // A header slider is recorded under its group; it gets no reset button and does not grow
        // the container.
        headerOwners_.insert(slider, headerGroup);
        track(slider);
    } else {
        addResetButton(container, slider, top + r - sy(2), false);
        // The container grows by the gap plus the taller of the slider and row heights, the offset
        // r and sy(1).
        growContainer(container, top - L.nextY + std::max(sy(17), sy(kRowHeight)) + r + sy(1));
    }
    setOut(outValueLabel, valueLabel);
    return slider;
}

void SidePanelScrollArea::addSlider(QWidget* container, QLabel** outCaptionLabel, const QString& caption,
                                    DoubleClickableLabel** outIconLabel, const QString& iconName,
                                    const QString& iconToolTip, FixedPosSlider** outSlider,
                                    const QString& toolTip, int preciseMinimum, int preciseMaximum,
                                    int preciseStep, int pageStep, float floatAtMinimum, float floatAtMaximum,
                                    float* refValue, const QString& historyName,
                                    EditableLabel** outValueLabel, const QString& valueLabelToolTip,
                                    int extraGap, int xIndent, bool offAtZero) {
    FixedPosSlider* slider =
        addSliderRow(container, false, outCaptionLabel, caption, outIconLabel, iconName, iconToolTip, toolTip,
                     preciseMinimum, preciseMaximum, preciseStep, pageStep, floatAtMinimum, floatAtMaximum,
                     refValue, historyName, outValueLabel, valueLabelToolTip, extraGap, xIndent, offAtZero);
    // This is the normal-row wrapper, which returns the slider through the output pointer.
    setOut(outSlider, slider);
}

void SidePanelScrollArea::addHeaderSlider(QWidget* container, DoubleClickableLabel** outIconLabel,
                                          const QString& iconName, const QString& iconToolTip,
                                          FixedPosSlider** outSlider, const QString& toolTip,
                                          int preciseMinimum, int preciseMaximum, int preciseStep,
                                          int pageStep, float floatAtMinimum, float floatAtMaximum,
                                          float* refValue, const QString& historyName,
                                          EditableLabel** outValueLabel, const QString& valueLabelToolTip) {
    FixedPosSlider* slider =
        addSliderRow(container, true, nullptr, QString(), outIconLabel, iconName, iconToolTip, toolTip,
                     preciseMinimum, preciseMaximum, preciseStep, pageStep, floatAtMinimum, floatAtMaximum,
                     refValue, historyName, outValueLabel, valueLabelToolTip, 0, 0, true);
    // The header variant passes no caption, no gap, no indent and offAtZero true.
    setOut(outSlider, slider);
}

// ---------------------------------------------------------------------------------------------------------
// Label rows, buttons and spacing

void SidePanelScrollArea::addIconLabel(QWidget* container, QLabel** outTextLabel, const QString& text,
                                       const QString& iconName, int extraGap, int xIndent) {
    setOut(outTextLabel, static_cast<QLabel*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    if (!L.isGroup) return;
    const int y = L.nextY + sx(extraGap);
    const int ind = L.indentRows ? sx(kRowIndent) : 0;
    const int x0 = sx(xIndent);
    // The line count comes from newlines. Example: "a\nb" gives 2 lines and a height of two row
    // heights.
    const int lines = 1 + int(text.count(QLatin1Char('\n')));
    const int labelHeight = lines * sy(kRowHeight);
    int textX = x0 + ind;
    if (!iconName.isEmpty()) {
        auto* iconLabel = new QLabel(container);
        iconLabel->setPixmap(pixmap(iconName));
        const QSize iconSize = scaledSize(QSize(10, 10));
        // The 10×10 icon is centred on the text block's height and raised by sy(1).
        iconLabel->setGeometry(x0 + ind + sx(1), y + (labelHeight - iconSize.height()) / 2 - sy(1),
                               iconSize.width(), iconSize.height());
        // The text starts after a 1-pixel inset, the 10-pixel icon and a 3-pixel gap.
        textX = x0 + ind + sx(1) + sx(3) + sx(10);
    }
    auto* textLabel = new QLabel(container);
    textLabel->setContentsMargins(sx(1), 0, 0, 0);
    textLabel->setText(text);
    textLabel->setGeometry(textX, y, sx(kPanelWidth) - textX, labelHeight);
    // The container grows by the extra gap plus the full multi-line height.
    growContainer(container, sx(extraGap) + labelHeight);
    setOut(outTextLabel, textLabel);
}

void SidePanelScrollArea::addLabelPair(QWidget* container, QLabel** outCaptionLabel, QLabel** outValueLabel,
                                       const QString& caption, const QString& toolTip, int extraGap,
                                       int xIndent) {
    setOut(outCaptionLabel, static_cast<QLabel*>(nullptr));
    setOut(outValueLabel, static_cast<QLabel*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    if (!L.isGroup) return;
    const int y = L.nextY + sx(extraGap);
    const int ind = L.indentRows ? sx(kRowIndent) : 0;
    const int x0 = sx(xIndent);
    // vx is the left edge of the value column; the caption fills the space up to it.
    const int vx = contentWidth_ - sx(kValueWidth) - sx(1);
    QLabel* captionLabel = makeCaption(container, caption, toolTip, sx(1));
    captionLabel->setGeometry(x0 + ind, y, vx - x0 - ind, sy(kRowHeight));
    // The value label starts empty, for the caller to fill in.
    QLabel* valueLabel = makeCaption(container, QString(), toolTip, sx(1));
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    valueLabel->setGeometry(vx, y, sx(kValueWidth), sy(kRowHeight));
    growContainer(container, sx(extraGap) + sy(kRowHeight));
    setOut(outCaptionLabel, captionLabel);
    setOut(outValueLabel, valueLabel);
}

void SidePanelScrollArea::addButtonPairWithInfo(QWidget* container, const QString& text1,
                                                const QString& toolTip1, QPushButton** outButton1,
                                                const QString& text2, const QString& toolTip2,
                                                QPushButton** outButton2, QLabel** outSmallLabel,
                                                QTextEdit** outInfoText, const QString& infoToolTip,
                                                QLabel** outBottomLabel, const QString& bottomLabelToolTip,
                                                int extraGap) {
    setOut(outButton1, static_cast<QPushButton*>(nullptr));
    setOut(outButton2, static_cast<QPushButton*>(nullptr));
    setOut(outSmallLabel, static_cast<QLabel*>(nullptr));
    setOut(outInfoText, static_cast<QTextEdit*>(nullptr));
    setOut(outBottomLabel, static_cast<QLabel*>(nullptr));
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 2, extraGap);
    const int ind = L.indentRows ? sx(kRowIndent) : 0;
    const int sh = L.xShift;
    // a is the height of the read-only info box, which everything below is placed from.
    const int a = sy(280);
    const int bw = sx(kControlX) - sx(15);
    const int bh = sy(22);
    // The info box spans top + 1 to top + 1 + a, and the buttons start 6 pixels below that.
    const int buttonY = top + a + sy(7);

    auto* button1 = new QPushButton(text1, container);
    button1->setToolTip(toolTip1);
    button1->setGeometry(ind + sx(1), buttonY, bw, bh);
    auto* button2 = new QPushButton(text2, container);
    button2->setToolTip(toolTip2);
    // The second button is right-aligned to the panel and mirrors the first.
    button2->setGeometry(ind + sx(kPanelWidth) - bw - sx(2), buttonY, bw, bh);

    auto* info = new QTextEdit(container);
    info->setReadOnly(true);
    info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The viewport paints no background, so the container shows through the read-only text.
    info->viewport()->setAutoFillBackground(false);
    info->setGeometry(sx(1) - sh, top + sy(1), sx(kPanelWidth) - sx(3), a);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info->setFrameShape(QFrame::Panel);
    info->setFrameShadow(QFrame::Sunken);
    info->setToolTip(infoToolTip);

    auto* bottom = new QLabel(container);
    // The bottom label starts 4 pixels below the buttons, at top + a + 11 + button height.
    bottom->setGeometry(sx(1) - sh, top + a + sy(11) + bh, sx(kPanelWidth) - sx(3), sy(20));
    bottom->setWordWrap(true);
    bottom->setFrameShape(QFrame::Panel);
    bottom->setFrameShadow(QFrame::Sunken);
    bottom->setToolTip(bottomLabelToolTip);

    auto* small = new QLabel(container);
    const QSize smallSize = scaledSize(QSize(16, 16));
    // A 16×16 label sits in the control column, centred on the button row.
    small->setGeometry(sx(kControlX) - sh, buttonY + (bh - smallSize.height()) / 2, smallSize.width(),
                       smallSize.height());

    // The container grows down to the bottom label's lower edge plus sy(1).
    growContainer(container, top - L.nextY + a + sy(11) + bh + sy(20) + sy(1));
    setOut(outButton1, button1);
    setOut(outButton2, button2);
    setOut(outSmallLabel, small);
    setOut(outInfoText, info);
    setOut(outBottomLabel, bottom);
}

void SidePanelScrollArea::addSeparator(QWidget* container, int extraGap) {
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    // Separators use a gap of 4, wider than the gap of 2 or 3 used by other rows.
    const int top = rowTop(L, 4, extraGap);
    auto* line = new FlatGroupBox(container);
    line->setGeometry(0, top, sx(kPanelWidth) - L.xShift, sy(2));
    // The container grows by the gap, the 2-pixel line and a further sy(2) below it.
    growContainer(container, top - L.nextY + sy(2) + sy(2));
}

void SidePanelScrollArea::addSpacer(QWidget* container, int extraGap) {
    if (!container) return;
    const RowLayoutState L = rowLayouts_.value(container);
    const int top = rowTop(L, 4, extraGap);
    auto* spacer = new QWidget(container);
    // The spacer is an empty widget, as wide as the content area less the container's shift.
    spacer->setGeometry(0, top, contentWidth_ - L.xShift, sy(2));
    growContainer(container, top - L.nextY + sy(2) + sy(2));
}
