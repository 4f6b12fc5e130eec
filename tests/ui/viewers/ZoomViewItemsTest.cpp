// The zoom view's scene items: the own-draw item renders exactly the exposed part (plus its one-pixel
// margin, never beyond the item), the caption keeps its size on screen at any zoom and repaints only on
// a real change, and the progress strip lays out inside its area and hides a full bar after a short
// delay, without touching the items once its view is gone.
#include "ui/viewers/ZoomViewItems.h"
#include "ui/viewers/ZoomView.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// Fills what it is asked to draw and records the request.
class RecordingItem : public OwnDrawGraphicsItem {
public:
    RecordingItem() : OwnDrawGraphicsItem(nullptr, nullptr) { rect = QRectF(0, 0, 50, 40); }
    void drawContent(QImage* target, const QRectF& area, double zoom) override {
        target->fill(Qt::red);
        targetSize = target->size();
        lastArea = area;
        lastZoom = zoom;
    }
    QSize targetSize;
    QRectF lastArea;
    double lastZoom = 0;
};

// Paints the item at 2x into a 120 x 100 black device and returns the device.
QImage paintAtZoom2(RecordingItem& item, const QRectF& exposed) {
    QImage device(120, 100, QImage::Format_RGB32);
    device.fill(Qt::black);
    QPainter painter(&device);
    painter.scale(2, 2);
    QStyleOptionGraphicsItem option;
    option.exposedRect = exposed;
    item.paint(&painter, &option, nullptr);
    return device;
}

} // namespace

TEST(OwnDrawGraphicsItemTest, RendersTheExposedPartWithAMarginInsideTheItem) {
    RecordingItem item;

    // Inside: one extra item pixel on every side, rendered at device resolution.
    QImage device = paintAtZoom2(item, QRectF(10, 10, 5, 5));
    EXPECT_EQ(item.lastArea, QRectF(9, 9, 7, 7));
    EXPECT_EQ(item.targetSize, QSize(14, 14));
    EXPECT_DOUBLE_EQ(item.lastZoom, 2.0);
    EXPECT_EQ(device.pixel(18, 18), qRgb(255, 0, 0));
    EXPECT_EQ(device.pixel(31, 31), qRgb(255, 0, 0));
    EXPECT_EQ(device.pixel(32, 31), qRgb(0, 0, 0));
    EXPECT_EQ(device.pixel(17, 18), qRgb(0, 0, 0));

    // At the item's right edge the margin is not added: nothing is drawn past x = 100 (item x = 50).
    device = paintAtZoom2(item, QRectF(45, 10, 5, 5));
    EXPECT_EQ(item.lastArea, QRectF(44, 9, 6, 7));
    EXPECT_EQ(item.targetSize, QSize(12, 14));
    EXPECT_EQ(device.pixel(99, 20), qRgb(255, 0, 0));
    EXPECT_EQ(device.pixel(100, 20), qRgb(0, 0, 0));

    // Nothing exposed inside the item: nothing is rendered.
    item.targetSize = QSize();
    paintAtZoom2(item, QRectF(60, 10, 5, 5));
    EXPECT_FALSE(item.targetSize.isValid());
}

TEST(ZoomViewLabelGraphicsItemTest, CaptionBoxKeepsItsScreenSizeAtEveryCorner) {
    ZoomViewLabelGraphicsItem item(nullptr, nullptr);
    item.setText(QStringLiteral("Cr Mid"));
    item.setZoomFactor(2.0);
    const QFontMetrics metrics(item.font);
    const double w = (metrics.horizontalAdvance(QStringLiteral("Cr Mid")) + 16) / 2.0;
    const double h = (metrics.height() + 10) / 2.0;
    const QPointF anchor(100, 50);
    const QPointF topLefts[4] = {anchor, anchor - QPointF(w, 0), anchor - QPointF(0, h),
                                 anchor - QPointF(w, h)};
    for (int corner = 0; corner < 4; ++corner) {
        item.setAnchor(corner, anchor);
        EXPECT_EQ(item.boundingRect(), QRectF(topLefts[corner], QSizeF(w, h))) << "corner " << corner;
    }
    EXPECT_TRUE(item.font.bold());

    EXPECT_EQ(ZoomViewLabelGraphicsItem::composeCaption(true, QStringLiteral("B")),
              QStringLiteral("Original"));
    EXPECT_EQ(ZoomViewLabelGraphicsItem::composeCaption(false, QStringLiteral("B")),
              QStringLiteral("Filtered (B)"));
    EXPECT_EQ(ZoomViewLabelGraphicsItem::composeCaption(false, QString()), QStringLiteral("Filtered"));
    {
        // The variant's caption is translated whole, so a language may place the name where it needs.
        struct Translator : QTranslator {
            QString translate(const char*, const char* text, const char*, int) const override {
                return QString::fromLatin1(text) == QLatin1String("Filtered (%1)")
                           ? QStringLiteral("[%1] gefiltert")
                           : QString();
            }
        } translator;
        QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(ZoomViewLabelGraphicsItem::composeCaption(false, QStringLiteral("B")),
                  QStringLiteral("[B] gefiltert"));
        QCoreApplication::removeTranslator(&translator);
    }
    const QRectF both = item.textRect();
    EXPECT_TRUE(both.contains(item.captionRect(QStringLiteral("Original"))));
    EXPECT_TRUE(both.contains(item.captionRect(QStringLiteral("Filtered"))));
}

