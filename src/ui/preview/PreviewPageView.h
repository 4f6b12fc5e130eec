// The image view of the filter preview page: the working frame with, over the preview rectangle, the
// filtered preview drawn as the renderer's alternative image. The preview rectangle is the selection when
// there is one, else the visible part of the image grown by a small margin; the view tells the page when
// that rectangle changes, and holds the request back while a double click may still follow a press that
// dropped the selection. It outlines the preview area, shows the caption ("Original" or "Filtered") and
// the progress strip over it, and shows the unfiltered frame while the left button is held on the image.
// The page's main view is interactive; the views of a split layout follow it. GUI thread only.
#pragma once

#include "ui/viewers/ZoomSelectView.h"

#include <QElapsedTimer>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>

class HintGraphicsItem;
class Image;
class ImageWithLevels;
class QGraphicsRectItem;
class ZoomViewLabelGraphicsItem;

class PreviewPageView : public ZoomSelectView {
    Q_OBJECT

public:
    // Viewport pixels added on every side of the visible area when no selection sets the rectangle.
    static constexpr int kVisibleAreaMargin = 8;
    // Stacking of the items hung under the source image item.
    static constexpr double kBlackFrameZ = 5.0;
    static constexpr double kWhiteFrameZ = 5.5;
    static constexpr double kHintZ = 4.0;
    static constexpr double kCaptionZ = 3.0;
    static constexpr double kProgressZ = 2.0;

    PreviewPageView(QWidget* parent, bool mainView);
    ~PreviewPageView() override;

    // ---- ZoomView and ZoomSelectView overrides ----

    bool hitTest(const QPointF& scenePos) override;
    void cursorForState(Qt::CursorShape& shape, QString& pixmapName, int& hotX, int& hotY) override;
    void updateOverlays(bool withProgress) override;
    void updateLabels() override;
    // Reports the source frame's depth kind even while the filtered overlay is shown.
    void pixelValuesAt(const QPoint& pixel, float& r, float& g, float& b, float& a, int& bitDepth) override;
    void syncStateFrom(ZoomView* source, const LinkedView& entry) override;
    void handleMousePress(QMouseEvent* e, bool& handled) override;
    void setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                     bool keepState) override;
    QColor selectionFrameColor() override;
    bool centersOnSelectionWhenSynced() override;
    // The first frame style's size plus one (1 without styles).
    int minSelectionWidth() override;
    int minSelectionHeight() override;
    void addSelectionFrameStyle(const SelectionFrameStyle& style) override;
    void clearSelectionFrameStyles() override;

    // ---- Operations of the page ----

    // Shows the filtered overlay again (and asks for a preview when the rectangle moved meanwhile).
    void enablePreview();
    // Shows the unfiltered frame only.
    void disablePreview();
    // Sets the preview rectangle again, which asks the page for a preview.
    void requestPreviewUpdate();
    // The text in "Filtered (...)"; empty for a plain "Filtered".
    void setPreviewCaption(const QString& caption);
    // Shows a finished preview of `rect`. A result for another rectangle, or one that arrives while the
    // preview is off, only clears the shown overlay. A null image clears it too. None is owned.
    void setPreviewImage(const QRect& rect, const Image* image, const ImageWithLevels* levels,
                         const QString& caption);

    // ---- Rectangle rules ----

    // Stores a new preview rectangle, drops a shown overlay it no longer covers and tells the page.
    void setPreviewRect(const QRect& rect);
    // Takes the visible area (grown by the margin) as the preview rectangle; unless forced, a rectangle
    // that already covers it stays. True when the rectangle was set.
    bool followVisibleArea(bool force, bool resendIfSame);
    // Inclusive image pixels covering an image-space rectangle, clipped to the image.
    QRect toPixelRect(const QRectF& area) const;
    void clearPreviewImage();
    // Whether a preview image is installed, and whether the renderer currently draws it.
    bool hasPreviewImage() const;
    bool showsFilteredImage() const;

    // ---- State ----

    HintGraphicsItem* hintItem = nullptr;
    QGraphicsRectItem* blackFrameItem = nullptr;
    QGraphicsRectItem* whiteFrameItem = nullptr;
    QPen framePen;
    // Inclusive image pixels; QRect() (0, 0, -1, -1) while none.
    QRect previewRect;
    bool delayedRequestPending = false;
    bool pressPending = false;
    QElapsedTimer pressTime;
    bool overPreview = false;
    ZoomViewLabelGraphicsItem* previewLabel = nullptr;
    bool previewEnabled = true;
    bool previewOutdated = false;
    bool inSourceChange = false;
    bool selectionWasMoved = false;
    QString previewCaption;

public Q_SLOTS:
    void putSelection(QPoint p) override;

protected Q_SLOTS:
    void onSelectionChanged(Bool operationInProgress) override;
    void onVisibleAreaChanged(Bool panInProgress) override;

private Q_SLOTS:
    void onSelectionAboutToBeResetOnLeftPress();
    void onSelectionMoved();
    void onDelayedPreviewRequest();

Q_SIGNALS:
    // The preview rectangle changed; with the flag set the page waits for a later notice (a double click
    // may still follow).
    void previewRectChanged(Bool delayPreviewUntilFurtherNotice);
    // The selection is being moved: a running preview is for the wrong area.
    void previewWillNeedToBeRecalculated();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    // Sets the rectangle from the selection, or follows the visible area (forced, resent).
    void refreshPreviewRect();
    // Shows the filtered overlay (or the plain frame) and announces it.
    void showAlt(bool on);
    void repaintImage();

    // Set while a push from the main view is taken over: the preview state is copied from it afterwards,
    // so the rectangle rules must not run on the half-copied state.
    bool mirroring = false;
};
