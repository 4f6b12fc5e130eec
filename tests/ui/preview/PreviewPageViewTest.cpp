// The preview page's view: which rectangle is previewed and when the page hears of it (visible area,
// selection, the held-back request around a double click), the filtered overlay and its caption probed on
// grabs of the shown view, the outline of the preview area, the switch, placed selections and split views.
#include "ui/preview/PreviewPageView.h"

#include "image/Image.h"
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ZoomViewItems.h"
#include "ui/widgets/HintGraphicsItem.h"
#include "ui/widgets/icons/IconNames.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGraphicsRectItem>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

// Lets gtest print a failed QRect comparison as its inclusive corners instead of raw bytes.
static void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.left() << ", " << r.top() << ")-(" << r.right() << ", " << r.bottom() << ")";
}

namespace {

// The two levels fall on opposite sides of the colour predicates below: 60 counts as source and
// 200 counts as filtered, and neither counts as white or black.
constexpr int kSourceLevel = 60;
constexpr int kFilteredLevel = 200;

// Each of the three planes is filled as width*height bytes of one level, and the signature is
// updated after the pixels are written; the size_t casts keep the product from overflowing int.
std::unique_ptr<Image> grayImage(int width, int height, int level) {
    auto image = std::make_unique<Image>();
    image->allocate(width, height, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k) std::memset(image->planes[k], level, size_t(width) * size_t(height));
    image->updateSignature();
    return image;
}

// The two styles the page gives its views.
void addStyles(PreviewPageView& v) {
    // With a smallest size of 47 the view reports a minimum selection of 48, and the selection
    // test shows which style each size gets: below 48 red and dashed, from 48 blue and 2 wide, and
    // over 1280 blue and 1 wide.
    v.addSelectionFrameStyle({47, 47, Qt::DashLine, 1, QColor(255, 15, 15), false, QColor(64, 64, 64)});
    v.addSelectionFrameStyle({1280, 1280, Qt::SolidLine, 2, QColor(15, 15, 255), false, QColor(64, 64, 64)});
}

// These test green only, which separates grey level 60 from 200; the white and black checks use
// all three channels.
bool isSource(QRgb c) {
    return qGreen(c) < 100;
}
bool isFiltered(QRgb c) {
    return qGreen(c) > 150 && qGreen(c) < 240;
}
bool isWhite(QRgb c) {
    return qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245;
}
bool isBlack(QRgb c) {
    return qRed(c) < 30 && qGreen(c) < 30 && qBlue(c) < 30;
}

class PreviewPageViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initIconResources(); }
    // The real pointer is placed at the screen corner before every test.
    void SetUp() override { QCursor::setPos(0, 0); }

    // Waiting for exposure gives the view its real geometry, which scene mapping and grabs need;
    // the image is set with an empty rectangle.
    std::unique_ptr<PreviewPageView> makeView(const Image* image, QSize viewSize, bool main) {
        auto v = std::make_unique<PreviewPageView>(nullptr, main);
        v->resize(viewSize);
        v->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
        v->setSrcImage(image, nullptr, QRect(), false);
        return v;
    }

    PreviewPageView& open(QSize imageSize, QSize viewSize = QSize(400, 300)) {
        view.reset(); // before the image it shows
        image = grayImage(imageSize.width(), imageSize.height(), kSourceLevel);
        // Every test opens a view on a source-level image; the previous view is destroyed before
        // the image it points to is replaced.
        view = makeView(image.get(), viewSize, true);
        return *view;
    }

    // A finished preview of the view's current rectangle.
    void showPreview(const QString& caption = QString()) {
        // The preview image is sized to the current previewRect and delivered for exactly that
        // rectangle, which is what the view accepts as a result (see the mismatching rectangle in
        // the switch test).
        const QRect r = view->previewRect;
        filtered = grayImage(r.width(), r.height(), kFilteredLevel);
        view->setPreviewImage(r, filtered.get(), nullptr, caption);
    }

    // Converts the grab to RGB32 so pixel() returns QRgb values the colour predicates can test.
    QImage grab() { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRgb pixelAt(const QImage& img, QPointF scenePos) {
        const QPoint p = view->mapFromScene(scenePos);
        return img.pixel(p);
    }
    // The rectangle the view previews when there is no selection: the visible image area grown by
    // the given margin, converted to whole pixels.
    QRect visibleArea(int margin) { return view->toPixelRect(view->visibleImageRect(margin)); }

    // White text pixels inside the caption's box.
    int captionPixels(const QImage& img) {
        // The caption's scene box is mapped to viewport pixels and clipped to the grab, so pixel
        // reads stay in range.
        const QRect box = view->mapFromScene(view->previewLabel->boundingRect()).boundingRect() & img.rect();
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) count += isWhite(img.pixel(x, y));
        return count;
    }

    // The view goes before the images it shows.
    void TearDown() override {
        view.reset();
        image.reset();
        filtered.reset();
    }

    std::unique_ptr<Image> image;
    std::unique_ptr<Image> filtered;
    std::unique_ptr<PreviewPageView> view;
};

} // namespace

