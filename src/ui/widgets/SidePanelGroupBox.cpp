/*
 * Builds the titled blocks of the side panels and keeps their enable state. The base constructor
 * picks a scaling source (the scroll area of an enclosing block, else the nearest scroll-area
 * ancestor, else the block itself) and creates at most one header control, which is placed again
 * on every resize, show and theme change. Disabling goes through disableReasons:
 * setContentsEnabled and setControlEnabled add or remove (widget, reason) pairs and change a
 * control's look only on the first add or the last remove. The header control feeds
 * applyHeaderControlState, which disables or re-enables the contents under the block's own pointer
 * as reason and then emits toggled. CollapsibleGroupBox swaps its fixed height between titleHeight
 * and expandedHeight, and FlatPanelGroupBox draws its title as a shaded bar.
 */
#include "ui/widgets/SidePanelGroupBox.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QStringList>

#include <algorithm>

#include "app/Options.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

// True only when options exist and colorTheme is 1; without appOptions the normal-theme images are
// used.
bool reducedBrightnessTheme() {
    return appOptions && appOptions->colorTheme == 1;
}

void makeBold(QLabel* label) {
    QFont font = label->font();
    // 75 is the bold weight on Qt 5's weight scale, so only the weight changes and the label keeps
    // its family and size.
    font.setWeight(75);
    label->setFont(font);
}

} // namespace

SidePanelGroupBox::SidePanelGroupBox(QWidget* parent, bool hasCheckBox, bool hasToggleButton)
    : QWidget(parent), DPIReady(this) {
    // A nested block takes its parent block's scroll area as it is, even when that is null. Only a
    // block directly inside another widget walks up the ancestors to the first
    // SidePanelScrollArea.
    if (auto* parentBlock = qobject_cast<SidePanelGroupBox*>(parent)) {
        scrollArea = parentBlock->scrollArea;
    } else {
        for (QWidget* w = parent; w && !scrollArea; w = w->parentWidget())
            scrollArea = qobject_cast<SidePanelScrollArea*>(w);
    }
    // scaled() and scaledY() go through this pointer, so every block under one scroll area scales
    // exactly like it. A block with no scroll area anywhere above it scales by its own DPI state.
    scaling_ = scrollArea ? static_cast<DPICapable*>(scrollArea) : static_cast<DPICapable*>(this);

    if (hasToggleButton) {
        // Index 0 of each image list is the Begin state and index 1 the Finish state. The
        // reduced-brightness list repeats the normal Finish image, so only the Begin image changes
        // with the theme.
        toggleButton =
            new ToggleButton(this, {tr("Begin"), tr("Finish")},
                             {QStringLiteral("StartTuning.png"), QStringLiteral("FinishTuning.png")},
                             {QStringLiteral("StartTuningDark.png"), QStringLiteral("FinishTuning.png")});
        // The 58 design-pixel width here is the same 58 that layoutHeader subtracts when it places
        // the button.
        toggleButton->setFixedSize(scaled(58), scaledY(18));
        connect(toggleButton, &ToggleButton::toggled, this, &SidePanelGroupBox::onToggleBtnToggled);
    } else if (hasCheckBox) {
        // The box's own text is a single space; the visible "Enable" text is the separate link
        // label made below.
        checkBox = new QCheckBox(QStringLiteral(" "), this);
        // A new block starts checked, so isChecked() is true and its contents stay enabled until
        // setChecked(false) or a click.
        checkBox->setChecked(true);
        checkBox->setFixedWidth(scaled(16));
        // A fresh child is 30 pixels tall; the header geometry is computed from the box's natural height.
        checkBox->resize(checkBox->width(), checkBox->sizeHint().height());
        checkBox->setObjectName(QStringLiteral("groupBoxCheckBox"));
        enableLabel = new LinkLabel(tr("Enable"), this);
        enableLabel->setObjectName(QStringLiteral("groupBoxEnableLabel"));
        enableLabel->setCursor(Qt::ArrowCursor);
        enableLabel->setFixedWidth(scaled(50));
        enableLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
        enableLabel->setContentsMargins(0, 0, scaled(4), 0);
        connect(checkBox, &QCheckBox::toggled, this, &SidePanelGroupBox::onCheckBoxToggled);
        // A click on the Enable link flips the box, and the box's toggled signal then reaches
        // onCheckBoxToggled exactly as a direct click would.
        connect(enableLabel, &QLabel::linkActivated, checkBox, &QCheckBox::toggle);
    }
    // Without a stylist, theme changes never trigger onStylistStyleChanged, so the header is
    // placed again only on resize and show.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &SidePanelGroupBox::onStylistStyleChanged);
}

