// The titled blocks that the settings side panels are stacked from. A block may carry one header control
// at the right of its title row (an enable check box with its "Enable" link, or a Begin/Finish toggle
// button); it tracks, per child control, the reasons for which that control is disabled, so that the
// block's own check box, the page and an enclosing block can each disable and re-enable controls without
// undoing each other. GUI thread only.
#pragma once

#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QWidget>

#include "ui/widgets/DPICapable.h"

class LinkLabel;
class QCheckBox;
class QContextMenuEvent;
class QLabel;
class QPalette;
class QResizeEvent;
class QShowEvent;
class SidePanelScrollArea;
class ToggleButton;

class SidePanelGroupBox : public QWidget, public DPIReady {
    Q_OBJECT

public:
    // With both flags only the toggle button is made.
    SidePanelGroupBox(QWidget* parent, bool hasCheckBox, bool hasToggleButton);

    virtual void setTitle(const QString& text);
    // Vertical inset of the title row's contents.
    virtual int titleIndent();
    // Where the header control sits vertically so that it is centred on the title text.
    virtual int titleOffset();
    // The y at which an item of the given height is centred on the title text.
    virtual int verticalOffsetFor(int height);
    virtual void setCollapsedRecursively(bool collapsed);
    // Themed text colours for the direct children; applying twice is applying once.
    virtual void applyTextPalette(const QPalette& palette);
    virtual void restoreTextPalette();
    virtual void setGroupHeight(int height);
    virtual bool isCollapsible();

    void setChecked(bool checked);
    // The check box's state, else whether the toggle button is in state 1; true without header control.
    bool isChecked() const;
    bool isHeaderControlEnabled() const;
    bool isContentsEnabled() const;
    // Reasons are opaque and compared by identity; a control stays disabled while any reason remains.
    void setContentsEnabled(const void* reason, bool enabled, bool includeHeader);
    void setControlEnabled(QWidget* control, const void* reason, bool enabled);
    void setControlsEnabled(const QList<QWidget*>& controls, const void* reason, bool enabled);
    void setHeaderControlsEnabled(const void* reason, bool enabled);
    void excludeFromTextPalette(const QList<QWidget*>& widgets);
    void setHeaderRightMargin(int margin);
    void setTitleToolTip(const QString& toolTip);

    bool hasHeaderControl() const { return checkBox || toggleButton; }
    // Whether the control has at least one disable reason registered here.
    bool isControlDisabled(QWidget* control) const { return disableReasons.contains(control); }
    // Design pixels to screen pixels through the owning scroll area's scaling (this block's without one):
    // widths and x positions, heights and y positions.
    int scaled(int value) const;
    int scaledY(int value) const;

    // Every disabled direct child (and the block itself) with each reason it is disabled for.
    QMultiHash<QObject*, const void*> disableReasons;
    int groupHeight = 0;
    // Whether the owning scroll area offers a reset of this block.
    bool resetAllowed = true;
    QString title;
    QCheckBox* checkBox = nullptr;
    ToggleButton* toggleButton = nullptr;
    QLabel* titleLabel = nullptr;
    LinkLabel* enableLabel = nullptr;
    QLabel* iconLabel = nullptr;
    // Pixels kept free right of the check box and its link (the owner's scroll bar lives there).
    int headerRightMargin = 0;
    bool textPaletteApplied = false;
    QSet<QWidget*> textPaletteExcluded;
    // The side-panel scroll area that owns the block, null while it stands alone; only its DPI scaling
    // is used here.
    SidePanelScrollArea* scrollArea = nullptr;

Q_SIGNALS:
    void toggled(bool checked);
    void contextMenuRequested(QContextMenuEvent* e);
    void heightChanged(int oldHeight, int newHeight);
    void controlEnableStateChanged(QWidget* control);

protected Q_SLOTS:
    void onCheckBoxToggled(bool checked);
    void onToggleBtnToggled(int newState);
    void onStylistStyleChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // Places the header control (and the enable link) for the given block width.
    void layoutHeader(int width);
    // The title label's size-hint height, 0 without one.
    int titleHintHeight() const;
    // A link label's hover highlight comes back on re-enabling only in collapsible blocks.
    void setControlLook(QWidget* control, bool enabled);

private:
    void applyHeaderControlState(bool checked);

    DPICapable* scaling_ = nullptr;
};

// A block whose title can fold it down to its title row.
class CollapsibleGroupBox : public SidePanelGroupBox {
    Q_OBJECT

public:
    CollapsibleGroupBox(QWidget* parent, bool boldTitle, bool collapsible, bool hasCheckBox,
                        bool hasToggleButton, bool showIcon);

    void setTitle(const QString& text) override;
    void setCollapsedRecursively(bool collapsed) override;
    void setGroupHeight(int height) override;
    bool isCollapsible() override { return true; }

    void setCollapsed(bool c);
    // While collapsed, grows (or shrinks) the height restored on expanding.
    void addToExpandedHeight(int delta);
    // The icon's image name for the current state and theme (empty without icon).
    QString iconName() const;

    bool collapsible;
    bool showIcon;
    bool collapsed = false;
    int expandedHeight = 0;
    // The block's height while collapsed: its title row.
    int titleHeight = 0;

Q_SIGNALS:
    void collapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight);

private Q_SLOTS:
    void onLinkActivated();
};

// A block with neither title nor header control, told apart only by its class.
class ContainerGroupBox : public SidePanelGroupBox {
    Q_OBJECT

public:
    explicit ContainerGroupBox(QWidget* parent) : SidePanelGroupBox(parent, false, false) {}
};

// A flat block whose title is a shaded bar over the full width.
class FlatPanelGroupBox : public SidePanelGroupBox {
    Q_OBJECT

public:
    FlatPanelGroupBox(QWidget* parent, bool boldTitle, bool hasCheckBox);

    int titleIndent() override { return 0; }
    void applyTextPalette(const QPalette& palette) override;
    void restoreTextPalette() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
