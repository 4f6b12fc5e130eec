/*
 * Implements four labels. DoubleClickableLabel turns mouse events into signals and swaps its
 * pixmap between the icon's normal and selected renderings on hover. EditableLabel places a hidden
 * child line edit over itself on a left release. That edit's Edit and Validator read the label's
 * range, step and suffix directly, and onEditingFinished writes back through setValue, which snaps
 * to the step grid and shows value texts. LinkLabel takes its colours from palettes captured per
 * theme and sets them both in its palette and in its style sheet. PercentLabel paints itself, then
 * a bar over it with the text redrawn in a contrasting ink.
 */
#include "ui/widgets/LabelWidgets.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/AppContext.h"
#include "app/Options.h"
#include "ui/widgets/ApplicationStylist.h"

namespace {

// Relative luminance (sRGB, linearised), 0 for black to 1 for white.
double luminanceOf(const QColor& color) {
    // Small channel values are scaled linearly and larger ones follow the 2.4 power curve; 0.5
    // becomes about 0.214.
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// Black or white, whichever stands out more from the background.
QColor textColorOn(const QColor& background) {
    const double l = luminanceOf(background);
    // Weighs the contrast against black with the contrast against white. At l = 0.2 these are 5.0
    // and 4.2, so the result is black. They are equal near l = 0.18.
    return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

// Share 0 gives a and share 1 gives b; the result is opaque. For example, channels 0 and 200 at
// share 0.4 give 80.
QColor mixed(const QColor& a, const QColor& b, double share) {
    const auto channel = [share](int x, int y) { return int(std::lround(x + (y - x) * share)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

// The theme the editor shows: the stylist's when there is one, else the options' ColorTheme.
int currentColorTheme() {
    // The stylist wins over the options. The result, 0 or 1, indexes LinkLabel's per-theme arrays.
    if (appStylist) return appStylist->theme() == AppStylist::ReducedBrightness ? 1 : 0;
    if (appOptions) return appOptions->colorTheme == 1 ? 1 : 0;
    return 0;
}

int clampToInt(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Whole-number steps from the minimum; 64-bit so that far-off values cannot overflow.
int stepFrom(int minimum, int step, int current, int direction) {
    // Division truncates toward zero, so an off-grid value first drops to a grid point nearer the
    // minimum. With minimum 0 and step 5, 7 steps up to 10 and down to 0.
    const qint64 steps = (qint64(current) - minimum) / step + direction;
    return clampToInt(qint64(minimum) + steps * step);
}

int wheelDirection(const QWheelEvent* e) {
    const QPoint delta = e->angleDelta();
    // The vertical delta counts first; a wheel that is zero on both axes counts as a step down.
    return (delta.y() != 0 ? delta.y() : delta.x()) > 0 ? 1 : -1;
}

} // namespace

QString colorToRgbString(const QColor& color) {
    return ApplicationStylist::rgbString(color);
}

// --- DoubleClickableLabel ------------------------------------------------------------------------------

DoubleClickableLabel::DoubleClickableLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {}

void DoubleClickableLabel::setPixmap(QPixmap pixmap) {
    // Kept so that hover renderings are always made from the pixmap as given, not from one already
    // swapped in.
    storedPixmap_ = pixmap;
    QLabel::setPixmap(pixmap);
}

void DoubleClickableLabel::setEnabled(bool isEnabled) {
    if (isEnabled)
        setCursor(enabledCursor_);
    else
        unsetCursor();
    QWidget::setEnabled(isEnabled);
}

void DoubleClickableLabel::setEnabledCursor(const QCursor& cursor) {
    enabledCursor_ = cursor;
    setCursor(cursor);
}

void DoubleClickableLabel::mousePressEvent(QMouseEvent* e) {
    // A label that is not clickable leaves presses to QLabel, and releases likewise.
    if (!clickable_) return QLabel::mousePressEvent(e);
    Q_EMIT pressed(e);
    e->accept();
}

void DoubleClickableLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (!clickable_) return QLabel::mouseReleaseEvent(e);
    Q_EMIT released(e);
    e->accept();
}

void DoubleClickableLabel::mouseDoubleClickEvent(QMouseEvent* e) {
    Q_EMIT doubleClicked(e);
    e->accept();
}

void DoubleClickableLabel::contextMenuEvent(QContextMenuEvent* e) {
    // A label that is not clickable drops the event without passing it to QLabel.
    if (clickable_) Q_EMIT contextMenuRequested(e);
}

void DoubleClickableLabel::showPixmapInMode(bool hover) {
    // A text label has no image to swap; setting a null pixmap would wipe its text.
    if (!clickable_ || !isEnabled() || storedPixmap_.isNull()) return;
    // The size is in logical pixels, so the icon's rendering keeps the on-screen size: 64x64 at
    // ratio 2 asks for 32x32.
    const qreal ratio = storedPixmap_.devicePixelRatio();
    const QSize size(qRound(storedPixmap_.width() / ratio), qRound(storedPixmap_.height() / ratio));
    QLabel::setPixmap(QIcon(storedPixmap_).pixmap(size, hover ? QIcon::Selected : QIcon::Normal, QIcon::Off));
}

void DoubleClickableLabel::enterEvent(QEvent* e) {
    showPixmapInMode(true);
    QLabel::enterEvent(e);
}

void DoubleClickableLabel::leaveEvent(QEvent* e) {
    showPixmapInMode(false);
    QLabel::leaveEvent(e);
}

// --- EditableLabel -------------------------------------------------------------------------------------

EditableLabel::Edit::Edit(EditableLabel* label) : QLineEdit(label), label_(label) {}

// Strips one suffix and remembers a leading '+' so both can be put back. With "+7%" in the range
// -10..10 at step 5: c = 7, stepFrom gives 10, and the text becomes "+10%".
void EditableLabel::Edit::wheelEvent(QWheelEvent* e) {
    e->accept();
    const QChar suffix = label_->suffix_;
    QString current = text();
    const bool hadSuffix = label_->hasSuffix() && current.endsWith(suffix);
    const QChar first = current.isEmpty() ? QChar() : current.front();
    if (hadSuffix) current.chop(1);

    int c = 0;
    // A lone sign counts as 0, as does any text toInt cannot read.
    if (current != QLatin1String("+") && current != QLatin1String("-")) c = current.toInt();
    const int minimum = label_->minimum_;
    const int maximum = label_->maximum_;
    int v = stepFrom(minimum, label_->step_, c, wheelDirection(e));
    // Unlike the label's own wheel, the edit clamps into the range. If that leaves the value
    // unchanged, the text is kept as it is.
    v = std::max(minimum, std::min(maximum, v));
    if (v == c) return;

    QString replaced = QString::number(v);
    // The '+' comes back only if the user had typed one; negatives carry their '-' already.
    if (v >= 0 && first == QLatin1Char('+')) replaced.prepend(QLatin1Char('+'));
    if (hadSuffix) replaced.append(suffix);
    setText(replaced);
}

EditableLabel::Validator::Validator(EditableLabel* label) : QValidator(label), label_(label) {}

// For the range 10..50, "5" is Intermediate (it can still become "50"), and "70" is Invalid. For
// the range -50..-10, "-5" is Intermediate (it can still become "-50").
QValidator::State EditableLabel::Validator::validate(QString& input, int&) const {
    const int minimum = label_->minimum_;
    const int maximum = label_->maximum_;
    if (input.isEmpty() || input == QLatin1String("+")) return Intermediate;
    if (input == QLatin1String("-") && minimum < 0) return Intermediate;

    bool ok = false;
    // Text toInt cannot read, such as "1a" or a number beyond int, is Invalid.
    const int v = label_->withoutSuffix(input).toInt(&ok, 10);
    if (!ok) return Invalid;
    if (v < 0 && minimum >= 0) return Invalid;
    if (v >= minimum && v <= maximum) return Acceptable;
    // More digits move a negative number down and a positive one up: only then can typing on reach the
    // range.
    if (v < 0) return v > maximum ? Intermediate : Invalid;
    return v < minimum ? Intermediate : Invalid;
}

void EditableLabel::Validator::fixup(QString& input) const {
    // Whatever was typed, the input goes back to the start value in plain digits, plus the suffix.
    input = QString::number(label_->valueAtEditStart_);
    if (label_->hasSuffix()) input.append(label_->suffix_);
}

EditableLabel::EditableLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags), validator_(this) {
    // The edit is a child that stays hidden until a left click opens it.
    edit_ = new Edit(this);
    edit_->hide();
    edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_->setValidator(&validator_);
    connect(edit_, &QLineEdit::editingFinished, this, &EditableLabel::onEditingFinished);
    setCursor(Qt::PointingHandCursor);
}

EditableLabel::~EditableLabel() {
    // The edit refers to the validator member; it goes first, and quietly.
    disconnect(edit_, nullptr, this, nullptr);
    delete edit_;
}

void EditableLabel::setRange(int minimum, int maximum, int step, QChar suffix) {
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = std::max(1, step); // a step below 1 would divide by zero or walk backwards
    suffix_ = suffix;
}

void EditableLabel::setEditAdjustment(int left, int right) {
    editLeftAdjustment_ = left;
    editRightAdjustment_ = right;
}

void EditableLabel::setValueTexts(const QHash<int, QString>& texts) {
    valueTexts_ = texts;
    textValues_.clear();
    // A reverse map for reading words back into values. If two values share a word, which one wins
    // depends on the hash's iteration order.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) textValues_.insert(it.value(), it.key());
}

QString EditableLabel::withoutSuffix(const QString& text) const {
    if (hasSuffix() && text.endsWith(suffix_)) return text.left(text.size() - 1);
    return text;
}

void EditableLabel::setValue(int value) {
    // Single precision with halves rounded upward, so values snap the same way wherever they come from.
    const float steps = std::floor(float(qint64(value) - minimum_) / float(step_) + 0.5f);
    const float bound = float(std::numeric_limits<int>::max());
    // Clamped in float before the conversion to integer, and the result clamped again in 64-bit,
    // so large inputs saturate at the int bounds.
    const qint64 k = qint64(std::clamp(steps, -bound, bound));
    const int snapped = clampToInt(qint64(minimum_) + qint64(step_) * k);

    QString shown;
    // Words are looked up by the snapped value. Only numbers get the suffix and the sign.
    const auto word = valueTexts_.constFind(snapped);
    if (word != valueTexts_.cend()) {
        shown = word.value();
    } else {
        shown = QString::number(snapped);
        if (hasSuffix()) shown.append(suffix_);
        // The '+' appears only on ranges that reach below zero: -10..10 shows 5 as "+5".
        if (minimum_ < 0 && snapped >= 0) shown.prepend(QLatin1Char('+'));
    }
    QLabel::setText(shown);
}

// The left press is consumed, and the double click below likewise, so the edit opens only on the
// release.
void EditableLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        e->accept();
    else
        QLabel::mousePressEvent(e);
}

void EditableLabel::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        e->accept();
    else
        QLabel::mouseDoubleClickEvent(e);
}

void EditableLabel::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the label does not open the edit.
    if (e->button() != Qt::LeftButton || !rect().contains(e->pos())) return QLabel::mouseReleaseEvent(e);
    e->accept();

    QRect area = rect();
    // Centres the edit at its hint height, the odd pixel coming off the bottom. A height of 25
    // with a hint of 20 gives top +2 and bottom -3.
    const int hintHeight = edit_->sizeHint().height();
    if (hintHeight < area.height()) {
        const int diff = area.height() - hintHeight;
        area.setTop(area.top() + diff / 2);
        area.setBottom(area.bottom() - (diff - diff / 2));
    }
    area.setLeft(area.left() + editLeftAdjustment_);
    area.setRight(area.right() + editRightAdjustment_);
    edit_->setGeometry(area);

    // Turns the shown text back into plain digits: a word through the reverse map, otherwise the
    // text without its suffix and its '+'.
    QString current = text();
    const auto word = textValues_.constFind(current);
    if (word != textValues_.cend()) {
        current = QString::number(word.value());
    } else {
        current = withoutSuffix(current);
        if (current.startsWith(QLatin1Char('+'))) current.remove(0, 1);
    }
    // fixup and onEditingFinished compare against this value.
    valueAtEditStart_ = current.toInt();

    // Set before the edit gets focus, so that the editingFinished which follows is handled.
    editing_ = true;
    edit_->setText(current);
    edit_->show();
    edit_->selectAll();
    edit_->setFocus(Qt::OtherFocusReason);
}

void EditableLabel::onEditingFinished() {
    // One report per edit, however often the line edit announces the end (Return, then the focus loss).
    if (!editing_) return;
    editing_ = false;
    const int v = withoutSuffix(edit_->text()).toInt();
    setValue(v);
    edit_->hide();
    // Emitted only when the value differs from the start. setValue above has already shown the
    // snapped value.
    if (v != valueAtEditStart_) Q_EMIT valueEdited(v);
}

void EditableLabel::wheelEvent(QWheelEvent* e) {
    e->accept();
    const int c = withoutSuffix(text()).toInt();
    const int v = stepFrom(minimum_, step_, c, wheelDirection(e));
    // Unlike the edit, the label does not clamp: a step out of the range is ignored.
    if (v < minimum_ || v > maximum_) return;
    setValue(v);
    Q_EMIT valueEdited(v);
}

void EditableLabel::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    QPainter painter(this);
    QPen pen = painter.pen();
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);

    const QRect bounds = painter.fontMetrics().boundingRect(text());
    const int w = width();
    const int h = height();
    const Qt::Alignment align = alignment();
    int x1, x2;
    if (align & Qt::AlignLeft) {
        x1 = 0;
        x2 = bounds.width();
    } else if (align & Qt::AlignRight) {
        x1 = w - bounds.width();
        x2 = w;
    } else {
        // Centred: with a width of 100 and a text 40 wide, d is 60 and the line runs from 30 to
        // 70. A text wider than the label underlines the whole width.
        const int d = std::max(0, w - bounds.width());
        x1 = d / 2;
        x2 = d / 2 + w - d;
    }
    int y;
    // Just under the text for top alignment, the last row for bottom alignment, otherwise the text
    // height plus half the spare height.
    if (align & Qt::AlignTop)
        y = bounds.height();
    else if (align & Qt::AlignBottom)
        y = h - 1;
    else
        y = bounds.height() + std::max(0, h - bounds.height()) / 2;
    painter.drawLine(x1, y, x2, y);
}