int SidePanelGroupBox::scaled(int value) const {
    return scaling_->scaleX(value);
}

int SidePanelGroupBox::scaledY(int value) const {
    return scaling_->scaleY(value);
}

void SidePanelGroupBox::setTitle(const QString& text) {
    // The base constructor never creates a title label, so a block without one ignores the text
    // and keeps its old title. ContainerGroupBox is such a block.
    if (!titleLabel) return;
    title = text;
    titleLabel->setText(text);
    // Title labels are placed absolutely with no layout, so they must be resized to their hint by
    // hand after each text change.
    titleLabel->resize(titleLabel->sizeHint());
}

int SidePanelGroupBox::titleIndent() {
    // The result matches the title y that CollapsibleGroupBox uses: 2 with a header control and 3
    // without.
    return hasHeaderControl() ? 2 : 3;
}

int SidePanelGroupBox::titleHintHeight() const {
    return titleLabel ? titleLabel->sizeHint().height() : 0;
}

int SidePanelGroupBox::titleOffset() {
    if (!titleLabel || !hasHeaderControl()) return 0;
    // The toggle button has a fixed height; the check box is measured by its natural height.
    const int controlHeight = toggleButton ? toggleButton->height() : checkBox->sizeHint().height();
    // Worked example: title hint 20, toggle height 18, indent 2 gives 2 + (20 - 18) / 2 = 3. A
    // control taller than the text gives a negative half that truncates toward zero, so hint 14
    // with a 17-pixel box gives 2 + (-3) / 2 = 1.
    return titleIndent() + (titleHintHeight() - controlHeight) / 2;
}

int SidePanelGroupBox::verticalOffsetFor(int height) {
    // Returns 0 without a title label, so items in a container block are placed at its top.
    if (!titleLabel) return 0;
    return titleIndent() + (titleHintHeight() - height) / 2;
}

void SidePanelGroupBox::setCollapsedRecursively(bool collapsed) {
    // Only direct child blocks are reached here; each of them recurses further in turn through its
    // own virtual override.
    for (QObject* child : children())
        if (auto* block = qobject_cast<SidePanelGroupBox*>(child)) block->setCollapsedRecursively(collapsed);
}

namespace {

// The direct child widgets, taken before any of them changes.
QList<QWidget*> childWidgets(const QWidget* parent) {
    QList<QWidget*> result;
    for (QObject* child : parent->children())
        if (child->isWidgetType()) result.append(static_cast<QWidget*>(child));
    return result;
}

// The three colours are WindowText in the active, inactive and disabled groups. The %1–%3
// placeholders receive the widget class name that each rule selects.
QString textStyleTemplate(const QPalette& palette) {
    const QString active =
        ApplicationStylist::rgbString(palette.color(QPalette::Active, QPalette::WindowText));
    const QString inactive =
        ApplicationStylist::rgbString(palette.color(QPalette::Inactive, QPalette::WindowText));
    const QString disabled =
        ApplicationStylist::rgbString(palette.color(QPalette::Disabled, QPalette::WindowText));
    return QStringLiteral("%1::active   {color: ") + active + QStringLiteral(";}%2::!active  {color: ") +
           inactive + QStringLiteral(";}%3::disabled {color: ") + disabled + QStringLiteral(";}");
}

} // namespace

