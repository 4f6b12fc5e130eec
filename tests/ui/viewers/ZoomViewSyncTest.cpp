// Split-view synchronisation: four views linked, held and released the way an editor page builds its
// layouts, on the real widgets (offscreen): who takes over what from whom, when scroll positions are
// shared, that nobody echoes back to the sender, and that a view deleted while a release waits is skipped.
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ZoomView.h"

#include "image/Image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ViewerTestSupport.h"

namespace {

// SCOPED_TRACE prints a Layout as its number, so a failure reports 0 for the two-by-two page and 1
// for the page with one large view.
enum Layout { kTwoByTwo = 0, kOnePlusThree = 1 };

// Remembers who pushed to it.
class RecordingView : public ZoomView {
public:
    RecordingView(QWidget* parent, bool isMainView) : ZoomView(parent, isMainView) {}
    // Records the sender before handing on to the base, so sources lists every push in arrival
    // order, repeats included, and a test can check both who pushed and that nobody else did.
    void syncStateFrom(ZoomView* source, const LinkedView& entry) override {
        sources.push_back(source);
        ZoomView::syncStateFrom(source, entry);
    }
    std::vector<ZoomView*> sources;
};

// Both bar values are packed into one point, so a single comparison checks the two axes.
QPoint scrollValues(ZoomView* view) {
    return QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
}

// QScrollBar clamps each value to its range, so callers that need the exact values assert them
// afterwards; on a released page the change also reaches the linked views, as the scroll test
// below expects.
void setScrollValues(ZoomView* view, QPoint values) {
    view->horizontalScrollBar()->setValue(values.x());
    view->verticalScrollBar()->setValue(values.y());
}

class ZoomViewSyncTest : public testing::Test {
protected:
    // Four views in a frame, linked and held as the page links a new layout, with the release posted:
    // 2 x 2 of equal views, or one large interactive view beside three small ones.
    void buildPage(Layout layout) {
        // The views are children of the frame, so resetting the frame deletes all four and leaves
        // the pointers in views dangling until the vector is cleared.
        frame = std::make_unique<QWidget>();
        // 480 x 360 holds either layout exactly: four 240 x 180 cells, or a 320 x 360 view beside
        // a column of three 160 x 120 views.
        frame->resize(480, 360);
        for (int i = 0; i < 4; ++i) {
            auto* view = new RecordingView(frame.get(), i == 0);
            // For example, view 3 lands at (240, 180) in the two-by-two layout, and at (320, 240),
            // the bottom of the right-hand column, in the other.
            if (layout == kTwoByTwo)
                view->setGeometry((i % 2) * 240, (i / 2) * 180, 240, 180);
            else
                view->setGeometry(i == 0 ? QRect(0, 0, 320, 360) : QRect(320, (i - 1) * 120, 160, 120));
            views.push_back(view);
        }
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));

        // Every ordered pair is linked, twelve links in all. In the one-plus-three layout, link 0
        // to 2 gets images, no value sharing, scroll unless resizing and mouse following, while
        // link 2 to 0 gets none of these four; in the two-by-two layout every link shares scroll
        // values.
        QList<ZoomView*> all;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                if (i == j) continue;
                SyncOptions options;
                options.syncImages = i == 0;
                options.scrollByValues = layout == kTwoByTwo || (i != 0 && j != 0);
                options.alwaysSyncScroll = false;
                options.syncScrollUnlessResizing = layout == kTwoByTwo || j != 0;
                options.followMouseWithoutSelection = layout != kTwoByTwo && i == 0;
                options.syncProgress = false;
                views[i]->linkedViews.push_back(LinkedView{views[j], options});
            }
            // Each view is held once here, and the release posted below must bring every hold back
            // to zero, as the tests check.
            ++views[i]->syncHold;
            all.append(views[i]);
        }
        // In the one-plus-three layout only the large view takes input.
        if (layout != kTwoByTwo)
            for (int i = 0; i < 4; ++i) views[i]->setInteractionEnabled(i == 0);
        // Posted, not sent: nothing is released until sendPostedEvents or the event loop delivers
        // it, which lets a test act on the held page first.
        ZoomView::postSyncEvent(views[0], 0, all);
    }
    // A released page whose first view shows the image.
    void openPage(Layout layout) {
        buildPage(layout);
        views[0]->setSrcImage(image.get(), nullptr, QRect(), false);
        // Delivers the release, which carries the image to the other views; the records are
        // cleared after it so that a test sees only the pushes it causes.
        QCoreApplication::sendPostedEvents();
        clearRecords();
    }
    void clearRecords() {
        for (RecordingView* view : views) view->sources.clear();
    }
    void sendMove(ZoomView* view, QPoint pos, Qt::MouseButtons buttons) {
        // The event goes to the viewport, which receives the scroll area's mouse input; buttons
        // carries the held buttons, while the changed button stays NoButton, as for any move.
        QMouseEvent move(QEvent::MouseMove, pos, view->viewport()->mapToGlobal(pos), Qt::NoButton, buttons,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }

    // Images outlive the views that show them.
    std::unique_ptr<Image> image = makeRamp(800, 600);
    // A second image of the same size, used to replace a view's own image and as the alternate
    // image.
    std::unique_ptr<Image> other = makeRamp(800, 600);
    // Handed to view 0 as its frequency image and expected to reach the other views.
    ImageWithLevels levels;
    // Declared after the images, so it is destroyed before them.
    std::unique_ptr<QWidget> frame;
    std::vector<RecordingView*> views; // owned by the frame
};

} // namespace