TEST_F(PreviewPageViewTest, PixelRectTruncatesTheStartRoundsUpTheEndAndStaysOnTheImage) {
    PreviewPageView& v = open(QSize(1000, 800));
    struct Case {
        QRectF area;
        QRect expected;
    } cases[] = {
        {{2.5, 3.7, 10.2, 5.0}, QRect(QPoint(2, 3), QPoint(13, 9))},
        {{-5.5, -3.0, 20.0, 20.0}, QRect(QPoint(0, 0), QPoint(15, 17))},
        {{990.2, 790.0, 50.0, 50.0}, QRect(QPoint(990, 790), QPoint(999, 799))},
        {{qQNaN(), 1.0, 4.0, 4.0}, QRect(QPoint(0, 1), QPoint(0, 5))},
    };
    // The start is truncated, the end is rounded up and taken as inclusive, and both are clamped
    // to the image: {2.5, 3.7, 10.2, 5.0} gives left 2, top 3, right ceil(12.7) = 13 and bottom
    // ceil(8.7) = 9; an end of 1040.2 clamps to 999; a NaN x becomes 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.x() << ", " << c.area.y());
        EXPECT_EQ(v.toPixelRect(c.area), c.expected);
    }
}

TEST_F(PreviewPageViewTest, WithoutSelectionTheVisibleAreaIsPreviewedAndKeptWhileItStaysInside) {
    PreviewPageView& v = open(QSize(1000, 800));
    EXPECT_EQ(v.previewRect, visibleArea(PreviewPageView::kVisibleAreaMargin));
    showPreview();
    EXPECT_FALSE(v.previewOutdated);
    QSignalSpy requests(&v, &PreviewPageView::previewRectChanged);
    const QRect shown = v.previewRect;

    // Zooming in and scrolling a little stay inside the previewed area.
    v.changeZoom(ZoomView::kDefaultZoomIndex + 1);
    // The first zoom step and a 20-pixel scroll keep the visible area inside the rectangle already
    // previewed, so no request is sent and the filtered image stays.
    v.horizontalScrollBar()->setValue(v.horizontalScrollBar()->value() + 20);
    EXPECT_EQ(requests.count(), 0);
    EXPECT_EQ(v.previewRect, shown);
    EXPECT_EQ(v.drawer->altImage, filtered.get());

    // Beyond it: a new rectangle, and the old image (which no longer covers it) goes.
    v.horizontalScrollBar()->setValue(v.horizontalScrollBar()->value() + 600);
    ASSERT_EQ(requests.count(), 1);
    // The signal's flag is false here, unlike the held-back request after a press outside a
    // selection.
    EXPECT_FALSE(requests.last().at(0).toBool());
    EXPECT_EQ(v.previewRect, visibleArea(PreviewPageView::kVisibleAreaMargin));
    EXPECT_EQ(v.drawer->altImage, nullptr);

    // With no image shown, any change of the visible area asks again, even inside the rectangle.
    v.changeZoom(ZoomView::kDefaultZoomIndex + 2);
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(v.previewRect, visibleArea(PreviewPageView::kVisibleAreaMargin));
}

