// The profile page's view: the outline style by the selection's size, selections placed by a double
// click, and the hint label (placement at the viewport's edges, over a warning box, its black halo)
// probed on grabs of the shown view. On the page in a real window: the size hint during drags, and the
// page toolbar's enabled buttons.
#include "ui/profile/ProfilePageView.h"

#include "../editor/EditorTestContext.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "app/ZITask.h"
#include "image/Image.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageToolbar.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/icons/IconNames.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

// Lets gtest print a failed QRect comparison as its inclusive corners, left-top then right-bottom,
// so a wrong placement reads as coordinates.
static void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.left() << ", " << r.top() << ")-(" << r.right() << ", " << r.bottom() << ")";
}
// Prints a failed colour comparison as its four components, so an alpha difference such as 127
// against 255 shows up.
static void PrintTo(const QColor& c, std::ostream* os) {
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}

namespace {

// Expected outline and frame colours: each pair matches a style added by addStyles, or the
// found-area pen and brush colours set in the tests.
const QColor kDashRed(255, 15, 15);
const QColor kDarkRed(128, 0, 0);
const QColor kYellow(255, 208, 15);
const QColor kOlive(100, 97, 2);
const QColor kGreen(15, 192, 15);
const QColor kDarkGreen(0, 94, 0);
const QColor kFoundBlue(15, 15, 255);
const QColor kFoundNavy(15, 15, 128);
// The outline expected when a user selection is past the largest style, or when no styles are set:
// half-transparent red, solid, one pixel wide and with no frame.
const QColor kOversize(255, 15, 15, 127);

// The first, second and last size classes of the page's list.
void addStyles(ProfilePageView& v) {
    // Fields read in the order of the Drawn results the cases expect: bound, bound, pen style, pen
    // width, outline colour, framed flag, frame colour.
    v.addSelectionFrameStyle({15, 15, Qt::DashLine, 1, kDashRed, true, kDarkRed});
    v.addSelectionFrameStyle({31, 31, Qt::SolidLine, 1, kYellow, true, kOlive});
    v.addSelectionFrameStyle({512, 512, Qt::SolidLine, 10, kGreen, true, kDarkGreen});
}

// Every plane is filled with 128, so the background's red and blue both exceed the 90 that
// unhaloedNeighbours counts as the picture showing through.
std::unique_ptr<Image> grayImage(int width, int height) {
    auto image = std::make_unique<Image>();
    image->allocate(width, height, kDepth8u, false, false);
    // The pixel count is multiplied as size_t, so a large width times height cannot overflow int.
    for (int k = 0; k < 3; ++k) std::memset(image->planes[k], 128, size_t(width) * size_t(height));
    image->updateSignature();
    return image;
}

class ProfilePageViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initIconResources(); }
    // Parks the real pointer at the screen origin before each test, so every test starts with the
    // pointer in the same place.
    void SetUp() override { QCursor::setPos(0, 0); }

    // Replaces any earlier view and image, then shows the view and waits until it is exposed
    // before the image is set, so that grabs and scene mapping work on a shown viewport.
    ProfilePageView& open(QSize imageSize, QSize viewSize = QSize(400, 300)) {
        image = grayImage(imageSize.width(), imageSize.height());
        view = std::make_unique<ProfilePageView>(nullptr, true);
        view->resize(viewSize);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setSrcImage(image.get(), nullptr, QRect(), false);
        return *view;
    }

    // A selection whose top-left corner shows at this viewport position (100 % zoom).
    void selectAt(QPoint viewportPos, QSize size, bool found = false) {
        const QPoint pixel = view->mapToScene(viewportPos).toPoint();
        view->setSelection(QRect(pixel, size), found);
    }

    // Converted to RGB32 so that pixel() returns opaque colours in one format, whatever the
    // backing store uses.
    QImage grab() { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The view goes first because it holds the raw image pointer passed to setSrcImage.
    void TearDown() override {
        view.reset();
        image.reset();
    }

    std::unique_ptr<Image> image;
    std::unique_ptr<ProfilePageView> view;
};

// The style read back from the hint item; frame is a default QColor when the item is unframed, so
// unframed cases compare equal however the colour was left.
struct Drawn {
    Qt::PenStyle style;
    int width;
    QColor outline;
    bool framed;
    QColor frame;
};

