// The frame strip: repeat marks (exact copies at once, near repeats when the background measurement
// ends), frames the host did not provide (never chosen by click, key or wheel), temporal range marks,
// tool tips, thumbnail sizes, the painted cell, and the task's own source thumbnail.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <ostream>
#include <vector>

#include "EngineTestSupport.h"
#include "app/Thumbnail.h"
#include "app/ZITask.h"
#include "ui/viewers/FrameThumbs.h"
#include "ui/widgets/DPICapable.h"

// Colours in failure messages.
inline void PrintTo(const QColor& color, std::ostream* os) {
    *os << color.name().toStdString();
}

namespace {

// Every frame has this size except OtherSize ones, which are half as wide.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// What each of the eleven frames is: a picture of its own, another frame's picture with fresh noise,
// a byte-for-byte copy of another frame, missing, cleared by the host, or of another size.
struct FrameRecipe {
    enum Kind { Own, NoisyCopyOf, CopyOf, Missing, Cleared, OtherSize } kind = Own;
    // Index of the frame whose picture or bytes are reused. For CopyOf it must be lower than the
    // frame's own index, because frames are built in order and the copy reads frames[of].
    int of = 0;
};

// The members are declared so that destruction at the end of a test goes view, model, task,
// frames, the same order makeTask uses.
class FrameThumbsTest : public testing::Test {
protected:
    // Builds the frames and a task that holds them, with the temporal filter of the given radius.
    void makeTask(const std::vector<FrameRecipe>& recipes, bool temporal = true, int radius = 2) {
        // The view uses the model, the model uses the task, and the task holds raw pointers to the
        // frames. Each is therefore released before what it depends on.
        view.reset();
        model.reset();
        task.reset();
        frames.clear();
        // recipes must hold at least ZITask::kFrames entries.
        for (int i = 0; i < ZITask::kFrames; ++i) {
            const FrameRecipe r = recipes[static_cast<size_t>(i)];
            auto frame = std::make_unique<ImageIO>();
            switch (r.kind) {
            case FrameRecipe::Own:
                // Own frames use picture 9·i with seed 40 + i. NoisyCopyOf reuses picture 9·of
                // with seed 90 + i: another frame's picture under different noise.
                makeImage(*frame, kWidth, kHeight, kTestNoiseSigma, 40u + i, texturedPicture(9 * i));
                break;
            case FrameRecipe::NoisyCopyOf:
                makeImage(*frame, kWidth, kHeight, kTestNoiseSigma, 90u + i, texturedPicture(9 * r.of));
                break;
            case FrameRecipe::CopyOf:
                frame->copyFrom(*frames[static_cast<size_t>(r.of)]);
                break;
            case FrameRecipe::Missing:
                // A missing frame reaches the task as a null pointer.
                frame.reset();
                break;
            case FrameRecipe::Cleared:
                frame->allocate(kWidth, kHeight, kDepth8u, false, false);
                frame->clear();
                break;
            case FrameRecipe::OtherSize:
                // The same picture an Own frame would get, at half the width.
                makeImage(*frame, kWidth / 2, kHeight, kTestNoiseSigma, 40u + i, texturedPicture(9 * i));
                break;
            }
            frames.push_back(std::move(frame));
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[static_cast<size_t>(i)].get();
        task = std::make_unique<ZITask>();
        // The task gets raw pointers only; the frames vector keeps ownership.
        task->setSourceFrames(pointers);
        task->setProfile(measuredProfile(), QStringLiteral("test profile"));
        FilterSettings settings = BuiltInFilterSettings;
        settings.enableTemporalFilter = temporal ? 1 : 0;
        settings.radius = radius;
        task->currentVariant().setSettings(settings, true);
    }

    // Every entry is default-constructed, so every frame is Own.
    static std::vector<FrameRecipe> allOwn() { return std::vector<FrameRecipe>(ZITask::kFrames); }

    // A model on the task, inside a list view, with its thumbnails built and its repeats measured.
    void showStrip() {
        model = std::make_unique<FrameThumbsModel>(task.get(), &dpiSource);
        view = std::make_unique<FrameThumbsListView>();
        view->setModel(model.get());
        // Moving the current index in the view sets the task's working frame, as the
        // currentFrameIndex checks below rely on.
        QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, model.get(),
                         &FrameThumbsModel::onCurrentSelectionChanged);
        view->resize(1200, 80);
        view->show();
        // Frame 5 becomes the working frame before thumbnails and the measurement are finished.
        select(5);
        finishThumbnails();
        model->finishRepeatMeasure();
    }

