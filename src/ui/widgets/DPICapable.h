// DPI scaling of the editor's widgets. Pixel sizes in forms, style sheets and code are for 96 DPI and
// images come from the small icon set; on a screen whose logical DPI exceeds 120 the mix-in multiplies
// sizes by DPI / 96 and takes images from the large set (the same images at twice the size).
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class QObject;

// Integer rule: 0 and values of at least 0xFFFFFF (the toolkit's largest widget size) stay as they are;
// otherwise value * factor, truncated toward zero and capped at 0xFFFFFF. Negative values scale too
// (-3 at 1.5 gives -4). These never look at a DPI: the caller decides whether scaling is on.
int dpiScaled(int value, double factor);
qint64 dpiScaled(qint64 value, double factor);
double dpiScaled(double value, double factor);
QSize dpiScaled(QSize size, double factorX, double factorY);

// The mix-in of nearly every window and custom widget: a widget class derives from its toolkit base
// first and from this second, and passes itself to the constructor. GUI thread only.
class DPICapable {
public:
    // Above this logical DPI (on either axis) scaling is on; 120 itself does not scale.
    static constexpr int kScalingThresholdDpi = 120;
    static constexpr int kDesignDpi = 96;

    explicit DPICapable(QWidget* widget);
    virtual ~DPICapable();

    // Whether a widget at this logical DPI scales (the rule isScalingOn applies to the current DPI).
    static bool isScalingOnAt(int dpiX, int dpiY) {
        return dpiX > kScalingThresholdDpi || dpiY > kScalingThresholdDpi;
    }

    // Reads the widget's logical DPI on every call; the factors are not consulted.
    bool isScalingOn() const;

    // Design pixels to screen pixels while scaling is on; unchanged otherwise.
    int scaleX(int value) const;
    qint64 scaleX(qint64 value) const;
    int scaleY(int value) const;
    qint64 scaleY(qint64 value) const;
    QSize scaledSize(QSize size) const;

    // The inverse: screen pixels back to design pixels, dividing only while scaling is on (a size that
    // was never multiplied must not be divided). Same clamping as the integer rule.
    int unscaleX(int value) const;
    int unscaleY(int value) const;
    QSize unscaledSize(QSize size) const;
    // The factor to hand to code that takes one (window records, for example): factorX/factorY while
    // scaling is on, else 1.
    double activeFactorX() const;
    double activeFactorY() const;

    // ":/icons/large/" while scaling is on, else ":/icons/small/" (for image URLs in style sheets).
    QString iconPathPrefix() const;

    // Images by file name from the icon set that fits the widget's DPI. A missing large image falls back
    // to the small one.
    QIcon icon(const QString& name) const;
    QPixmap pixmap(const QString& name) const;
    // The hand cursors come from the icon set with a scaled hot spot; other shapes are standard.
    QCursor cursor(Qt::CursorShape shape) const;

    // The pure parts of icon() and pixmap() for a widget whose scaling is on, given the small and large
    // images (either may be null) and the scale factors.
    static QIcon scaledIcon(const QPixmap& small, const QPixmap& large, double factorX, double factorY);
    static QPixmap scaledPixmap(const QPixmap& small, const QPixmap& large, double factorX, double factorY);

    // Replaces an icon made from a small-set image (by a form) with its DPI-aware version; false when
    // its pixels match no small-set image.
    bool resolveIconForDpi(const QIcon& icon, QIcon* out) const;
    // Buttons and tab widgets get their icons re-resolved; other objects are left alone.
    void updateIconsForDpi(QObject* object) const;

    // Converts the widget tree, laid out for the last DPI (96 at first), to the current DPI. Does
    // nothing at the same DPI or at 120 DPI and below. Dialogs call it from their show event, usually
    // with resizeSelf = false. Overrides call this first, then recompute their own sizes.
    virtual void adjustToDpi(bool resizeSelf);

    double factorX() const { return factorX_; }
    double factorY() const { return factorY_; }
    QWidget* dpiWidget() const { return widget_; }
    int lastDpiX() const { return lastDpiX_; }
    int lastDpiY() const { return lastDpiY_; }

protected:
    void rescaleWidgetTree(QWidget* widget, double ratioX, double ratioY, bool resizeSelf);
    void updateIconsRecursively(QWidget* widget);

    double factorX_;
    double factorY_;
    QWidget* widget_;
    int lastDpiX_;
    int lastDpiY_;
};

// For widgets that compute their own pixel sizes with the scaling functions: a DPI change only
// refreshes icons, and the rescaling of an enclosing window leaves its children's geometry alone. The
// factors keep their construction values.
class DPIReady : public DPICapable {
public:
    using DPICapable::DPICapable;
    void adjustToDpi(bool resizeSelf) override;
};

// A toolkit widget with the mix-in and nothing else; constructed from the Base's first argument.
template <class Base, class Arg> class DPICapableWidget : public Base, public DPICapable {
public:
    explicit DPICapableWidget(Arg arg) : Base(arg), DPICapable(this) {}
};

// A free-standing widget that only tells the DPI of its screen; the caller deletes it right after use.
QWidget* makeDpiProbeWidget();
