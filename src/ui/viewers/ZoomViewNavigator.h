// A small overview of a zoom view's whole source image: the image scaled down to the widget, the part
// the view shows marked with a translucent red frame, the view's selection outlined. Dragging moves the
// view's visible area, the wheel zooms the view. GUI thread only.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <memory>

#include "image/Image.h"
#include "ui/widgets/DPICapable.h"

class QImage;
class ZoomView;

class ZoomViewNavigator : public QFrame, public DPIReady {
    Q_OBJECT

public:
    typedef bool Bool;

    // The box the source image is first resampled into (design pixels) and the smallest widget side
    // that gets an overview.
    static constexpr int kNominalWidth = 480;
    static constexpr int kNominalHeight = 360;
    static constexpr int kMinWidgetSide = 40;

    explicit ZoomViewNavigator(QWidget* parent = nullptr);
    ~ZoomViewNavigator() override;

    // Null only detaches.
    void setZoomView(ZoomView* view);
    ZoomView* zoomView() const;
    // Resamples the source into the nominal box once per content change, then rebuilds the overview.
    void setOverviewSize(const Image* src);
    void rebuildOverview();

    // State the panel and tests look at.
    const Image& scaledCopy() const { return scaledCopy_; }
    const QImage* renderedOverview() const { return rendered_.get(); }
    QRect imageRect() const { return imageRect_; }
    QRect visibleRect() const { return visibleRect_; }
    QRect selectionRect() const { return selectionRect_; }
    double overviewScale() const { return overviewScale_; }
    bool isDragging() const { return dragging_; }

public Q_SLOTS:
    void onZoomViewSrcImageChanged(const Image* src);
    void onZoomViewVisibleAreaChanged(Bool panInProgress);
    void onZoomViewSelectionChanged();

Q_SIGNALS:
    void zoomedIn();
    void zoomedOut();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void readVisibleRect();
    void readSelection();
    void updateCursorAt(QPoint pos);
    // The image pixel that becomes the visible area's top-left for a mouse position.
    QPoint dragTarget(QPoint pos) const;
    // Repaints the union of two overview rectangles, grown by a pixel, in widget coordinates.
    void repaintUnion(const QRect& a, const QRect& b);

    // The view may go before the navigator.
    QPointer<ZoomView> view_;
    uint32_t signature_ = 0;
    Image scaledCopy_;
    Image overview_;
    std::unique_ptr<QImage> rendered_;
    QRect imageRect_;
    QRect visibleRect_;
    QRect selectionRect_{QPoint(0, 0), QPoint(-2, -2)};
    QColor frameColor_{0, 0, 0, 0};
    double copyScale_ = 1.0;
    double overviewScale_ = 1.0;
    bool dragging_ = false;
    QPoint dragOffset_;
    QPoint lastPos_;
};