// --- LinkLabel -----------------------------------------------------------------------------------------

LinkLabel::LinkLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {
    init();
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags) {
    init();
}

void LinkLabel::init() {
    setCursor(Qt::PointingHandCursor);
    // Without a stylist, nothing recaptures the palettes on a restyle.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &LinkLabel::onStylistStyleChanged);
}

void LinkLabel::setOverridePalette(const QPalette& palette) {
    useOverridePalette_ = true;
    overridePalette_ = palette;
    updateLook();
}

void LinkLabel::clearOverridePalette() {
    useOverridePalette_ = false;
    updateLook();
}

void LinkLabel::setHoverHighlight(bool on) {
    hoverHighlight_ = on;
    updateLook();
}

void LinkLabel::setDimmed(bool on) {
    dimmed_ = on;
    updateLook();
}

void LinkLabel::captureThemePalette() {
    const int theme = currentColorTheme();
    // Each theme's palette is captured once; later calls under that theme keep the first one.
    if (captured_[theme]) return;
    themePalettes_[theme] = palette();
    captured_[theme] = true;
}

void LinkLabel::onStylistStyleChanged() {
    setStyleSheet(QString());
    captureThemePalette();
    updateLook();
}

void LinkLabel::showEvent(QShowEvent* e) {
    QLabel::showEvent(e);
    // Only the first show captures a palette and sets the look; updateLook does nothing before it.
    if (shownOnce_) return;
    shownOnce_ = true;
    captureThemePalette();
    updateLook();
}