// What the item draws with, which must be what the view chose.
Drawn drawnStyle(ProfilePageView& v) {
    const QPen pen = v.hintItem->pen();
    // Both checks fail the test when the item and the view's own record of the pen disagree,
    // before any field is compared.
    EXPECT_EQ(pen, v.hintPen);
    EXPECT_EQ(v.selectionFrameColor(), pen.color());
    // An unframed item reports a default QColor, so a stale frame colour left on the item is
    // ignored.
    return {pen.style(), pen.width(), pen.color(), v.hintItem->frameVisible,
            v.hintItem->frameVisible ? v.hintItem->frameColor : QColor()};
}

// Pure hint green, and what may border it when the halo is drawn: black, or green blended over black.
bool isLabelGreen(QRgb c) {
    return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60;
}
// Matches the warning's pure red but not its yellow (255, 255, 0), whose green of 255 fails the
// green below 40 test.
bool isWarningRed(QRgb c) {
    return qRed(c) > 230 && qGreen(c) < 40 && qBlue(c) < 40;
}

// Bounding box of all matching pixels, built from 1×1 rectangles: an empty QRect when nothing
// matches, and one stray match anywhere in the grab widens the box.
QRect boxOf(const QImage& img, bool (*match)(QRgb)) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (match(img.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

// Every neighbour of a label pixel is halo (no red or blue from the grey picture shows through).
int unhaloedNeighbours(const QImage& img) {
    int count = 0;
    for (int y = 1; y + 1 < img.height(); ++y)
        for (int x = 1; x + 1 < img.width(); ++x) {
            if (!isLabelGreen(img.pixel(x, y))) continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QRgb n = img.pixel(x + dx, y + dy);
                    if (qRed(n) > 90 || qBlue(n) > 90) ++count;
                }
        }
    return count;
}

} // namespace

TEST_F(ProfilePageViewTest, OutlineFollowsTheSizeClassAndFoundAreasKeepTheirColours) {
    ProfilePageView& v = open(QSize(700, 700));
    addStyles(v);
    // Set before any selection, so the found cases below take these colours instead of the styles'
    // colours.
    v.setHintPenColor(kFoundBlue);
    v.setHintBrushColor(kFoundNavy);
    // The smaller side picks the class: 15×600 and 600×15 both fall in the 15 class, 16×600 in the
    // 31 class, 512×600 in the 512 class and 513×600 past all of them; found areas keep the
    // class's pen style and width but take the blue and navy set above, and past every class they
    // lose the frame.
    struct Case {
        QSize size;
        bool found;
        Drawn expected;
    } cases[] = {
        {{15, 600}, false, {Qt::DashLine, 1, kDashRed, true, kDarkRed}},
        {{600, 15}, false, {Qt::DashLine, 1, kDashRed, true, kDarkRed}},
        {{16, 600}, false, {Qt::SolidLine, 1, kYellow, true, kOlive}},
        {{512, 600}, false, {Qt::SolidLine, 10, kGreen, true, kDarkGreen}},
        {{513, 600}, false, {Qt::SolidLine, 1, kOversize, false, QColor()}},
        {{15, 600}, true, {Qt::DashLine, 1, kFoundBlue, true, kFoundNavy}},
        {{300, 300}, true, {Qt::SolidLine, 10, kFoundBlue, true, kFoundNavy}},
        {{600, 600}, true, {Qt::SolidLine, 1, kFoundBlue, false, QColor()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width() << " x " << c.size.height() << " found " << c.found);
        // Each case replaces the previous selection at the same corner, so only the size and the
        // found flag change.
        v.setSelection(QRect(QPoint(10, 10), c.size), c.found);
        EXPECT_TRUE(v.hintItem->isVisible());
        EXPECT_EQ(v.hintItem->rect, QRect(QPoint(10, 10), c.size));
        const Drawn d = drawnStyle(v);
        EXPECT_EQ(d.style, c.expected.style);
        EXPECT_EQ(d.width, c.expected.width);
        EXPECT_EQ(d.outline, c.expected.outline);
        EXPECT_EQ(d.framed, c.expected.framed);
        EXPECT_EQ(d.frame, c.expected.frame);
    }

    // A new custom frame colour shows on a found area at once, though its outline stays as it was.
    v.setSelection(QRect(10, 10, 100, 100), true);
    // A 100×100 area falls in the 512 class, which is framed, so the new frame colour is there to
    // compare.
    v.setHintBrushColor(QColor(1, 2, 3));
    EXPECT_EQ(drawnStyle(v).frame, QColor(1, 2, 3));

    // Without styles every user selection is the thin translucent red, unframed.
    v.clearSelectionFrameStyles();
    // The 15×600 that was dashed red above now gets the oversize style.
    v.setSelection(QRect(10, 10, 15, 600), false);
    const Drawn d = drawnStyle(v);
    EXPECT_EQ(d.style, Qt::SolidLine);
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.outline, kOversize);
    EXPECT_FALSE(d.framed);

    // Resetting hides the item instead of leaving the last outline drawn.
    v.resetSelection();
    EXPECT_FALSE(v.hintItem->isVisible());
}