void SidePanelGroupBox::applyTextPalette(const QPalette& palette) {
    // A later call with a different palette is also ignored until restoreTextPalette clears the
    // flag.
    if (textPaletteApplied) return;
    const QString styleTemplate = textStyleTemplate(palette);
    const QString labelStyle =
        styleTemplate.arg(QStringLiteral("QLabel"), QStringLiteral("QLabel"), QStringLiteral("QLabel"));
    const QString buttonStyle =
        styleTemplate.arg(QStringLiteral("QAbstractButton"), QStringLiteral("QAbstractButton"),
                          QStringLiteral("QAbstractButton"));
    // Only direct children are styled. Grandchildren are reached only through nested blocks
    // recursing, so widgets inside any other kind of container are left untouched.
    for (QWidget* child : childWidgets(this)) {
        if (textPaletteExcluded.contains(child)) continue;
        // LinkLabel is a QLabel subclass, so it must be tested first; otherwise a link would get
        // the plain label style sheet instead of its override palette.
        if (auto* link = qobject_cast<LinkLabel*>(child))
            link->setOverridePalette(palette);
        else if (auto* block = qobject_cast<SidePanelGroupBox*>(child))
            block->applyTextPalette(palette);
        else if (qobject_cast<QLabel*>(child))
            child->setStyleSheet(labelStyle);
        else if (qobject_cast<QAbstractButton*>(child))
            child->setStyleSheet(buttonStyle);
    }
    textPaletteApplied = true;
}

void SidePanelGroupBox::restoreTextPalette() {
    if (!textPaletteApplied) return;
    for (QWidget* child : childWidgets(this)) {
        if (textPaletteExcluded.contains(child)) continue;
        if (auto* link = qobject_cast<LinkLabel*>(child))
            link->clearOverridePalette();
        else if (auto* block = qobject_cast<SidePanelGroupBox*>(child))
            block->restoreTextPalette();
        else if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child))
            child->setStyleSheet(QString());
    }
    textPaletteApplied = false;
}

void SidePanelGroupBox::setGroupHeight(int height) {
    // When the height does not change, groupHeight is left as it was and heightChanged is not
    // emitted.
    if (height == this->height()) return;
    const int oldHeight = this->height();
    groupHeight = height;
    setFixedHeight(height);
    // registerGroup in the scroll area connects this signal to onHeightChanged.
    Q_EMIT heightChanged(oldHeight, height);
}

bool SidePanelGroupBox::isCollapsible() {
    // Only CollapsibleGroupBox overrides this, and its version returns true even when the block
    // was built with collapsible false. This result decides whether a link title gets its hover
    // highlight back when re-enabled.
    return false;
}

void SidePanelGroupBox::setChecked(bool checked) {
    if (checkBox) {
        // When the state already matches, the box emits no toggled signal, so
        // applyHeaderControlState is called directly. Either way, the enable state and
        // toggled(checked) follow exactly once.
        if (checkBox->isChecked() != checked)
            checkBox->setChecked(checked); // its toggled() runs onCheckBoxToggled
        else
            applyHeaderControlState(checked);
    } else if (toggleButton) {
        // State 1 of the toggle button counts as checked. setState emits toggled only when the
        // state changes, so the same direct call covers the no-change case.
        if ((toggleButton->state() == 1) != checked)
            toggleButton->setState(checked ? 1 : 0);
        else
            applyHeaderControlState(checked);
    }
}

bool SidePanelGroupBox::isChecked() const {
    if (checkBox) return checkBox->isChecked();
    if (toggleButton) return toggleButton->state() == 1;
    return true;
}

bool SidePanelGroupBox::isHeaderControlEnabled() const {
    if (checkBox) return checkBox->isEnabled();
    if (toggleButton) return toggleButton->isEnabled();
    // Returns false without a header control, whereas isChecked() returns true in that case.
    return false;
}

bool SidePanelGroupBox::isContentsEnabled() const {
    // The block's own pointer is the key under which reasons for its whole contents are stored.
    // The const_cast only matches the non-const QObject* key type.
    return !disableReasons.contains(const_cast<SidePanelGroupBox*>(this));
}

