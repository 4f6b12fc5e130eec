// The scrollable column of a settings side panel. The owner builds it once, row by row, with the builders
// below: every group and control sits at an absolute, DPI-scaled position inside a panel 278 pixels wide,
// and every control is bound to a reference value (a field of the owner's reference settings record) that
// decides whether it shows a reset button and what a reset restores. GUI thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include "ui/widgets/DPICapable.h"
#include "ui/widgets/ParamTranslator.h"

class BaseParamTranslator;
template <class T> class ParamTranslator;
class CollapsibleGroupBox;
class ContainerGroupBox;
class DoubleClickableLabel;
class EditableLabel;
class FixedPosSlider;
class FlatPanelGroupBox;
class LabeledCheckBox;
class LabeledSlider;
class LinkLabel;
class MenuButton;
class QAbstractSlider;
class QAction;
class QCheckBox;
class QContextMenuEvent;
class QLabel;
class QMouseEvent;
class QResizeEvent;
class QPushButton;
class QTextEdit;
class QToolButton;
class SidePanelGroupBox;
class StyledMenu;
class ToggleButton;

// A vertical scroll area whose contents can be dragged with the left button wherever the cursor is not
// over an interactive control. External arrow buttons use scrollUp/scrollDown and follow
// scrollAvailabilityMayBeChanged().
class DraggableScrollArea : public QScrollArea, public DPIReady {
    Q_OBJECT

public:
    // How far (in pixels, exclusive) the cursor must travel before a drag scrolls.
    static constexpr int kDragThreshold = 3;
    static constexpr int kScrollStep = 20;

    explicit DraggableScrollArea(QWidget* parent = nullptr);

    bool canScrollUp() const;
    bool canScrollDown() const;
    bool isDragging() const { return dragging_; }
    bool isDragStarted() const { return dragStarted_; }

public Q_SLOTS:
    void scrollUp();
    void scrollDown();

Q_SIGNALS:
    void scrollAvailabilityMayBeChanged();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private Q_SLOTS:
    void onScrollBarMoved();

private:
    bool contentsOverflow() const;

    bool dragAllowed_ = false;
    bool dragging_ = false;
    bool dragStarted_ = false;
    int pressY_ = 0;
    int pressValue_ = 0;
};

// Makes root the event filter of every widget below it (breadth-first) and turns their mouse tracking on,
// so that drags over child widgets reach the scroll area.
void installEventFilterOnDescendants(QWidget* root);

// The stacking state of one container (the content widget or a group box).
struct RowLayoutState {
    bool isGroup = false;
    bool isEmpty = true;
    int nextY = 0;
    bool indentRows = false;
    int xShift = 0;
};

class SidePanelScrollArea : public DraggableScrollArea {
    Q_OBJECT

public:
    typedef bool Bool;

    // Flags of addCollapsibleGroupBox (summed); addFlatPanelGroupBox reads only 1, 4 and 8.
    enum GroupFlag {
        BoldTitle = 1,
        Collapsible = 2,
        HasCheckBox = 4,
        HasResetButton = 8,
        ShowStateIcon = 16,
        HasToggleButton = 32,
    };

    // Panel column constants (design pixels).
    static constexpr int kPanelWidth = 278;
    static constexpr int kControlX = 110;
    static constexpr int kControlWidth = 107;
    static constexpr int kValueWidth = 40;
    static constexpr int kRowHeight = 18;
    static constexpr int kRowIndent = 21;
    static constexpr int kNestedGroupIndent = 9;
    static constexpr int kResetButtonSize = 17;

    // What computeChangeState finds for one widget (null: the whole panel).
    struct ChangeState {
        bool changed = false;
        bool enabled = false;
        bool canReset = false;
        int headerChanges = 0;
        int bodyChanges = 0;
        bool bodyReset = false;
    };

    explicit SidePanelScrollArea(QWidget* parent = nullptr);
    ~SidePanelScrollArea() override;

    void setContentWidget(QWidget* widget);