TEST_F(ProfilePageViewTest, DoubleClickPlacesASelectionInsideTheImage) {
    // Worked cases with a 192×192 size: a click at 200, 150 gives 200 − 96 = 104 and 150 − 96 =
    // 54; at 590, 495 the box is pushed back to end at 600 − 192 = 408 and 500 − 192 = 308; at 3,
    // 2 it is clamped to 0, 0; a 100×80 image clips it to the image; with −1, −1 the last style's
    // 512 is used, giving 300 − 256 = 44 and, since 512 is taller than 500, the full height from
    // row 0.
    struct Case {
        const char* name;
        QSize image;
        QSize putSize;
        QPoint clickPixel;
        QRect expected;
    } cases[] = {
        {"centred on the click", {600, 500}, {192, 192}, {200, 150}, {104, 54, 192, 192}},
        {"near the far corner", {600, 500}, {192, 192}, {590, 495}, {408, 308, 192, 192}},
        {"near the origin", {600, 500}, {192, 192}, {3, 2}, {0, 0, 192, 192}},
        {"image smaller than the size", {100, 80}, {192, 192}, {50, 40}, {0, 0, 100, 80}},
        {"last style's size without one", {600, 500}, {-1, -1}, {300, 250}, {44, 0, 512, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a fresh view; the 300×200 viewport is smaller than the image, so the
        // view can scroll.
        ProfilePageView& v = open(c.image, QSize(300, 200));
        addStyles(v);
        v.putSelectionSize = c.putSize;
        // Brings the click pixel into the viewport, so the mapped click position lands inside it.
        v.centerOn(QPointF(c.clickPixel));
        // Created after setup, so only the double click's emissions are counted.
        QSignalSpy changed(&v, &ZoomView::selectionChanged);
        QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier,
                           v.mapFromScene(QPointF(c.clickPixel)));
        EXPECT_EQ(v.selectionRect(), c.expected);
        EXPECT_TRUE(v.hasSelection());
        // Placement finishes within the double click, with no drag left running.
        EXPECT_FALSE(v.isSelectionOperationInProgress());
        // The double click may emit more than once; only the last emission's argument is checked.
        ASSERT_GE(changed.count(), 1);
        EXPECT_FALSE(changed.last().at(0).toBool());
        EXPECT_EQ(v.hintItem->rect, c.expected);
    }

    // A found area stays found (and keeps its colours) when a selection is put over it.
    ProfilePageView& v = open(QSize(600, 500), QSize(300, 200));
    addStyles(v);
    v.setHintPenColor(kFoundBlue);
    v.putSelectionSize = QSize(192, 192);
    v.setSelection(QRect(0, 0, 40, 40), true);
    // putSelection takes a viewport position, hence the mapping from scene pixel 150, 150.
    v.putSelection(v.mapFromScene(QPointF(150, 150)));
    EXPECT_TRUE(v.externallySet);
    EXPECT_EQ(v.hintPen.color(), kFoundBlue);

    // Nothing to size the selection by: nothing happens.
    v.clearSelectionFrameStyles();
    v.putSelectionSize = QSize(-1, -1);
    // Cleared first, so hasSelection below reflects only what the put did.
    v.resetSelection();
    v.putSelection(QPoint(20, 20));
    EXPECT_FALSE(v.hasSelection());
}

TEST_F(ProfilePageViewTest, LabelStaysInTheViewportWithAHalo) {
    // Long enough that, centred over a 30-pixel selection next to a side, it would run past the
    // viewport, so the edge cases test that it is shifted back inside.
    const QString longText = QStringLiteral("Noise level 12.3456");
    struct Case {
        const char* name;
        QPoint corner; // viewport position of the selection's top-left
        QSize size;
        QString text;
    } cases[] = {
        {"middle", {170, 150}, {60, 40}, QStringLiteral("Wg 1.5")},
        {"top edge", {170, 3}, {60, 40}, QStringLiteral("Wg 1.5")},
        {"right edge", {360, 150}, {30, 30}, longText},
        {"left edge", {2, 150}, {30, 30}, longText},
    };
    ProfilePageView& v = open(QSize(800, 600));
    // The 800×600 image in the 400×300 view, centred, leaves image on every side of each case's
    // corner.
    v.centerOn(400, 300);
    const QRect viewport = v.viewport()->rect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the previous selection; with no styles it is drawn with the one-pixel
        // oversize outline.
        selectAt(c.corner, c.size);
        // Pure green, so isLabelGreen separates the label from the grey image and from the red
        // outline.
        v.showHint(QColor(0, 255, 0), c.text);
        const QImage img = grab();
        const QRect label = boxOf(img, isLabelGreen);
        ASSERT_FALSE(label.isEmpty());
        EXPECT_EQ(unhaloedNeighbours(img), 0);
        // Wholly shown: nothing of the text is cut off at the viewport edge (a cut loses at least a
        // glyph; a few edge pixels of the outer glyphs blend into the halo).
        const QFontMetrics metrics(v.hintItem->labelFont(), v.viewport());
        // Up to 6 pixels of slack for outer glyph edges blended into the halo.
        EXPECT_GE(label.width(), metrics.tightBoundingRect(c.text).width() - 6);

        // Maps the selection back to the viewport; it equals the case's corner up to rounding in
        // mapToScene.
        const QRect sel(v.mapFromScene(QPointF(v.selectionRect().topLeft())), c.size);
        const int reach = 1; // the unframed one-pixel outline
        // At y = 3 there is no room above, so the label must sit below the selection and its
        // outline.
        if (QLatin1String(c.name) == QLatin1String("top edge")) {
            EXPECT_GT(label.top(), sel.bottom() + reach);
        } else {
            EXPECT_LT(label.bottom(), sel.top() - reach);
        }
        if (QLatin1String(c.name) == QLatin1String("right edge")) {
            // Shifted against the side, within 3 pixels of the viewport's edge.
            EXPECT_GE(label.right(), viewport.right() - 3);
        } else if (QLatin1String(c.name) == QLatin1String("left edge")) {
            EXPECT_LE(label.left(), viewport.left() + 3);
        } else {
            // With room on both sides, the label is centred over the selection within 3 pixels.
            EXPECT_NEAR(label.center().x(), sel.center().x(), 3);
        }
    }

    v.hideHint();
    // Hiding leaves no label pixel anywhere in the grab.
    EXPECT_TRUE(boxOf(grab(), isLabelGreen).isEmpty());
}