void SidePanelGroupBox::setControlLook(QWidget* control, bool enabled) {
    if (control == titleLabel) {
        if (auto* link = qobject_cast<LinkLabel*>(control)) {
            // A link title is dimmed rather than disabled, so it still takes clicks and folding
            // keeps working.
            link->setDimmed(!enabled);
            if (isCollapsible()) link->setHoverHighlight(enabled);
        } else {
            control->setEnabled(enabled);
        }
    } else if (control == iconLabel) {
        // Folding stays possible while the contents are disabled.
    } else if (auto* block = qobject_cast<SidePanelGroupBox*>(control)) {
        // A nested block is disabled as a whole with this block as reason, header included, so its
        // own check box greys out too.
        block->setContentsEnabled(this, enabled, true);
    } else if (auto* clickable = qobject_cast<DoubleClickableLabel*>(control)) {
        clickable->setEnabled(enabled);
    } else {
        control->setEnabled(enabled);
    }
}

void SidePanelGroupBox::setControlEnabled(QWidget* control, const void* reason, bool enabled) {
    // Null, the block itself and widgets that are not direct children are ignored. The block's own
    // entry is handled only by setContentsEnabled.
    if (!control || control == this || control->parentWidget() != this) return;
    const bool hadEntry = disableReasons.contains(control);
    if (!enabled) {
        // The look changes only when the first reason arrives; further reasons just add entries.
        if (!hadEntry) setControlLook(control, false);
        // A (control, reason) pair is stored at most once, so a single enable call with that
        // reason removes it.
        if (!disableReasons.contains(control, reason)) disableReasons.insert(control, reason);
        // This signal fires only on the change from having no reasons to having one.
        if (!hadEntry) Q_EMIT controlEnableStateChanged(control);
        return;
    }
    // Enabling a control with no entry does nothing, even if the control was disabled by a plain
    // setEnabled elsewhere.
    if (!hadEntry) return;
    disableReasons.remove(control, reason);
    // Example: the page disables a control with reason P and the block's check box with reason C.
    // Enabling with C leaves P in place, so the control stays disabled.
    if (disableReasons.contains(control)) return;
    setControlLook(control, true);
    Q_EMIT controlEnableStateChanged(control);
}

void SidePanelGroupBox::setControlsEnabled(const QList<QWidget*>& controls, const void* reason,
                                           bool enabled) {
    for (QWidget* control : controls) setControlEnabled(control, reason, enabled);
}

void SidePanelGroupBox::setHeaderControlsEnabled(const void* reason, bool enabled) {
    QList<QWidget*> controls;
    if (checkBox) controls.append(checkBox);
    if (enableLabel) controls.append(enableLabel);
    if (toggleButton) controls.append(toggleButton);
    setControlsEnabled(controls, reason, enabled);
}

void SidePanelGroupBox::setContentsEnabled(const void* reason, bool enabled, bool includeHeader) {
    const bool hadEntry = disableReasons.contains(this);
    if (!enabled) {
        if (!disableReasons.contains(this, reason)) disableReasons.insert(this, reason);
        // Every direct child except the enable link gets the reason. Header controls get it only
        // with includeHeader, so a block that unchecks itself keeps its own check box usable.
        for (QWidget* child : childWidgets(this)) {
            if (child == enableLabel) continue;
            if (!includeHeader && (child == checkBox || child == toggleButton)) continue;
            setControlEnabled(child, reason, false);
        }
        // The enable link is not tracked by reasons. It is dimmed, unhighlighted and disabled by
        // hand, and only when the header is included.
        if (includeHeader && checkBox && enableLabel) {
            enableLabel->setDimmed(true);
            enableLabel->setHoverHighlight(false);
            enableLabel->setEnabled(false);
        }
        // The block's own signal fires only when its first reason arrives.
        if (!hadEntry) Q_EMIT controlEnableStateChanged(this);
        return;
    }
    if (!hadEntry) return;
    disableReasons.remove(this, reason);
    // Every child, header controls included, is passed the enable request. Children without this
    // reason keep their other entries and stay as they are.
    for (QWidget* child : childWidgets(this)) setControlEnabled(child, reason, true);
    // The link comes back only when the check box itself is enabled, so a header still disabled
    // for another reason keeps its link grey.
    if (checkBox && enableLabel && checkBox->isEnabled()) {
        enableLabel->setEnabled(true);
        enableLabel->setDimmed(false);
        enableLabel->setHoverHighlight(true);
    }
    // Emitted on every removal, even when other reasons still keep isContentsEnabled() false.
    Q_EMIT controlEnableStateChanged(this);
}