TEST_F(PreviewPageViewTest, TheSelectionIsPreviewedAndOutlinedInTheStyleItFits) {
    PreviewPageView& v = open(QSize(1500, 1400));
    addStyles(v);
    // One more than the first style's size of 47.
    EXPECT_EQ(v.minSelectionWidth(), 48);
    EXPECT_EQ(v.minSelectionHeight(), 48);
    QSignalSpy requests(&v, &PreviewPageView::previewRectChanged);

    v.setSelection(QRect(100, 100, 200, 150), false);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(v.previewRect, QRect(100, 100, 200, 150));
    EXPECT_TRUE(v.hintItem->isVisible());
    // The hint outline follows the selection, and the black frame stays hidden because the
    // selection is outlined instead.
    EXPECT_EQ(v.hintItem->rect, v.selection);
    EXPECT_FALSE(v.blackFrameItem->isVisible());

    // A smaller selection inside the old one still drops the image: a selection shows its own area only.
    showPreview();
    v.setSelection(QRect(110, 110, 100, 100), false);
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(v.drawer->altImage, nullptr);

    struct Case {
        QSize size;
        Qt::PenStyle style;
        int width;
        QColor color;
    } cases[] = {
        {{47, 300}, Qt::DashLine, 1, QColor(255, 15, 15)},
        {{300, 47}, Qt::DashLine, 1, QColor(255, 15, 15)},
        {{48, 48}, Qt::SolidLine, 2, QColor(15, 15, 255)},
        {{1300, 1300}, Qt::SolidLine, 1, QColor(15, 15, 255)},
    };
    // Each case moves the selection and reads the outline's pen and the reported frame colour:
    // sizes under 48 on either side get the dashed style, 48 gets the solid 2-wide style, and 1300
    // gets a 1-wide solid pen in the same blue.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " x " << c.size.height());
        v.setSelection(QRect(QPoint(10, 10), c.size), false);
        EXPECT_EQ(v.hintItem->pen().style(), c.style);
        EXPECT_EQ(v.hintItem->pen().width(), c.width);
        EXPECT_EQ(v.hintItem->pen().color(), c.color);
        EXPECT_EQ(v.selectionFrameColor(), c.color);
    }

    // Dropping the selection goes back to the visible area.
    v.resetSelection();
    EXPECT_FALSE(v.hintItem->isVisible());
    EXPECT_EQ(v.previewRect, visibleArea(PreviewPageView::kVisibleAreaMargin));
}