    void finishThumbnails() {
        // The builder runs on a thread and its results come back as posted events. The loop waits,
        // delivers them, and goes round again while delivery leaves the builder busy.
        while (model->builder()->busy()) {
            model->builder()->waitForThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    void select(int row) {
        view->selectionModel()->setCurrentIndex(model->index(row), QItemSelectionModel::ClearAndSelect);
    }

    QVariant role(int row, int r) const { return model->data(model->index(row), r); }

    // Per frame: 0 for no mark, 1 for a near repeat found by the measurement, 2 for an exact copy,
    // as the tests below expect.
    std::vector<int> repeatStates() const {
        std::vector<int> states;
        for (int i = 0; i < ZITask::kFrames; ++i)
            states.push_back(role(i, FrameThumbsModel::RepeatStateRole).toInt());
        return states;
    }

    // Gives the model the logical DPI that sizes the thumbnail box.
    DPICapableWidget<QWidget, QWidget*> dpiSource{nullptr};
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FrameThumbsModel> model;
    std::unique_ptr<FrameThumbsListView> view;
};

const QString kNotProvidedTip = QStringLiteral("This frame has not been provided by the host application");

TEST_F(FrameThumbsTest, ExactCopiesAreMarkedAtOnceAndNearRepeatsWhenTheMeasurementEnds) {
    std::vector<FrameRecipe> recipes = allOwn();
    // Frame 3 repeats frame 2's picture under fresh noise. Frames 7 and 8 are byte copies of 6,
    // and frame 10 of frame 0.
    recipes[3] = {FrameRecipe::NoisyCopyOf, 2};
    recipes[7] = {FrameRecipe::CopyOf, 6};
    recipes[8] = {FrameRecipe::CopyOf, 6};
    recipes[10] = {FrameRecipe::CopyOf, 0};
    makeTask(recipes);
    // The model is built without showStrip, so the measurement is still running when checked.
    model = std::make_unique<FrameThumbsModel>(task.get(), &dpiSource);
    QSignalSpy measured(model.get(), &FrameThumbsModel::repeatsMeasured);

    // The measurement's result reaches the model only through its event queue.
    ASSERT_TRUE(model->isMeasuringRepeats());
    // Exact copies are marked 2 from the start. The near repeat at 3 is not marked yet, and the
    // measure reads 0 while the run lasts.
    EXPECT_EQ(repeatStates(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 2}));
    EXPECT_EQ(model->data(QModelIndex(), FrameThumbsModel::RepeatMeasureRole).toInt(), 0);

    // The run is finished and its result delivered; the signal fires once.
    model->finishRepeatMeasure();
    EXPECT_EQ(measured.count(), 1);
    EXPECT_FALSE(model->isMeasuringRepeats());
    EXPECT_EQ(repeatStates(), (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 2, 2, 0, 2}));
    EXPECT_GT(model->repeatMeasure(), 0.0f);
    // The role on an invalid index gives the measure times 100.
    EXPECT_EQ(model->data(QModelIndex(), FrameThumbsModel::RepeatMeasureRole).toFloat(),
              model->repeatMeasure() * 100.0f);
    // Building the model and measuring leave the working frame where it was.
    EXPECT_EQ(task->currentFrameIndex(), 5);

