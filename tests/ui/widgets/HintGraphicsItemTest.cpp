/*
 * Renders a scene holding one HintGraphicsItem into an image at a known zoom and checks exact
 * pixels. Each part of the hint is painted in its own colour, so a pixel's colour tells which part
 * covers it. The cases check the outline and frame lines on whole device pixels around the marked
 * area, and where the text box goes. They also check how text grows the bounding rectangle, that
 * unchanged settings trigger no scene update, and that extreme zooms and sizes still render.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "ui/widgets/HintGraphicsItem.h"

namespace {

// Each colour differs from the others, so a pixel's colour tells which part painted it.
const QRgb kBackground = qRgb(255, 255, 255);
const QRgb kPen = qRgb(0, 0, 255);
const QRgb kFrame = qRgb(255, 0, 0);
const QRgb kBrush = qRgb(255, 255, 0);
const QRgb kBox = qRgb(0, 160, 0);

// A scene shown at `zoom`: the item is told the zoom, the painter scales the scene by it.
class HintItemTest : public testing::Test {
protected:
    static constexpr int kWidth = 200, kHeight = 120;
    static constexpr double kZoom = 2.0;

    HintItemTest() : item(new HintGraphicsItem(nullptr, &scene)) {
        // The scene rectangle is the image size divided by the zoom (100×60), so rendering it into
        // the whole image scales it by exactly kZoom.
        scene.setSceneRect(0, 0, kWidth / kZoom, kHeight / kZoom);
        item->setZoomFactor(kZoom);
        item->setPen(QPen(QColor(kPen), 1));
        item->setFrameColor(QColor(kFrame));
    }

    QImage render() {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(kBackground);
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, kWidth, kHeight), scene.sceneRect());
        return image;
    }

    QGraphicsScene scene;
    HintGraphicsItem* item; // owned by the scene
};

struct OutlineCase {
    int penWidth;
    bool frame;
    bool brush;
};

// Walking out of the marked area on each side: the frame line, pw pixels of outline, the outer frame
// line, then the background; inside, the brush (or nothing).
TEST_F(HintItemTest, OutlineAndFramesLieInWholeDevicePixelsAroundTheArea) {
    const std::vector<OutlineCase> cases = {
        {1, false, false}, {1, false, true}, {2, false, false}, {3, false, false},
        {1, true, false},  {2, true, false}, {3, true, false},
    };
    // Off the pixel grid on purpose: the item's position and the zoom put the area at fractional device
    // coordinates, which the item rounds (origin) and truncates (size).
    const double zoom = 2.5;
    item->setPos(1.3, 0.6);
    item->setRect(QRect(14, 13, 19, 17));
    item->setZoomFactor(zoom);
    scene.setSceneRect(0, 0, kWidth / zoom, kHeight / zoom);
    // At zoom 2.5, d is round(15.3 × 2.5) = 38 and c is round(13.6 × 2.5) = 34. Then t is
    // int(47.5) = 47 and o is int(42.5) = 42, giving right 84, bottom 75, midX 61 and midY 55.
    const int d = qRound((14 + 1.3) * zoom), c = qRound((13 + 0.6) * zoom);
    const int t = int(19 * zoom), o = int(17 * zoom);
    const int right = d + t - 1, bottom = c + o - 1;
    const int midX = d + t / 2, midY = c + o / 2;

    for (const OutlineCase& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pen " << k.penWidth << (k.frame ? ", framed" : "") << (k.brush ? ", brush" : ""));
        item->setPen(QPen(QColor(kPen), k.penWidth));
        item->setBrush(k.brush ? QBrush(QColor(kBrush)) : QBrush());
        item->setFrameVisible(k.frame);
        const QImage image = render();

        // For a pen of 2 with the frame, the pixels going outward are frame, pen, pen, frame,
        // background.
        std::vector<QRgb> outward;
        if (k.frame) outward.push_back(kFrame);
        outward.insert(outward.end(), k.penWidth, kPen);
        if (k.frame) outward.push_back(kFrame);
        outward.push_back(kBackground);
        const QRgb inside = k.brush ? kBrush : kBackground;

        struct Side {
            const char* name;
            QPoint first; // the area's outermost pixel on this side
            QPoint step;
        };
        for (const Side& side : {Side{"left", {d, midY}, {-1, 0}}, Side{"right", {right, midY}, {1, 0}},
                                 Side{"top", {midX, c}, {0, -1}}, Side{"bottom", {midX, bottom}, {0, 1}}}) {
            // The area's own edge pixel shows the brush, or the background when there is none.
            EXPECT_EQ(image.pixel(side.first), inside) << side.name;
            for (size_t i = 0; i < outward.size(); ++i) {
                const QPoint p = side.first + side.step * int(i + 1);
                EXPECT_EQ(image.pixel(p), outward[i]) << side.name << " +" << i + 1;
            }
        }

        double low = 0, high = 0;
        item->penExtent(low, high, false);
        // Without scaling, the extent is the pen width plus one pixel per frame line; framed with
        // pen 3 this gives 5.
        EXPECT_EQ(high, k.penWidth + (k.frame ? 2 : 0));
        EXPECT_EQ(low, -high);
        item->penExtent(low, high, true);
        // Scaled, the same extent is divided by the zoom: 5 / 2.5 = 2 scene units.
        EXPECT_DOUBLE_EQ(high, (k.penWidth + (k.frame ? 2 : 0)) / zoom);
        // The bounding rectangle is the marked area grown on every side by the scaled extent.
        EXPECT_EQ(item->boundingRect(), QRectF(14, 13, 19, 17).adjusted(low, low, high, high));
    }
}

struct BoxCase {
    const char* what;
    QRect rect;
    QString text;
    bool above;
};

// Text in the box's own colour, so the box is one solid rectangle whatever the glyphs.
TEST_F(HintItemTest, TextBoxSitsBelowTheAreaOrMovesToStayInTheView) {
    const std::vector<BoxCase> cases = {
        {"below, centred", QRect(20, 10, 30, 10), "Hint\nsecond line", false},
        {"above at the bottom edge", QRect(20, 45, 30, 10), "Hint\nsecond line", true},
        {"pushed left at the right edge", QRect(85, 10, 10, 10), "Noise level too high", false},
        {"never past the left edge", QRect(5, 10, 10, 10), QString("Wide hint ").repeated(8), false},
        {"empty line kept", QRect(20, 5, 30, 6), "one\n\nthree", false},
    };
    item->setBackgroundBrush(QBrush(QColor(kBox)));
    item->setTextColor(QColor(kBox));
    item->setTextMode(1);
    for (const BoxCase& k : cases) {
        SCOPED_TRACE(k.what);
        item->setRect(k.rect);
        item->setText(k.text);
        const QImage image = render();

        // Measured on the image, so the metrics match the device the text was painted on.
        const QFontMetrics metrics(item->font, &image);
        const QStringList lines = k.text.split('\n');
        int width = 0;
        for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
        const int height = lines.size() * metrics.height();
        // The first case, rect (20, 10, 30, 10), gives d 40, c 20, right 99 and bottom 39. Its box
        // is centred at (40 + 99 − width) / 2 and starts at y 41, two pixels below the area.
        const int d = int(k.rect.x() * kZoom), c = int(k.rect.y() * kZoom);
        const int right = d + int(k.rect.width() * kZoom) - 1, bottom = c + int(k.rect.height() * kZoom) - 1;
        // The box is pushed left to end at the image's right edge, then clamped so it never starts
        // left of 0.
        int x = std::min((d + right - width) / 2, kWidth - width);
        x = std::max(x, 0);
        // Above the area the box ends one pixel over its top row; the second case's area reaches y
        // 109 of 120, which leaves no room below.
        const int y = k.above ? c - 1 - height : bottom + 2;
        // Clipped to the image, as only on-image pixels can be found.
        const QRect expected = QRect(x, y, width, height) & image.rect();

        QRect found;
        // Gathers the bounding rectangle of every box-coloured pixel; the text shares that colour,
        // so this is the box itself.
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px)
                if (image.pixel(px, py) == kBox) found |= QRect(px, py, 1, 1);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(k.above, y < c);
    }
}

TEST_F(HintItemTest, TextWidensAndLengthensTheBoundingRectangle) {
    item->setRect(QRect(10, 10, 4, 4));
    item->setText("a rather long hint\nline");
    const QRectF plain = item->boundingRect();
    item->setTextMode(1);
    const QRectF withText = item->boundingRect();
    const QFontMetrics metrics(item->font);
    // The two text lines add two line heights, in scene units, to the height. The width becomes
    // the longest line's width, and the horizontal centre stays where it was.
    EXPECT_DOUBLE_EQ(withText.height(), plain.height() + 2 * metrics.height() / kZoom);
    EXPECT_DOUBLE_EQ(withText.width(), metrics.horizontalAdvance("a rather long hint") / kZoom);
    EXPECT_DOUBLE_EQ(withText.center().x(), plain.center().x());
}

TEST_F(HintItemTest, UnchangedZoomOrFrameTouchesNothing) {
    item->setRect(QRect(10, 10, 20, 10));
    render();
    // Flushes the updates from setup and the first render, so the spy counts only what each action
    // causes.
    QCoreApplication::processEvents(); // the updates so far
    QSignalSpy changed(&scene, &QGraphicsScene::changed);
    auto changesAfter = [&](auto&& act) {
        changed.clear();
        act();
        // The scene signals changes from the event loop, so events are processed before counting.
        QCoreApplication::processEvents();
        return changed.count();
    };
    EXPECT_EQ(changesAfter([&] { item->setZoomFactor(kZoom); }), 0);
    EXPECT_EQ(changesAfter([&] { item->setFrameVisible(false); }), 0);
    // A zero zoom is rejected, so neither the zoom nor the scene changes.
    EXPECT_EQ(changesAfter([&] { item->setZoomFactor(0.0); }), 0) << "not a zoom";
    EXPECT_EQ(item->zoomFactor, kZoom);
    EXPECT_EQ(changesAfter([&] { item->setZoomFactor(4.0); }), 1);
    EXPECT_EQ(changesAfter([&] { item->setFrameVisible(true); }), 1);
}

TEST_F(HintItemTest, WildGeometryPaintsWithoutFault) {
    item->setTextMode(1);
    item->setText("hint");
    // Both the largest and the smallest zoom are combined with a huge and a tiny rectangle and a
    // huge pen. The test passes if every render returns.
    for (const double zoom : {1e12, 1e-12}) {
        item->setZoomFactor(zoom);
        for (const QRect& rect :
             {QRect(-1000000000, -1000000000, 2000000000, 2000000000), QRect(1, 1, 1, 1)}) {
            item->setRect(rect);
            item->setPen(QPen(QColor(kPen), 3e9));
            render();
        }
    }
    // The last zoom set is kept, so such tiny values are accepted rather than refused.
    EXPECT_EQ(item->zoomFactor, 1e-12);
}

} // namespace