TEST_F(PreviewPageViewTest, PressOutsideTheSelectionHoldsTheRequestForTheDoubleClickInterval) {
    // The interval is too long to run out during the clicks however slow the machine; the test ends it
    // itself by making it 0 and calling the slot its timer would call.
    struct IntervalGuard {
        // The saved interval is restored when the guard goes out of scope, even after a failed
        // ASSERT returns early.
        const int saved = QApplication::doubleClickInterval();
        ~IntervalGuard() { QApplication::setDoubleClickInterval(saved); }
    } restoreInterval;
    constexpr int kLongInterval = 60000;
    const auto timerFires = [](PreviewPageView& v) {
        // The slot is invoked by name, so it must stay invokable under that name; ASSERT_TRUE here
        // returns from the lambda only.
        ASSERT_TRUE(QMetaObject::invokeMethod(&v, "onDelayedPreviewRequest"));
    };

    for (const bool secondClick : {true, false}) {
        SCOPED_TRACE(secondClick ? "double click" : "single click");
        QApplication::setDoubleClickInterval(kLongInterval);
        // open replaces the view, so each pass starts from a fresh view with a selection and a
        // shown preview.
        PreviewPageView& v = open(QSize(1000, 800));
        addStyles(v);
        v.setSelection(QRect(20, 20, 100, 100), false);
        showPreview();
        QSignalSpy requests(&v, &PreviewPageView::previewRectChanged);
        QSignalSpy recalculate(&v, &PreviewPageView::previewWillNeedToBeRecalculated);

        const QPointF point(300, 200);
        const QPoint at = v.mapFromScene(point);
        // The press outside the selection at once signals that the preview will need
        // recalculating; the release sends a request flagged true and leaves it pending, without
        // showing the progress bar.
        QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(recalculate.count(), 1);
        QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_EQ(requests.count(), 1);
        EXPECT_TRUE(requests.last().at(0).toBool());
        EXPECT_TRUE(v.delayedRequestPending);
        EXPECT_FALSE(v.progressBar->isVisible());

        if (secondClick) {
            // The second click places a new selection centred on the point, half the visible size
            // clamped to 48..1280; e.g. a visible width of 380 gives w = 190 and a left edge of
            // 300 - 95 = 205.
            QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_EQ(requests.count(), 2);
            EXPECT_FALSE(requests.last().at(0).toBool());
            ASSERT_TRUE(v.hasSelection());
            const QRectF visible = v.visibleImageRect(0);
            const int w = std::clamp(int(visible.width()) / 2, 48, 1280);
            const int h = std::clamp(int(visible.height()) / 2, 48, 1280);
            EXPECT_EQ(v.selection, QRect(300 - w / 2, 200 - h / 2, w, h));
            EXPECT_EQ(v.previewRect, v.selection);
            // The held-back request is dropped: the end of the interval brings nothing more.
            QApplication::setDoubleClickInterval(0);
            timerFires(v);
            EXPECT_EQ(requests.count(), 2);
            EXPECT_EQ(v.previewRect, v.selection);
        } else {
            // A timer that comes before the interval is over waits on.
            timerFires(v);
            EXPECT_EQ(requests.count(), 1);
            EXPECT_TRUE(v.delayedRequestPending);

            // With the interval at 0 the pending request is carried out: the selection goes and
            // the visible area is requested with the flag false.
            QApplication::setDoubleClickInterval(0);
            timerFires(v);
            ASSERT_EQ(requests.count(), 2);
            EXPECT_FALSE(requests.last().at(0).toBool());
            EXPECT_FALSE(v.hasSelection());
            EXPECT_FALSE(v.delayedRequestPending);
            EXPECT_EQ(v.previewRect, visibleArea(PreviewPageView::kVisibleAreaMargin));
        }
    }
}

TEST_F(PreviewPageViewTest, HoldingTheLeftButtonShowsTheOriginalAndItsCaption) {
    PreviewPageView& v = open(QSize(1000, 800));
    addStyles(v);
    v.setSelection(QRect(60, 60, 260, 180), false);
    // The caption "#2" is shown as "Filtered (#2)" while the overlay is on.
    showPreview(QStringLiteral("#2"));
    QSignalSpy alt(&v, &ZoomView::useAltToggled);
    const QPointF inside(190, 170);
    const QPointF outside(30, 30);

    // Each check reads a grab: filtered or source pixels inside the selection, source pixels
    // outside it, more than ten white caption pixels, and the caption box pinned to the
    // selection's top-right corner.
    const auto expectShown = [&](bool filteredShown, const QString& caption) {
        const QImage img = grab();
        EXPECT_TRUE(filteredShown ? isFiltered(pixelAt(img, inside)) : isSource(pixelAt(img, inside)));
        EXPECT_TRUE(isSource(pixelAt(img, outside)));
        EXPECT_TRUE(v.previewLabel->isVisible());
        EXPECT_EQ(v.previewLabel->text, caption);
        EXPECT_GT(captionPixels(img), 10);
        // Top-right corner of the box at the selection's top-right.
        EXPECT_NEAR(v.previewLabel->boundingRect().right(), v.selection.right(), 1e-9);
        EXPECT_NEAR(v.previewLabel->boundingRect().top(), v.selection.top(), 1e-9);
    };
    expectShown(true, QStringLiteral("Filtered (#2)"));

    const QPoint at = v.mapFromScene(inside);
    // A left press inside the selection turns the overlay off (useAltToggled false) and the
    // caption reads "Original" until release.
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_GE(alt.count(), 1);
    EXPECT_FALSE(alt.last().at(0).toBool());
    expectShown(false, QStringLiteral("Original"));

    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(alt.last().at(0).toBool());
    expectShown(true, QStringLiteral("Filtered (#2)"));

    // The readout keeps the frame's depth while the overlay is shown.
    float r, g, b, a;
    int depth = -1;
    // The reading at the probe gives the filtered level 200 at 8-bit depth.
    v.pixelValuesAt(inside.toPoint(), r, g, b, a, depth);
    EXPECT_EQ(depth, int(kDepth8u));
    EXPECT_EQ(int(r), kFilteredLevel);

    // No room for the caption in a small selection.
    v.setSelection(QRect(60, 60, 50, 50), false);
    EXPECT_FALSE(v.previewLabel->isVisible());
}