TEST_F(ProfilePageViewTest, LabelGoesAboveAWarningBoxThatHasNoRoomBelow) {
    ProfilePageView& v = open(QSize(800, 600));
    v.centerOn(400, 300);
    // The last row of the viewport.
    const int bottom = v.viewport()->height() - 1;
    // The selection ends about ten rows above the viewport's bottom, too few for the two-line
    // warning box below it.
    selectAt(QPoint(150, bottom - 50), QSize(60, 40));
    v.showWarningHint(QColor(255, 255, 0), QColor(255, 0, 0),
                      QStringLiteral(" clipping in \n R, G channels "));
    v.showHint(QColor(0, 255, 0), QStringLiteral("Wg 1.5"));
    const QImage img = grab();
    const QRect warning = boxOf(img, isWarningRed);
    const QRect label = boxOf(img, isLabelGreen);
    const QRect sel(v.mapFromScene(QPointF(v.selectionRect().topLeft())), QSize(60, 40));
    ASSERT_FALSE(warning.isEmpty());
    ASSERT_FALSE(label.isEmpty());
    // Stacked upward from the selection: the warning box, then the label above the box.
    EXPECT_LT(warning.bottom(), sel.top());
    EXPECT_LT(label.bottom(), warning.top());
    // The halo is kept when the label is moved above the box.
    EXPECT_EQ(unhaloedNeighbours(img), 0);

    // With room below, the box goes under the selection and the label stays right above it.
    v.hideWarningHint();
    // At y = 100 there is plenty of room below, so the box can go under the selection.
    selectAt(QPoint(150, 100), QSize(60, 40));
    v.showWarningHint(QColor(255, 255, 0), QColor(255, 0, 0), QStringLiteral(" clipping in \n R channel "));
    const QImage below = grab();
    const QRect sel2(v.mapFromScene(QPointF(v.selectionRect().topLeft())), QSize(60, 40));
    EXPECT_GT(boxOf(below, isWarningRed).top(), sel2.bottom());
    const QRect label2 = boxOf(below, isLabelGreen);
    EXPECT_LT(label2.bottom(), sel2.top());
    // Within 10 pixels above, so the label is not left stacked where a box above would have been.
    EXPECT_GT(label2.bottom(), sel2.top() - 10);
}