void SidePanelGroupBox::excludeFromTextPalette(const QList<QWidget*>& widgets) {
    for (QWidget* w : widgets) textPaletteExcluded.insert(w);
}

void SidePanelGroupBox::setHeaderRightMargin(int margin) {
    headerRightMargin = margin;
    // The margin is used only for the check box and its link; toggle-button placement ignores it.
    if (hasHeaderControl()) layoutHeader(width());
}

void SidePanelGroupBox::setTitleToolTip(const QString& toolTip) {
    if (titleLabel) titleLabel->setToolTip(toolTip);
    if (checkBox)
        checkBox->setToolTip(toolTip);
    else if (toggleButton)
        toggleButton->setToolTip(toolTip);
}

void SidePanelGroupBox::layoutHeader(int width) {
    if (toggleButton) {
        // At scale 1 and width 240: 240 - 58 - 2 - 2 - 17 = 161. The y of 1 is not scaled.
        toggleButton->move(width - scaled(58) - scaled(2) - scaled(2) - scaled(17), 1);
        return;
    }
    if (!checkBox) return;
    // Topmost, so that a title label running under it never hides it.
    checkBox->raise();
    // Example: width 240 and margin 21 give x 203, so the box's right edge sits 21 pixels from the
    // block's edge.
    checkBox->move(width - headerRightMargin - scaled(16), titleOffset());
    if (enableLabel) {
        const int top = titleLabel ? titleLabel->contentsMargins().top() : 0;
        // The link's 50-pixel column ends where the box begins. Its y adds the title's top content
        // margin so that its text lines up with the title text.
        enableLabel->move(width - headerRightMargin - scaled(50) - scaled(16), titleIndent() + top);
    }
}

void SidePanelGroupBox::applyHeaderControlState(bool checked) {
    // The block's own pointer is the reason, and the header is excluded so the control that
    // unchecked the block stays clickable.
    setContentsEnabled(this, checked, false);
    Q_EMIT toggled(checked);
}

void SidePanelGroupBox::onCheckBoxToggled(bool checked) {
    applyHeaderControlState(checked);
}

void SidePanelGroupBox::onToggleBtnToggled(int newState) {
    applyHeaderControlState(newState == 1);
}

void SidePanelGroupBox::onStylistStyleChanged() {
    // A theme can change font metrics. setTitle resizes the label to its new hint and, in
    // CollapsibleGroupBox, also reloads the icon for the new theme.
    if (hasHeaderControl()) layoutHeader(width());
    setTitle(title);
}

void SidePanelGroupBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (hasHeaderControl()) layoutHeader(width());
}

void SidePanelGroupBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The width may have changed while the block was hidden, so the header is placed again before
    // it is seen.
    if (hasHeaderControl()) layoutHeader(width());
}

void SidePanelGroupBox::contextMenuEvent(QContextMenuEvent* event) {
    // The event is only forwarded through the signal; registerGroup connects that signal to the
    // scroll area.
    Q_EMIT contextMenuRequested(event);
}

// ---------------------------------------------------------------------------------------------------------

