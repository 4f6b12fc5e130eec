/*
 * Implements the integer rule and the mix-in: the scale functions turn design pixels into screen
 * pixels, the image lookups pick the small or large icon set, and adjustToDpi walks the widget
 * tree when the DPI changes. Whether scaling applies is read from the widget's current DPI on each
 * call. The factors are set at construction and change only in DPICapable::adjustToDpi, which
 * rescales the tree by the ratio of the new DPI to the last one converted to. DPIReady overrides
 * it to refresh icons only, leaving factors and geometry alone.
 */
#include "ui/widgets/DPICapable.h"

#include "ui/widgets/PixmapNameResolver.h"

#include <QAbstractButton>
#include <QList>
#include <QSpinBox>
#include <QTabWidget>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMaxWidgetSize = 0xFFFFFF;
// Doubling the large image stops here even if the target is not met (a nonsense factor must not make
// an icon of gigabytes); 64 times the large image covers more than 10,000 DPI.
constexpr int kMaxIconDoublings = 6;

const QString kSmallPrefix = QStringLiteral(":/icons/small/");
const QString kLargePrefix = QStringLiteral(":/icons/large/");

// The integer rule, given the exact result of the scaling (value times or divided by a factor).
template <class T> T integerRule(T value, double exact) {
    // Zero and the toolkit's unlimited size pass through, so limits that mean none survive
    // rescaling; 13 at factor 1.25 gives exact 16.25 and returns 16.
    if (value == 0 || value >= kMaxWidgetSize) return value;
    if (std::isnan(exact)) return value;
    if (exact >= double(kMaxWidgetSize)) return T(kMaxWidgetSize);
    constexpr double kLowest = double(std::numeric_limits<T>::min()); // exact: a power of two
    // Clamping at the type's minimum keeps the cast below from ever seeing an out-of-range double.
    if (exact <= kLowest) return std::numeric_limits<T>::min();
    return static_cast<T>(exact); // truncates toward zero
}

// Design pixels from screen pixels; a factor that is not a positive number leaves the value alone.
int integerUnscaled(int value, double factor) {
    // Zero, negative, NaN and infinite factors return the value, so nothing divides by zero; 151
    // at factor 1.5 gives 100.67, truncated to 100.
    if (!(factor > 0.0) || std::isinf(factor)) return value;
    return integerRule(value, double(value) / factor);
}

int dpiXOf(const QWidget* widget) {
    return widget ? widget->logicalDpiX() : DPICapable::kDesignDpi;
}
int dpiYOf(const QWidget* widget) {
    return widget ? widget->logicalDpiY() : DPICapable::kDesignDpi;
}

} // namespace

int dpiScaled(int value, double factor) {
    return integerRule(value, double(value) * factor);
}

qint64 dpiScaled(qint64 value, double factor) {
    return integerRule(value, double(value) * factor);
}

double dpiScaled(double value, double factor) {
    return value * factor;
}

QSize dpiScaled(QSize size, double factorX, double factorY) {
    return QSize(dpiScaled(size.width(), factorX), dpiScaled(size.height(), factorY));
}

// The last DPI starts at 96 whatever the screen, because the tree is still laid out in design
// pixels, so the first adjustToDpi converts from 96. A null widget gives factors of 1.0.
DPICapable::DPICapable(QWidget* widget)
    : factorX_(dpiXOf(widget) / double(kDesignDpi)), factorY_(dpiYOf(widget) / double(kDesignDpi)),
      widget_(widget), lastDpiX_(kDesignDpi), lastDpiY_(kDesignDpi) {}

DPICapable::~DPICapable() = default;

bool DPICapable::isScalingOn() const {
    return isScalingOnAt(dpiXOf(widget_), dpiYOf(widget_));
}

int DPICapable::scaleX(int value) const {
    return isScalingOn() ? dpiScaled(value, factorX_) : value;
}
qint64 DPICapable::scaleX(qint64 value) const {
    return isScalingOn() ? dpiScaled(value, factorX_) : value;
}
int DPICapable::scaleY(int value) const {
    return isScalingOn() ? dpiScaled(value, factorY_) : value;
}
qint64 DPICapable::scaleY(qint64 value) const {
    return isScalingOn() ? dpiScaled(value, factorY_) : value;
}

QSize DPICapable::scaledSize(QSize size) const {
    return isScalingOn() ? dpiScaled(size, factorX_, factorY_) : size;
}

int DPICapable::unscaleX(int value) const {
    return isScalingOn() ? integerUnscaled(value, factorX_) : value;
}
int DPICapable::unscaleY(int value) const {
    return isScalingOn() ? integerUnscaled(value, factorY_) : value;
}