// ---- The view and the toolbar on the page in a real editor window ----

namespace {

class ProfilePageWindowTest : public testing::Test {
protected:
    void SetUp() override {
        QCursor::setPos(0, 0);
        // The context's folder must exist before anything is built in it.
        ASSERT_TRUE(folder.isValid());
        options->numThreads = 2;
        // Must run before the form is built, since the page is found among the form's children
        // below.
        installProfilePage();

        // kFrames flat 384×288 frames, with planes of 100, 120 and 140.
        for (int i = 0; i < ZITask::kFrames; ++i) {
            auto frame = std::make_unique<ImageIO>();
            frame->allocate(384, 288, kDepth8u, false, false);
            for (int k = 0; k < 3; ++k) std::memset(frame->planes[k], 100 + 20 * k, size_t(384) * 288);
            frame->updateSignature();
            frames.push_back(std::move(frame));
        }
        // The task gets raw pointers, while the frames vector keeps ownership, so the frames must
        // outlive the task.
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);

        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->resize(900, 700);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        page = form->findChild<ProfilePage*>();
        ASSERT_NE(page, nullptr);
        form->showView(1);
        view = page->profileView();
        toolbar = page->findChild<ProfilePageToolbar*>();
        ASSERT_NE(view, nullptr);
        ASSERT_NE(toolbar, nullptr);
    }
    void TearDown() override {
        // The task's job is stopped first, then the form, the task and last the frames the task
        // points into are destroyed.
        if (task) task->stopJob(true);
        form.reset();
        task.reset();
        frames.clear();
    }

    // Maps an image pixel to its viewport position at the view's current zoom and scroll.
    QPoint at(QPointF pixel) const { return view->mapFromScene(pixel); }
    // Delivers a move with the left button reported as held, as in a drag, straight to the
    // viewport.
    void moveTo(QPoint pos) {
        QMouseEvent e(QEvent::MouseMove, pos, view->viewport()->mapToGlobal(pos), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &e);
    }

    // Declared first, so the context is built before the references below bind to its members.
    EditorTestContext context;
    QTemporaryDir& folder = context.folder;
    std::unique_ptr<ZephraVideoOptions>& options = context.options;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    ProfilePage* page = nullptr;
    ProfilePageView* view = nullptr;
    ProfilePageToolbar* toolbar = nullptr;
};

} // namespace