CollapsibleGroupBox::CollapsibleGroupBox(QWidget* parent, bool boldTitle, bool collapsible, bool hasCheckBox,
                                         bool hasToggleButton, bool showIcon)
    : SidePanelGroupBox(parent, hasCheckBox, hasToggleButton), collapsible(collapsible), showIcon(showIcon) {
    if (collapsible) {
        // A collapsible block's title is a link, and activating it toggles folding through
        // onLinkActivated.
        auto* link = new LinkLabel(this);
        connect(link, &QLabel::linkActivated, this, &CollapsibleGroupBox::onLinkActivated);
        link->setHoverHighlight(true);
        titleLabel = link;
    } else {
        titleLabel = new QLabel(this);
    }
    if (boldTitle) makeBold(titleLabel);
    const bool header = hasHeaderControl();
    // The label is sized by a sample text before any real title is set, so titleHeight below has a
    // height to work from.
    titleLabel->setText(QStringLiteral("WLlh"));
    titleLabel->setContentsMargins(scaled(3), 0, 0, 0);
    titleLabel->resize(titleLabel->sizeHint());
    // The y of 2 or 3 is the same value titleIndent() returns.
    titleLabel->move(scaled(9), header ? 2 : 3);
    titleLabel->setObjectName(QStringLiteral("groupBoxTitle"));

    const int titleHint = titleHintHeight();
    // Example: a title hint of 15 with scaledY(17) = 17 and no header gives 17 + 2 + 1 = 20; with
    // a header it gives 19.
    titleHeight = std::max(titleHint, scaledY(17)) + 2 + (header ? 0 : 1);
    if (header) {
        // width() is not final during construction; resizeEvent and showEvent place the header
        // again later.
        layoutHeader(width());
        if (checkBox) {
            // The title row grows to cover the check box only if the box reaches lower. Example:
            // box hint 17 plus offset 1 gives 18, which is below 19, so titleHeight stays 19.
            const int boxHeight = checkBox->sizeHint().height() + titleOffset();
            if (boxHeight >= titleHeight) titleHeight = boxHeight;
        }
    }

    if (collapsible) {
        auto* link = new LinkLabel(this);
        link->setHoverHighlight(false);
        connect(link, &QLabel::linkActivated, this, &CollapsibleGroupBox::onLinkActivated);
        iconLabel = link;
    } else {
        iconLabel = new QLabel(this);
    }
    const QString name = iconName();
    iconLabel->setPixmap(name.isEmpty() ? QPixmap() : pixmap(name));
    iconLabel->resize(iconLabel->sizeHint());
    // The icon is centred on the title text: (title hint - icon height) / 2 + 3, plus 1 more
    // without a header. This matches the header offset used in titleHeight.
    iconLabel->move(0, (titleHint - iconLabel->sizeHint().height()) / 2 + 3 + (header ? 0 : 1));
}

QString CollapsibleGroupBox::iconName() const {
    if (!showIcon) return {};
    // A non-collapsible block shows a fixed icon; otherwise a folded block shows the expand image
    // and an open one the collapse image.
    QString name = !collapsible ? QStringLiteral("GroupNotCollapsible")
                   : collapsed  ? QStringLiteral("GroupExpand")
                                : QStringLiteral("GroupCollapse");
    if (reducedBrightnessTheme()) name += QStringLiteral("Dark");
    return name + QStringLiteral(".png");
}

void CollapsibleGroupBox::setTitle(const QString& text) {
    SidePanelGroupBox::setTitle(text);
    if (!iconLabel) return;
    const QString name = iconName();
    // Also called from setCollapsed and after theme changes, so the icon always follows the
    // current state and theme.
    iconLabel->setPixmap(name.isEmpty() ? QPixmap() : pixmap(name));
}

void CollapsibleGroupBox::setCollapsedRecursively(bool c) {
    // This block folds before its children and unfolds after them, so it stays collapsed while any
    // of its children change state.
    if (c) setCollapsed(true);
    SidePanelGroupBox::setCollapsedRecursively(c);
    if (!c) setCollapsed(false);
}

void CollapsibleGroupBox::setGroupHeight(int height) {
    // While collapsed, a new height is only remembered. It takes effect on expanding, and no
    // heightChanged is emitted meanwhile.
    if (collapsed) {
        expandedHeight = height;
        return;
    }
    SidePanelGroupBox::setGroupHeight(height);
}