TEST_F(ZoomViewSyncTest, HeldViewsStaySilentUntilTheReleaseThenAllFollowTheFirst) {
    for (Layout layout : {kTwoByTwo, kOnePlusThree}) {
        SCOPED_TRACE(layout);
        // The previous round's frame.reset deleted these views, so their stale pointers go before
        // the new page is built.
        views.clear();
        buildPage(layout);
        views[0]->setSrcImage(image.get(), nullptr, QRect(), false);
        // Changed while every view is held: its pushes are held back, so no view records anything,
        // and the others still have no drawer and stay at the default step.
        views[0]->changeZoom(7);
        for (RecordingView* view : views) EXPECT_TRUE(view->sources.empty());
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(views[i]->drawer, nullptr);
            EXPECT_EQ(views[i]->zoomIndex, ZoomView::kDefaultZoomIndex);
        }

        // Delivering the release pushes once from view 0 to each other view, carrying both the
        // image and step 7; view 0 gets nothing back.
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(views[i]->syncHold, 0) << i;
        EXPECT_TRUE(views[0]->sources.empty());
        for (int i = 1; i < 4; ++i) {
            ASSERT_NE(views[i]->drawer, nullptr) << i;
            EXPECT_EQ(views[i]->drawer->source, image.get());
            EXPECT_EQ(views[i]->zoomIndex, 7);
            EXPECT_EQ(views[i]->sources, std::vector<ZoomView*>{views[0]});
        }
        // Deleting the frame here lets the next layout start from four fresh views.
        frame.reset();
    }
}

TEST_F(ZoomViewSyncTest, EveryPushComesFromTheSenderAloneAndNeverEchoesBack) {
    for (Layout layout : {kTwoByTwo, kOnePlusThree}) {
        views.clear();
        openPage(layout);
        for (int sender : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ", sender " << sender);
            clearRecords();
            // The two senders use different steps, so each round's result can only come from that
            // round's sender. In the one-plus-three layout view 2 takes no input, yet a direct
            // changeZoom still reaches all four views.
            views[sender]->changeZoom(sender == 0 ? 9 : 6);
            // A zoom change pushes more than once (mouse readout, visible area, the change itself); every
            // push comes from the sender alone: the receivers neither answer nor pass it on.
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(views[i]->zoomIndex, sender == 0 ? 9 : 6) << i;
                // The sender records nothing, and every other view records at least one push.
                EXPECT_EQ(views[i]->sources.empty(), i == sender) << i;
                for (ZoomView* source : views[i]->sources) EXPECT_EQ(source, views[sender]) << i;
            }
        }
        frame.reset();
    }
}