TEST_F(PreviewPageViewTest, SwitchingThePreviewOffShowsTheFrameAndHoldsRequestsUntilOn) {
    PreviewPageView& v = open(QSize(1000, 800));
    showPreview();
    QSignalSpy alt(&v, &ZoomView::useAltToggled);
    QSignalSpy requests(&v, &PreviewPageView::previewRectChanged);
    const QPointF probe(100, 100);

    // Over the shown preview the pointer is a pointing hand, while the preview is on.
    v.hitTest(probe);
    Qt::CursorShape shape = Qt::ArrowCursor;
    QString pixmap;
    int hx = 0, hy = 0;
    v.cursorForState(shape, pixmap, hx, hy);
    EXPECT_EQ(shape, Qt::PointingHandCursor);

    // Turning the preview off hides the overlay, shows "Original" and gives up the pointing-hand
    // cursor.
    v.disablePreview();
    EXPECT_FALSE(alt.last().at(0).toBool());
    EXPECT_TRUE(isSource(pixelAt(grab(), probe)));
    EXPECT_EQ(v.previewLabel->text, QStringLiteral("Original"));
    v.cursorForState(shape, pixmap, hx, hy);
    EXPECT_NE(shape, Qt::PointingHandCursor);

    // Moving while off changes the rectangle silently; a result arriving meanwhile is not shown.
    v.verticalScrollBar()->setValue(400);
    EXPECT_EQ(requests.count(), 0);
    EXPECT_EQ(v.previewRect, visibleArea(PreviewPageView::kVisibleAreaMargin));
    // The view only records the result; nothing is drawn while the preview is off.
    showPreview();
    EXPECT_EQ(v.drawer->altImage, nullptr);

    // Turning it back on restores the overlay and sends one request, flagged false, for the
    // rectangle changed while off.
    v.enablePreview();
    EXPECT_TRUE(alt.last().at(0).toBool());
    ASSERT_EQ(requests.count(), 1);
    EXPECT_FALSE(requests.last().at(0).toBool());

    // A result for another rectangle only clears; the current one shows.
    const QRect current = v.previewRect;
    filtered = grayImage(10, 10, kFilteredLevel);
    // The 10x10 rectangle is not the current one, so the shown image is cleared and marked
    // outdated.
    v.setPreviewImage(QRect(0, 0, 10, 10), filtered.get(), nullptr, QString());
    EXPECT_EQ(v.drawer->altImage, nullptr);
    EXPECT_TRUE(v.previewOutdated);
    showPreview();
    EXPECT_EQ(v.drawer->altRect, current);
    // After the scroll to 400 the point (100, 500) lies in the new preview rectangle and shows
    // filtered pixels.
    EXPECT_TRUE(isFiltered(pixelAt(grab(), QPointF(100, 500))));

    // A view without an image ignores the switch.
    PreviewPageView empty(nullptr, true);
    QSignalSpy emptyAlt(&empty, &ZoomView::useAltToggled);
    empty.disablePreview();
    empty.requestPreviewUpdate();
    // The view without an image stays enabled and emits nothing.
    EXPECT_TRUE(empty.previewEnabled);
    EXPECT_EQ(emptyAlt.count(), 0);
}

