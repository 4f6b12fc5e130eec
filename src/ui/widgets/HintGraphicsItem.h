// The outline of a marked image area (a selection, a measured area), optionally framed, with an optional
// multi-line text box next to it. The rectangle is in image units; everything is drawn in whole device
// pixels at the view's zoom factor, so lines stay one pixel sharp and the text readable at any zoom.
#pragma once

#include <QAbstractGraphicsShapeItem>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QGraphicsScene;

class HintGraphicsItem : public QAbstractGraphicsShapeItem {
public:
    explicit HintGraphicsItem(QGraphicsItem* parent = nullptr, QGraphicsScene* scene = nullptr);

    // Device coordinates and pen widths are kept far inside int (within 2^24), so that no rectangle or
    // zoom, however wild, overflows the pixel arithmetic; NaN counts as 0.
    static double clampedPixels(double value);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

    void setFrameColor(const QColor& color);
    void setTextColor(const QColor& color);
    void setBackgroundBrush(const QBrush& brush);
    void setRect(const QRect& rect);
    void setText(const QString& text);
    void setTextMode(int mode);
    void setFrameVisible(bool visible);
    void setZoomFactor(double factor);
    void setFont(const QFont& font);

    // How far the outline and frame reach beyond rect: -e and e, in device pixels or item units.
    void penExtent(double& low, double& high, bool inItemUnits) const;

    QRect rect;
    int textMode = 0;
    QString text;
    QFont font;
    QColor textColor;
    QBrush textBrush;
    QColor frameColor;
    bool frameVisible = false;
    double zoomFactor = 1.0;

protected:
    // The pen's width rounded to whole pixels.
    int penWidth() const;
};