    // Row builders. The container comes first; out pointers may be null. Pixel arguments are design
    // pixels.
    void addCollapsibleGroupBox(QWidget* container, CollapsibleGroupBox** outGroupBox, const QString& title,
                                const QString& titleToolTip, int flags, FlagRef refValue, int extraGap = 0);
    void addFlatPanelGroupBox(QWidget* container, FlatPanelGroupBox** outGroupBox, const QString& title,
                              const QString& titleToolTip, const QString& checkBoxToolTip, int flags,
                              FlagRef refValue, int extraGap = 0);
    void addContainerGroupBox(QWidget* container, ContainerGroupBox** outGroupBox, const QString& toolTip,
                              int extraGap, bool indentRows, bool indentSelf);
    void addEnableCheckBox(QWidget* container, LabeledCheckBox** outCheckBox, LinkLabel** outCaptionLabel,
                           LinkLabel** outEnableLabel, FlagRef refValue, const QString& caption,
                           const QString& toolTip, int extraGap = 0, int xIndent = 0);
    // itemMenuTexts may be empty (the menu then shows the item texts); itemCount is capped by itemTexts.
    // The translator stays the caller's.
    void addComboBox(QWidget* container, const QString& caption, const QString& toolTip,
                     MenuButton** outButton, QLabel** outCaptionLabel, const QStringList& itemTexts,
                     const QStringList& itemMenuTexts, int itemCount, BaseParamTranslator* translator,
                     const QString& historyName, int extraGap = 0, int xIndent = 0);
    void addLabeledSlider(QWidget* container, const QString& caption, const QString& toolTip,
                          LabeledSlider** outSlider, const QStringList& valueTexts,
                          const QStringList& sliderToolTips, const QStringList& valueLabelToolTips,
                          int minimum, int maximum, int* refValue, const QString& leftEndText,
                          const QString& rightEndText, const QString& historyName, int extraGap = 0,
                          int xIndent = 0, bool tickMarks = false, bool editableValue = false);
    void addSlider(QWidget* container, QLabel** outCaptionLabel, const QString& caption,
                   DoubleClickableLabel** outIconLabel, const QString& iconName, const QString& iconToolTip,
                   FixedPosSlider** outSlider, const QString& toolTip, int preciseMinimum, int preciseMaximum,
                   int preciseStep, int pageStep, float floatAtMinimum, float floatAtMaximum, float* refValue,
                   const QString& historyName, EditableLabel** outValueLabel,
                   const QString& valueLabelToolTip, int extraGap = 0, int xIndent = 0,
                   bool offAtZero = false);
    // The container must be a CollapsibleGroupBox; the slider sits in its title row.
    void addHeaderSlider(QWidget* container, DoubleClickableLabel** outIconLabel, const QString& iconName,
                         const QString& iconToolTip, FixedPosSlider** outSlider, const QString& toolTip,
                         int preciseMinimum, int preciseMaximum, int preciseStep, int pageStep,
                         float floatAtMinimum, float floatAtMaximum, float* refValue,
                         const QString& historyName, EditableLabel** outValueLabel,
                         const QString& valueLabelToolTip);
    void addIconLabel(QWidget* container, QLabel** outTextLabel, const QString& text, const QString& iconName,
                      int extraGap = 0, int xIndent = 0);
    void addLabelPair(QWidget* container, QLabel** outCaptionLabel, QLabel** outValueLabel,
                      const QString& caption, const QString& toolTip, int extraGap = 0, int xIndent = 0);
    void addButtonPairWithInfo(QWidget* container, const QString& text1, const QString& toolTip1,
                               QPushButton** outButton1, const QString& text2, const QString& toolTip2,
                               QPushButton** outButton2, QLabel** outSmallLabel, QTextEdit** outInfoText,
                               const QString& infoToolTip, QLabel** outBottomLabel,
                               const QString& bottomLabelToolTip, int extraGap = 0);
    void addSeparator(QWidget* container, int extraGap = 0);
    void addSpacer(QWidget* container, int extraGap = 0);

    // Change tracking.
    void lastChangeTexts(QString& undoText, QString& redoText) const;
    bool isAnySliderDown() const;
    bool isGroupResetInProgress() const { return groupResetInProgress_; }
    void makeUndoRedoTexts(const QString& description);
    ChangeState computeChangeState(QWidget* widget) const;
    // Shows the context menu for a group (or null for the whole panel) and returns the chosen action.
    QAction* prepareContextMenu(QObject* target, QContextMenuEvent* e);

