// The image view of the noise profile page: one selection drawn, moved and resized on the working frame,
// outlined in a style that tells at a glance whether the area is large enough for profiling, with an
// optional warning box under it and a bold label (the size hint while drawing, the measured noise level
// afterwards) above it. GUI thread only.
#pragma once

#include "ui/viewers/ZoomSelectView.h"
#include "ui/widgets/HintGraphicsItem.h"

#include <QBrush>
#include <QColor>
#include <QPen>
#include <QPoint>
#include <QSize>
#include <QString>

// The selection's outline, frame and warning box (drawn by the base) plus a haloed bold label.
class ProfilePageHintGraphicsItem : public HintGraphicsItem {
public:
    explicit ProfilePageHintGraphicsItem(QGraphicsItem* parent = nullptr, QGraphicsScene* scene = nullptr);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

    // Where the label's box goes (device pixels), for the selection's device rectangle [left, right] x
    // [top, bottom] and the viewport. `extent` is the outline's reach, `warningHeight` the warning box's
    // height (0 without one), `warningAbove` whether that box sits above the selection.
    static QPoint labelPos(int left, int top, int right, int bottom, int extent, int warningHeight,
                           bool warningAbove, int labelWidth, int lineHeight, const QRect& viewport);
    // The label's font: the item's, bold and two points larger.
    QFont labelFont() const;

    QString hintText;
    QColor hintColor;
    bool hintVisible = false;
};

class ProfilePageView : public ZoomSelectView {
    Q_OBJECT

public:
    ProfilePageView(QWidget* parent, bool mainView);
    ~ProfilePageView() override;

    // ---- ZoomView and ZoomSelectView overrides ----

    void updateOverlays(bool refresh) override;
    void updateLabels() override;
    void syncStateFrom(ZoomView* source, const LinkedView& entry) override;
    void setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                     bool keepState) override;
    QColor selectionFrameColor() override;
    // Syncing from another view never recentres this one on the selection.
    bool centersOnSelectionWhenSynced() override;
    void addSelectionFrameStyle(const SelectionFrameStyle& style) override;
    void clearSelectionFrameStyles() override;

    // ---- Operations of the page ----

    void showHint(const QColor& color, const QString& text);
    void hideHint();
    void showWarningHint(const QColor& textColor, const QColor& fillColor, const QString& text);
    void hideWarningHint();
    // Outline and frame colours of a selection the system found (externallySet).
    void setHintPenColor(const QColor& color);
    void setHintBrushColor(const QColor& color);
    // Picks the outline and frame from the style list by the selection's size; leaves the pen alone when
    // nothing changes.
    void updateHintStyle();

    // ---- State ----

    ProfilePageHintGraphicsItem* hintItem = nullptr;
    QPen hintPen;
    QBrush hintBrush;
    QColor customPenColor;
    QPen framePen;
    QColor customFrameColor;
    // The size of a selection placed by putSelection; while either side is not positive, the last frame
    // style's size is used.
    QSize putSelectionSize = QSize(-1, -1);

public Q_SLOTS:
    void onSelectionChanged(Bool operationInProgress) override;
    void putSelection(QPoint pos) override;
};