TEST(ZoomViewLabelGraphicsItemTest, PaintsWhiteOutlinedTextInsideItsBox) {
    ZoomViewLabelGraphicsItem item(nullptr, nullptr);
    item.setText(QStringLiteral("Y High"));
    item.setAnchor(3, QPointF(150, 60));
    QImage device(200, 100, QImage::Format_RGB32);
    device.fill(qRgb(0, 0, 255));
    QPainter painter(&device);
    item.paint(&painter, nullptr, nullptr);
    painter.end();
    const QRect box = item.boundingRect().toAlignedRect();
    int white = 0;
    int black = 0;
    for (int y = 0; y < device.height(); ++y)
        for (int x = 0; x < device.width(); ++x) {
            const QRgb p = device.pixel(x, y);
            if (p == qRgb(0, 0, 255)) continue;
            ASSERT_TRUE(box.contains(x, y)) << x << "," << y;
            white += p == qRgb(255, 255, 255);
            black += p == qRgb(0, 0, 0);
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
}

TEST(ZoomViewLabelGraphicsItemTest, UnchangedValuesCauseNoRepaint) {
    QGraphicsScene scene;
    auto* item = new ZoomViewLabelGraphicsItem(nullptr, &scene);
    item->setText(QStringLiteral("R"));
    item->setAnchor(3, QPointF(10, 10));
    item->setZoomFactor(2.0);
    QSignalSpy changed(&scene, &QGraphicsScene::changed);
    QCoreApplication::processEvents();
    changed.clear();

    item->setAnchor(3, QPointF(10, 10 + 1e-13));
    item->setText(QStringLiteral("R"));
    item->setZoomFactor(2.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);

    item->setAnchor(3, QPointF(10, 10.5));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
}

TEST(ZoomViewProgressBarTest, LaysOutAStripWithAnInsetFill) {
    ZoomViewProgressBar bar(nullptr, nullptr);
    bar.setGeometry(QRectF(10, 20, 200, 50), 2.0);
    bar.setValue(50);
    EXPECT_EQ(bar.backItem->rect(), QRectF(10, 20, 200, 4));
    EXPECT_EQ(bar.fillItem->rect(), QRectF(10.5, 20.5, 99.5, 3));
    bar.setZValue(3);
    EXPECT_EQ(bar.backItem->zValue(), 3);
    EXPECT_EQ(bar.fillItem->zValue(), 4);
}

TEST(ZoomViewProgressBarTest, AFullBarHidesAfterADelayUnlessANewValueArrives) {
    ZoomViewProgressBar bar(nullptr, nullptr);
    bar.setValue(100);
    bar.setVisible(true);
    bar.setVisible(false);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.isVisible(); }, 30000));

    // A value below 100 within the delay keeps the bar past the delay's tick (which stops the timer).
    bar.setVisible(true);
    bar.setVisible(false);
    bar.setValue(40);
    ASSERT_TRUE(bar.hideTimer.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.hideTimer.isActive(); }, 30000));
    EXPECT_TRUE(bar.isVisible());

    // Below 100 the bar hides at once.
    bar.setVisible(false);
    EXPECT_FALSE(bar.isVisible());
}

TEST(ZoomViewProgressBarTest, NoTickReachesTheItemsOfADeadView) {
    auto view = std::make_unique<ZoomView>(nullptr, true);
    ZoomViewProgressBar bar(nullptr, view.get());
    bar.setValue(100);
    bar.setVisible(true);
    bar.setVisible(false);
    ASSERT_TRUE(bar.hideTimer.isActive());
    view.reset();
    EXPECT_FALSE(bar.hideTimer.isActive());
    QSignalSpy ticks(&bar.hideTimer, &QTimer::timeout);
    bar.hideTimer.start();
    ASSERT_TRUE(ticks.wait(30000));
    EXPECT_TRUE(bar.isVisible());
}