void LinkLabel::updateLook() {
    if (!shownOnce_) return;
    const int theme = currentColorTheme();
    if (!useOverridePalette_) captureThemePalette(); // a theme switched without a restyle
    const QPalette& source = useOverridePalette_ ? overridePalette_ : themePalettes_[theme];

    const QBrush disabledBrush = source.brush(QPalette::Disabled, QPalette::WindowText);
    QBrush textBrush;
    // Hovered: the override palette's active text colour, otherwise fixed white for theme 1 and
    // dark blue for theme 0.
    if (hovered_ && hoverHighlight_) {
        if (useOverridePalette_)
            textBrush = source.brush(QPalette::Active, QPalette::WindowText);
        else
            textBrush = QBrush(theme == 1 ? QColor(255, 255, 255) : QColor(0, 0, 128));
    } else {
        // Not hovered: the inactive colour, or the disabled one while dimmed.
        textBrush = source.brush(dimmed_ ? QPalette::Disabled : QPalette::Inactive, QPalette::WindowText);
    }
    // The solid pattern makes the brush paint as a plain colour whatever style it came with.
    textBrush.setStyle(Qt::SolidPattern);

    // Active and inactive get the same brush so focus does not change the colour. The style sheet
    // repeats the colours, and its last rule keeps child widgets black.
    QPalette look = palette();
    look.setBrush(QPalette::Active, QPalette::WindowText, textBrush);
    look.setBrush(QPalette::Inactive, QPalette::WindowText, textBrush);
    look.setBrush(QPalette::Disabled, QPalette::WindowText, disabledBrush);
    setPalette(look);
    setStyleSheet(QStringLiteral("QLabel::active, QLabel::!active {color: ") +
                  colorToRgbString(textBrush.color()) + QStringLiteral(";}QLabel::disabled {color: ") +
                  colorToRgbString(disabledBrush.color()) +
                  QStringLiteral(";}QLabel QWidget{color: black;}"));
}

