// The graphics items of a zoom view's scene: the item that renders the source image through the
// renderer at screen resolution, the caption that names the view mode or the side of a comparison, and
// the thin progress strip shown over the area a background calculation is filling. The scene is in image
// pixels; the caption and the strip keep their size on screen by dividing their pixel sizes by the zoom.
#pragma once

#include <QAbstractGraphicsShapeItem>
#include <QFont>
#include <QGraphicsItem>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>

class BresenhamDrawer;
class QColor;
class QGraphicsRectItem;
class QGraphicsScene;
class QImage;
class ZoomView;

// An item that renders its content itself into an image of the exposed part at device resolution.
class OwnDrawGraphicsItem : public QGraphicsItem {
public:
    OwnDrawGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // Fills `target` (the device size of `area`) with the item's content of `area` (item pixels) drawn at
    // `zoom`.
    virtual void drawContent(QImage* target, const QRectF& area, double zoom) = 0;

    // The part of the item rendered for an exposed rectangle: one extra pixel on every side, kept inside
    // the item.
    static QRectF renderArea(const QRectF& exposed, const QRectF& itemRect);
    // Changes the item's extent (announcing the geometry change).
    void setRect(const QRectF& r);

    QRectF rect;
};

// The source image, drawn by the view's renderer (not owned).
class SrcImageGraphicsItem : public OwnDrawGraphicsItem {
public:
    SrcImageGraphicsItem(BresenhamDrawer* drawer, QGraphicsItem* parent, QGraphicsScene* scene);
    void drawContent(QImage* target, const QRectF& area, double zoom) override;

    BresenhamDrawer* drawer;
};

// White bold text with a one-pixel black outline in a box anchored at one of its corners; the same size
// on screen at every zoom.
class ZoomViewLabelGraphicsItem : public QAbstractGraphicsShapeItem {
public:
    ZoomViewLabelGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene);

    void setZoomFactor(double factor);
    // corner: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right of the box lies at `point`.
    void setAnchor(int cornerIndex, const QPointF& point);
    void setText(const QString& newText);
    void setCaption(bool sourceSide, const QString& variantName);
    static QString composeCaption(bool sourceSide, const QString& variantName);
    // The box that holds either side's caption at the current anchor, corner and zoom.
    QRectF textRect() const;
    // The box of a text at the current anchor, corner and zoom (scene pixels).
    QRectF captionRect(const QString& forText) const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QString text;
    QPointF anchor;
    QFont font;
    int corner = 0;
    double zoom = 1.0;
};

// An 8-pixel strip along the top of an area with a 6-pixel fill inset by one pixel. Hiding a full bar
// waits 30 ms so that the finished state is seen.
class ZoomViewProgressBar : public QObject {
    Q_OBJECT

public:
    static constexpr int kHideDelayMs = 30;

    ZoomViewProgressBar(QGraphicsItem* parentItem, ZoomView* view);
    ~ZoomViewProgressBar() override;

    void setColors(const QColor& backColor, const QColor& fillColor);
    void setParentItem(QGraphicsItem* parentItem);
    void setValue(double percent);
    void setVisible(bool show);
    bool isVisible() const;
    void setZValue(double z);
    void setGeometry(const QRectF& newArea, double newZoom);

    QTimer hideTimer;
    QGraphicsRectItem* fillItem;
    QGraphicsRectItem* backItem;
    QRectF area;
    double zoom = 1.0;
    double value = 0.0;

public Q_SLOTS:
    void onHideDelayTimerTick();
    void onParentWidgetDestroyed();

private:
    void relayout();
    void showItems(bool show);
};
