/*
 * Keeps a folding navigator panel, holding a ZoomViewNavigator, in a corner of a viewer's frame.
 * setZoomView reparents it into the view's frame and wires up the view's signals, and the deferred
 * init restores the stored size and unfolded state once. After that, fitToImage sizes the panel to
 * the shown image's aspect within diagonal limits and half the frame, and placeInParent pins it to
 * the top-left or bottom-left corner. The panel paints its own frame with a fold strip and a move
 * icon, and the mouse handlers fold it, move it or resize it from the edges away from its corner.
 */
#include "ui/viewers/NavigatorSidePanel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/AppContext.h"
#include "app/Options.h"
#include "image/Image.h"
#include "ui/viewers/ViewerFrame.h"
#include "ui/viewers/ZoomView.h"
#include "ui/viewers/ZoomViewNavigator.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/SettingsHelpers.h"

namespace {

// Settings keys: a four-byte record of the size in design pixels, and whether the panel was
// unfolded.
constexpr const char* kSizeKey = "NavigatorSidePanel";
constexpr const char* kVisibleKey = "NavigatorVisible";
// The frame layout's margins in design pixels: the fold strip on the left, resize edges elsewhere.
constexpr int kMarginLeft = 12;
constexpr int kMarginOther = 5;

// Holds the custom event type that the constructor registers; postDeferredInit posts it and
// event() recognises it.
int deferredInitEventType = 0;
// Used while no options object exists (tests, a panel outside the editor).
int fallbackPosition = NavigatorSidePanel::kBottomLeft;

// Non-finite values become 0, and the rest are clamped to the int range before the cast, which
// truncates toward zero: 3.9 gives 3, -3.9 gives -3 and 1e12 gives 2147483647.
int truncToInt(double v) {
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(v, -2147483648.0, 2147483647.0));
}

double usableFactor(double f) {
    // Zero, negative or non-finite factors count as 1, so storedSize never divides by zero.
    return f > 0.0 && std::isfinite(f) ? f : 1.0;
}

} // namespace