QSize DPICapable::unscaledSize(QSize size) const {
    if (!isScalingOn()) return size;
    return QSize(integerUnscaled(size.width(), factorX_), integerUnscaled(size.height(), factorY_));
}

double DPICapable::activeFactorX() const {
    return isScalingOn() ? factorX_ : 1.0;
}
double DPICapable::activeFactorY() const {
    return isScalingOn() ? factorY_ : 1.0;
}

QString DPICapable::iconPathPrefix() const {
    return isScalingOn() ? kLargePrefix : kSmallPrefix;
}

// Holds the small image, the large one and doubled copies of the largest until one covers the
// small size times the factors. For a 16x16 image at factor 2.5 the target is 40x40; a 32x32 large
// image is doubled once, and the icon holds 16, 32 and 64.
QIcon DPICapable::scaledIcon(const QPixmap& small, const QPixmap& large, double factorX, double factorY) {
    QIcon icon;
    icon.addPixmap(small); // a null pixmap adds nothing
    QPixmap biggest = large;
    if (biggest.isNull())
        biggest = small;
    else
        icon.addPixmap(biggest);
    const QSize target = dpiScaled(small.size(), factorX, factorY);
    for (int i = 0; i < kMaxIconDoublings && !biggest.isNull(); ++i) {
        if (biggest.width() >= target.width() && biggest.height() >= target.height()) break;
        QPixmap doubled = biggest.scaledToHeight(biggest.height() * 2, Qt::SmoothTransformation);
        if (doubled.isNull()) break;
        biggest = doubled;
        icon.addPixmap(biggest);
    }
    return icon;
}

// One pixmap of exactly the small size times the factors, aspect ratio ignored since the factors
// may differ, drawn from the large image when it exists: 16x16 at factor 1.5 becomes 24x24 taken
// from the 32x32 one.
QPixmap DPICapable::scaledPixmap(const QPixmap& small, const QPixmap& large, double factorX, double factorY) {
    if (small.isNull()) return QPixmap();
    const QPixmap& source = large.isNull() ? small : large;
    return source.scaled(dpiScaled(small.size(), factorX, factorY), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
}

QIcon DPICapable::icon(const QString& name) const {
    if (name.isEmpty()) return QIcon();
    const QPixmap small(kSmallPrefix + name);
    if (!isScalingOn()) {
        QIcon icon;
        icon.addPixmap(small);
        return icon;
    }
    return scaledIcon(small, QPixmap(kLargePrefix + name), factorX_, factorY_);
}

QPixmap DPICapable::pixmap(const QString& name) const {
    if (name.isEmpty()) return QPixmap();
    const QPixmap small(kSmallPrefix + name);
    if (!isScalingOn()) return small;
    return scaledPixmap(small, QPixmap(kLargePrefix + name), factorX_, factorY_);
}

QCursor DPICapable::cursor(Qt::CursorShape shape) const {
    const char* name = shape == Qt::OpenHandCursor     ? "OpenHandCursor.png"
                       : shape == Qt::ClosedHandCursor ? "ClosedHandCursor.png"
                                                       : nullptr;
    if (!name) return QCursor(shape);
    const QPixmap image = pixmap(QString::fromLatin1(name));
    // Without the image the standard hand is better than the toolkit's fallback arrow.
    if (image.isNull()) return QCursor(shape);
    // The hot spot is design pixel (8, 8) of the image, scaled like the image: (12, 12) at 144
    // DPI.
    return QCursor(image, scaleX(8), scaleY(8));
}

// Only the first listed size of the normal, off state is looked at; the name found for that pixmap
// is then loaded again through icon().
bool DPICapable::resolveIconForDpi(const QIcon& icon, QIcon* out) const {
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    if (sizes.isEmpty()) return false;
    const QPixmap first = icon.pixmap(sizes.first(), QIcon::Normal, QIcon::Off);
    const QString& name = PixmapNameResolver::instance().nameOf(first);
    if (name.isEmpty()) return false;
    if (out) *out = this->icon(name);
    return true;
}

void DPICapable::updateIconsForDpi(QObject* object) const {
    QIcon resolved;
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        if (resolveIconForDpi(button->icon(), &resolved)) button->setIcon(resolved);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
        for (int i = 0; i < tabs->count(); ++i)
            if (resolveIconForDpi(tabs->tabIcon(i), &resolved)) tabs->setTabIcon(i, resolved);
    }
}