    // Read access for owners and tests.
    RowLayoutState rowLayoutState(QWidget* container) const { return rowLayouts_.value(container); }
    int contentWidth() const { return contentWidth_; }
    QToolButton* resetButtonFor(QObject* control) const { return resetButtons_.value(control); }
    EditableLabel* valueLabelFor(FixedPosSlider* slider) const { return sliderValueLabels_.value(slider); }
    StyledMenu* contextMenu() const { return contextMenu_; }
    // The entry of the context menu, 1 to 10; null outside.
    QAction* contextMenuAction(int entry) const;

public Q_SLOTS:
    void expandAll();
    void expandChangedGroups();
    void collapseAll();
    void onDefaultsChanged();

Q_SIGNALS:
    void controlValueChanged(QWidget* control);
    void sliderReleased();
    void groupBoxCollapsedStateChanged();
    void groupResetStarted(SidePanelGroupBox* groupBox);
    void iconLabelContextMenuRequested(DoubleClickableLabel* label, QContextMenuEvent* e);
    void iconLabelReleased(DoubleClickableLabel* label, QMouseEvent* e);
    void resetAllFilterSettingsRequested();
    void saveAsDefaultRequested();
    void resetToProgramDefaultRequested();
    void changePresetOptionsRequested();
    void beforeShowingContextMenu(Bool& presetDiffersFromDefault, Bool& defaultPresetIsProgramDefault);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private Q_SLOTS:
    void onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);
    void onHeightChanged(int oldHeight, int newHeight);
    void onSliderValueChanged(int sliderValue, int oldValue);
    void onLabelValueEdited(int labelValue);
    void onResetButtonClicked();
    void onGroupBoxToggled();
    void onCheckBoxToggled();
    void onToggleButtonToggled();
    void onLabeledSliderValueChanged(int newValue, int oldValue);
    void onComboBoxIndexChanged(int newIdx, int oldIdx);
    void onIconLabelReleased(QMouseEvent* e);
    void onIconLabelContextMenuRequested(QContextMenuEvent* e);
    void onGroupBoxContextMenuRequested(QContextMenuEvent* e);
    void onSliderReleased();
    void onStylistStyleChanged();
    void onCollapseAllTriggered();
    void onExpandAllTriggered();
    void onExpandAllChangedTriggered();
    void onCollapseChildrenTriggered();
    void onExpandChildrenTriggered();
    void onResetChildrenTriggered();
    void updateResetButtonState(QWidget* control);
    // A bound widget or a container went away: every binding that names it goes with it.
    void forgetObject(QObject* gone);

private:
    // Geometry helpers: design pixels through the area's own factors.
    int sx(int value) const { return scaleX(value); }
    int sy(int value) const { return scaleY(value); }
    int scaled17Width() const;
    int scaled17Height() const;

    void growContainer(QWidget* container, int h);
    void shiftFollowingSiblings(QWidget* widget, int dy);
    void scrollBottomIntoView(QWidget* group);
    // Registers a new group box as a container and grows its own container by the box's row.
    void registerGroup(SidePanelGroupBox* box, QWidget* container, int top, bool indentRows, int xShift);
    // Row top in a container: its nextY, then the builder's gap (none in an empty container) and the
    // caller's extra gap.
    int rowTop(const RowLayoutState& state, int gap, int extraGap) const;
    // The shared part of addSlider and addHeaderSlider.
    FixedPosSlider* addSliderRow(QWidget* container, bool inHeader, QLabel** outCaptionLabel,
                                 const QString& caption, DoubleClickableLabel** outIconLabel,
                                 const QString& iconName, const QString& iconToolTip, const QString& toolTip,
                                 int preciseMinimum, int preciseMaximum, int preciseStep, int pageStep,
                                 float floatAtMinimum, float floatAtMaximum, float* refValue,
                                 const QString& historyName, EditableLabel** outValueLabel,
                                 const QString& valueLabelToolTip, int extraGap, int xIndent, bool offAtZero);
    QToolButton* addResetButton(QWidget* container, QObject* target, int y, bool forGroup);
    void applyResetButtonLook(QToolButton* button, bool forGroup);
    void createContextMenu();
    // Bindings are dropped when their widget is destroyed (see forgetObject).
    void track(QObject* object);

    // Breadth-first list of every group box below the content widget.
    QList<SidePanelGroupBox*> allGroupBoxes() const;
    void resetControl(QWidget* widget, bool resetHeader, bool resetBody);
    void recordDescription(const QString& description);
    void noteDragStart(QAbstractSlider* slider, int oldValue);

    QHash<QWidget*, RowLayoutState> rowLayouts_;
    QMap<FixedPosSlider*, EditableLabel*> sliderValueLabels_;
    QMap<EditableLabel*, FixedPosSlider*> valueLabelSliders_;
    QMap<QObject*, QToolButton*> resetButtons_;
    QMap<QToolButton*, QObject*> resetTargets_;
    QMap<QCheckBox*, FlagRef> checkBoxRefs_;
    QMap<LabeledSlider*, int*> labeledSliderRefs_;
    QMap<FixedPosSlider*, float*> sliderRefs_;
    QMap<MenuButton*, BaseParamTranslator*> menuRefs_;
    QMap<ToggleButton*, FlagTranslator*> toggleRefs_;
    QMap<QWidget*, SidePanelGroupBox*> headerOwners_;
    QList<BaseParamTranslator*> translators_;

    bool dragRecorded_ = false;
    int dragStartValue_ = 0;
    int contentWidth_ = 0;
    bool groupResetInProgress_ = false;
    int textRecordingBlocked_ = 0;
    QString undoText_;
    QString redoText_;
    StyledMenu* contextMenu_ = nullptr;
    QList<QAction*> menuActions_; // entries 1 to 10
    QPointer<QObject> contextTarget_;
};