NavigatorSidePanel::NavigatorSidePanel(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), DPIReady(this) {
    registerEventTypeOnce(deferredInitEventType);
    setObjectName(QStringLiteral("navigatorSidePanel"));
    setWindowTitle(QStringLiteral("Form"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The default size is also the smallest the panel may take until fitToImage sets limits from
    // an image.
    setMinimumSize(scaledSize(QSize(kDefaultWidth, kDefaultHeight)));
    setMaximumSize(scaledSize(QSize(640, 480)));
    resize(scaledSize(QSize(kDefaultWidth, kDefaultHeight)));
    setMouseTracking(true);
    setAutoFillBackground(true);

    topLayout_ = new QGridLayout(this);
    topLayout_->setObjectName(QStringLiteral("topLayout"));
    topLayout_->setSpacing(0);
    topLayout_->setContentsMargins(0, 0, 0, 0);

    navigatorFrame_ = new QFrame(this);
    navigatorFrame_->setObjectName(QStringLiteral("navigatorFrame"));
    navigatorFrame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    navigatorFrame_->setFrameShape(QFrame::Box);
    navigatorFrame_->setFrameShadow(QFrame::Sunken);
    topLayout_->addWidget(navigatorFrame_, 0, 0, 1, 1);

    navigatorFrameLayout_ = new QGridLayout(navigatorFrame_);
    navigatorFrameLayout_->setObjectName(QStringLiteral("navigatorFrameLayout"));
    navigatorFrameLayout_->setSpacing(0);
    navigatorFrameLayout_->setContentsMargins(kMarginLeft, kMarginOther, kMarginOther, kMarginOther);

    zoomViewNavigator_ = new ZoomViewNavigator(navigatorFrame_);
    zoomViewNavigator_->setObjectName(QStringLiteral("zoomViewNavigator"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(zoomViewNavigator_->sizePolicy().hasHeightForWidth());
    zoomViewNavigator_->setSizePolicy(policy);
    zoomViewNavigator_->setMouseTracking(true);
    zoomViewNavigator_->setFrameShape(QFrame::Panel);
    zoomViewNavigator_->setFrameShadow(QFrame::Sunken);
    navigatorFrameLayout_->addWidget(zoomViewNavigator_, 0, 0, 1, 1);

    // The filter lets paintFrame replace the frame's own painting.
    navigatorFrame_->installEventFilter(this);
    navigatorFrame_->setMouseTracking(true);

    foldPixmap_ = pixmap(QStringLiteral("HideNavigatorL.png"));
    moveTLPixmap_ = pixmap(QStringLiteral("MoveNavigatorTL.png"));
    moveBLPixmap_ = pixmap(QStringLiteral("MoveNavigatorBL.png"));

    // Scales the layout margins; the panel stays hidden until initDeferred lays it out or it is
    // unfolded with an image.
    adjustToDpi(false);
    hide();
}

NavigatorSidePanel::~NavigatorSidePanel() {
    if (userSettings) {
        // The size is turned back into design pixels and stored in two 16-bit fields clamped to
        // 0..32767: 300 by 200 at a factor of 1.5 is stored as 200 by 133.
        const QSize stored = storedSize(size(), activeFactorX(), activeFactorY());
        uint8_t record[4];
        putRecordField16(record, std::clamp(stored.width(), 0, 32767));
        putRecordField16(record + 2, std::clamp(stored.height(), 0, 32767));
        writeSettingBytes(*userSettings, QString::fromLatin1(kSizeKey), record, 4);
        writeSettingBool(*userSettings, QString::fromLatin1(kVisibleKey), unfolded_);
    }
    zoomViewNavigator_->setZoomView(nullptr);
    if (viewerFrame_) viewerFrame_->disconnect(this);
    if (view_) view_->disconnect(this);
}

ZoomView* NavigatorSidePanel::zoomView() const {
    return view_.data();
}

int NavigatorSidePanel::navigatorPosition() {
    return appOptions ? appOptions->navigatorPosition : fallbackPosition;
}

void NavigatorSidePanel::setNavigatorPosition(int position) {
    if (appOptions)
        appOptions->navigatorPosition = position;
    else
        fallbackPosition = position;
}

QSize NavigatorSidePanel::fitSize(double a, double d, int minW, int minH, int extraW, int extraH, int maxW,
                                  int maxH) {
    if (!(a > 0.0) || !std::isfinite(a)) a = 1.0;
    if (!std::isfinite(d)) d = 0.0;
    // k is the content height whose width k·a gives a content diagonal of d. With a = 2 and d =
    // 223.6, k = 100, so with the design extras of 19 and 12 the panel is 219 by 112.
    const double k = d / std::sqrt(a * a + 1.0);
    int w = truncToInt(k * a + extraW + 0.5);
    int h = truncToInt(extraH + k + 0.5);
    maxW = std::max(maxW, minW);
    maxH = std::max(maxH, minH);
    // With no content on one side the other follows from the aspect instead of the ratio of contents.
    if (w < minW) {
        // Otherwise the other side, extras included, grows by the same factor as the short side's
        // content.
        h = w != extraW ? truncToInt(double(minW - extraW) * h / double(w - extraW))
                        : truncToInt((minW - extraW) / a + extraH);
        w = minW;
    }
    if (h < minH) {
        w = h != extraH ? truncToInt(double(minH - extraH) * w / double(h - extraH))
                        : truncToInt((minH - extraH) * a + extraW);
        h = minH;
    }
    // The maximums are checked last and recompute the other side from the aspect, so they win over
    // the minimums, and the width cap, applied last, has the final say.
    if (h > maxH) {
        h = maxH;
        w = truncToInt((maxH - extraH) * a + extraW);
    }
    if (w > maxW) {
        w = maxW;
        h = truncToInt((maxW - extraW) / a + extraH);
    }
    return QSize(std::max(w, 0), std::max(h, 0));
}

QSize NavigatorSidePanel::storedSize(QSize size, double activeFactorX, double activeFactorY) {
    return QSize(truncToInt(size.width() / usableFactor(activeFactorX)),
                 truncToInt(size.height() / usableFactor(activeFactorY)));
}

QSize NavigatorSidePanel::restoredSize(QSize stored, double activeFactorX, double activeFactorY) {
    return dpiScaled(stored, usableFactor(activeFactorX), usableFactor(activeFactorY));
}

QSize NavigatorSidePanel::chooseInitialSize(const QSize* stored, bool ctrlDown, int minDiagonal,
                                            int maxDiagonal, QSize defaultSize, QSize largeSize) {
    // Holding Ctrl during init, having no record, or a negative side gives the default size.
    if (!stored || ctrlDown || stored->width() < 0 || stored->height() < 0) return defaultSize;
    const int64_t w = stored->width();
    const int64_t h = stored->height();
    // The squares are summed in 64 bits so that large stored sides cannot overflow; the diagonal
    // is truncated, so 300 by 400 gives 500.
    const int64_t diagonal = int64_t(std::sqrt(double(w * w + h * h)));
    if (diagonal < minDiagonal) return defaultSize;
    // A diagonal beyond the maximum takes the large size, not a scaled-down copy of the stored
    // one.
    if (diagonal > maxDiagonal) return largeSize;
    return *stored;
}

void NavigatorSidePanel::setZoomView(ZoomView* view) {
    setParent(nullptr);
    if (viewerFrame_) {
        if (auto* frame = qobject_cast<ViewerFrame*>(viewerFrame_.data()))
            disconnect(frame, &ViewerFrame::resized, this, &NavigatorSidePanel::onParentWidgetResized);
    }
    viewerFrame_ = nullptr;
    if (view_) {
        disconnect(view_.data(), &ZoomView::srcImageChanged, this,
                   &NavigatorSidePanel::onZoomViewSrcImageChanged);
        disconnect(view_.data(), &ZoomView::visibleAreaChanged, this,
                   &NavigatorSidePanel::onZoomViewVisibleAreaChanged);
    }
    view_ = nullptr;
    if (!view) {
        zoomViewNavigator_->setZoomView(nullptr);
        return;
    }
    view_ = view;
    viewerFrame_ = view->parentWidget();
    // setParent drops the window flags given at construction; keep the panel frameless.
    setParent(viewerFrame_.data(), Qt::FramelessWindowHint);
    zoomViewNavigator_->setZoomView(view);
    placeInParent(width(), height());
    if (auto* frame = qobject_cast<ViewerFrame*>(viewerFrame_.data()))
        connect(frame, &ViewerFrame::resized, this, &NavigatorSidePanel::onParentWidgetResized);
    connect(view, &ZoomView::srcImageChanged, this, &NavigatorSidePanel::onZoomViewSrcImageChanged);
    connect(view, &ZoomView::visibleAreaChanged, this, &NavigatorSidePanel::onZoomViewVisibleAreaChanged);
    fitToImage(viewImage(), width(), height());
    handRectToView(unfolded_ && viewImage());
}

void NavigatorSidePanel::postDeferredInit() {
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(deferredInitEventType)));
}

bool NavigatorSidePanel::event(QEvent* e) {
    if (e->type() == QEvent::Type(deferredInitEventType)) {
        initDeferred();
        return true;
    }
    return QWidget::event(e);
}

void NavigatorSidePanel::initDeferred() {
    // Runs once. initialised_ is set first because fitToImage fits to an image only once it is
    // true.
    if (initialised_) return;
    initialised_ = true;
    QSize storedValue;
    bool haveStored = false;
    if (userSettings) {
        uint8_t record[4] = {0, 0, 0, 0};
        // A value of any other length is not this record: the panel then takes its default size.
        if (readSettingRecord(*userSettings, QString::fromLatin1(kSizeKey), record, sizeof record)) {
            storedValue = restoredSize(QSize(getRecordField16(record), getRecordField16(record + 2)),
                                       activeFactorX(), activeFactorY());
            haveStored = true;
        }
    }
    // chooseInitialSize checks the stored size against the scaled diagonals; with a view, the
    // image's aspect then reshapes the size, and without one the size is only placed.
    const QSize size = chooseInitialSize(
        haveStored ? &storedValue : nullptr, isCtrlKeyDown(), scaleX(kMinDiagonal), scaleX(kMaxDiagonal),
        scaledSize(QSize(kDefaultWidth, kDefaultHeight)), scaledSize(QSize(kLargeWidth, kLargeHeight)));
    if (view_)
        fitToImage(viewImage(), size.width(), size.height());
    else
        placeInParent(size.width(), size.height());

    const bool visible =
        userSettings && readSettingBool(*userSettings, QString::fromLatin1(kVisibleKey), false);
    if (visible && !unfolded_) {
        if (!view_) {
            hide();
        } else if (viewImage()) {
            show();
            handRectToView(true);
        } else {
            handRectToView(false);
            hide();
        }
        unfolded_ = true;
        Q_EMIT unfoldStateChanged();
    }
    if (!unfolded_) {
        // Lays the form out once so that the first unfold shows it at its final size.
        show();
        hide();
    }
}

const Image* NavigatorSidePanel::viewImage() const {
    return view_ ? view_->shownImage() : nullptr;
}

QSize NavigatorSidePanel::frameSize() const {
    // A panel without a parent sees a 0 by 0 frame, which makes the half-frame bounds in
    // fitToImage zero or negative.
    const QWidget* frame = parentWidget();
    return frame ? frame->size() : QSize(0, 0);
}

void NavigatorSidePanel::extraSize(int& extraW, int& extraH) const {
    const QMargins m = navigatorFrameLayout_->contentsMargins();
    // Adds two pixels to the margins on each axis; at design scale that is 12 + 5 + 2 = 19 wide
    // and 5 + 5 + 2 = 12 high.
    extraW = m.left() + m.right() + 2;
    extraH = m.top() + m.bottom() + 2;
}

void NavigatorSidePanel::handRectToView(bool shown) {
    if (!view_) return;
    view_->navigatorRect = shown ? geometry() : QRect(); // (0, 0) to (-1, -1)
}

void NavigatorSidePanel::fitToImage(const Image* image, int width, int height) {
    // Hidden first, so placeInParent finds a hidden panel and does not show it; only the last line
    // shows it again.
    hide();
    QSize size(width, height);
    // Before initDeferred, or without an image of positive size, the given size is kept and the
    // limits stay unchanged.
    const bool fitted = initialised_ && image && image->width > 0 && image->height > 0;
    if (fitted) {
        int extraW = 0, extraH = 0;
        extraSize(extraW, extraH);
        aspect_ = double(image->width) / double(image->height);
        const double contentDiagonal = std::sqrt(double(height - extraH) * (height - extraH) +
                                                 double(width - extraW) * (width - extraW));
        const int minDiagonal = scaleX(kMinDiagonal);
        // The present content diagonal is kept unless it is below the minimum, so refitting to a
        // new image keeps the panel's scale.
        const double diagonal = contentDiagonal > minDiagonal ? contentDiagonal : double(minDiagonal);
        const int minSide = scaleX(kMinSide);
        const QSize frame = frameSize();
        // The panel may take at most half the frame's width and half its height less the bottom
        // gap.
        const int maxW = frame.width() / 2;
        const int maxH = frame.height() / 2 - scaleY(kBottomGap);
        size = fitSize(aspect_, diagonal, minSide, minSide, extraW, extraH, maxW, maxH);
        minSize_ = fitSize(aspect_, minDiagonal, minSide, minSide, extraW, extraH, maxW, maxH);
        maxSize_ = fitSize(aspect_, scaleX(kMaxDiagonal), minSide, minSide, extraW, extraH, maxW, maxH);
        setMinimumSize(minSize_);
        setMaximumSize(maxSize_);
    }
    placeInParent(size.width(), size.height());
    if (fitted && unfolded_) show();
}

void NavigatorSidePanel::placeInParent(int width, int height) {
    const bool wasHidden = isHidden();
    if (QSize(width, height) != size()) hide();
    // Bottom-left placement keeps a gap above the frame's bottom: a frame 800 high, a scaled gap
    // of 20 and a panel 150 high give a top of 630. Any other position pins the panel to the top.
    const int top =
        navigatorPosition() == kBottomLeft ? frameSize().height() - scaleY(kBottomGap) - height : 0;
    setGeometry(0, top, width, height);
    // A resize hides the panel; it is shown again, with its new rectangle handed to the view, only
    // if it was visible before the call.
    if (!wasHidden) {
        handRectToView(true);
        show();
    }
    update();
}

void NavigatorSidePanel::setUnfolded(bool unfolded) {
    if (unfolded == unfolded_) return;
    // Unfolding without an image keeps the panel hidden but still records the unfolded state, so
    // the panel appears once an image arrives.
    if (unfolded && viewImage()) {
        show();
        handRectToView(true);
    } else {
        handRectToView(false);
        hide();
    }
    unfolded_ = unfolded;
    Q_EMIT unfoldStateChanged();
}

void NavigatorSidePanel::onUnfoldButtonClicked() {
    setUnfolded(!unfolded_);
}

void NavigatorSidePanel::onZoomViewSrcImageChanged(const Image* src) {
    fitToImage(src, width(), height());
}

void NavigatorSidePanel::onZoomViewVisibleAreaChanged(Bool) {
    placeInParent(width(), height());
}

void NavigatorSidePanel::onParentWidgetResized() {
    if (view_)
        fitToImage(viewImage(), width(), height());
    else
        placeInParent(width(), height());
}

void NavigatorSidePanel::adjustToDpi(bool resizeSelf) {
    DPIReady::adjustToDpi(resizeSelf);
    // Scaled from the design margins, so that repeated calls do not compound.
    if (isScalingOn())
        navigatorFrameLayout_->setContentsMargins(
            dpiScaled(kMarginLeft, factorX()), dpiScaled(kMarginOther, factorY()),
            dpiScaled(kMarginOther, factorX()), dpiScaled(kMarginOther, factorY()));
}

bool NavigatorSidePanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == navigatorFrame_ && e->type() == QEvent::Paint) {
        paintFrame();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void NavigatorSidePanel::paintFrame() {
    QPainter painter(navigatorFrame_);
    QStyleOptionFrame option;
    option.initFrom(navigatorFrame_);
    option.rect = navigatorFrame_->frameRect();
    option.frameShape = QFrame::Box;
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, navigatorFrame_);

    const int panelHeight = height();
    if (!foldPixmap_.isNull()) {
        // Positions use the pixmap's logical height: a 40-pixel pixmap at ratio 2 in a panel 200
        // high is drawn at y = 90, centred.
        const double ph = foldPixmap_.height() / foldPixmap_.devicePixelRatio();
        painter.drawPixmap(1, truncToInt(panelHeight / 2.0 - ph / 2.0 + 0.5), foldPixmap_);
    }
    // At the bottom-left, the top corner holds the move-to-top-left icon; at the top, the bottom
    // corner holds the move-to-bottom-left icon, one pixel above the edge.
    if (navigatorPosition() == kBottomLeft) {
        if (!moveTLPixmap_.isNull()) painter.drawPixmap(1, 1, moveTLPixmap_);
    } else if (!moveBLPixmap_.isNull()) {
        const double ph = moveBLPixmap_.height() / moveBLPixmap_.devicePixelRatio();
        painter.drawPixmap(1, truncToInt(panelHeight - ph - 1), moveBLPixmap_);
    }
}

namespace {

QSize logicalSize(const QPixmap& p) {
    const double ratio = p.devicePixelRatio() > 0 ? p.devicePixelRatio() : 1.0;
    return QSize(truncToInt(p.width() / ratio), truncToInt(p.height() / ratio));
}

} // namespace

void NavigatorSidePanel::hitTest(QPoint pos) {
    const int x = pos.x();
    const int y = pos.y();
    // The move icon is tested first, at the rectangle paintFrame draws it in, so a click on it
    // never counts as an edge.
    if (navigatorPosition() == kBottomLeft) {
        if (QRect(QPoint(1, 1), logicalSize(moveTLPixmap_)).contains(x, y)) {
            hitZone_ = kZoneMoveToTopLeft;
            return;
        }
    } else {
        const QSize s = logicalSize(moveBLPixmap_);
        if (QRect(QPoint(1, height() - 1 - s.height()), s).contains(x, y)) {
            hitZone_ = kZoneMoveToBottomLeft;
            return;
        }
    }
    const QMargins m = navigatorFrameLayout_->contentsMargins();
    // The margins set the edge zones, which can combine at a corner. In a panel 200 wide with a
    // right margin of 5, x from 196 up is the right zone; the left zone is the fold strip.
    hitZone_ = (x > width() - m.right() ? kZoneRight : 0) | (y > height() - m.bottom() ? kZoneBottom : 0) |
               (x <= m.left() ? kZoneLeft : 0) | (y <= m.top() ? kZoneTop : 0);
}

void NavigatorSidePanel::updateCursor() {
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Only the edges facing away from the pinned corner resize: top and right at the bottom-left,
    // right and bottom at the top.
    if (navigatorPosition() == kBottomLeft) {
        if (hitZone_ == (kZoneTop | kZoneRight))
            shape = Qt::SizeBDiagCursor;
        else if (hitZone_ == kZoneRight)
            shape = Qt::SizeHorCursor;
        else if (hitZone_ == kZoneTop)
            shape = Qt::SizeVerCursor;
    } else {
        if (hitZone_ == (kZoneRight | kZoneBottom))
            shape = Qt::SizeFDiagCursor;
        else if (hitZone_ == kZoneRight)
            shape = Qt::SizeHorCursor;
        else if (hitZone_ == kZoneBottom)
            shape = Qt::SizeVerCursor;
    }
    setCursor(shape);
}

void NavigatorSidePanel::mousePressEvent(QMouseEvent* e) {
    // The zone stays fixed while a resize runs, so the drag keeps the edge it started on.
    if (!resizing_) {
        hitTest(e->pos());
        updateCursor();
    }
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    if (hitZone_ == kZoneLeft) {
        setUnfolded(!unfolded_);
    } else if (hitZone_ == kZoneMoveToTopLeft) {
        setNavigatorPosition(0);
        placeInParent(width(), height());
        Q_EMIT positionChanged();
    } else if (hitZone_ == kZoneMoveToBottomLeft) {
        setNavigatorPosition(kBottomLeft);
        placeInParent(width(), height());
        Q_EMIT positionChanged();
    } else {
        resizing_ = true;
        dragStart_ = e->globalPos();
        pressSize_ = size();
    }
    e->accept();
}

void NavigatorSidePanel::mouseMoveEvent(QMouseEvent* e) {
    if (!resizing_) {
        hitTest(e->pos());
        updateCursor();
    }
    if (resizing_ && (e->buttons() & Qt::LeftButton)) {
        int extraW = 0, extraH = 0;
        extraSize(extraW, extraH);
        const QPoint g = e->globalPos();
        int dx = 0, dy = 0;
        // The signs make a drag away from the pinned edge positive, so dragging the right edge 40
        // pixels to the right gives dx = 40.
        if (hitZone_ & kZoneRight) dx = g.x() - dragStart_.x();
        if (hitZone_ & kZoneLeft) dx = dragStart_.x() - g.x();
        if (hitZone_ & kZoneTop) dy = dragStart_.y() - g.y();
        if (hitZone_ & kZoneBottom) dy = g.y() - dragStart_.y();
        const double a = aspect_ > 0.0 && std::isfinite(aspect_) ? aspect_ : 1.0;
        const int pw = pressSize_.width();
        const int ph = pressSize_.height();
        int w = 0, h = 0;
        // An edge drag sets one side and derives the other from the aspect. With aspect 2, extras
        // of 19 by 12 and a press size of 219 by 112, dx = 40 gives 259 by 132.
        if (hitZone_ == kZoneLeft || hitZone_ == kZoneRight) {
            w = pw + dx;
            h = truncToInt((w - extraW) / a + extraH);
        } else if (hitZone_ == kZoneTop || hitZone_ == kZoneBottom) {
            h = ph + dy;
            w = truncToInt((h - extraH) * a + extraW);
        } else {
            // At a corner, two candidates are built, one led by height and one by width, and the
            // one with the larger diagonal wins, so the panel follows whichever direction was
            // dragged further.
            const int hA = ph + dy;
            const int wA = truncToInt((hA - extraH) * a + extraW);
            const int wB = pw + dx;
            const int hB = truncToInt((wB - extraW) / a + extraH);
            if (double(wA) * wA + double(hA) * hA >= double(wB) * wB + double(hB) * hB) {
                w = wA;
                h = hA;
            } else {
                w = wB;
                h = hB;
            }
        }
        // The widget limits from fitToImage apply first, then the half-frame bounds, which
        // recompute the other side from the aspect so that the aspect holds even at the cap.
        h = std::min(maximumHeight(), std::max(h, minimumHeight()));
        w = std::min(maximumWidth(), std::max(w, minimumWidth()));
        const QSize frame = frameSize();
        const int limitH = frame.height() / 2 - scaleY(kBottomGap);
        if (h > limitH) {
            h = limitH;
            w = truncToInt((h - extraH) * a + extraW);
        }
        if (w > frame.width() / 2) {
            w = frame.width() / 2;
            h = truncToInt((w - extraW) / a + extraH);
        }
        if (QSize(w, h) != size()) placeInParent(w, h);
    }
    e->accept();
}

void NavigatorSidePanel::mouseReleaseEvent(QMouseEvent* e) {
    // After a resize, the zone it used stays until the next move, and the cursor is refreshed from
    // that zone.
    if (!resizing_) hitTest(e->pos());
    resizing_ = false;
    updateCursor();
    e->accept();
}