    EXPECT_EQ(
        role(3, Qt::ToolTipRole).toString(),
        QStringLiteral("This frame is an almost exact copy of the previous one.\nThis may indicate that "
                       "the clip contains repeated frames, which requires special treatment by Zephra "
                       "Video.\nPlease see the description of the \"Slow Shutter\" option in Zephra Video "
                       "user guide for more details."));
    EXPECT_EQ(
        role(10, Qt::ToolTipRole).toString(),
        QStringLiteral("This frame is an exact copy of the previous one.\nThis situation is automatically "
                       "resolved by Zephra Video and does not require using the \"Slow Shutter\" option."));
    // An unmarked frame has an empty tool tip and empty display text; an unknown role gives an
    // invalid value.
    EXPECT_TRUE(role(4, Qt::ToolTipRole).toString().isEmpty());
    EXPECT_EQ(role(4, Qt::DisplayRole), QVariant(QString()));
    EXPECT_FALSE(role(4, 300).isValid());
}

TEST_F(FrameThumbsTest, ATaskChangeDuringTheMeasurementDropsItsResult) {
    std::vector<FrameRecipe> recipes = allOwn();
    recipes[3] = {FrameRecipe::NoisyCopyOf, 2};
    makeTask(recipes);
    model = std::make_unique<FrameThumbsModel>(task.get(), &dpiSource);
    QSignalSpy measured(model.get(), &FrameThumbsModel::repeatsMeasured);

    // Switching to no task stops the run at once. Posted events delivered afterwards bring no
    // signal and no marks.
    model->onTaskChanged(task.get(), nullptr);
    EXPECT_FALSE(model->isMeasuringRepeats());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(measured.count(), 0);
    EXPECT_EQ(repeatStates(), std::vector<int>(ZITask::kFrames, 0));
    EXPECT_FALSE(role(5, FrameThumbsModel::FramePresentRole).toBool());

    // The same frames again, then the model goes away in the middle of the run.
    model->onTaskChanged(nullptr, task.get());
    EXPECT_TRUE(model->isMeasuringRepeats());
    // The model is destroyed mid-run, and delivering the remaining events must emit nothing.
    model.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(measured.count(), 0);
}

TEST_F(FrameThumbsTest, AChangeOfTheFramesStopsTheReadersAndTheMeasurementRunsAgainAfterIt) {
    std::vector<FrameRecipe> recipes = allOwn();
    recipes[3] = {FrameRecipe::NoisyCopyOf, 2};
    makeTask(recipes);
    model = std::make_unique<FrameThumbsModel>(task.get(), &dpiSource);
    QSignalSpy measured(model.get(), &FrameThumbsModel::repeatsMeasured);
    ASSERT_TRUE(model->isMeasuringRepeats());
    // Both background readers, the measurement and the thumbnail builder, are running.
    ASSERT_TRUE(model->builder()->busy());

    // The frames are rewritten in place: nothing may read them meanwhile.
    QObject::connect(task.get(), &ZITask::framesAboutToChange, model.get(), [&] {
        EXPECT_FALSE(model->isMeasuringRepeats());
        EXPECT_FALSE(model->builder()->busy());
    });
    // Changing the scan type emits framesAboutToChange before the frames are rewritten.
    task->setScanType(true);
    EXPECT_EQ(measured.count(), 0);
    // The restart arrives as a queued call to the model, so the run starts only once that call is
    // delivered.
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    ASSERT_TRUE(model->isMeasuringRepeats());
    model->finishRepeatMeasure();
    EXPECT_EQ(measured.count(), 1);
    // After the restart the near repeat at frame 3 is found again.
    EXPECT_EQ(repeatStates()[3], 1);
}

TEST_F(FrameThumbsTest, FramesNotProvidedCannotBeChosenAndStayOutOfTheMeasurement) {
    std::vector<FrameRecipe> recipes = allOwn();
    recipes[0] = {FrameRecipe::Missing};
    recipes[1] = {FrameRecipe::Cleared};
    recipes[4] = {FrameRecipe::NoisyCopyOf, 3};
    recipes[8] = {FrameRecipe::OtherSize};
    makeTask(recipes);
    // Signatures never computed match nothing.
    frames[9]->signature = 0;
    frames[10]->signature = 0;
    showStrip();
    // Only frame 4, the noisy copy of frame 3, is marked. Frames 9 and 10 stay unmarked despite
    // their equal signatures.
    EXPECT_EQ(repeatStates(), (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    // A frame of another size still counts as provided.
    EXPECT_EQ(role(8, FrameThumbsModel::FramePresentRole), true);

    for (int row : {0, 1}) {
        EXPECT_FALSE(role(row, FrameThumbsModel::FramePresentRole).toBool()) << row;
        // Frames not provided have thumbnail state 2 and cannot be selected or enabled.
        EXPECT_EQ(role(row, FrameThumbsModel::ThumbnailStateRole).toInt(), 2) << row;
        EXPECT_EQ(role(row, Qt::ToolTipRole).toString(), kNotProvidedTip) << row;
        EXPECT_FALSE(model->flags(model->index(row)) & (Qt::ItemIsSelectable | Qt::ItemIsEnabled)) << row;
    }
    EXPECT_EQ(model->flags(model->index(2)),
              Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);

    // Sends a vertical wheel step to the viewport. The event must be accepted even when the frame
    // does not move.
    auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
    };
    select(2);
    // From frame 2, Left would reach frame 1, which is not provided, so frame 2 stays working. A
    // wheel step of −120 likewise leaves it, and a click on frame 0 is ignored; +120 moves on to
    // frame 3.
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_EQ(task->currentFrameIndex(), 2);
    wheel(-120);
    EXPECT_EQ(task->currentFrameIndex(), 2);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(model->index(0)).center());
    EXPECT_EQ(task->currentFrameIndex(), 2);
    wheel(120);
    EXPECT_EQ(task->currentFrameIndex(), 3);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(model->index(9)).center());
    // A click on frame 9 works. Two Right presses reach frame 10, the last, and stay there.
    EXPECT_EQ(task->currentFrameIndex(), 9);
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(task->currentFrameIndex(), 10);
    EXPECT_EQ(view->currentIndex().row(), 10);
}

