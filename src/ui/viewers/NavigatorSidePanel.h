// The small overview window that floats in a corner of the image viewer: it hosts a navigator of the
// current page's zoom view, keeps the image's aspect ratio, stays inside the viewer frame (top-left or
// bottom-left corner, switched by a button drawn in the panel), is resized by dragging its edges and is
// folded away with the strip on its left. Its size and unfolded state live in the user settings. GUI
// thread only.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "ui/widgets/DPICapable.h"

class Image;
class QFrame;
class QGridLayout;
class ZoomView;
class ZoomViewNavigator;

class NavigatorSidePanel : public QWidget, public DPIReady {
    Q_OBJECT

public:
    typedef bool Bool;

    // Design pixels.
    static constexpr int kDefaultWidth = 160;
    static constexpr int kDefaultHeight = 120;
    static constexpr int kLargeWidth = 480;
    static constexpr int kLargeHeight = 360;
    static constexpr int kMinDiagonal = 200;
    static constexpr int kMaxDiagonal = 600;
    static constexpr int kMinSide = 99;
    static constexpr int kBottomGap = 25;
    // Hit zones: margin bits, and the two move buttons.
    static constexpr int kZoneTop = 1;
    static constexpr int kZoneLeft = 2;
    static constexpr int kZoneRight = 4;
    static constexpr int kZoneBottom = 8;
    static constexpr int kZoneMoveToTopLeft = 16;
    static constexpr int kZoneMoveToBottomLeft = 32;
    // The position option's value for the bottom-left corner; any other value is the top-left corner.
    static constexpr int kBottomLeft = 1;

    explicit NavigatorSidePanel(QWidget* parent);
    ~NavigatorSidePanel() override;

    void setZoomView(ZoomView* view);
    void postDeferredInit();
    void setUnfolded(bool unfolded);
    bool isUnfolded() const { return unfolded_; }
    void placeInParent(int width, int height);
    void fitToImage(const Image* image, int width, int height);

    // The size whose content (the size less extraW x extraH) has diagonal d and aspect a, kept within
    // the limits; the viewer-frame limits win over the minimum, the width limit over the height limit.
    static QSize fitSize(double a, double d, int minW, int minH, int extraW, int extraH, int maxW, int maxH);
    // The stored form of a panel size: divided by the active DPI factors (1 while scaling is off) and
    // truncated; and back. A factor that is not a positive number counts as 1.
    static QSize storedSize(QSize size, double activeFactorX, double activeFactorY);
    static QSize restoredSize(QSize stored, double activeFactorX, double activeFactorY);
    // The size initDeferred starts from for a stored record (null: none), with the thresholds already
    // DPI-scaled; the default size when the record is unusable or Ctrl is held.
    static QSize chooseInitialSize(const QSize* stored, bool ctrlDown, int minDiagonal, int maxDiagonal,
                                   QSize defaultSize, QSize largeSize);

    // State the editor window and tests look at.
    ZoomViewNavigator* navigator() const { return zoomViewNavigator_; }
    QFrame* navigatorFrame() const { return navigatorFrame_; }
    QGridLayout* navigatorFrameLayout() const { return navigatorFrameLayout_; }
    ZoomView* zoomView() const;
    bool isInitialised() const { return initialised_; }
    int hitZone() const { return hitZone_; }
    double imageAspect() const { return aspect_; }
    const QPixmap& moveToTopLeftPixmap() const { return moveTLPixmap_; }
    const QPixmap& moveToBottomLeftPixmap() const { return moveBLPixmap_; }
    // The position option (bottom-left when no options object exists).
    static int navigatorPosition();
    static void setNavigatorPosition(int position);

    void adjustToDpi(bool resizeSelf) override;

Q_SIGNALS:
    void unfoldStateChanged();
    void positionChanged();

private Q_SLOTS:
    void onUnfoldButtonClicked();
    void onZoomViewSrcImageChanged(const Image* src);
    void onZoomViewVisibleAreaChanged(Bool panInProgress);
    void onParentWidgetResized();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void initDeferred();
    void hitTest(QPoint pos);
    void updateCursor();
    // The view's rectangle: the panel's geometry while it shows over an image, else the null rectangle.
    void handRectToView(bool shown);
    const Image* viewImage() const;
    QSize frameSize() const;
    void extraSize(int& extraW, int& extraH) const;
    void paintFrame();

    QGridLayout* topLayout_ = nullptr;
    QFrame* navigatorFrame_ = nullptr;
    QGridLayout* navigatorFrameLayout_ = nullptr;
    ZoomViewNavigator* zoomViewNavigator_ = nullptr;
    QPointer<ZoomView> view_;
    QPointer<QWidget> viewerFrame_;
    bool unfolded_ = false;
    bool initialised_ = false;
    double aspect_ = double(kDefaultWidth) / kDefaultHeight;
    QSize minSize_{-1, -1};
    QSize maxSize_{-1, -1};
    int hitZone_ = 0;
    bool resizing_ = false;
    QPoint dragStart_;
    QSize pressSize_{-1, -1};
    QPixmap foldPixmap_;
    QPixmap moveTLPixmap_;
    QPixmap moveBLPixmap_;
};