TEST_F(ZoomViewSyncTest, ScrollIsSharedOnlyForTheSameImageSizeAtTheSameZoom) {
    buildPage(kTwoByTwo);
    // Held throughout, so that only the calls below move anything.
    ZoomView* source = views[1];
    // Both are 240 x 180 views of the two-by-two page, so their viewports have one size.
    ZoomView* receiver = views[2];
    source->setSrcImage(image.get(), nullptr, QRect(), false);
    // The source never changes its step and keeps its default; only the 800 x 600 case at step 8
    // expects sharing.
    setScrollValues(source, QPoint(60, 40));
    ASSERT_EQ(scrollValues(source), QPoint(60, 40));
    // A scene point 30 pixels right of and 20 below the source's viewport centre, which mode 2 is
    // expected to bring to the receiver's centre.
    source->lastMouseScenePos = source->mapToScene(source->viewport()->rect().center() + QPoint(30, 20));

    // Each case gives the receiver an image size and a step, and says whether the source's scroll
    // should carry over; one pixel more on either side, or one step either way, stops it.
    struct Case {
        QSize image;
        int zoomIndex;
        bool shares;
    } cases[] = {
        {{800, 600}, 8, true}, // another image of the same size
        {{801, 600}, 8, false}, {{800, 599}, 8, false}, {{800, 600}, 9, false}, {{800, 600}, 7, false},
    };
    for (const Case& c : cases) {
        // Freed at the end of each round, after the receiver has let go of it below.
        const std::unique_ptr<Image> shown = makeRamp(c.image.width(), c.image.height());
        receiver->setSrcImage(shown.get(), nullptr, QRect(), false);
        receiver->changeZoom(c.zoomIndex);
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height() << " at step "
                                            << c.zoomIndex << ", mode " << mode);
            // Reset before each mode, so that a copy shows as a change from (5, 7).
            setScrollValues(receiver, QPoint(5, 7));
            receiver->syncScrollFrom(source, mode);
            if (!c.shares) {
                EXPECT_EQ(scrollValues(receiver), QPoint(5, 7));
            } else if (mode != 2) { // the centres of views of one size coincide
                EXPECT_EQ(scrollValues(receiver), QPoint(60, 40));
            } else { // the point under the source's mouse comes to the receiver's centre
                // Two pixels of rounding are allowed over both axes together.
                const QPoint atCentre = receiver->mapFromScene(source->lastMouseScenePos);
                const QPoint centre = receiver->viewport()->rect().center();
                EXPECT_LE((atCentre - centre).manhattanLength(), 2) << atCentre.x() << "," << atCentre.y();
                EXPECT_NE(scrollValues(receiver), QPoint(5, 7));
            }
        }
        // Cleared while shown still exists, so the receiver never points at a freed image.
        receiver->setSrcImage(nullptr, nullptr, QRect(), false);
    }
}

TEST_F(ZoomViewSyncTest, ScrollingASmallViewNeverMovesTheLargeOne) {
    struct Case {
        Layout layout;
        bool firstFollows;
    } cases[] = {{kTwoByTwo, true}, {kOnePlusThree, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        views.clear();
        openPage(c.layout);
        const QPoint before = scrollValues(views[0]);
        // The page is already released, so this push reaches the linked views at once, without
        // running the event loop.
        setScrollValues(views[1], QPoint(100, 90));
        ASSERT_EQ(scrollValues(views[1]), QPoint(100, 90));
        EXPECT_EQ(scrollValues(views[2]), QPoint(100, 90));
        EXPECT_EQ(scrollValues(views[3]), QPoint(100, 90));
        EXPECT_EQ(scrollValues(views[0]), c.firstFollows ? QPoint(100, 90) : before);
        frame.reset();
    }
}

TEST_F(ZoomViewSyncTest, SmallViewsWaitOutAPanThenCentreThePointUnderTheMouse) {
    openPage(kOnePlusThree);
    ZoomView* large = views[0];
    setScrollValues(large, QPoint(200, 150));
    std::vector<QPoint> before;
    for (int i = 1; i < 4; ++i) before.push_back(scrollValues(views[i]));

    // A middle press in the large view starts a pan there.
    QTest::mousePress(large->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 80));
    ASSERT_TRUE(large->panInProgress);
    sendMove(large, QPoint(60, 50), Qt::MiddleButton);
    // The content follows the mouse: a move of (-40, -30) from the press raises both bars, (200,
    // 150) + (40, 30) = (240, 180).
    ASSERT_EQ(scrollValues(large), QPoint(240, 180));
    // The small views keep their scroll while the pan runs, and they are marked as panning too.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(scrollValues(views[i]), before[i - 1]) << i;
        EXPECT_TRUE(views[i]->panInProgress) << i;
    }
    QTest::mouseRelease(large->viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(60, 50));

    // With no button held, view 0's mouse-following links move each small view so that the scene
    // point under the mouse sits at its viewport centre; two points check that it follows more
    // than once.
    for (QPoint mouse : {QPoint(90, 70), QPoint(150, 200)}) {
        sendMove(large, mouse, Qt::NoButton);
        const QPointF scenePoint = large->mapToScene(mouse);
        for (int i = 1; i < 4; ++i) {
            ZoomView* small = views[i];
            // For an even span the centre is the lower of the two middle pixels, for example 79
            // for a width of 160; one pixel off is allowed on each axis.
            const QPoint centre((small->viewport()->width() - 1) / 2, (small->viewport()->height() - 1) / 2);
            const QPoint at = small->mapFromScene(scenePoint);
            EXPECT_LE(std::abs(at.x() - centre.x()), 1) << i << " at " << mouse.x() << "," << mouse.y();
            EXPECT_LE(std::abs(at.y() - centre.y()), 1) << i << " at " << mouse.x() << "," << mouse.y();
            // The release has ended the small views' panning as well.
            EXPECT_FALSE(small->panInProgress);
        }
    }
}