TEST_F(ProfilePageWindowTest, DrawingAndResizingShowTheSizeHintMovingDoesNot) {
    // Zoom and scroll are fixed, and every position is mapped through at(), so the pixel sizes
    // below hold whatever the default zoom is.
    view->changeZoom(ZoomView::kDefaultZoomIndex);
    view->centerOn(192, 144);
    // Draw: the hint follows the pointer.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(QPointF(100, 60)));
    moveTo(at(QPointF(200, 150)));
    moveTo(at(QPointF(260, 220)));
    EXPECT_TRUE(view->hintItem->hintVisible);
    EXPECT_FALSE(view->hintItem->hintText.isEmpty());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(QPointF(260, 220)));
    // Dragged from 100, 60 to 260, 220, which gives 160×160.
    ASSERT_EQ(view->selectionRect(), QRect(100, 60, 160, 160));

    // Move by the inside: no hint while moving, the rectangle keeps its size.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(QPointF(180, 140)));
    moveTo(at(QPointF(170, 130)));
    moveTo(at(QPointF(160, 120)));
    EXPECT_FALSE(view->hintItem->hintVisible);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(QPointF(160, 120)));
    // Moved by −20, −20 from 100, 60, with the same 160×160 size.
    EXPECT_EQ(view->selectionRect(), QRect(80, 40, 160, 160));

    // Resize by the right edge: the hint is back while the edge is dragged.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(QPointF(240, 120)));
    moveTo(at(QPointF(250, 120)));
    moveTo(at(QPointF(260, 120)));
    EXPECT_TRUE(view->hintItem->hintVisible);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(QPointF(260, 120)));
    // Dragging the edge by 20 widens it to 180 and leaves the left and top as they were.
    EXPECT_EQ(view->selectionRect(), QRect(80, 40, 180, 160));
}

TEST(ProfilePageToolbarTest, ButtonsCarryTheVideoWording) {
    ProfilePageToolbar toolbar(nullptr);
    const struct {
        SquareButton* button;
        const char* text;
        const char* toolTip;
    } cases[] = {
        {toolbar.autoProfileButton, "Auto Profile",
         "Automatically build a device noise profile using the current video frame"},
        {toolbar.loadProfileButton, "Load Profile", "Load a device noise profile from the hard drive"},
        {toolbar.autoMatchButton, "Auto Match",
         "Automatically find and load a device noise profile that matches current video clip"},
        {toolbar.autoFineTuneButton, "Auto Fine-Tune",
         "Automatically fine-tune the current noise profile using the whole frame"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.button->text().toStdString(), c.text);
        EXPECT_EQ(c.button->toolTip().toStdString(), c.toolTip);
    }
}

TEST_F(ProfilePageWindowTest, ToolbarEnablesByProfileAndSelectionSize) {
    EXPECT_FALSE(toolbar->autoMatchButton->isVisible());
    // Without a profile, Auto Profile is enabled with no selection or one at least 32 on both
    // sides, and 31 on either side disables it; Fine-Tune only needs a ready profile; Load is
    // always enabled; the ready cases come last because the profile is never made unready again.
    struct Case {
        QSize selection; // empty: none
        bool profileReady;
        bool autoProfile;
        bool fineTune;
    } cases[] = {
        {{}, false, true, false},       {{31, 200}, false, false, false}, {{200, 31}, false, false, false},
        {{32, 32}, false, true, false}, {{}, false, true, false},         {{31, 200}, true, false, true},
        {{32, 200}, true, true, true},  {{}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.selection.width() << " x " << c.selection.height() << " ready " << c.profileReady);
        // Made ready once and kept for the remaining cases.
        if (c.profileReady && !task->profile().ready) {
            NoiseProfile profile;
            profile = task->profile();
            profile.ready = 1;
            task->setProfile(profile, QStringLiteral("ready"));
        }
        if (c.selection.isEmpty())
            view->resetSelection();
        else
            view->setSelection(QRect(QPoint(10, 10), c.selection), false);
        // Emitted by hand so the buttons are updated before they are read.
        Q_EMIT form->controlsStateChanged();
        EXPECT_EQ(toolbar->autoProfileButton->isEnabled(), c.autoProfile);
        EXPECT_EQ(toolbar->autoFineTuneButton->isEnabled(), c.fineTune);
        EXPECT_TRUE(toolbar->loadProfileButton->isEnabled());
    }

    // The window lines the three shown buttons up in one row of equal widths.
    form->adjustToDpi(false);
    const QList<SquareButton*> shown = {toolbar->autoProfileButton, toolbar->loadProfileButton,
                                        toolbar->autoFineTuneButton};
    for (int i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->y(), shown[0]->y());
        EXPECT_EQ(shown[i]->width(), shown[0]->width());
        // Strictly right of the previous button, with no overlap.
        EXPECT_GT(shown[i]->x(), shown[i - 1]->geometry().right());
    }
    EXPECT_FALSE(toolbar->autoMatchButton->isVisible());
}
