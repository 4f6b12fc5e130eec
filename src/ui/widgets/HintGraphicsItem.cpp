/*
 * Computes where the hint item reaches and paints it. boundingRect works in item units, so it
 * divides pixel extents by zoomFactor. paint keeps only the painter's translation, then draws the
 * outline, the optional frame and the text box in whole device pixels. Both go through
 * measureLines, so the space reserved for the text and the painted text use the same split into
 * lines. Setters that change the item's extent call prepareGeometryChange before writing the
 * field, so the scene can drop the old bounds; the colour setters only repaint.
 */
#include "ui/widgets/HintGraphicsItem.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPainter>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The text split at newlines, with the block's total height and its widest line, both in the
// metrics' pixels.
struct TextLines {
    QStringList lines;
    int height = 0; // all lines
    int width = 0;  // the widest line
};

// Empty text still gives one empty line: height of one line, width 0. "a\n\nb" gives three lines,
// so three line heights.
TextLines measureLines(const QString& text, const QFontMetrics& metrics) {
    TextLines result;
    result.lines = text.split(QLatin1Char('\n')); // empty lines keep their place
    result.height = result.lines.size() * metrics.height();
    for (const QString& line : qAsConst(result.lines))
        result.width = std::max(result.width, metrics.horizontalAdvance(line));
    return result;
}

constexpr double kPixelLimit = 1 << 24;

} // namespace

// Values above the limit become the limit and values below minus the limit become minus the limit.
// NaN fails both comparisons and gives 0. For example, 3e9 gives 16777216 and -inf gives
// -16777216.
double HintGraphicsItem::clampedPixels(double value) {
    return value > -kPixelLimit ? std::min(value, kPixelLimit) : (value < 0 ? -kPixelLimit : 0);
}

HintGraphicsItem::HintGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : QAbstractGraphicsShapeItem(parent) {
    // Only added when not already in that scene, for example through a parent that is already in
    // it.
    if (scene && this->scene() != scene) scene->addItem(this);
}

int HintGraphicsItem::penWidth() const {
    // Kept far inside int, like the coordinates: the frame's arithmetic adds a few pixels to it.
    const double width = pen().widthF();
    // Widths of 0 or less give 0; 2.5 rounds to 3.
    return width > 0 ? qRound(std::min(width, 65535.0)) : 0; // NaN counts as 0
}

void HintGraphicsItem::penExtent(double& low, double& high, bool inItemUnits) const {
    // The frame's lines lie two pixels further out than the pen. For example, pen 3 with the frame
    // at zoom 2 gives 5 pixels, or 2.5 item units.
    double extent = penWidth() + (frameVisible ? 2 : 0);
    if (inItemUnits) extent /= zoomFactor;
    low = -extent;
    high = extent;
}

QRectF HintGraphicsItem::boundingRect() const {
    double low = 0, high = 0;
    penExtent(low, high, true);
    QRectF bounds = QRectF(rect).adjusted(low, low, high, high);
    if (textMode != 0) {
        const TextLines text = measureLines(this->text, QFontMetrics(font));
        // Room for the text box below the area. A text wider than the area widens the bounds
        // evenly about its centre.
        bounds.setHeight(bounds.height() + text.height / zoomFactor);
        const double width = text.width / zoomFactor;
        if (width > bounds.width()) {
            const double centre = bounds.center().x();
            bounds.setLeft(centre - width / 2);
            bounds.setWidth(width);
        }
    }
    return bounds;
}

void HintGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->save();
    // Everything below is in whole device pixels: only the translation of the view is kept.
    const QTransform world = painter->worldTransform();
    // Scaled by zoom, then shifted by the view's translation; any scale or rotation in the world
    // transform is dropped. For example, x 10 at zoom 2 with dx 5 gives d = 25. A width of 3 at
    // zoom 1.5 truncates to t = 4.
    const int d = qRound(clampedPixels(rect.x() * zoomFactor + world.dx()));
    const int c = qRound(clampedPixels(rect.y() * zoomFactor + world.dy()));
    const int t = int(clampedPixels(rect.width() * zoomFactor));
    const int o = int(clampedPixels(rect.height() * zoomFactor));
    // Inclusive last pixels: d = 25 and t = 4 give right = 28.
    const int right = d + t - 1;
    const int bottom = c + o - 1;
    const QRect viewport = painter->viewport();
    painter->setWorldTransform(QTransform());

    const int pw = penWidth();
    const int f = frameVisible ? 1 : 0;
    painter->setPen(pen());
    painter->setBrush(brush());
    // Moves the rectangle path outward so the pen's stroke lies wholly outside rect, one pixel
    // further when framed so the inner frame line fits. For example, pw 3 with the frame gives
    // before 3 and after 2; the stroke then covers d-4 to d-2.
    const int before = f + pw % 2 + pw / 2;
    const int after = f + pw / 2;
    painter->drawRect(QRect(QPoint(d - before, c - before), QPoint(right + after, bottom + after)));

    if (frameVisible) {
        painter->setPen(QPen(frameColor, 1, Qt::SolidLine));
        // The inner line touches rect's edge at d-1, and the outer one lies just past the stroke,
        // at d-5 for pw 3.
        painter->drawRect(QRectF(d - 1, c - 1, t + 1, o + 1));
        painter->drawRect(QRectF(d - pw - 2, c - pw - 2, t + 2 * pw + 3, o + 2 * pw + 3));
    }

    if (textMode != 0) {
        // The paint device's metrics, so that the box fits the glyphs drawn into it.
        const QFontMetrics metrics(font, painter->device());
        const TextLines text = measureLines(this->text, metrics);
        // How far the outline and frame reach past rect, so the box starts clear of them.
        const int reach = pw + (frameVisible ? 2 : 0);
        // The box is centred under the area, then pulled left to end at the viewport's right edge,
        // then right to its left edge. With a viewport of 0..799, a width of 100 and x 750, x
        // becomes 700.
        int x = (d + right - text.width) / 2;
        if (x + text.width > viewport.right()) x = viewport.right() - text.width + 1;
        x = std::max(x, viewport.left());
        int y = bottom + reach + 1;
        if (y + text.height > viewport.bottom()) y = c - reach - text.height; // above the area instead
        painter->fillRect(QRect(x, y, text.width, text.height), textBrush);
        painter->setPen(QPen(textColor, 1, Qt::SolidLine));
        painter->setFont(font);
        for (const QString& line : qAsConst(text.lines)) {
            // Each line is centred inside the box; the baseline sits ascent below the line's top.
            const int lineX = (x + (x + text.width - 1) - metrics.horizontalAdvance(line)) / 2;
            painter->drawText(lineX, y + metrics.ascent(), line);
            y += metrics.height();
        }
    }
    painter->restore();
}

void HintGraphicsItem::setFrameColor(const QColor& color) {
    frameColor = color;
    update();
}

void HintGraphicsItem::setTextColor(const QColor& color) {
    textColor = color;
    update();
}

void HintGraphicsItem::setBackgroundBrush(const QBrush& brush) {
    textBrush = brush;
    update();
}

void HintGraphicsItem::setRect(const QRect& rect) {
    prepareGeometryChange();
    this->rect = rect;
    update();
}

void HintGraphicsItem::setText(const QString& text) {
    prepareGeometryChange();
    this->text = text;
    update();
}

void HintGraphicsItem::setFont(const QFont& font) {
    prepareGeometryChange();
    this->font = font;
    update();
}

// Only whether mode is zero matters here: any other value shows the text.
void HintGraphicsItem::setTextMode(int mode) {
    prepareGeometryChange();
    textMode = mode;
    update();
}

void HintGraphicsItem::setFrameVisible(bool visible) {
    // An unchanged value returns before prepareGeometryChange, so the scene is not told of a
    // change that did not happen.
    if (visible == frameVisible) return;
    prepareGeometryChange();
    frameVisible = visible;
    update();
}

void HintGraphicsItem::setZoomFactor(double factor) {
    // A zoom that is not a positive number would put the item nowhere (or divide by zero): ignored.
    if (factor == zoomFactor || !std::isfinite(factor) || factor <= 0) return;
    prepareGeometryChange();
    zoomFactor = factor;
    update();
}