TEST_F(PreviewPageViewTest, APreviewAreaSmallerThanTheViewIsOutlinedBlackAndWhite) {
    PreviewPageView& v = open(QSize(1000, 800));
    EXPECT_FALSE(v.blackFrameItem->isVisible()); // the whole view is previewed
    // A rectangle smaller than the visible area gets the two outlines, the white one drawn above
    // the black.
    v.setPreviewRect(QRect(QPoint(50, 40), QPoint(200, 160)));
    ASSERT_TRUE(v.blackFrameItem->isVisible());
    EXPECT_TRUE(v.whiteFrameItem->isVisible());
    EXPECT_GT(v.whiteFrameItem->zValue(), v.blackFrameItem->zValue());

    // Three rows around the rectangle's top edge at y = 40 are scanned between x = 60 and 190;
    // over 30 black and over 30 white pixels show that both outlines are drawn.
    const QImage img = grab();
    int black = 0, white = 0;
    const int y = v.mapFromScene(QPointF(0, 40)).y();
    for (int x = v.mapFromScene(QPointF(60, 0)).x(); x < v.mapFromScene(QPointF(190, 0)).x(); ++x)
        for (int dy = -1; dy <= 1; ++dy) {
            black += isBlack(img.pixel(x, y + dy));
            white += isWhite(img.pixel(x, y + dy));
        }
    EXPECT_GT(black, 30);
    EXPECT_GT(white, 30);

    // With a selection over the same area, the two outlines are hidden.
    v.setSelection(QRect(50, 40, 150, 120), false);
    EXPECT_FALSE(v.blackFrameItem->isVisible());
    EXPECT_FALSE(v.whiteFrameItem->isVisible());
}

TEST_F(PreviewPageViewTest, PutSelectionTakesHalfTheSmallestViewWithinTheStyleSizes) {
    struct Case {
        const char* name;
        QSize image;
        QSize viewSize;
        int zoomIndex;
        QSize linkedViewSize; // empty: a single view
        QPoint pixel;
        bool halved;
    } cases[] = {
        {"one view: half the visible area", {1000, 800}, {400, 300}, 8, {}, {300, 200}, true},
        {"small view: at least 48", {1000, 800}, {90, 90}, 8, {}, {40, 40}, true},
        {"zoomed out: at most 1280", {3000, 2500}, {500, 400}, 2, {}, {1500, 1200}, true},
        {"image smaller than the selection", {30, 20}, {400, 300}, 8, {}, {10, 10}, true},
        {"larger than a linked view: its visible area",
         {1000, 800},
         {400, 300},
         8,
         {200, 150},
         {200, 150},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewPageView& v = open(c.image, c.viewSize);
        addStyles(v);
        v.changeZoom(c.zoomIndex);
        std::unique_ptr<PreviewPageView> other;
        // The selection size comes from the smallest view: the main view alone, or the linked view
        // when one is given.
        ZoomView* smallest = &v;
        if (!c.linkedViewSize.isEmpty()) {
            other = makeView(image.get(), c.linkedViewSize, false);
            v.linkedViews.push_back(LinkedView{other.get(), SyncOptions()});
            smallest = other.get();
        }
        v.centerOn(QPointF(c.pixel));
        const QRectF visible = smallest->visibleImageRect(0);
        int w = int(visible.width());
        int h = int(visible.height());
        // Only a single view halves its visible area; a smaller linked view gives its whole
        // visible area.
        if (c.halved) {
            w /= 2;
            h /= 2;
        }
        // Clamped to the styles' range, then limited to the image: a 30x20 image turns the minimum
        // 48 into 30 by 20.
        w = std::min(std::clamp(w, 48, 1280), c.image.width());
        h = std::min(std::clamp(h, 48, 1280), c.image.height());

        QSignalSpy changed(&v, &ZoomView::selectionChanged);
        const QPoint click = v.mapFromScene(QPointF(c.pixel));
        // Zoomed out, a viewport pixel spans several image pixels.
        const QPoint centre = v.mapToScene(click).toPoint();
        QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, click);
        ASSERT_TRUE(v.hasSelection());
        EXPECT_EQ(v.selection.size(), QSize(w, h));
        EXPECT_TRUE(QRect(QPoint(0, 0), c.image).contains(v.selection));
        if (w < c.image.width() && h < c.image.height()) {
            EXPECT_EQ(v.selection.topLeft(), centre - QPoint(w / 2, h / 2));
        }
        EXPECT_EQ(v.previewRect, v.selection);
        EXPECT_EQ(changed.count(), 1);

        // The same place again changes nothing.
        v.putSelection(click);
        EXPECT_EQ(changed.count(), 1);
        // The main view must not keep a pointer to the linked view, which is destroyed at the end
        // of the pass.
        v.linkedViews.clear();
    }
}