void LinkLabel::enterEvent(QEvent* e) {
    hovered_ = true;
    updateLook();
    QLabel::enterEvent(e);
}

void LinkLabel::leaveEvent(QEvent* e) {
    hovered_ = false;
    updateLook();
    QLabel::leaveEvent(e);
}

void LinkLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !rect().contains(e->pos())) return QLabel::mousePressEvent(e);
    // Screen coordinates, so the drag test below is measured in screen pixels.
    pressPosition_ = e->screenPos().toPoint();
    pressed_ = true;
    moved_ = false;
    e->accept();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_ || moved_) return QLabel::mouseMoveEvent(e);
    const QPoint at = e->screenPos().toPoint();
    // More than 3 pixels on either axis counts as a drag. Once set, it holds until the release.
    moved_ = std::abs(at.x() - pressPosition_.x()) > 3 || std::abs(at.y() - pressPosition_.y()) > 3;
    e->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(e);
    // State is copied and reset before the signal.
    const bool dragged = moved_;
    pressed_ = false;
    moved_ = false;
    e->accept();
    // Last: a receiver may close the window that holds this label.
    if (!dragged) Q_EMIT linkActivated(toolTip());
}

// --- PercentLabel --------------------------------------------------------------------------------------

PercentLabel::PercentLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {
    setAutoFillBackground(false);
}