TEST_F(FrameThumbsTest, WithoutAWorkingFrameNothingIsMeasured) {
    std::vector<FrameRecipe> recipes = allOwn();
    // Frame 5 is the working frame, as in the tests above; with it missing, no run starts.
    recipes[5] = {FrameRecipe::Missing};
    makeTask(recipes);
    model = std::make_unique<FrameThumbsModel>(task.get(), &dpiSource);
    EXPECT_FALSE(model->isMeasuringRepeats());
    EXPECT_FALSE(role(5, FrameThumbsModel::FramePresentRole).toBool());
    EXPECT_EQ(model->data(QModelIndex(), FrameThumbsModel::RepeatMeasureRole).toInt(), 0);
}

TEST_F(FrameThumbsTest, LeftAtTheFirstFrameStays) {
    makeTask(allOwn());
    showStrip();
    select(0);
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_EQ(task->currentFrameIndex(), 0);
    EXPECT_EQ(view->currentIndex().row(), 0);
}

TEST_F(FrameThumbsTest, TemporalRangeFollowsTheFilterAndTheWorkingFrame) {
    for (bool temporal : {true, false}) {
        // Radius 2 around working frame 4 covers frames 2 to 6; with the filter off, no frame is
        // in range.
        makeTask(allOwn(), temporal, 2);
        showStrip();
        select(4);
        std::vector<bool> inRange;
        for (int i = 0; i < ZITask::kFrames; ++i)
            inRange.push_back(role(i, FrameThumbsModel::InTemporalRangeRole).toBool());
        std::vector<bool> expected(ZITask::kFrames, false);
        if (temporal)
            for (int i = 2; i <= 6; ++i) expected[static_cast<size_t>(i)] = true;
        EXPECT_EQ(inRange, expected) << "temporal " << temporal;
        EXPECT_TRUE(role(4, FrameThumbsModel::CurrentFrameRole).toBool());
        EXPECT_FALSE(role(5, FrameThumbsModel::CurrentFrameRole).toBool());
    }
}