void CollapsibleGroupBox::setCollapsed(bool c) {
    // A non-collapsible block, or a call that does not change the state, does nothing and emits
    // nothing.
    if (!collapsible || c == collapsed) return;
    collapsed = c;
    setTitle(title);
    int oldHeight, newHeight;
    if (c) {
        oldHeight = height();
        // Example: collapsing at height 120 with titleHeight 20 emits (true, 120, 20); expanding
        // again emits (false, 20, 120).
        expandedHeight = oldHeight;
        newHeight = titleHeight;
    } else {
        oldHeight = titleHeight;
        newHeight = expandedHeight;
    }
    setFixedHeight(newHeight);
    Q_EMIT collapsedStateChanged(c, oldHeight, newHeight);
}

void CollapsibleGroupBox::addToExpandedHeight(int delta) {
    // Ignored while the block is expanded, because its real height is live then.
    if (collapsed) expandedHeight += delta;
}

void CollapsibleGroupBox::onLinkActivated() {
    setCollapsed(!collapsed);
}

// ---------------------------------------------------------------------------------------------------------

FlatPanelGroupBox::FlatPanelGroupBox(QWidget* parent, bool boldTitle, bool hasCheckBox)
    : SidePanelGroupBox(parent, hasCheckBox, false) {
    if (hasCheckBox) {
        // With a check box, the title is a link without hover highlight or hand cursor, so
        // setControlLook dims it instead of disabling it.
        auto* link = new LinkLabel(this);
        link->setHoverHighlight(false);
        link->unsetCursor();
        titleLabel = link;
    } else {
        titleLabel = new QLabel(this);
    }
    if (boldTitle) makeBold(titleLabel);
    titleLabel->setText(QStringLiteral("WLlh"));
    titleLabel->move(0, 0);

    QPalette shaded = titleLabel->palette();
    const QPalette::ColorRole role = titleLabel->backgroundRole();
    // The brush is the label's background colour darkened by darker(110). It is set in all three
    // colour groups so the bar does not change with focus or enable state.
    const QBrush brush(shaded.color(role).darker(110));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        shaded.setBrush(group, role, brush);
    titleLabel->setPalette(shaded);
    titleLabel->setAutoFillBackground(true);
    titleLabel->setContentsMargins(3, 3, 3, 3);
    // Lowered beneath the other children so the check box and the reset button stay visible on top
    // of the full-width bar.
    titleLabel->lower();
    titleLabel->setObjectName(QStringLiteral("groupBoxTitle"));

    const int titleHint = titleHintHeight();
    titleLabel->resize(width(), titleHint);
    int height = titleHint;
    // The block is as tall as the bar, or taller if the check box at its offset reaches lower.
    if (checkBox) height = std::max(height, checkBox->sizeHint().height() + titleOffset());
    setFixedHeight(height);
}

void FlatPanelGroupBox::applyTextPalette(const QPalette& palette) {
    // Only a link title takes the palette; other children and nested blocks are left alone. The
    // flag is set even when the title is a plain label.
    if (textPaletteApplied || !titleLabel || textPaletteExcluded.contains(titleLabel)) return;
    if (auto* link = qobject_cast<LinkLabel*>(titleLabel)) link->setOverridePalette(palette);
    textPaletteApplied = true;
}

void FlatPanelGroupBox::restoreTextPalette() {
    if (!textPaletteApplied) return;
    if (titleLabel && !textPaletteExcluded.contains(titleLabel))
        if (auto* link = qobject_cast<LinkLabel*>(titleLabel)) link->clearOverridePalette();
    textPaletteApplied = false;
}

void FlatPanelGroupBox::resizeEvent(QResizeEvent* event) {
    SidePanelGroupBox::resizeEvent(event);
    // Keeps the shaded bar as wide as the block after every resize.
    if (titleLabel) titleLabel->setFixedWidth(width());
}
