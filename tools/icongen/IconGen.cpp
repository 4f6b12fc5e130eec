// Draws the editor's icon resources: every image of the name table at its design size (the small set,
// for 96 DPI) and, where the table asks for one, its twin at twice the width and height (drawn at that
// size, not enlarged), then writes a resource collection file that lists both sets.
//
//   zc_icongen <output folder>
//
// Only QImage and QPainter are used (no application object, no fonts), so the program runs anywhere at
// build time and its output does not depend on the machine. Every file's pixels differ from every other
// file's: the widget layer finds an image's name from its pixels.
#include "IconNames.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Colours. Icons shared by both themes use middle tones that read on a light and on a dark grey
// background; the variants for one theme use its own ink.
const QColor kInk(0x3c, 0x4a, 0x5a);      // dark slate: normal theme
// Picked by themeInk for names that contain Dark, Light or White, and directly by
// PutSelectionDark; kInk serves every other themed name.
const QColor kInkLight(0xd6, 0xd9, 0xdd); // light grey: reduced-brightness theme
const QColor kShared(0x68, 0x7d, 0x96);   // strokes of images shared by both themes
const QColor kAccent(0x2f, 0x7f, 0xd8);
const QColor kMid(0x5b, 0x8f, 0xc9); // band images
const QColor kGreen(0x3a, 0xa6, 0x55);
const QColor kRed(0xd6, 0x45, 0x41);
const QColor kBlue(0x3a, 0x62, 0xe0);
const QColor kYellow(0xf2, 0xb0, 0x1e);
const QColor kFolder(0xe8, 0xb6, 0x4a);
const QColor kWhite(0xff, 0xff, 0xff);

constexpr double kPi = 3.14159265358979323846;