TEST_F(ZoomViewSyncTest, ImagesComeOnlyFromTheFirstView) {
    openPage(kTwoByTwo);
    // A further view's own image stays its own, and the first view's next push replaces it.
    views[1]->setSrcImage(other.get(), nullptr, QRect(), false);
    // The other views keep view 0's image, because links from view 1 carry no images.
    for (int i : {0, 2, 3}) EXPECT_EQ(views[i]->drawer->source, image.get()) << i;
    // An explicit push from view 0 puts its image back on view 1.
    views[0]->syncDependentViews();
    EXPECT_EQ(views[1]->drawer->source, image.get());

    // Pixels changed in place are taken over once, not on every push.
    qRegisterMetaType<const Image*>("const Image*");
    // The metatype registration just above lets QSignalSpy store the signal's const Image*
    // argument.
    QSignalSpy replaced(views[2], &ZoomView::srcImageChanged);
    // The first byte is inverted in place and the signature is recomputed, so the pointer stays
    // the same and only the signature shows that the pixels changed; two pushes must replace view
    // 2's image just once.
    static_cast<uint8_t*>(image->planes[0])[0] ^= 0xFF;
    image->updateSignature();
    views[0]->syncDependentViews();
    views[0]->syncDependentViews();
    EXPECT_EQ(replaced.count(), 1);

    // The frequency image, the updating flag, the alternate image with its rect and signature, and
    // the alternate toggle are all set on view 0 before one push, which must carry every one of
    // them.
    views[0]->setFreqImage(&levels);
    views[0]->setUpdating(true);
    views[0]->drawer->altImage = other.get();
    views[0]->drawer->altRect = QRect(10, 20, 30, 40);
    views[0]->drawer->altSignature = other->signature;
    QSignalSpy toggled(views[3], &ZoomView::useAltToggled);
    views[0]->setUseAlt(false);
    views[0]->syncDependentViews();
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i]->levelsImage, &levels);
        EXPECT_EQ(views[i]->drawer->levelsImage, &levels);
        EXPECT_TRUE(views[i]->updating);
        EXPECT_EQ(views[i]->drawer->altImage, other.get());
        EXPECT_EQ(views[i]->drawer->altRect, QRect(10, 20, 30, 40));
        EXPECT_FALSE(views[i]->drawer->useAlt);
    }
    // View 3 announces the toggle once, with false.
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());

    views[0]->setSrcImage(nullptr, nullptr, QRect(), false);
    // Clearing view 0's image removes every other view's drawer too.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(views[i]->drawer, nullptr) << i;
}

TEST_F(ZoomViewSyncTest, LevelsFollowEveryViewAndProgressOnlyWhereAsked) {
    openPage(kOnePlusThree);
    // A small, non-interactive view changes the levels, and all four views take them, view 0
    // included.
    views[2]->setLevelAdjustment(70);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(views[i]->levelAdjustment, 70) << i;

    views[0]->setProgress(40);
    // Every link was built with syncProgress off, so 40 stays in view 0 and the others keep -1.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(views[i]->progress, -1) << i;
    // Only view 0's outgoing links change, which is enough for its progress to reach the rest.
    for (LinkedView& link : views[0]->linkedViews) link.options.syncProgress = true;
    views[0]->setProgress(60);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(views[i]->progress, 60) << i;
}

TEST_F(ZoomViewSyncTest, AReleaseSkipsAViewDeletedWhileItWaited) {
    buildPage(kTwoByTwo);
    views[0]->setSrcImage(image.get(), nullptr, QRect(), false);
    // A view of the old layout goes before the release arrives, still linked from the others: the
    // release and the pushes that follow skip it.
    delete views[3];
    // The pointer leaves views, but the other views' links and the posted release still name the
    // deleted view.
    views.pop_back();

    // The release is expected to skip the deleted view: the three remaining views are released,
    // and views 1 and 2 get the image.
    QCoreApplication::sendPostedEvents();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(views[i]->syncHold, 0) << i;
    for (int i = 1; i < 3; ++i) EXPECT_EQ(views[i]->drawer->source, image.get()) << i;
}
