/*
 * Small side-panel controls that redraw themselves whenever the application stylist applies a
 * style. ToggleButton cycles through a list of text and image states and picks reduced-brightness
 * images under theme 1; LabeledCheckBox keeps itself vertically aligned with its caption label;
 * ScrollButton paints an up or down arrow with hover variants, or a two-tone separator line while
 * disabled; AdvancedComboBox re-emits index changes together with the previous index.
 */
#include "ui/widgets/SidePanelControls.h"

#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include "app/Options.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/SidePanelGroupBox.h"

namespace {

bool reducedBrightnessTheme() {
    return appOptions && appOptions->colorTheme == 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

ToggleButton::ToggleButton(SidePanelGroupBox* parent, const QStringList& texts, const QStringList& images,
                           const QStringList& reducedImages)
    : QToolButton(parent), DPIReady(this), texts_(texts), images_{images, reducedImages} {
    connect(this, &QToolButton::clicked, this, &ToggleButton::onClicked);
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &ToggleButton::onStylistStyleChanged);
    updateLook();
}

void ToggleButton::onClicked() {
    if (texts_.isEmpty()) return;
    // Clicks cycle and wrap: with three texts the states run 0, 1, 2, 0. With a single text the
    // state cannot change and nothing is emitted; with none a click does nothing.
    const int next = (state_ + 1) % texts_.size();
    if (next == state_) return;
    state_ = next;
    updateLook();
    Q_EMIT toggled(state_);
}

void ToggleButton::setState(int s) {
    // Out-of-range states are ignored, and toggled is emitted only on an actual change.
    if (s < 0 || s >= texts_.size()) return;
    const int previous = state_;
    state_ = s;
    if (s == previous) return;
    updateLook();
    Q_EMIT toggled(s);
}

QString ToggleButton::currentImageName() const {
    // Theme 1 picks the reduced-brightness list; an empty or missing entry there falls back to the
    // normal list.
    const int theme = reducedBrightnessTheme() ? 1 : 0;
    const QString chosen = images_[theme].value(state_);
    return chosen.isEmpty() ? images_[0].value(state_) : chosen;
}

void ToggleButton::updateLook() {
    setText(texts_.value(state_));
    const QString image = currentImageName();
    if (!image.isEmpty()) {
        setIcon(DPICapable::icon(image));
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        setIcon(QIcon());
        setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
}

void ToggleButton::onStylistStyleChanged() {
    updateLook();
}

// ---------------------------------------------------------------------------------------------------------

LabeledCheckBox::LabeledCheckBox(QWidget* parent, QLabel* captionLabel)
    : QCheckBox(parent), captionLabel_(captionLabel) {
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &LabeledCheckBox::onStylistStyleChanged);
}

// Runs on show and after each style change. Example: caption at y 20 with hint height 18 and a box
// 14 high gives 20 + 2 - 2 = 20.
void LabeledCheckBox::alignToCaption() {
    if (!captionLabel_) return;
    // The box's glyph sits two pixels above the label's text line centre to look centred.
    const int y = captionLabel_->y() + (captionLabel_->sizeHint().height() - height()) / 2 - 2;
    move(x(), y);
}

void LabeledCheckBox::showEvent(QShowEvent* event) {
    QCheckBox::showEvent(event);
    alignToCaption();
}

void LabeledCheckBox::onStylistStyleChanged() {
    alignToCaption();
}

// ---------------------------------------------------------------------------------------------------------

ScrollButton::ScrollButton(QWidget* parent) : QAbstractButton(parent), DPICapable(this) {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // Colours are fetched before the first paint, then again after each style change.
    onStylistStyleChanged();
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &ScrollButton::onStylistStyleChanged);
}

void ScrollButton::setDirection(int direction) {
    direction_ = direction;
    update();
}

void ScrollButton::setLinesVisible(bool visible) {
    // Lines are painted only while disabled, so an enabled button needs no repaint.
    linesVisible_ = visible;
    if (!isEnabled()) update();
}

void ScrollButton::setLineMargins(int left, int right) {
    leftMargin_ = left;
    rightMargin_ = right;
    if (!isEnabled() && linesVisible_) update();
}

void ScrollButton::enterEvent(QEvent* event) {
    QAbstractButton::enterEvent(event);
    if (hovered_) return;
    hovered_ = true;
    update();
}

void ScrollButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (!hovered_) return;
    hovered_ = false;
    update();
}

QString ScrollButton::imageName() const {
    // Direction 1 selects the down arrow, any other value the up arrow; a hovered down arrow in
    // the normal theme gives "SidePanelScrollDownBlack.png".
    const bool down = direction_ == 1;
    QString name = down ? QStringLiteral("SidePanelScrollDown") : QStringLiteral("SidePanelScrollUp");
    if (reducedBrightnessTheme())
        name += hovered_ ? QStringLiteral("LightWhite") : QStringLiteral("Light");
    else if (hovered_)
        name += QStringLiteral("Black");
    return name + QStringLiteral(".png");
}

void ScrollButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Disabled: cosmetic one-pixel lines at mid height, dark above light, from leftMargin_ to the
    // width minus both margins.
    if (!isEnabled()) {
        if (!linesVisible_) return;
        const int y = height() / 2;
        const int x2 = width() - leftMargin_ - rightMargin_;
        painter.setPen(QPen(darkLineColor_, 0));
        painter.drawLine(leftMargin_, y, x2, y);
        painter.setPen(QPen(lightLineColor_, 0));
        painter.drawLine(leftMargin_, y + 1, x2, y + 1);
        return;
    }
    const QPixmap image = pixmap(imageName());
    if (image.isNull()) return;
    // Centres by logical size: a 32-pixel image at ratio 2 is 16 wide, so in a 24-wide button x is
    // 4.
    const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    const int x = static_cast<int>((width() - image.width() / ratio) / 2);
    const int y = static_cast<int>((height() - image.height() / ratio) / 2);
    painter.drawPixmap(x, y, image);
}

void ScrollButton::onStylistStyleChanged() {
    const QPalette& widgetPalette = palette();
    if (const ApplicationStylist* stylist = applicationStylist()) {
        darkLineColor_ = stylist->lineDarkColor(widgetPalette);
        lightLineColor_ = stylist->lineLightColor(widgetPalette);
    } else {
        darkLineColor_ = widgetPalette.color(QPalette::Dark);
        lightLineColor_ = widgetPalette.color(QPalette::Light);
    }
}

// ---------------------------------------------------------------------------------------------------------

AdvancedComboBox::AdvancedComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AdvancedComboBox::onCurrentIndexChanged);
}

// Sends the new index with the one before it, then remembers the new one for the next change.
void AdvancedComboBox::onCurrentIndexChanged(int index) {
    Q_EMIT currentIndexChanged(index, previousIndex_);
    previousIndex_ = index;
}