// Gives round caps and joins to every stroke made through this helper. The hand and cross cursors
// build their own square-capped pens to keep sharp pixel edges.
QPen pen(const QColor& colour, double width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// One image: its design size and how to draw it in design pixels (the painter carries the scale).
struct Motif {
    // Motifs that never call size() in motifFor keep this 16 x 16 design size. An empty draw means
    // no name matched, and main counts that as a failure.
    QSize size{16, 16};
    std::function<void(QPainter&)> draw;
};

// ---- Shapes -------------------------------------------------------------------------------------------

enum class Dir { Up, Down, Left, Right };

// A filled triangle pointing in dir that fills the rectangle.
void triangle(QPainter& p, const QRectF& r, Dir dir, const QColor& colour) {
    // For Up the corners are the two bottom corners and the middle of the top edge; the other
    // directions turn the same shape.
    QPolygonF t;
    switch (dir) {
    case Dir::Up:
        t << QPointF(r.left(), r.bottom()) << QPointF(r.center().x(), r.top()) << r.bottomRight();
        break;
    case Dir::Down:
        t << r.topLeft() << r.topRight() << QPointF(r.center().x(), r.bottom());
        break;
    case Dir::Left:
        t << QPointF(r.right(), r.top()) << r.bottomRight() << QPointF(r.left(), r.center().y());
        break;
    case Dir::Right:
        t << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft();
        break;
    }
    // The pen and brush stay set after the call, so whatever a motif draws next has no outline and
    // this fill unless it sets its own.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(t);
}

// An open chevron (two strokes) pointing in dir, inside the rectangle.
void chevron(QPainter& p, const QRectF& r, Dir dir, const QColor& colour, double width) {
    // Uses the same three points as triangle, but as an open polyline, so the base is never
    // stroked. For Down it runs top-left, bottom-centre, top-right.
    QPolygonF c;
    switch (dir) {
    case Dir::Up:
        c << QPointF(r.left(), r.bottom()) << QPointF(r.center().x(), r.top()) << r.bottomRight();
        break;
    case Dir::Down:
        c << r.topLeft() << QPointF(r.center().x(), r.bottom()) << r.topRight();
        break;
    case Dir::Left:
        c << r.topRight() << QPointF(r.left(), r.center().y()) << r.bottomRight();
        break;
    case Dir::Right:
        c << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft();
        break;
    }
    p.setPen(pen(colour, width));
    // Cleared so that a fill left from earlier drawing does not close the two strokes into a
    // filled wedge.
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(c);
}

QPolygonF poly(std::initializer_list<QPointF> points) {
    return QPolygonF(QVector<QPointF>(points));
}

// A few capital and small letters as strokes in a 4 x 6 box (baseline at 6), so that no font is needed.
void glyphs(QPainter& p, const QString& text, QPointF origin, double scale, const QColor& colour,
            double width) {
    // Stroke coordinates are in letter units, x 0..4 and y 0..6 with 0 at the top. A letter
    // missing from the table draws nothing but still moves the pen position on.
    auto strokes = [](QChar c) -> std::vector<QPolygonF> {
        switch (c.unicode()) {
        case 'Y':
            return {poly({{0, 0}, {2, 3}, {4, 0}}), poly({{2, 3}, {2, 6}})};
        case 'C':
            return {poly({{4, 1}, {3, 0}, {1, 0}, {0, 1.2}, {0, 4.8}, {1, 6}, {3, 6}, {4, 5}})};
        case 'r':
            return {poly({{0, 2.5}, {0, 6}}), poly({{0, 3.6}, {1.1, 2.5}, {2.8, 2.5}})};
        case 'b':
            return {poly({{0, 0}, {0, 6}}),
                    poly({{0, 3.4}, {1, 2.5}, {3, 2.5}, {3.8, 3.4}, {3.8, 5.1}, {3, 6}, {1, 6}, {0, 5.1}})};
        default:
            return {};
        }
    };
    double x = origin.x();
    p.setBrush(Qt::NoBrush);
    for (QChar c : text) {
        for (QPolygonF s : strokes(c)) {
            // Maps letter units to design pixels. With scale 1.3 and x = 6.15, the point (4, 0)
            // lands at x 11.35 on origin.y.
            for (QPointF& pt : s) pt = QPointF(x + pt.x() * scale, origin.y() + pt.y() * scale);
            p.setPen(pen(colour, width));
            p.drawPolyline(s);
        }
        // Capitals advance five units (four wide plus a gap) and small letters four, so "Cr" at
        // scale 1.3 spans 9 x 1.3 = 11.7 pixels.
        x += (c.isUpper() ? 5.0 : 4.0) * scale;
    }
}

// Letters with a dark halo, readable over any fill.
void haloGlyphs(QPainter& p, const QString& text, QPointF origin, double scale) {
    // Draws the same strokes twice: 2.6 wide in black at alpha 170, then 1.2 wide in white on top.
    // That leaves a dark rim 0.7 pixel wide on each side.
    glyphs(p, text, origin, scale, QColor(0, 0, 0, 170), 2.6);
    glyphs(p, text, origin, scale, kWhite, 1.2);
}

void sparkle(QPainter& p, QPointF c, double r, const QColor& colour) {
    // Four quadratic curves run from the top point to the right, bottom and left points and back.
    // Each has its control point at the centre, so the sides bow inwards into a four-pointed star
    // of radius r.
    QPainterPath s;
    s.moveTo(c.x(), c.y() - r);
    s.quadTo(c, QPointF(c.x() + r, c.y()));
    s.quadTo(c, QPointF(c.x(), c.y() + r));
    s.quadTo(c, QPointF(c.x() - r, c.y()));
    s.quadTo(c, QPointF(c.x(), c.y() - r));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(s);
}

// A wave across the rectangle: cycles periods of a sine, or of a sharpened step when sharp is set
// (a steep edge with a small overshoot on each side, as sharpening leaves it).
void wave(QPainter& p, const QRectF& r, double cycles, const QColor& colour, double width,
          bool sharp = false) {
    QPainterPath path;
    // The wave is made of 160 straight segments at even steps of t from 0 to 1, and phase covers
    // cycles full periods.
    const int steps = 160;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double phase = t * cycles * 2 * kPi;
        double v = std::sin(phase);
        // tanh(4v) flattens the sine into near-square steps. The extra factor 1 + 0.25
        // exp(-8|cos|) is 1.25 where the sine peaks (cos = 0) and barely above 1 at the steep
        // crossings, so the plateaus reach about ±1.25.
        if (sharp) v = std::tanh(4 * v) * (1 + 0.25 * std::exp(-8 * std::abs(std::cos(phase))));
        // Screen y grows downwards, hence the minus. The sharp wave divides by 2.5, so its peak of
        // 1.25 maps to 1.25 x height / 2.5, which is half the height and stays inside the
        // rectangle.
        const QPointF pt(r.left() + t * r.width(), r.center().y() - v * r.height() / (sharp ? 2.5 : 2));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    p.setPen(pen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Rounded frame of a picture or a panel.
void frame(QPainter& p, const QRectF& r, const QColor& border, const QBrush& fill, double radius = 1.5) {
    // Draws a one-pixel border and fills with any brush, a colour or a gradient. The default
    // corner radius is 1.5 design pixels.
    p.setPen(pen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// The letter "i" in a circle.
void infoMark(QPainter& p, QPointF c, double r, const QColor& disc, const QColor& mark, bool outlined) {
    // When outlined, the ring is 1.2 wide with no fill; otherwise the disc is filled with no
    // outline. Either way the letter goes on top in mark's colour.
    if (outlined) {
        p.setPen(pen(disc, 1.2));
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
    }
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    // The dot sits 0.48 r above the centre with radius 0.16 r. For r = 7 at (8, 8) that gives a
    // dot of radius 1.12 at y 4.64, and a stem 1.96 wide from y 6.6 to 11.85.
    p.drawEllipse(QPointF(c.x(), c.y() - r * 0.48), r * 0.16, r * 0.16);
    p.drawRoundedRect(QRectF(c.x() - r * 0.14, c.y() - r * 0.2, r * 0.28, r * 0.75), r * 0.1, r * 0.1);
}

// Eight rays at 45-degree steps run from radius 4.6 to 6.6, then a disc of radius 3.2 goes on top.
// The rays are plain lines, so they ignore the brush.
void sun(QPainter& p, QPointF c, const QColor& body, const QColor& outline) {
    p.setPen(pen(outline, 1.3));
    for (int i = 0; i < 8; ++i) {
        const double a = i * kPi / 4;
        p.drawLine(QPointF(c.x() + 4.6 * std::cos(a), c.y() + 4.6 * std::sin(a)),
                   QPointF(c.x() + 6.6 * std::cos(a), c.y() + 6.6 * std::sin(a)));
    }
    p.setPen(pen(outline, 1));
    p.setBrush(body);
    p.drawEllipse(c, 3.2, 3.2);
}

// The back panel has a tab, the step from (6, 3.5) to (7.5, 5). The front flap is a rectangle from
// y 6.5 when closed, or a parallelogram leaning right to x 15.5 when open, and it keeps the back's
// dark pen.
void folder(QPainter& p, bool open) {
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(13.5, 5);
    back.lineTo(13.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setPen(pen(kFolder.darker(160), 1));
    p.setBrush(kFolder.darker(115));
    p.drawPath(back);
    QPolygonF front;
    if (open)
        front << QPointF(1.5, 13.5) << QPointF(4, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5);
    else
        front << QPointF(1.5, 6.5) << QPointF(13.5, 6.5) << QPointF(13.5, 13.5) << QPointF(1.5, 13.5);
    p.setBrush(kFolder);
    p.drawPolygon(front);
}

// The outline has one cut corner, from (12, 1.5) to (14.5, 4). The white and pale rectangles are
// filled with no outline.
void disk(QPainter& p) {
    p.setPen(pen(kAccent.darker(170), 1));
    p.setBrush(kAccent);
    QPainterPath d;
    d.moveTo(1.5, 1.5);
    d.lineTo(12, 1.5);
    d.lineTo(14.5, 4);
    d.lineTo(14.5, 14.5);
    d.lineTo(1.5, 14.5);
    d.closeSubpath();
    p.drawPath(d);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRect(QRectF(4, 1.5, 7, 4));
    p.setBrush(QColor(0xe9, 0xee, 0xf4));
    p.drawRect(QRectF(3.5, 8.5, 9, 6));
}

// Badges in the lower right corner: a profile is a noise curve, a preset a slider.
void profileBadge(QPainter& p) {
    // Each badge is stroked twice, first wide in white and then narrower in colour. The white
    // margin sets it off from the folder or disk under it, and both badges lie within x 8.5..15.
    p.setPen(pen(kWhite, 3));
    QPainterPath c;
    c.moveTo(8.5, 10);
    c.cubicTo(10.5, 15.5, 12.5, 12, 15, 11.5);
    p.drawPath(c);
    p.setPen(pen(kGreen.darker(120), 1.6));
    p.drawPath(c);
}

void presetBadge(QPainter& p) {
    p.setPen(pen(kWhite, 3));
    p.drawLine(QPointF(8.5, 12.5), QPointF(15, 12.5));
    p.setPen(pen(QColor(0xe0, 0x7a, 0x1f), 1.4));
    p.drawLine(QPointF(8.5, 12.5), QPointF(15, 12.5));
    p.setPen(pen(QColor(0x9a, 0x4c, 0x0c), 1));
    p.setBrush(QColor(0xf5, 0xa6, 0x4a));
    p.drawRect(QRectF(10.5, 10, 2.5, 5));
}

void magnifier(QPainter& p, QPointF c, double r, const QColor& colour) {
    // The lens is filled with translucent white (alpha 90), so what lies under it shows through
    // lightened.
    p.setPen(pen(colour, 1.6));
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawEllipse(c, r, r);
    p.setPen(pen(colour, 2.4));
    // The handle starts at 0.72 r along each axis, about 1.02 r from the centre, just past the
    // rim. It ends at 1.75 r.
    p.drawLine(c + QPointF(r * 0.72, r * 0.72), c + QPointF(r * 1.75, r * 1.75));
}

void sliders(QPainter& p, const QRectF& r, const QColor& colour, int count) {
    for (int i = 0; i < count; ++i) {
        // A single slider sits at mid-height, and several are spread evenly from the top edge to
        // the bottom. Three sliders over height 8 give rows at top, top + 4 and top + 8.
        const double y = r.top() + (count == 1 ? r.height() / 2 : i * r.height() / (count - 1));
        p.setPen(pen(colour, 1));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        // (i * 2) % 3 gives 0, 2 and 1 for i = 0, 1, 2, so the knobs sit at 25, 75 and 50 percent
        // of the width. A fourth slider would repeat the first position.
        const double knob = r.left() + r.width() * (0.25 + 0.25 * ((i * 2) % 3));
        p.setPen(pen(colour.darker(130), 1));
        p.setBrush(kWhite);
        p.drawRect(QRectF(knob - 1.5, y - 2, 3, 4));
    }
}

// A circular arrow turning anticlockwise: a reset.
void resetArrow(QPainter& p, const QRectF& r, const QColor& colour, double width) {
    QPainterPath arc;
    // Angles are in degrees, counted anticlockwise from three o'clock as QPainterPath takes them.
    // The arc starts 20 degrees below the right side and runs anticlockwise to 230 degrees, at the
    // lower left.
    const double start = -20, span = 250;
    arc.arcMoveTo(r, start);
    arc.arcTo(r, start, span);
    p.setPen(pen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    // Arrow head at the end of the arc, along its tangent.
    const double end = (start + span) * kPi / 180;
    const QPointF tip(r.center().x() + r.width() / 2 * std::cos(end),
                      r.center().y() - r.height() / 2 * std::sin(end));
    // This is the direction of anticlockwise travel in screen coordinates. At 230 degrees it is
    // about (0.77, 0.64), to the right and down, the way the arc would go on.
    const QPointF tangent(-std::sin(end), -std::cos(end));
    const QPointF normal(-tangent.y(), tangent.x());
    // The head is 2.2 stroke widths long, 2.86 for width 1.3. Its base, 1.8 h wide, is centred on
    // the arc's end, and its point lies ahead along the tangent.
    const double h = width * 2.2;
    QPolygonF head;
    head << tip + tangent * h << tip + normal * h * 0.9 << tip - normal * h * 0.9;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
}

// A landscape picture in a frame: sky, sun, hill.
void landscape(QPainter& p, const QRectF& r, bool grey) {
    // In grey mode each fill becomes the grey of its own qGray value, so light and dark parts stay
    // apart. The frame's pen stays kInk in both modes.
    auto tone = [grey](QColor c) { return grey ? QColor::fromHsv(0, 0, qGray(c.rgb())) : c; };
    p.setPen(pen(kInk, 1));
    p.setBrush(tone(QColor(0xa8, 0xd4, 0xf5)));
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(tone(kYellow));
    // The sun sits 72 percent across and 30 percent down, with a radius of 14 percent of the
    // height.
    p.drawEllipse(QPointF(r.right() - r.width() * 0.28, r.top() + r.height() * 0.3), r.height() * 0.14,
                  r.height() * 0.14);
    QPolygonF hill;
    // The hill's corners stay half a pixel inside the rectangle, so the fill does not spill over
    // the frame's border stroke.
    hill << QPointF(r.left() + 0.5, r.bottom() - 0.5)
         << QPointF(r.left() + r.width() * 0.38, r.top() + r.height() * 0.35)
         << QPointF(r.left() + r.width() * 0.7, r.bottom() - r.height() * 0.3)
         << QPointF(r.right() - 0.5, r.bottom() - r.height() * 0.5)
         << QPointF(r.right() - 0.5, r.bottom() - 0.5);
    p.setBrush(tone(QColor(0x4c, 0xa0, 0x4a)));
    p.drawPolygon(hill);
}

// The viewer split layouts: cells as (column, row, columns, rows) of a 3 x 3 or 2 x 2 grid.
void layoutCells(QPainter& p, const std::vector<QRectF>& cells, double grid) {
    // Every layout shares this 13 x 11 area, and each cell is scaled by area / grid. With grid 3,
    // {0, 0, 3, 2} becomes x 1.5, y 2.5, 13 wide and about 7.33 high.
    const QRectF area(1.5, 2.5, 13, 11);
    for (size_t i = 0; i < cells.size(); ++i) {
        const QRectF& c = cells[i];
        const QRectF r(area.left() + c.x() * area.width() / grid, area.top() + c.y() * area.height() / grid,
                       c.width() * area.width() / grid, c.height() * area.height() / grid);
        p.setPen(pen(kShared, 1));
        // The first cell is painted sky blue and every other cell pale grey.
        p.setBrush(i == 0 ? QColor(0xa8, 0xd4, 0xf5) : QColor(0xe3, 0xe8, 0xee));
        p.drawRect(r);
    }
}

// Check box and radio button indicators of the reduced-brightness theme.
struct IndicatorState {
    // Holds the colours of the indicator's border, its fill and its tick or dot.
    QColor border, fill, mark;
};

// The tests run in order, so a name with both Disabled and Pressed gets the disabled colours. A
// name with none of the three gets the normal colours.
IndicatorState indicatorState(const QString& name) {
    if (name.contains("Disabled"))
        return {QColor(0x55, 0x58, 0x5c), QColor(0x33, 0x35, 0x38), QColor(0x77, 0x7a, 0x7e)};
    if (name.contains("Pressed")) return {kAccent, QColor(0x25, 0x28, 0x2c), QColor(0xf0, 0xf0, 0xf0)};
    if (name.contains("Hover")) return {kAccent.lighter(125), QColor(0x46, 0x4a, 0x50), kWhite};
    return {QColor(0x8a, 0x8e, 0x94), QColor(0x3c, 0x3f, 0x44), QColor(0xe8, 0xe8, 0xe8)};
}

void checkBox(QPainter& p, const QString& name) {
    const IndicatorState s = indicatorState(name);
    p.setPen(pen(s.border, 1));
    p.setBrush(s.fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 2, 2);
    // Any name containing Unchecked stops after the empty box, and every other name gets the tick.
    // The radio button keeps the same rule for its dot.
    if (name.contains("Unchecked")) return;
    QPolygonF tick;
    tick << QPointF(3.2, 7.2) << QPointF(5.8, 9.8) << QPointF(10.8, 4.2);
    p.setPen(pen(s.mark, 1.9));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(tick);
}

void radioButton(QPainter& p, const QString& name) {
    const IndicatorState s = indicatorState(name);
    p.setPen(pen(s.border, 1));
    p.setBrush(s.fill);
    p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    if (name.contains("Unchecked")) return;
    p.setPen(Qt::NoPen);
    p.setBrush(s.mark);
    p.drawEllipse(QPointF(7, 7), 3, 3);
}

// Hand cursors: white with a black outline, so they show on any image. The parts are drawn one over the
// other on whole-pixel edges, so that each outline stays one sharp pixel wide at the small size.
void hand(QPainter& p, bool closed) {
    // Square caps and mitre joins on half-pixel coordinates make each one-pixel outline cover
    // exactly one row or column. Every part is filled white, so each later part covers the earlier
    // outlines inside it.
    p.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(kWhite);
    if (closed) {
        p.drawRoundedRect(QRectF(3.5, 6.5, 11, 8), 2.5, 2.5);
        // Four knuckles 2.75 wide sit side by side over the palm's top edge, and the folded thumb
        // goes over them.
        for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(3.5 + i * 2.75, 4.5, 2.75, 4), 1.3, 1.3);
        p.drawRoundedRect(QRectF(1.5, 9.5, 7, 3), 1.5, 1.5); // the thumb, folded across
        return;
    }
    // Finger tops are listed from left to right, and every finger ends at y 10. The palm drawn
    // later covers those bottom ends, so only the finger tips keep their outline.
    const double tops[4] = {2.5, 0.5, 1.5, 3.5};
    for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(3.5 + i * 3, tops[i], 3, 10 - tops[i]), 1.5, 1.5);
    QPainterPath palm;
    palm.addRoundedRect(QRectF(3.5, 8.5, 12, 7), 2.5, 2.5);
    QPainterPath thumb;
    // The thumb is built around the origin; the transform rotates it by 40 degrees and then moves
    // it to (4.5, 11). Uniting it with the palm gives one outline with no seam where the two
    // overlap.
    thumb.addRoundedRect(QRectF(-4.5, -1.5, 6.5, 3), 1.5, 1.5);
    QTransform t;
    t.translate(4.5, 11);
    t.rotate(40);
    p.drawPath(palm.united(t.map(thumb)));
}

// Undo: an arrow that goes up, over and back to the left; redo is its mirror image.
void backArrow(QPainter& p, bool mirrored, const QColor& colour) {
    // save and restore keep the mirror transform from reaching anything drawn after the arrow.
    p.save();
    if (mirrored) {
        // Translating by 16 and then scaling x by -1 maps x to 16 - x, a mirror across the middle
        // of the 16-pixel box.
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    QPainterPath arc;
    // The stroke runs from the lower right up and over to (8.5, 4.5), then left to x 5.5. The
    // head's base at x 6.5 covers that end.
    arc.moveTo(12, 13.5);
    arc.cubicTo(15.5, 9.5, 13.5, 4.5, 8.5, 4.5);
    arc.lineTo(5.5, 4.5);
    p.setPen(pen(colour, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    QPolygonF head;
    head << QPointF(1.5, 4.5) << QPointF(6.5, 0.8) << QPointF(6.5, 8.2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
    p.restore();
}

// A progress frame: the share of a disc that is done, clockwise from the top.
void progressFrame(QPainter& p, double done) {
    // done is the finished share. Zero or below leaves only the grey disc, and 1 or above fills
    // the whole disc.
    const QRectF disc(1.5, 1.5, 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9a, 0xa3, 0xad, 90));
    p.drawEllipse(disc);
    if (done > 0) {
        p.setBrush(kGreen);
        if (done >= 1) {
            // Draws a full disc here instead of a 360-degree pie, whose arc would start and end at
            // the same point.
            p.drawEllipse(disc);
        } else {
            QPainterPath pie;
            pie.moveTo(disc.center());
            // The pie starts at 90 degrees, the top, and a negative span sweeps clockwise on
            // screen; done 0.4 sweeps 144 degrees.
            pie.arcTo(disc, 90, -360 * done);
            pie.closeSubpath();
            p.drawPath(pie);
        }
    }
    // The outline goes on last, over both the grey and the green.
    p.setPen(pen(QColor(0x6f, 0x78, 0x82), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disc);
}

void emptyProgress(QPainter& p, bool start) {
    // Qt counts dash patterns in pen widths, so at width 1.4 each dash is 2.1 pixels and each gap
    // about 2.5. Flat caps keep the dashes from growing at their ends.
    QPen dashed = pen(QColor(0x7d, 0x86, 0x90), 1.4);
    dashed.setDashPattern({1.5, 1.8});
    dashed.setCapStyle(Qt::FlatCap);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    if (start) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(8, 2), 1.8, 1.8);
    }
}

// The product's application icon: a deep blue tile, noise grain fading out towards a clean corner, and
// a bold white Z. Drawn in a 16-unit box scaled to the size; fine grain only where there are pixels
// for it.
void appIcon(QPainter& p, int size) {
    // The tile is drawn in a 16-unit box, so size 128 gives u = 8. This scale multiplies the one
    // render already set, so the 256 x 256 twin is filled too.
    const double u = size / 16.0;
    p.scale(u, u);
    QLinearGradient g(0, 0, 16, 16);
    g.setColorAt(0, QColor(0x2a, 0x9d, 0xb0));
    g.setColorAt(1, QColor(0x1b, 0x3f, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    // The test uses the design size from the name, not the rendered size, so the large twin of a
    // design below 48 gets no grain either.
    if (size >= 48) {
        // A fixed seed and a linear congruential step give the same 160 dots on every run. next()
        // returns bits 16..30 divided by 32767, a value in 0..1.
        unsigned seed = 12345;
        auto next = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return double((seed >> 16) & 0x7fff) / 32767.0;
        };
        for (int i = 0; i < 160; ++i) {
            // Each dot takes two draws even when it is skipped below, so a dot's position never
            // depends on whether earlier dots were drawn.
            const double x = 1.5 + next() * 13, y = 1.5 + next() * 13;
            // fade is positive only where y > x, below the diagonal from top left to bottom right.
            // The point (2, 14) gives 0.75 and alpha 82, while (8, 8) gives 0 and is skipped.
            const double fade = 1 - (x + (16 - y)) / 16; // grain towards the lower left only
            if (fade <= 0) continue;
            p.setBrush(QColor(255, 255, 255, int(110 * fade)));
            p.drawEllipse(QPointF(x, y), 0.28, 0.28);
        }
    }
    // The ten corners trace the top bar from y 3.8 to 5.7, the diagonal down to the left, and the
    // bottom bar from 10.3 to 12.2.
    QPolygonF z;
    z << QPointF(4, 3.8) << QPointF(12, 3.8) << QPointF(12, 5.7) << QPointF(6.9, 10.3) << QPointF(12, 10.3)
      << QPointF(12, 12.2) << QPointF(4, 12.2) << QPointF(4, 10.3) << QPointF(9.1, 5.7) << QPointF(4, 5.7);
    p.setBrush(kWhite);
    p.drawPolygon(z);
}

// ---- Names to motifs ----------------------------------------------------------------------------------

QColor themeInk(const QString& name) {
    // contains() is case-sensitive here, so only the capitalised words Dark, Light and White
    // select the light ink.
    return name.contains("Dark") || name.contains("Light") || name.contains("White") ? kInkLight : kInk;
}

// The tests run in order and the first match wins, so a prefix test takes every name it matches
// before any later test sees it. A name that matches nothing gets a Motif with an empty draw.
Motif motifFor(const QString& file) {
    QString n = file;
    // Drops the last four characters, the ".png" suffix, so every test below compares the bare
    // name.
    n.chop(4); // ".png"
    Motif m;
    auto size = [&m](int w, int h) { m.size = QSize(w, h); };

    // The back-reference \1 requires the same three digits twice: "128x128" matches, but "128x064"
    // and "64x64" do not.
    static const QRegularExpression appSize("^(\\d{3})x\\1$");
    if (const auto match = appSize.match(n); match.hasMatch()) {
        const int s = match.captured(1).toInt();
        size(s, s);
        m.draw = [s](QPainter& p) { appIcon(p, s); };
        return m;
    }
    if (n.startsWith("CheckBox")) {
        size(14, 14);
        m.draw = [n](QPainter& p) { checkBox(p, n); };
        return m;
    }
    if (n.startsWith("RadioButton")) {
        size(14, 14);
        m.draw = [n](QPainter& p) { radioButton(p, n); };
        return m;
    }
    if (n.startsWith("ComboBoxPopupButton")) {
        size(9, 5);
        // Only the Disabled suffix changes the colour; every other ComboBoxPopupButton name draws
        // light grey.
        const QColor c = n.endsWith("Disabled") ? QColor(0x70, 0x73, 0x77) : QColor(0xdc, 0xdc, 0xdc);
        m.draw = [c](QPainter& p) { triangle(p, QRectF(0.5, 0.5, 8, 4), Dir::Down, c); };
        return m;
    }
    if (n.startsWith("SpinDark")) {
        size(6, 8);
        const QColor c = n.endsWith("Pressed") ? kWhite : QColor(0xb8, 0xbb, 0xbf);
        const bool up = n.contains("Up");
        m.draw = [c, up](QPainter& p) {
            // The up triangle spans y 2..5.5 and the down triangle y 2.5..6, both 6 wide.
            triangle(p, QRectF(0, up ? 2 : 2.5, 6, 3.5), up ? Dir::Up : Dir::Down, c);
        };
        return m;
    }
    if (n.startsWith("PopupDropdownArrowWhite")) {
        size(7, 5);
        const QColor c = n.endsWith("Disabled") ? QColor(0x80, 0x80, 0x80) : kWhite;
        m.draw = [c](QPainter& p) { triangle(p, QRectF(0, 0.5, 7, 4), Dir::Down, c); };
        return m;
    }
    if (n.startsWith("ScrollDark")) {
        size(15, 15);
        // Any ending other than Left, Right or Up draws a downward arrow.
        const Dir d = n.endsWith("Left")    ? Dir::Left
                      : n.endsWith("Right") ? Dir::Right
                      : n.endsWith("Up")    ? Dir::Up
                                            : Dir::Down;
        const bool horizontal = d == Dir::Left || d == Dir::Right;
        m.draw = [d, horizontal](QPainter& p) {
            // The same triangle is turned: 4.5 x 8 for left and right, 8 x 4.5 for up and down.
            triangle(p, horizontal ? QRectF(5, 3.5, 4.5, 8) : QRectF(3.5, 5, 8, 4.5), d,
                     QColor(0xc8, 0xcb, 0xcf));
        };
        return m;
    }
    if (n.startsWith("PresetPopupButton") || n.startsWith("ProfilePopupButton")) {
        size(9, 5);
        // The Light suffix selects a pale grey. Preset names get a filled triangle and Profile
        // names an open chevron.
        const bool light = n.endsWith("Light");
        const QColor c = light ? QColor(0xc0, 0xc8, 0xd0) : kInk;
        if (n.startsWith("Preset"))
            m.draw = [c](QPainter& p) { triangle(p, QRectF(0.5, 0.5, 8, 4), Dir::Down, c); };
        else
            m.draw = [c](QPainter& p) { chevron(p, QRectF(1, 0.8, 7, 3.4), Dir::Down, c, 1.3); };
        return m;
    }
    if (n.startsWith("SidePanelMenuPopupButton")) {
        const QColor c = themeInk(n);
        m.draw = [c](QPainter& p) {
            p.setPen(pen(c, 1.4));
            for (double y : {4.5, 8.0, 11.5}) p.drawLine(QPointF(2, y), QPointF(10, y));
            triangle(p, QRectF(11, 7, 4.5, 3), Dir::Down, c);
        };
        return m;
    }
    if (n == "OpenHandCursor" || n == "ClosedHandCursor") {
        const bool closed = n.startsWith("Closed");
        m.draw = [closed](QPainter& p) { hand(p, closed); };
        return m;
    }
    if (n == "CrossCursorWin") {
        size(15, 15);
        m.draw = [](QPainter& p) {
            // Each arm is drawn twice, 3 wide in white and then 1 wide in black, which gives the
            // black cross a white border. The arms leave a gap around the centre.
            for (const auto& [colour, width] : {std::pair{kWhite, 3.0}, std::pair{QColor(Qt::black), 1.0}}) {
                p.setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap));
                p.drawLine(QPointF(7.5, 0.5), QPointF(7.5, 5.5));
                p.drawLine(QPointF(7.5, 9.5), QPointF(7.5, 14.5));
                p.drawLine(QPointF(0.5, 7.5), QPointF(5.5, 7.5));
                p.drawLine(QPointF(9.5, 7.5), QPointF(14.5, 7.5));
            }
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // Lines at 7.5 run along the middle of pixel column and row 7. This one-pixel square
            // fills that same pixel at the centre of the gap.
            p.drawRect(QRectF(7, 7, 1, 1));
        };
        return m;
    }
    // Navigator panel: light grey marks that the panel tints with its window colour.
    const QColor navBody(0xe6, 0xe6, 0xe6), navEdge(0x9c, 0x9c, 0x9c), navMark(0x4e, 0x4e, 0x4e);
    if (n == "HideNavigatorL") {
        size(10, 16);
        m.draw = [navMark](QPainter& p) { chevron(p, QRectF(3, 4.5, 3.5, 7), Dir::Left, navMark, 1.5); };
        return m;
    }
    if (n == "MoveNavigatorTL" || n == "MoveNavigatorBL") {
        size(10, 10);
        // The arrow's corner is at the top left for TL and the bottom left for BL, and the line
        // comes from the opposite corner. Both 3-pixel legs point right and towards the middle.
        const bool top = n.endsWith("TL");
        m.draw = [=](QPainter& p) {
            p.setPen(pen(navEdge, 1));
            p.setBrush(navBody);
            p.drawRect(QRectF(0.5, 0.5, 9, 9));
            const QPointF corner(2.5, top ? 2.5 : 7.5), from(7.5, top ? 7.5 : 2.5);
            p.setPen(pen(navMark, 1.2));
            p.drawLine(from, corner);
            p.drawLine(corner, QPointF(corner.x() + 3, corner.y()));
            p.drawLine(corner, QPointF(corner.x(), corner.y() + (top ? 3 : -3)));
        };
        return m;
    }
    if (n.startsWith("ShowNavigator")) {
        // The handle strip at the viewer's left edge: a tab whose right side is rounded at the ends.
        const QString part = n.mid(13);
        // FillerL is a one-pixel-high slice, TopL and BottomL are the 6-pixel ends, and every
        // other part is the 24-pixel middle.
        if (part == "FillerL")
            size(10, 1);
        else if (part == "TopL" || part == "BottomL")
            size(10, 6);
        else
            size(10, 24);
        m.draw = [=](QPainter& p) {
            p.setPen(Qt::NoPen);
            // The filler repeats the middle piece's columns: body up to x 9 and edge colour in
            // column 9.
            if (part == "FillerL") {
                p.setBrush(navBody);
                p.drawRect(QRectF(0, 0, 9, 1));
                p.setBrush(navEdge);
                p.drawRect(QRectF(9, 0, 1, 1));
                return;
            }
            if (part == "TopL" || part == "BottomL") {
                const bool topEnd = part == "TopL";
                QPainterPath cap;
                // A large rounded rectangle starts off the left edge and runs past the far end.
                // Clipped to 10 x 6, only its right-hand rounded corner remains, at the top for
                // TopL and the bottom for BottomL, and its right edge at 9.5 lines up with column
                // 9 of the other pieces.
                cap.addRoundedRect(QRectF(-6, topEnd ? 0.5 : -6, 15.5, 11.5), 5, 5);
                QPainterPath clip;
                clip.addRect(QRectF(0, 0, 10, 6));
                p.setClipPath(clip);
                p.setPen(pen(navEdge, 1));
                p.setBrush(navBody);
                p.drawPath(cap);
                return;
            }
            p.setBrush(navBody);
            p.drawRect(QRectF(0, 0, 9, 24));
            p.setBrush(navEdge);
            p.drawRect(QRectF(9, 0, 1, 24));
            chevron(p, QRectF(3, 8.5, 3.5, 7), Dir::Right, navMark, 1.5);
        };
        return m;
    }
    if (n.startsWith("Group")) {
        size(9, 9);
        const QColor c = themeInk(n);
        // Group names that are neither GroupExpand nor GroupCollapse get the dot.
        if (n.startsWith("GroupExpand"))
            m.draw = [c](QPainter& p) { triangle(p, QRectF(2.5, 1, 4.5, 7), Dir::Right, c); };
        else if (n.startsWith("GroupCollapse"))
            m.draw = [c](QPainter& p) { triangle(p, QRectF(1, 2.5, 7, 4.5), Dir::Down, c); };
        else
            m.draw = [c](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawEllipse(QPointF(4.5, 4.5), 1.8, 1.8);
            };
        return m;
    }
    if (n == "StartTuning" || n == "StartTuningDark") {
        const QColor c = n.endsWith("Dark") ? QColor(0x7c, 0xc8, 0x8e) : kGreen;
        m.draw = [c](QPainter& p) {
            p.setPen(pen(c.darker(130), 1));
            p.setBrush(c);
            QPolygonF play;
            play << QPointF(4.5, 2.5) << QPointF(13, 8) << QPointF(4.5, 13.5);
            p.drawPolygon(play);
        };
        return m;
    }
    if (n == "FinishTuning") {
        m.draw = [](QPainter& p) {
            p.setPen(pen(kRed.darker(130), 1));
            p.setBrush(kRed);
            p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
        };
        return m;
    }
    if (n.startsWith("PresetResetPartial")) {
        size(10, 11);
        const QColor c = themeInk(n);
        // The Group variant adds a 2 x 2 square centred at (5, 5.5), the centre of the arc's
        // rectangle.
        const bool group = n.contains("Group");
        m.draw = [c, group](QPainter& p) {
            resetArrow(p, QRectF(1.5, 2, 7, 7), c, 1.3);
            if (group) {
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawRect(QRectF(4, 4.5, 2, 2));
            }
        };
        return m;
    }
    if (n == "ExpandAll" || n == "CollapseAll") {
        // Expand points the chevrons away from the middle line, up above it and down below it.
        // Collapse points them towards it.
        const bool expand = n == "ExpandAll";
        m.draw = [expand](QPainter& p) {
            p.setPen(pen(kShared, 1));
            p.drawLine(QPointF(2, 8), QPointF(14, 8));
            chevron(p, QRectF(4, expand ? 1.5 : 2.5, 8, 3.5), expand ? Dir::Up : Dir::Down, kAccent, 1.5);
            chevron(p, QRectF(4, expand ? 11 : 10, 8, 3.5), expand ? Dir::Down : Dir::Up, kAccent, 1.5);
        };
        return m;
    }
    if (n.startsWith("SidePanelScroll")) {
        size(16, 8);
        const bool up = n.contains("Up");
        // The default is grey; the suffixes Black, LightWhite and Light replace it.
        QColor c(0x7a, 0x7e, 0x84);
        if (n.endsWith("Black"))
            c = Qt::black;
        else if (n.endsWith("LightWhite"))
            c = kWhite;
        else if (n.endsWith("Light"))
            c = QColor(0xa4, 0xa8, 0xad);
        m.draw = [c, up](QPainter& p) { chevron(p, QRectF(4, 2, 8, 4), up ? Dir::Up : Dir::Down, c, 1.5); };
        return m;
    }
    if (n == "Warning") {
        size(10, 10);
        // Draws a 10 x 10 triangle. The exclamation mark's dot is a drawPoint with a 1.2-wide
        // round-capped pen, so it shows as a small disc.
        m.draw = [](QPainter& p) {
            QPolygonF t;
            t << QPointF(5, 0.6) << QPointF(9.5, 9.2) << QPointF(0.5, 9.2);
            p.setPen(pen(QColor(0xa8, 0x74, 0x00), 0.9));
            p.setBrush(kYellow);
            p.drawPolygon(t);
            p.setPen(pen(Qt::black, 1.2));
            p.drawLine(QPointF(5, 3.6), QPointF(5, 6));
            p.drawPoint(QPointF(5, 7.8));
        };
        return m;
    }

    // View modes and split layouts.
    if (n == "ModeNormal") {
        m.draw = [](QPainter& p) { landscape(p, QRectF(1.5, 2.5, 13, 11), false); };
        return m;
    }
    if (n == "ChannelYCrCbLowSum") {
        m.draw = [](QPainter& p) {
            landscape(p, QRectF(1.5, 2.5, 13, 11), true);
            magnifier(p, QPointF(9.5, 8.5), 3.2, kAccent);
        };
        return m;
    }
    if (n == "ChannelRGB") {
        m.draw = [](QPainter& p) {
            p.setPen(Qt::NoPen);
            // Three discs of radius 4 at alpha 200 overlap, so each overlap mixes the colours.
            for (const auto& [c, x, y] :
                 {std::tuple{kRed, 5.5, 6.0}, std::tuple{kGreen, 10.5, 6.0}, std::tuple{kBlue, 8.0, 10.5}}) {
                QColor t = c;
                t.setAlpha(200);
                p.setBrush(t);
                p.drawEllipse(QPointF(x, y), 4, 4);
            }
        };
        return m;
    }
    if (n == "ChannelYCrCb") {
        m.draw = [](QPainter& p) {
            const QColor cols[3] = {QColor(0x9a, 0x9a, 0x9a), kRed, kBlue};
            for (int i = 0; i < 3; ++i) {
                p.setPen(pen(cols[i].darker(150), 1));
                p.setBrush(cols[i]);
                p.drawRect(QRectF(1.5 + i * 3.5, 1.5 + i * 3.5, 6, 6));
            }
        };
        return m;
    }
    if (n == "ChannelYFreq" || n == "ChannelCrFreq" || n == "ChannelCbFreq") {
        const QColor c = n == "ChannelYFreq" ? QColor(0x6e, 0x6e, 0x6e) : n == "ChannelCrFreq" ? kRed : kBlue;
        m.draw = [c](QPainter& p) {
            p.setPen(Qt::NoPen);
            // Four bars rise from y 14.5. Bar i is 3 + 2.5 i high at alpha 70 + 45 i, so the last
            // is 10.5 high at alpha 205, and a three-period wave runs above them.
            for (int i = 0; i < 4; ++i) {
                QColor b = c;
                b.setAlpha(70 + 45 * i);
                p.setBrush(b);
                const double h = 3 + i * 2.5;
                p.drawRect(QRectF(1.5 + i * 3.4, 14.5 - h, 2.6, h));
            }
            wave(p, QRectF(1.5, 1.5, 13, 5), 3, c, 1.3);
        };
        return m;
    }
    if (n == "Mode2x2") {
        m.draw = [](QPainter& p) {
            layoutCells(p, {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}}, 2);
        };
        return m;
    }
    if (n == "Mode1+3b") {
        m.draw = [](QPainter& p) {
            // One wide cell fills two thirds of the height, with three small cells in the bottom
            // row.
            layoutCells(p, {{0, 0, 3, 2}, {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}}, 3);
        };
        return m;
    }
    if (n == "Mode1+3r") {
        m.draw = [](QPainter& p) {
            // One cell two thirds wide fills the full height, with three small cells stacked on
            // the right.
            layoutCells(p, {{0, 0, 2, 3}, {2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}}, 3);
        };
        return m;
    }
    if (n == "Brightness" || n == "BrightnessAdjusted") {
        const bool adjusted = n.endsWith("Adjusted");
        m.draw = [adjusted](QPainter& p) {
            sun(p, QPointF(8, 8), adjusted ? kYellow : QColor(0xf4, 0xf4, 0xf4),
                adjusted ? QColor(0xc0, 0x7a, 0x00) : QColor(0x80, 0x86, 0x8c));
        };
        return m;
    }
    if (n == "InfoWhite") {
        m.draw = [](QPainter& p) { infoMark(p, QPointF(8, 8), 6.4, kWhite, kWhite, true); };
        return m;
    }
    if (n == "Info") {
        m.draw = [](QPainter& p) { infoMark(p, QPointF(8, 8), 7, kAccent, kWhite, false); };
        return m;
    }
    if (n == "InfoPreset" || n == "InfoPresetEmpty") {
        const bool empty = n.endsWith("Empty");
        m.draw = [empty](QPainter& p) {
            // The page's top right corner is cut from (9.5, 1.5) to (12.5, 4.5). The Empty variant
            // stops after drawing this outline.
            QPainterPath page;
            page.moveTo(2.5, 1.5);
            page.lineTo(9.5, 1.5);
            page.lineTo(12.5, 4.5);
            page.lineTo(12.5, 14.5);
            page.lineTo(2.5, 14.5);
            page.closeSubpath();
            p.setPen(pen(empty ? QColor(0x8a, 0x90, 0x98) : kInk, 1));
            p.setBrush(kWhite);
            p.drawPath(page);
            if (empty) return;
            p.setPen(pen(QColor(0x9a, 0xa6, 0xb4), 1));
            for (double y : {5.5, 7.5, 9.5}) p.drawLine(QPointF(4.5, y), QPointF(9.5, y));
            infoMark(p, QPointF(11.5, 11.5), 4, kAccent, kWhite, false);
        };
        return m;
    }
    if (n == "ProfilePage") {
        size(27, 19);
        m.draw = [](QPainter& p) {
            p.setPen(pen(kShared, 1));
            p.drawLine(QPointF(3.5, 1.5), QPointF(3.5, 16.5));
            p.drawLine(QPointF(3.5, 16.5), QPointF(25.5, 16.5));
            p.setPen(Qt::NoPen);
            // Six bars fall from 11 to 3 pixels under a falling curve, all in a 27 x 19 box.
            const double bars[6] = {11, 8, 6, 4.5, 3.5, 3};
            for (int i = 0; i < 6; ++i) {
                p.setBrush(QColor(0x5b, 0x8f, 0xc9, 110));
                p.drawRect(QRectF(5.5 + i * 3.4, 16 - bars[i], 2.6, bars[i]));
            }
            QPainterPath curve;
            curve.moveTo(5, 4);
            curve.cubicTo(9, 11, 15, 12.5, 25, 12.5);
            p.setPen(pen(kGreen, 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawPath(curve);
        };
        return m;
    }
    if (n == "PreviewPage") {
        size(27, 19);
        m.draw = [](QPainter& p) {
            const QRectF r(2.5, 1.5, 22, 16);
            landscape(p, r, false);
            // Grain over the left half: the picture before filtering.
            unsigned seed = 7;
            p.setPen(Qt::NoPen);
            // The seed is fixed, so the grain is the same on every run. Over columns 3..12 and
            // rows 2..16, a pixel is drawn only when (seed >> 16) % 3 is 0, about one in three,
            // and bit 20 picks a white or black speck.
            for (int y = 2; y < 17; ++y)
                for (int x = 3; x < 13; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    if ((seed >> 16) % 3) continue;
                    p.setBrush((seed >> 20) & 1 ? QColor(255, 255, 255, 120) : QColor(0, 0, 0, 90));
                    p.drawRect(QRectF(x, y, 1, 1));
                }
            p.setPen(pen(kWhite, 1));
            // A white line at x 13.5 separates the grainy left half from the clean right half.
            p.drawLine(QPointF(13.5, 1.5), QPointF(13.5, 17.5));
        };
        return m;
    }
    if (n == "Gamma" || n == "GammaWhite") {
        const QColor c = n.endsWith("White") ? kWhite : kInk;
        m.draw = [c](QPainter& p) {
            p.setPen(pen(c, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            QPainterPath curve;
            curve.moveTo(2, 14);
            // Draws 24 segments of y = t^(1/2.2) from (2, 14) to (14, 2). At t = 0.5 the curve
            // reaches 0.73, which is x 8, y about 5.2.
            for (int i = 1; i <= 24; ++i) {
                const double t = i / 24.0;
                curve.lineTo(2 + 12 * t, 14 - 12 * std::pow(t, 1 / 2.2));
            }
            p.setPen(pen(c, 1.5));
            p.drawPath(curve);
        };
        return m;
    }
    if (n.startsWith("ProfileOpen") || n == "PresetOpen") {
        // Only ProfileOpenLong draws the open folder; every other ProfileOpen name and PresetOpen
        // draw it closed. The badge goes on top afterwards.
        const bool open = n == "ProfileOpenLong", preset = n.startsWith("Preset");
        m.draw = [open, preset](QPainter& p) {
            folder(p, open);
            preset ? presetBadge(p) : profileBadge(p);
        };
        return m;
    }
    if (n == "ProfileSave" || n == "PresetSave") {
        const bool preset = n.startsWith("Preset");
        m.draw = [preset](QPainter& p) {
            disk(p);
            preset ? presetBadge(p) : profileBadge(p);
        };
        return m;
    }
    if (n == "AutoMatch") {
        m.draw = [](QPainter& p) {
            magnifier(p, QPointF(6.5, 6.5), 4, kShared);
            sparkle(p, QPointF(12.5, 3.5), 3, kYellow);
        };
        return m;
    }
    if (n == "AutoProfile") {
        m.draw = [](QPainter& p) {
            p.setPen(pen(kShared, 1));
            p.drawLine(QPointF(1.5, 3.5), QPointF(1.5, 14.5));
            p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
            QPainterPath curve;
            curve.moveTo(3, 6);
            curve.cubicTo(5, 12, 9, 12.5, 14.5, 12.5);
            p.setPen(pen(kGreen, 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawPath(curve);
            sparkle(p, QPointF(11.5, 4.5), 3.2, kYellow);
        };
        return m;
    }
    if (n == "AutoFineTune" || n == "ManualFineTune") {
        const bool manual = n.startsWith("Manual");
        m.draw = [manual](QPainter& p) {
            // Three sliders fill the left part. The manual variant adds a dashed square at the top
            // right, and the auto variant a sparkle there.
            sliders(p, QRectF(1.5, 4.5, 10, 8), kShared, 3);
            if (manual) {
                QPen dash = pen(kAccent, 1);
                dash.setDashPattern({2, 1.5});
                dash.setCapStyle(Qt::FlatCap);
                p.setPen(dash);
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRectF(9.5, 0.5, 6, 6));
            } else {
                sparkle(p, QPointF(12.5, 3.5), 3, kYellow);
            }
        };
        return m;
    }
    if (n == "AutoComplete") {
        m.draw = [](QPainter& p) {
            p.setPen(Qt::NoPen);
            const double h[5] = {3, 5, 7, 9, 11};
            for (int i = 0; i < 5; ++i) {
                // Five bars rise from 3 to 11 pixels; the first three are solid and the last two
                // translucent.
                p.setBrush(i < 3 ? kMid : QColor(0x5b, 0x8f, 0xc9, 90));
                p.drawRect(QRectF(1 + i * 2.6, 15 - h[i], 2, h[i]));
            }
            sparkle(p, QPointF(12.5, 3.5), 3, kYellow);
        };
        return m;
    }
    if (n == "Undo" || n == "Redo") {
        const bool redo = n == "Redo";
        m.draw = [redo](QPainter& p) { backArrow(p, redo, kAccent); };
        return m;
    }
    if (n == "Trash" || n == "TrashDark") {
        // TrashDark contains Dark, so themeInk gives it the light ink.
        const QColor c = themeInk(n);
        m.draw = [c](QPainter& p) {
            p.setPen(pen(c, 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(2.5, 3.5), QPointF(13.5, 3.5));
            p.drawRect(QRectF(6, 1.5, 4, 2));
            QPolygonF bin;
            bin << QPointF(3.8, 3.5) << QPointF(4.8, 14.5) << QPointF(11.2, 14.5) << QPointF(12.2, 3.5);
            p.drawPolyline(bin);
            p.setPen(pen(c, 1));
            for (double x : {6.5, 8.0, 9.5}) p.drawLine(QPointF(x, 6), QPointF(x, 12.5));
        };
        return m;
    }
    if (n == "ChannelRed" || n == "ChannelGreen" || n == "ChannelBlue") {
        const QColor c = n == "ChannelRed" ? kRed : n == "ChannelGreen" ? kGreen : kBlue;
        m.draw = [c](QPainter& p) {
            // The gradient's centre at (6.5, 6.5) lies up and left of the disc's centre at (8, 8),
            // which lightens that side of the disc.
            QRadialGradient g(QPointF(6.5, 6.5), 7);
            g.setColorAt(0, c.lighter(140));
            g.setColorAt(1, c);
            p.setPen(pen(c.darker(150), 1));
            p.setBrush(g);
            p.drawEllipse(QPointF(8, 8), 6, 6);
        };
        return m;
    }
    if (n == "PutSelection" || n == "PutSelectionDark") {
        size(20, 13);
        // Only the Dark suffix switches to the light ink here; themeInk is not used.
        const QColor c = n.endsWith("Dark") ? kInkLight : kInk;
        m.draw = [c](QPainter& p) {
            QPen dash = pen(c, 1);
            dash.setDashPattern({2, 2});
            dash.setCapStyle(Qt::FlatCap);
            p.setPen(dash);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(1.5, 1.5, 17, 10));
            p.setPen(pen(kAccent, 1.2));
            p.drawLine(QPointF(10, 4), QPointF(10, 9));
            p.drawLine(QPointF(7.5, 6.5), QPointF(12.5, 6.5));
        };
        return m;
    }
    if (n == "AddVariant") {
        size(12, 12);
        m.draw = [](QPainter& p) {
            p.setPen(pen(kShared, 1));
            p.setBrush(QColor(0xe3, 0xe8, 0xee));
            p.drawRect(QRectF(0.5, 2.5, 9, 7));
            // The green plus, 2 wide, is centred near the rectangle's right edge, and its
            // horizontal stroke runs out to the image edge.
            p.setPen(pen(kGreen, 2));
            p.drawLine(QPointF(9, 4.5), QPointF(9, 10.5));
            p.drawLine(QPointF(6, 7.5), QPointF(12, 7.5));
        };
        return m;
    }
    if (n == "SnapshotRemoveButton") {
        size(7, 6);
        m.draw = [](QPainter& p) {
            p.setPen(pen(QColor(0x80, 0x86, 0x8c), 1.2));
            p.drawLine(QPointF(1.2, 0.8), QPointF(5.8, 5.2));
            p.drawLine(QPointF(5.8, 0.8), QPointF(1.2, 5.2));
        };
        return m;
    }

    // Slider-row and band images share one size.
    auto rowImage = [&](std::function<void(QPainter&)> f) {
        // Sets the shared 23 x 17 size, stores the drawing and returns a copy of m. It captures m
        // by reference, and each use below returns its result at once.
        size(23, 17);
        m.draw = std::move(f);
        return m;
    };
    if (n == "ChannelY" || n == "ChannelCr" || n == "ChannelCb") {
        QColor from(0x18, 0x18, 0x18), to(0xf0, 0xf0, 0xf0);
        if (n == "ChannelCr") from = QColor(0x3f, 0xb3, 0xa6), to = kRed;
        if (n == "ChannelCb") from = QColor(0xe8, 0xc4, 0x3a), to = kBlue;
        // Takes the text after "Channel", which is "Y", "Cr" or "Cb", drawn with glyphs.
        const QString letters = n.mid(7);
        return rowImage([=](QPainter& p) {
            QLinearGradient g(1, 0, 22, 0);
            g.setColorAt(0, from);
            g.setColorAt(1, to);
            frame(p, QRectF(0.5, 1.5, 22, 14), QColor(0x55, 0x5a, 0x60), g, 2);
            // The text is 5 letter units wide for one capital and 9 for a capital plus a small
            // letter. Its left edge is 11.5 - width x 1.3 / 2 + 0.5, which is 6.15 for "Cr", and
            // the baseline lies at 4.5 + 6 x 1.3 = 12.3.
            const double width = letters.size() == 1 ? 5 : 9;
            haloGlyphs(p, letters, QPointF(11.5 - width / 2 * 1.3 + 0.5, 4.5), 1.3);
        });
    }
    // Matches a band name, optionally followed by SS for its sharpened variant.
    static const QRegularExpression band("^(HF|MF|LF|VLF|ULF)(SS)?Image$");
    if (const auto match = band.match(n); match.hasMatch()) {
        const QString b = match.captured(1);
        const bool sharpened = !match.captured(2).isEmpty();
        // Sets the periods across the image: HF 5, MF 3, LF 2, VLF 1.25 and ULF 0.6. The sharpened
        // variant draws 60 percent of that as an orange step wave, so MFSS gives 1.8 periods.
        const double cycles = b == "HF" ? 5 : b == "MF" ? 3 : b == "LF" ? 2 : b == "VLF" ? 1.25 : 0.6;
        return rowImage([=](QPainter& p) {
            wave(p, QRectF(2, 3, 19, 11), sharpened ? cycles * 0.6 : cycles,
                 sharpened ? QColor(0xe0, 0x7a, 0x1f) : kMid, 1.6, sharpened);
        });
    }
    if (n.startsWith("Speck")) {
        const QString kind = n.mid(5);
        return rowImage([=](QPainter& p) {
            frame(p, QRectF(0.5, 1.5, 22, 14), QColor(0x55, 0x5a, 0x60), QColor(0x8a, 0x97, 0xa6), 2);
            p.setBrush(kWhite);
            if (kind == "Line") {
                p.setPen(pen(kWhite, 1.2));
                p.drawLine(QPointF(4, 5), QPointF(9, 6));
                p.drawLine(QPointF(12, 11), QPointF(19, 9));
                p.drawLine(QPointF(14, 4.5), QPointF(17, 5));
                return;
            }
            p.setPen(Qt::NoPen);
            // Dot radius and count depend on the band: HF 9 dots of 0.8, MF 6 of 1.3, LF 3 of 2,
            // and any other suffix 5 of 1.0. No count exceeds the nine spots below.
            const double r = kind == "HF" ? 0.8 : kind == "MF" ? 1.3 : kind == "LF" ? 2.0 : 1.0;
            const int count = kind == "HF" ? 9 : kind == "MF" ? 6 : kind == "LF" ? 3 : 5;
            const QPointF spots[9] = {{5, 5},     {15, 11}, {10, 8},   {18, 5},  {4, 12},
                                      {12, 12.5}, {8, 4},   {20, 9.5}, {14, 4.5}};
            for (int i = 0; i < count; ++i) p.drawEllipse(spots[i], r, r);
        });
    }
    if (n.startsWith("SmEdges")) {
        const QString b = n.mid(7);
        // Sets the width of the soft edge: HF 0.8, MF 2 and any other band 4. A smaller value
        // gives a steeper step.
        const double softness = b == "HF" ? 0.8 : b == "MF" ? 2 : 4;
        return rowImage([=](QPainter& p) {
            // A jagged edge on the left that turns into a smooth one.
            QPainterPath edge;
            // A staircase of 2 x 3 steps on the left climbs up to (7, 7) before the smooth part.
            edge.moveTo(1, 15);
            edge.lineTo(1, 13);
            edge.lineTo(3, 13);
            edge.lineTo(3, 10);
            edge.lineTo(5, 10);
            edge.lineTo(5, 7);
            edge.lineTo(7, 7);
            for (int i = 0; i <= 30; ++i) {
                const double x = 7 + 15 * i / 30.0;
                // Computes y = 6 - 4 tanh((x - 14.5) / softness): 6 at x 14.5, nearing 10 to the
                // left and 2 to the right. With softness 4, y is about 9.8 at x 7.
                edge.lineTo(x, 7 - 4 * std::tanh((x - 14.5) / softness) - 1);
            }
            edge.lineTo(22, 15);
            edge.closeSubpath();
            p.setPen(pen(kMid.darker(130), 1));
            p.setBrush(QColor(0x5b, 0x8f, 0xc9, 150));
            p.drawPath(edge);
        });
    }

    static const QRegularExpression progress("^y(\\d\\d)$");
    if (const auto match = progress.match(n); match.hasMatch()) {
        // k counts down the remaining share in fifteenths: y00 is a full disc, y15 an empty one,
        // and y05 two thirds done. A number above 15 gives a negative share, which progressFrame
        // leaves grey.
        const int k = match.captured(1).toInt();
        m.draw = [k](QPainter& p) { progressFrame(p, (15 - k) / 15.0); };
        return m;
    }
    if (n == "y_hole" || n == "y_hole_start") {
        const bool start = n.endsWith("start");
        m.draw = [start](QPainter& p) { emptyProgress(p, start); };
        return m;
    }
    return m; // no motif: the caller reports it
}

QImage render(const Motif& m, int factor) {
    // The image uses premultiplied ARGB for painting, and its size is the design size times
    // factor.
    QImage image(m.size * factor, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Motifs draw in design pixels. This scale makes the factor-2 twin drawn at double size
    // instead of enlarged from the small image.
    p.scale(factor, factor);
    m.draw(p);
    // The painter must end before the image is converted and returned.
    p.end();
    // Converts to straight ARGB32, the format in which makeUnique reads and writes its corner
    // pixel.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pixelKey(const QImage& image) {
    QByteArray key;
    // The size prefix keeps apart two images with equal bytes but different shapes, such as 16 x 8
    // and 8 x 16.
    key.append(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) + ':');
    key.append(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    return key;
}

// Makes an image differ from all earlier ones by a nearly invisible change of one corner pixel.
void makeUnique(QImage& image, QHash<QByteArray, QString>& seen, const QString& label) {
    // Looks up the earlier image with the same pixels, if any, before the change, so the message
    // below can name it.
    const QString twin = seen.value(pixelKey(image));
    // Each step changes pixel (0, 0) again, adding step to its blue (mod 256), and a fully
    // transparent corner gets alpha step. For example, a transparent corner first becomes alpha 1,
    // blue + 1; if that is also taken, blue grows by 2 more while alpha stays 1.
    for (int step = 1; seen.contains(pixelKey(image)); ++step) {
        QRgb px = image.pixel(0, 0);
        const int alpha = qAlpha(px) == 0 ? step : qAlpha(px);
        image.setPixel(0, 0, qRgba(qRed(px), qGreen(px), (qBlue(px) + step) & 0xff, alpha & 0xff));
    }
    if (!twin.isEmpty())
        std::fprintf(stderr, "icongen: %s drew like %s; marked one corner pixel\n", qPrintable(label),
                     qPrintable(twin));
    // Records the final pixels under this label, so every later image is checked against this one
    // as well.
    seen.insert(pixelKey(image), label);
}

bool writeIfChanged(const QString& path, const QByteArray& bytes) {
    QFile old(path);
    // A file that already holds the same bytes is left alone, with its modification time kept. A
    // missing or unreadable file falls through to a write.
    if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) return true;
    old.close();
    // QSaveFile writes to a temporary file and replaces the target only on a successful commit, so
    // a failed write leaves the old file in place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(bytes);
    return out.commit();
}

// Encodes the PNG in memory so that writeIfChanged can compare it byte for byte with the file on
// disk.
QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zc_icongen <output folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(root + "/small") || !QDir().mkpath(root + "/large")) {
        std::fprintf(stderr, "icongen: cannot create %s\n", argv[1]);
        return 1;
    }

    // One table covers both sets and every name, so each image differs from every other image in
    // either folder.
    QHash<QByteArray, QString> seen;
    QString small, large;
    QTextStream smallList(&small), largeList(&large);
    int failures = 0;
    for (const IconName& entry : iconNames()) {
        const QString name = QString::fromLatin1(entry.name);
        const Motif motif = motifFor(name);
        // A name without a drawing is counted and skipped, and the loop goes on so that every such
        // name is reported in one run.
        if (!motif.draw) {
            std::fprintf(stderr, "icongen: no drawing for %s\n", entry.name);
            ++failures;
            continue;
        }
        for (int factor : {1, 2}) {
            if (factor == 2 && !entry.hasLarge) continue;
            // The set names both the folder and the resource path. Each file is listed under its
            // bare name as alias in either set, and entries are added even after a failed write,
            // since any failure stops before the resource file.
            const QString set = factor == 1 ? "small" : "large";
            QImage image = render(motif, factor);
            // The label, such as small/Name.png, names the image in makeUnique's message.
            makeUnique(image, seen, set + "/" + name);
            if (!writeIfChanged(root + "/" + set + "/" + name, pngBytes(image))) {
                std::fprintf(stderr, "icongen: cannot write %s/%s\n", qPrintable(set), entry.name);
                ++failures;
            }
            (factor == 1 ? smallList : largeList)
                << "    <file alias=\"" << name << "\">" << set << "/" << name << "</file>\n";
        }
    }
    // Any failure ends the run with status 1 and leaves the old resource file as it was.
    if (failures) return 1;

    QString qrc;
    // Writes two prefixes, /icons/small and /icons/large, each holding its own set's entries.
    QTextStream(&qrc) << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/icons/small\">\n"
                      << small << "</qresource>\n<qresource prefix=\"/icons/large\">\n"
                      << large << "</qresource>\n</RCC>\n";
    // Written every time, so that the build sees it newer than the program that made it.
    QSaveFile list(root + "/icons.qrc");
    // Checks the write's result before commit; commit replaces the file only when everything was
    // written.
    if (!list.open(QIODevice::WriteOnly) || list.write(qrc.toUtf8()) < 0 || !list.commit()) {
        std::fprintf(stderr, "icongen: cannot write icons.qrc\n");
        return 1;
    }
    return 0;
}