TEST_F(FrameThumbsTest, ThumbnailsFitTheDpiScaledBox) {
    struct Case {
        int64_t width, height;
        bool snap;
        QSize expected;
    };
    // For 1920 × 1080 in a 52 × 30 box, the width limits and the height is 52 · 1080 / 1920 =
    // 29.25. That gives 29 without snapping and the box's 30 with it. For 720 × 576 the height
    // limits: 30 · 720 / 576 = 37.5 gives 37. Extreme shapes keep at least one pixel.
    const Case cases[] = {{1920, 1080, true, {52, 30}}, {1920, 1080, false, {52, 29}},
                          {720, 576, true, {37, 30}},   {64, 48, true, {40, 30}},
                          {1, 100000, true, {1, 30}},   {30, 52, true, {17, 30}},
                          {100000, 1, false, {52, 1}}};
    for (const Case& c : cases)
        EXPECT_EQ(fittedThumbnailSize(c.width, c.height, QSize(52, 30), c.snap), c.expected)
            << c.width << " x " << c.height << " snap " << c.snap;

    std::vector<FrameRecipe> recipes = allOwn();
    recipes[0] = {FrameRecipe::Missing};
    makeTask(recipes);
    showStrip();
    const bool scaled = DPICapable::isScalingOnAt(dpiSource.logicalDpiX(), dpiSource.logicalDpiY());
    // The box is 52 × 30 without scaling and 78 × 45, one and a half times that, at 144 DPI.
    const QSize box = scaled && dpiSource.logicalDpiX() == 144 ? QSize(78, 45) : QSize(52, 30);
    if (!scaled) {
        EXPECT_EQ(dpiSource.logicalDpiX(), 96);
    }
    EXPECT_EQ(model->data(QModelIndex(), FrameThumbsModel::ThumbnailSizeRole).toSize(), box);
    // At 96 DPI a 64 × 48 frame fits as 40 × 30.
    const QSize expected = fittedThumbnailSize(kWidth, kHeight, box, true);
    for (int row = 1; row < ZITask::kFrames; ++row) {
        EXPECT_EQ(role(row, FrameThumbsModel::ThumbnailStateRole).toInt(), 1) << row;
        const auto* thumb = role(row, FrameThumbsModel::ThumbnailImageRole).value<const Image*>();
        ASSERT_NE(thumb, nullptr) << row;
        EXPECT_EQ(QSize(static_cast<int>(thumb->width), static_cast<int>(thumb->height)), expected) << row;
    }
    EXPECT_EQ(role(0, FrameThumbsModel::ThumbnailImageRole).value<const Image*>(), nullptr);

    // Another scan type has thumbnails of its own, built again.
    task->setScanType(true);
    EXPECT_EQ(role(3, FrameThumbsModel::ThumbnailStateRole).toInt(), 0);
    finishThumbnails();
    EXPECT_EQ(role(3, FrameThumbsModel::ThumbnailStateRole).toInt(), 1);
}