void PercentLabel::setPercent(int percent) {
    percent_ = percent;
    // The value is stored unclamped; paintEvent clamps it to 0..100 for the bar.
    setText(QString::number(percent) + QLatin1Char('%'));
}

void PercentLabel::setBarColor(const QColor& color) {
    barColor_ = color;
    update();
}

void PercentLabel::paintEvent(QPaintEvent* e) {
    // The label's own painting first: frame, and the text in the theme's colour, which suits the
    // background beside the bar. The bar then goes over it with its part of the text in a colour that
    // suits the bar (the dark theme's light text is unreadable on the yellow bar).
    QLabel::paintEvent(e);
    const int fw = frameWidth();
    // The inner width excludes the frame and one pixel. A width of 102 with a frame of 1 at 50 %
    // gives 99 × 0.5, truncated to 49.
    const int fill = int(float(width() - 1 - 2 * fw) * float(std::clamp(percent_, 0, 100)) / 100.0f);
    // At 0 % the rectangle is empty; outlining it would still leave a one-pixel column.
    if (fill <= 0) return;
    // Spans fill pixels from the frame inward; the bottom edge stays one pixel above the lower
    // frame.
    const QRect bar(QPoint(fw, fw), QPoint(fw - 1 + fill, height() - fw - 2));
    QPainter painter(this);
    painter.setClipRect(bar.adjusted(0, 0, 1, 1)); // the outline's pen reaches one pixel past the rectangle
    painter.setBrush(barColor_);
    painter.setPen(barColor_);
    painter.drawRect(bar);
    // The ink is picked for contrast with the bar.
    QColor ink = textColorOn(barColor_);
    // Disabled: part of the way towards the bar, still well apart from it.
    if (!isEnabled()) ink = mixed(ink, barColor_, 0.4);
    QPalette inkPalette = palette();
    // Set in every colour group so the style uses the ink in any state.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        inkPalette.setColor(group, foregroundRole(), ink);
    const int m = margin();
    // Same rectangle, margins and alignment as QLabel's own text, so the clipped glyphs lie
    // exactly over the ones already painted.
    style()->drawItemText(&painter, contentsRect().adjusted(m, m, -m, -m),
                          QStyle::visualAlignment(layoutDirection(), alignment()), inkPalette, isEnabled(),
                          text(), foregroundRole());
}