TEST_F(PreviewPageViewTest, SplitViewsMirrorTheMainViewsPreviewWithoutAskingForOne) {
    PreviewPageView& v = open(QSize(1000, 800));
    addStyles(v);
    // Larger than the main view: it sees more than the main view's preview rectangle.
    std::unique_ptr<PreviewPageView> split = makeView(image.get(), QSize(800, 600), false);
    addStyles(*split);
    // The link syncs images and scrolls by values, and syncs scrolling except while resizing.
    SyncOptions options;
    options.syncImages = true;
    options.scrollByValues = true;
    options.syncScrollUnlessResizing = true;
    v.linkedViews.push_back(LinkedView{split.get(), options});
    QSignalSpy mainRequests(&v, &PreviewPageView::previewRectChanged);
    QSignalSpy splitRequests(split.get(), &PreviewPageView::previewRectChanged);

    // Zooming in keeps the main view's preview; the split view shows the same one though its own
    // visible area is not inside that rectangle.
    showPreview();
    v.changeZoom(ZoomView::kDefaultZoomIndex + 1);
    EXPECT_EQ(mainRequests.count(), 0);
    // The split view copies the main view's rectangle instead of computing its own, and neither
    // view sends a request for the zoom.
    EXPECT_EQ(split->previewRect, v.previewRect);
    EXPECT_EQ(split->drawer->altImage, filtered.get());

    v.setSelection(QRect(100, 100, 200, 150), false);
    // Only the main view requests; the split view takes the new rectangle and the selection
    // without asking.
    EXPECT_EQ(mainRequests.count(), 1);
    EXPECT_EQ(splitRequests.count(), 0);
    EXPECT_EQ(split->previewRect, v.previewRect);
    EXPECT_EQ(split->selection, v.selection);

    // The new result, its rectangle and its raw caption reach the split view, which is then no
    // longer outdated.
    showPreview(QStringLiteral("#3"));
    EXPECT_EQ(split->drawer->altImage, filtered.get());
    EXPECT_EQ(split->drawer->altRect, v.previewRect);
    EXPECT_EQ(split->previewCaption, QStringLiteral("#3"));
    EXPECT_FALSE(split->previewOutdated);

    // Turning the preview off in the main view turns it off in the split view and hides its
    // overlay.
    v.disablePreview();
    EXPECT_FALSE(split->previewEnabled);
    EXPECT_FALSE(split->drawer->useAlt);
    // Cleared before the split view is destroyed at the end of the test, so the main view holds no
    // pointer to it in TearDown.
    v.linkedViews.clear();
}