// Both early returns leave the last DPI and the factors as they were, so after a move to 120 DPI
// or below, a later move above 120 converts from the DPI last converted to. From 96 to 144 the
// tree scales by 1.5; a later move to 192 scales by 192 / 144, about 1.33.
void DPICapable::adjustToDpi(bool resizeSelf) {
    if (!widget_) return;
    const int dpiX = widget_->logicalDpiX();
    const int dpiY = widget_->logicalDpiY();
    if (dpiX == lastDpiX_ && dpiY == lastDpiY_) return;
    if (!isScalingOnAt(dpiX, dpiY)) return;
    factorX_ = dpiX / double(kDesignDpi);
    factorY_ = dpiY / double(kDesignDpi);
    // lastDpi is 96 or a DPI above 120 here, never 0; the guard keeps a broken screen report harmless.
    const double ratioX = lastDpiX_ > 0 ? dpiX / double(lastDpiX_) : factorX_;
    const double ratioY = lastDpiY_ > 0 ? dpiY / double(lastDpiY_) : factorY_;
    rescaleWidgetTree(widget_, ratioX, ratioY, resizeSelf);
    lastDpiX_ = dpiX;
    lastDpiY_ = dpiY;
}

// Holds off repaints while the subtree changes. The widget itself is resized only with resizeSelf
// and is never moved; its children are moved by the ratios here and resized in their own walk.
void DPICapable::rescaleWidgetTree(QWidget* widget, double ratioX, double ratioY, bool resizeSelf) {
    if (!widget) return;
    widget->setUpdatesEnabled(false);
    if (resizeSelf) {
        // Unlimited maximum sizes (0xFFFFFF) and zero minimum sizes stay as they are under the rule. The
        // size is taken first: new limits may already have pushed it, and it must be scaled only once.
        const QSize size = widget->size();
        widget->setMaximumSize(dpiScaled(widget->maximumSize(), ratioX, ratioY));
        widget->setMinimumSize(dpiScaled(widget->minimumSize(), ratioX, ratioY));
        widget->resize(dpiScaled(size, ratioX, ratioY));
    }
    if (qobject_cast<QSpinBox*>(widget)) { // its inner editor follows the box's own size
        // This path must re-enable updates itself, since the matching call at the end is skipped.
        widget->setUpdatesEnabled(true);
        return;
    }
    updateIconsForDpi(widget);
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
        tabs->setIconSize(dpiScaled(tabs->iconSize(), ratioX, ratioY));

    // A nested mix-in converts its own tree from its own last DPI (a DPIReady only refreshes icons).
    DPICapable* nested = widget != widget_ ? dynamic_cast<DPICapable*>(widget) : nullptr;
    if (nested) {
        nested->adjustToDpi(false);
    } else {
        const QObjectList children = widget->children(); // a copy: rescaling may add or drop children
        for (QObject* object : children) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child) continue;
            // Positions are relative to the parent, so a child at x 10 moves to 15 at ratio 1.5.
            child->move(dpiScaled(child->x(), ratioX), dpiScaled(child->y(), ratioY));
            rescaleWidgetTree(child, ratioX, ratioY, true);
        }
    }
    widget->setUpdatesEnabled(true);
    widget->updateGeometry();
}

// The walk of rescaleWidgetTree without geometry: a nested DPIReady below the root refreshes its
// own subtree, while a nested DPICapable of the other kind is walked into like any widget.
void DPICapable::updateIconsRecursively(QWidget* widget) {
    if (!widget) return;
    widget->setUpdatesEnabled(false);
    updateIconsForDpi(widget);
    DPIReady* nested = widget != widget_ ? dynamic_cast<DPIReady*>(widget) : nullptr;
    if (nested) {
        nested->adjustToDpi(false);
    } else {
        const QObjectList children = widget->children();
        for (QObject* object : children)
            if (auto* child = qobject_cast<QWidget*>(object)) updateIconsRecursively(child);
    }
    widget->setUpdatesEnabled(true);
}

// Unlike DPICapable::adjustToDpi, this records every new DPI, even at 120 and below; icons are
// refreshed only when the new DPI turns scaling on.
void DPIReady::adjustToDpi(bool /*resizeSelf*/) {
    if (!widget_) return;
    const int dpiX = widget_->logicalDpiX();
    const int dpiY = widget_->logicalDpiY();
    if (dpiX == lastDpiX_ && dpiY == lastDpiY_) return;
    lastDpiX_ = dpiX;
    lastDpiY_ = dpiY;
    if (isScalingOnAt(dpiX, dpiY)) updateIconsRecursively(widget_);
}

QWidget* makeDpiProbeWidget() {
    return new DPICapableWidget<QWidget, QWidget*>(nullptr);
}