TEST_F(FrameThumbsTest, PaintedCellsShowStateOutlineAndHighlight) {
    std::vector<FrameRecipe> recipes = allOwn();
    recipes[0] = {FrameRecipe::Missing};
    makeTask(recipes);
    showStrip();
    FrameThumbsItemDelegate* delegate = view->delegate();
    // A cell is the thumbnail box plus one margin, the same on both axes.
    const QSize cellSize = delegate->sizeHint(QStyleOptionViewItem(), model->index(0));
    const int margin = cellSize.width() - model->thumbnailBox().width();
    EXPECT_EQ(margin, cellSize.height() - model->thumbnailBox().height());

    // Paints one cell at the origin and returns the picture.
    auto paintCell = [&](int row) {
        QImage image(cellSize, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), cellSize);
        delegate->paint(&painter, option, model->index(row));
        return image;
    };
    // Half the margin on each side places the cell's corner; insideCell is two pixels further in.
    const int inset = margin / 2;
    const QPoint cellCorner(inset, inset);
    const QPoint insideCell(inset + 2, inset + 2);
    const QPoint highlightEdge(cellSize.width() / 2, 1);

    const QImage missing = paintCell(0);
    EXPECT_EQ(missing.pixelColor(insideCell), QColor(0, 0, 140));
    EXPECT_EQ(missing.pixelColor(cellCorner), QColor(147, 139, 128));

    select(4);
    // Selecting frame 4 paints the highlight along the cell's top edge.
    const QImage current = paintCell(4);
    EXPECT_EQ(current.pixelColor(highlightEdge), QColor(22, 134, 239));
    const QColor middle = current.pixelColor(cellSize.width() / 2, cellSize.height() / 2);
    EXPECT_NE(middle, QColor(Qt::black)) << "the thumbnail is drawn over the black cell";
    // The 40-pixel picture in a 52-pixel box leaves black on both sides; at 144 DPI it is 60 in
    // 78.
    EXPECT_EQ(current.pixelColor(insideCell), QColor(Qt::black)) << "the picture is narrower than the cell";

    // Orange marks only on the settings page and only with the temporal filter on.
    EXPECT_EQ(paintCell(5).pixelColor(highlightEdge), QColor(Qt::white));
    view->showTemporalRange = true;
    // Frame 5 lies within 2 of frame 4 and is marked; frame 8 lies outside.
    EXPECT_EQ(paintCell(5).pixelColor(highlightEdge), QColor(243, 105, 52));
    EXPECT_EQ(paintCell(8).pixelColor(highlightEdge), QColor(Qt::white));
    FilterSettings off = task->currentVariant().currentSettings();
    off.enableTemporalFilter = 0;
    // With the temporal filter off, the mark goes.
    task->currentVariant().setSettings(off, true);
    EXPECT_EQ(paintCell(5).pixelColor(highlightEdge), QColor(Qt::white));
}

TEST(ThumbnailTest, RendersOnceForEachStampAndDropsThePictureWithTheImage) {
    Image wide;
    wide.allocate(1920, 1080, kDepth8u, false, false);
    wide.clear();
    Image tall;
    tall.allocate(720, 576, kDepth8u, false, false);
    tall.clear();
    FileTimes first;
    // The two stamps differ only in size.
    first.reset();
    first.size = 10;
    FileTimes second = first;
    second.size = 20;
    auto size = [](const Thumbnail& t) {
        return QSize(static_cast<int>(t.image().width), static_cast<int>(t.image().height));
    };

    Thumbnail thumbnail;
    // A 1920 × 1080 image renders as 190 × 106.
    thumbnail.setImage(first, wide, true);
    EXPECT_EQ(size(thumbnail), QSize(190, 106));
    EXPECT_FALSE(thumbnail.missing());
    thumbnail.setImage(first, tall, false);
    // With unchanged stamps the thumbnail keeps its picture even though another image is passed.
    EXPECT_EQ(size(thumbnail), QSize(190, 106)) << "same stamps: the picture stays";
    thumbnail.setImage(second, tall, false);
    // New stamps re-render, and 720 × 576 gives 175 × 140.
    EXPECT_EQ(size(thumbnail), QSize(175, 140));
    EXPECT_TRUE(thumbnail.renderedStamps() == second);

    // No pixels: nothing at all, or samples of a caller that have been dropped (the planes it attached
    // are still set).
    Image none;
    std::vector<uint8_t> samples(64 * 48, 128);
    Image dropped;
    // The image points at the caller's samples and then drops its pixels, while the attached
    // planes remain set.
    ASSERT_TRUE(
        dropped.attach(samples.data(), samples.data(), samples.data(), nullptr, 64, 48, kDepth8u, false));
    dropped.dropPixels();
    FileTimes empty;
    empty.reset();
    for (const Image* image : {&none, &dropped}) {
        // Each case starts from a rendered picture.
        thumbnail.setImage(second, tall, false);
        ASSERT_TRUE(thumbnail.image().allocated);
        // An image without pixels clears the picture and sets missing. It still records the
        // stamps, and the rendered stamps go back to the reset value.
        thumbnail.setImage(second, *image, true);
        EXPECT_FALSE(thumbnail.image().allocated);
        EXPECT_TRUE(thumbnail.missing());
        EXPECT_TRUE(thumbnail.stamps() == second);
        EXPECT_TRUE(thumbnail.renderedStamps() == empty);
    }
}

} // namespace
