/*
 * Runs the frame strip: a list model over the task's frames, with thumbnails built one at a time
 * on a worker thread and repeated frames found in two ways. Exact copies come from comparing frame
 * signatures on this thread, and near copies from a temporal-preview measurement on a second
 * worker thread. Task signals drive the model. Each change cancels both workers, resets the
 * per-task state and starts them again; onFramesAboutToChange stops them before the frames change
 * and queues their restart for after. A generation counter drops finished notices from
 * measurements that were cancelled. A delegate paints each cell from the model's roles, and the
 * list view moves the selection with arrow keys and the wheel.
 */
#include "ui/viewers/FrameThumbs.h"

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include "app/Thumbnail.h"
#include "app/ZITask.h"
#include "core/Allocator.h"
#include "ui/viewers/BresenhamDrawer.h"

namespace {

// Caller tag of the measurement's scratch buffer.
constexpr uint32_t kRepeatMeasureScratchTag = 0x46544D53;
// The window of the measurement: every frame, the working frame in the middle.
constexpr int32_t kMeasureRadius = 5;
// Sizes in unscaled pixels; the delegate and view pass them through scaleX and scaleY before use.
constexpr int kCellMargin = 3;
constexpr int kHighlightWidth = 3;
constexpr int kHighlightRadius = 3;
constexpr int kItemSpacing = 2;

const QColor kNotProvidedColor(0, 0, 140);
const QColor kOutlineColor(147, 139, 128);
const QColor kCurrentFrameColor(22, 134, 239);
const QColor kTemporalRangeColor(243, 105, 52);

// Image::holdsPixels for images that may be missing.
bool holdsPixels(const Image* image) {
    return image != nullptr && image->holdsPixels();
}

// Holds pixels and carries real content (signature 1: a frame the host filled with nothing).
bool hasContent(const Image* image) {
    return holdsPixels(image) && image->signature != kClearedSignature;
}

// All six fields must match; a frame that differs in any of them is replaced by a cleared blank in
// prepare.
bool sameShape(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.mono == b.mono && a.depthKind == b.depthKind &&
           a.scanType == b.scanType && a.gammaKind == b.gammaKind;
}

} // namespace

// The temporal preview over the task's eleven frames. The task announces every change of its frames
// beforehand (framesAboutToChange), and the model stops this thread before the change is made, so the
// frames are read in place.
class RepeatMeasureThread : public QThread {
public:
    // engine_ is the model's engine, whose profile and settings pointers refer to the model's
    // members; cancelRepeatMeasure stops it through requestStop.
    RepeatMeasureThread(FilterEngine* engine, QObject* parent) : QThread(parent), engine_(engine) {}
    ~RepeatMeasureThread() override {
        if (scratch_ != nullptr) Free(scratch_);
    }

    // Takes the frames and the scratch buffer; false when the working frame holds no pixels or memory
    // cannot be had. A frame that is missing, holds no pixels or differs from the working frame in size
    // or kind enters as a cleared frame, which the measurement leaves out of every pair.
    bool prepare(const ZITask& task) {
        // The working frame sets the size and kinds that every other frame is checked against and
        // that the blanks are made with.
        const Image* reference = task.frame(ZITask::kWorkingFrame);
        if (!holdsPixels(reference)) return false;
        for (int i = 0; i < FrameThumbsModel::kFrames; ++i) {
            Image* frame = task.frame(i);
            if (holdsPixels(frame) && sameShape(*frame, *reference)) {
                window_[i] = frame;
                continue;
            }
            // The blanks live in the thread object, so the window_ pointers to them stay valid for
            // as long as the thread exists.
            Image& blank = blanks_[i];
            // When allocation fails, prepare returns false and startRepeatMeasure drops the thread
            // without starting it.
            if (!blank.allocate(reference->width, reference->height, reference->depthKind, reference->mono,
                                false, true))
                return false;
            blank.clear();
            // scanType and gammaKind are copied so the blank matches the reference in every field
            // sameShape compares.
            blank.scanType = reference->scanType;
            blank.gammaKind = reference->gammaKind;
            window_[i] = &blank;
        }
        // A null result fails prepare; the destructor frees the buffer whenever it was obtained.
        scratch_ =
            static_cast<float*>(Malloc(reference->width * reference->height * 4, kRepeatMeasureScratchTag));
        return scratch_ != nullptr;
    }

    // Waits for the end of run and takes over what it wrote (see ImageThumbBuilderThread::join).
    void join() {
        // wait() returns after run, and the acquire load pairs with run's release store, so
        // pairRepeats, measure and succeeded are seen as run left them.
        wait();
        (void)done_.load(std::memory_order_acquire);
    }

    // One entry per adjacent pair: entry j covers frames j and j + 1, and a nonzero entry makes
    // the model mark frame j + 1 as a near repeat.
    uint8_t pairRepeats[FrameThumbsModel::kFrames - 1] = {};
    // Written only when the measurement succeeds; the model reports it multiplied by 100.
    float measure = 0.0f;
    bool succeeded = false;

protected:
    void run() override {
        // The preview image itself is not used; only the pair flags and the factor are kept.
        Image output;
        float inverseRepeatFactor = 0.0f;
        // Nothing may leave the thread: a failure is a measurement without result.
        try {
            succeeded =
                engine_->filterTemporalPreview(window_, &output, scratch_, pairRepeats, &inverseRepeatFactor);
        } catch (...) {
            succeeded = false;
        }
        if (succeeded) measure = inverseRepeatFactor;
        // Stored last, after every result field is written, so join's acquire load makes them all
        // visible.
        done_.store(true, std::memory_order_release);
    }

private:
    FilterEngine* engine_;
    std::atomic<bool> done_{false};
    Image* window_[FrameThumbsModel::kFrames] = {};
    Image blanks_[FrameThumbsModel::kFrames];
    float* scratch_ = nullptr;
};

// ---- ImageThumbBuilderThread ----

ImageThumbBuilderThread::ImageThumbBuilderThread(const Image* source, Image* output, QSize box,
                                                 QObject* parent)
    : QThread(parent), source_(source), output_(output), box_(box) {}

// A missing or empty source leaves the output untouched, but done_ is still stored and the
// finished signal still fires.
void ImageThumbBuilderThread::run() {
    if (holdsPixels(source_)) {
        const QSize size = fittedThumbnailSize(source_->width, source_->height, box_, true);
        source_->resampleTo(*output_, size.width(), size.height());
        // The signature is recomputed after resampling so it describes the new pixels.
        output_->updateSignature();
    }
    done_.store(true, std::memory_order_release);
}

void ImageThumbBuilderThread::join() {
    wait();
    (void)done_.load(std::memory_order_acquire);
}

// ---- ImageThumbBuilder ----

ImageThumbBuilder::ImageThumbBuilder(QObject* parent) : QObject(parent) {}

ImageThumbBuilder::~ImageThumbBuilder() {
    deleteThread();
}

// Blocks until any running thread ends, so build and cancel both wait for the previous thread
// instead of abandoning it.
void ImageThumbBuilder::deleteThread() {
    if (thread_ == nullptr) return;
    thread_->join();
    delete thread_;
    thread_ = nullptr;
}

// value_ is handed back unchanged through calculated; the model passes a frame index in it.
void ImageThumbBuilder::build(const Image* src, QSize box, const void* value) {
    deleteThread();
    value_ = value;
    thread_ = new ImageThumbBuilderThread(src, &output_, box, this);
    // Queued, so threadFinished runs in this object's thread after run has returned.
    connect(thread_, &QThread::finished, this, &ImageThumbBuilder::threadFinished, Qt::QueuedConnection);
    thread_->start(QThread::InheritPriority);
}

// ready is emitted even when no thread was running.
void ImageThumbBuilder::cancel() {
    deleteThread();
    Q_EMIT ready();
}

void ImageThumbBuilder::waitForThread() {
    if (thread_ != nullptr) thread_->wait();
}

void ImageThumbBuilder::threadFinished() {
    // The end of a cancelled thread may still be queued; a later thread that has not finished yet
    // reports itself.
    if (thread_ == nullptr || !thread_->isFinished()) return;
    // thread_ is cleared before the signals, so a slot that reacts to calculated can call build
    // for the next thumbnail.
    deleteThread();
    Q_EMIT ready();
    Q_EMIT calculated(value_);
    Q_EMIT ready();
}

// ---- FrameThumbsModel ----

FrameThumbsModel::FrameThumbsModel(ZITask* task, QObject* parent)
    : QAbstractListModel(parent), settings_(BuiltInFilterSettings), builder_(new ImageThumbBuilder(this)) {
    // A radius of 5 gives a window of eleven frames with the working frame in the middle;
    // slow-shutter detection is what fills the pair flags.
    settings_.radius = kMeasureRadius;
    settings_.slowShutter = 1;
    settings_.slowShutterDetection = 1;
    // The engine keeps pointers to profile_ and settings_, so both must stay members of this
    // model; profile_ is refreshed before each measurement.
    engine_.setProfile(&profile_);
    engine_.setDefaultChannelParams(&kDefaultChannelParams);
    engine_.setFilterSettings(&settings_);
    connect(builder_, &ImageThumbBuilder::calculated, this, &FrameThumbsModel::onThumbCalculated);
    // The first task is taken up as a change from no task, which connects its signals and starts
    // both workers.
    if (task != nullptr) onTaskChanged(nullptr, task);
}

FrameThumbsModel::~FrameThumbsModel() {
    // The measurement thread reads the task's frames through engine_, so it is stopped before the
    // builder and the members go away.
    cancelRepeatMeasure();
    delete builder_;
}

int FrameThumbsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFrames;
}

QSize FrameThumbsModel::thumbnailBox() const {
    const QSize box(kBoxWidth, kBoxHeight);
    // When the parent can scale for DPI, the box grows with it; otherwise the unscaled box is
    // used.
    const auto* source = dynamic_cast<const DPICapable*>(parent());
    return source != nullptr ? source->scaledSize(box) : box;
}

bool FrameThumbsModel::frameProvided(int frame) const {
    return task_ != nullptr && hasContent(task_->frame(frame));
}

bool FrameThumbsModel::thumbnailReady(int frame) const {
    return task_ != nullptr && hasContent(task_->cachedFrameView(frame));
}

QVariant FrameThumbsModel::data(const QModelIndex& index, int role) const {
    // These two roles ignore the index and are answered even for an invalid one; a measure of 0.37
    // is reported as 37.
    if (role == ThumbnailSizeRole) return thumbnailBox();
    if (role == RepeatMeasureRole) return repeatMeasure_ * 100.0f;
    if (!index.isValid() || index.row() < 0 || index.row() >= kFrames) return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return QString();
    case Qt::ToolTipRole:
        if (!frameProvided(row))
            return QStringLiteral("This frame has not been provided by the host application");
        if (repeatStates_[row] == NearRepeat)
            return QStringLiteral(
                "This frame is an almost exact copy of the previous one.\nThis may indicate that the clip "
                "contains repeated frames, which requires special treatment by Zephra Video.\nPlease see the "
                "description of the \"Slow Shutter\" option in Zephra Video user guide for more details.");
        if (repeatStates_[row] == ExactRepeat)
            return QStringLiteral("This frame is an exact copy of the previous one.\nThis situation is "
                                  "automatically resolved by Zephra Video and does not require using the "
                                  "\"Slow Shutter\" option.");
        return QString();
    case FramePresentRole:
        return frameProvided(row);
    case ThumbnailImageRole:
        return QVariant::fromValue<const Image*>(task_ != nullptr ? task_->cachedFrameView(row) : nullptr);
    case ThumbnailStateRole:
        // 1 means the thumbnail is ready, 0 provided but not yet built, 2 not provided; the
        // delegate draws a picture only for 1.
        return thumbnailReady(row) ? 1 : frameProvided(row) ? 0 : 2;
    case CurrentFrameRole:
        return task_ != nullptr && task_->currentFrameIndex() == row;
    case InTemporalRangeRole: {
        if (task_ == nullptr) return false;
        const FilterSettings& s = task_->currentVariant().currentSettings();
        // With the temporal filter on, current frame 5 and radius 2, rows 3 to 7 are in range.
        return s.enableTemporalFilter != 0 && std::abs(row - task_->currentFrameIndex()) <= s.radius;
    }
    case RepeatStateRole:
        return repeatStates_[row];
    default:
        return QVariant();
    }
}

Qt::ItemFlags FrameThumbsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index) &
                      ~(Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                        Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate | Qt::ItemIsUserTristate);
    // Rows without a provided frame can be neither selected nor enabled; selectRow relies on this
    // to skip them.
    if (!index.isValid() || !frameProvided(index.row())) f &= ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return f;
}

void FrameThumbsModel::rowsChanged(int first, int last) {
    // Out-of-range bounds are pulled into the strip, for example (-2, 3) becomes (0, 3); an empty
    // range sends nothing.
    first = std::clamp(first, 0, kFrames - 1);
    last = std::clamp(last, 0, kFrames - 1);
    if (first <= last) Q_EMIT dataChanged(index(first), index(last));
}

void FrameThumbsModel::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    // Both workers read the old task's frames, so they are stopped before the task is switched.
    builder_->cancel();
    cancelRepeatMeasure();
    if (oldTask != nullptr) {
        disconnect(oldTask, &ZITask::presetChanged, this, &FrameThumbsModel::onPresetChanged);
        disconnect(oldTask, &ZITask::workingImageChanged, this, &FrameThumbsModel::onWorkingImageChanged);
        disconnect(oldTask, &ZITask::scanTypeChanged, this, &FrameThumbsModel::onScanTypeChanged);
        disconnect(oldTask, &ZITask::gammaChanged, this, &FrameThumbsModel::onGammaChanged);
        disconnect(oldTask, &ZITask::framesAboutToChange, this, &FrameThumbsModel::onFramesAboutToChange);
    }
    if (newTask != nullptr) {
        connect(newTask, &ZITask::presetChanged, this, &FrameThumbsModel::onPresetChanged);
        connect(newTask, &ZITask::workingImageChanged, this, &FrameThumbsModel::onWorkingImageChanged);
        connect(newTask, &ZITask::scanTypeChanged, this, &FrameThumbsModel::onScanTypeChanged);
        connect(newTask, &ZITask::gammaChanged, this, &FrameThumbsModel::onGammaChanged);
        connect(newTask, &ZITask::framesAboutToChange, this, &FrameThumbsModel::onFramesAboutToChange);
    }
    task_ = newTask;
    measureInterrupted_ = false;
    std::fill(std::begin(repeatStates_), std::end(repeatStates_), NotRepeated);
    repeatMeasure_ = 0.0f;
    triedThumbnails_ = 0;
    if (task_ == nullptr) {
        rowsChanged(0, kFrames - 1);
        return;
    }
    // Exact repeats are found synchronously before the measurement starts, and its result never
    // overrides them.
    findExactRepeats();
    startRepeatMeasure();
    // The previous current frame is remembered so onWorkingImageChanged can repaint the cell that
    // loses its highlight.
    lastCurrentFrame_ = static_cast<int>(task_->currentFrameIndex());
    task_->setCurrentFrameIndex(ZITask::kWorkingFrame);
    rowsChanged(0, kFrames - 1);
    buildNextThumbnail();
}

// For each frame k, every later frame with the same signature is marked as an exact repeat, not
// only the neighbour; if frames 2 and 6 match, frame 6 is marked. Frames already marked are
// skipped as k, since their copies were marked by the earlier original.
void FrameThumbsModel::findExactRepeats() {
    for (int k = 0; k < kFrames - 1; ++k) {
        if (!frameProvided(k) || repeatStates_[k] == ExactRepeat) continue;
        const uint32_t signature = task_->frame(k)->signature;
        // A signature never computed says nothing about the content.
        if (signature == 0) continue;
        for (int j = k + 1; j < kFrames; ++j) {
            if (repeatStates_[j] == ExactRepeat || !hasContent(task_->frame(j))) continue;
            if (task_->frame(j)->signature == signature) repeatStates_[j] = ExactRepeat;
        }
    }
}

void FrameThumbsModel::startRepeatMeasure() {
    // Copied into the member the engine points at, so the measurement runs with the task's current
    // profile.
    profile_ = task_->profile();
    auto thread = std::make_unique<RepeatMeasureThread>(&engine_, nullptr);
    // If prepare fails, no thread runs and repeatsMeasured is not emitted for this task.
    if (!thread->prepare(*task_)) return;
    // The generation captured here is bumped by every cancel, so a finished notice still queued
    // from a cancelled thread is ignored.
    const uint64_t generation = ++measureGeneration_;
    connect(
        thread.get(), &QThread::finished, this, [this, generation] { onRepeatMeasureFinished(generation); },
        Qt::QueuedConnection);
    measureThread_ = std::move(thread);
    measureThread_->start(QThread::InheritPriority);
}

void FrameThumbsModel::cancelRepeatMeasure() {
    ++measureGeneration_;
    if (measureThread_ == nullptr) return;
    // requestStop asks the engine to end early, so join does not wait for a full measurement.
    engine_.requestStop();
    measureThread_->join();
    measureThread_.reset();
}

void FrameThumbsModel::finishRepeatMeasure() {
    if (measureThread_ == nullptr) return;
    // After waiting, the queued finished notice is delivered now, so onRepeatMeasureFinished has
    // run before this returns.
    measureThread_->wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void FrameThumbsModel::onRepeatMeasureFinished(uint64_t generation) {
    // Stale notices and notices arriving after a cancel are dropped.
    if (generation != measureGeneration_ || measureThread_ == nullptr) return;
    measureThread_->join();
    const std::unique_ptr<RepeatMeasureThread> done = std::move(measureThread_);
    if (done->succeeded) {
        repeatMeasure_ = done->measure;
        // Pair j flags frame j + 1 unless either frame is already an exact repeat; with
        // pairRepeats[3] set and frames 3 and 4 not exact, frame 4 becomes a near repeat.
        for (int j = 0; j < kFrames - 1; ++j)
            if (done->pairRepeats[j] != 0 && repeatStates_[j] != ExactRepeat &&
                repeatStates_[j + 1] != ExactRepeat)
                repeatStates_[j + 1] = NearRepeat;
        rowsChanged(0, kFrames - 1);
    }
    // Emitted after a failed measurement as well, but never for a stale one.
    Q_EMIT repeatsMeasured();
}

void FrameThumbsModel::buildNextThumbnail() {
    // Only one thumbnail is built at a time; the next starts from onThumbCalculated.
    if (task_ == nullptr || builder_->busy()) return;
    for (int frame = 0; frame < kFrames; ++frame) {
        if (!frameProvided(frame) || thumbnailReady(frame) || (triedThumbnails_ & (1u << frame)) != 0)
            continue;
        // One bit per frame, so a frame whose build yields no ready view is not tried again until
        // the bits are reset.
        triedThumbnails_ |= 1u << frame;
        // The frame index travels as the pointer value and is turned back into an int in
        // onThumbCalculated.
        builder_->build(task_->frame(frame), thumbnailBox(),
                        reinterpret_cast<const void*>(static_cast<intptr_t>(frame)));
        return;
    }
}

void FrameThumbsModel::onThumbCalculated(const void* data) {
    if (task_ == nullptr) return;
    const int frame = static_cast<int>(reinterpret_cast<intptr_t>(data));
    // A value outside the strip is ignored.
    if (frame < 0 || frame >= kFrames) return;
    task_->setCachedFrameView(frame, builder_->output());
    rowsChanged(frame, frame);
    buildNextThumbnail();
}

void FrameThumbsModel::onFramesAboutToChange() {
    builder_->cancel();
    if (measureThread_ != nullptr) {
        cancelRepeatMeasure();
        measureInterrupted_ = true;
    }
    // The change runs on this thread right after this returns; what was stopped resumes after it.
    QMetaObject::invokeMethod(this, &FrameThumbsModel::resumeAfterFramesChanged, Qt::QueuedConnection);
}

void FrameThumbsModel::resumeAfterFramesChanged() {
    if (task_ == nullptr) return;
    // The measurement restarts only when one was actually interrupted by the change.
    if (measureInterrupted_) {
        measureInterrupted_ = false;
        startRepeatMeasure();
    }
    // The tried bits are reset so every provided frame without a ready view gets another attempt.
    triedThumbnails_ = 0;
    buildNextThumbnail();
}

void FrameThumbsModel::onScanTypeChanged() {
    // Thumbnails depend on scan type, so the running build is dropped and every cell is repainted
    // before rebuilding.
    builder_->cancel();
    triedThumbnails_ = 0;
    rowsChanged(0, kFrames - 1);
    buildNextThumbnail();
}

void FrameThumbsModel::onGammaChanged() {
    onScanTypeChanged();
}

void FrameThumbsModel::onPresetChanged() {
    rowsChanged(0, kFrames - 1);
}

void FrameThumbsModel::onWorkingImageChanged() {
    if (task_ == nullptr) return;
    const int current = static_cast<int>(task_->currentFrameIndex());
    // With current frame 5 and radius 2, rows 3 to 7 are repainted; rowsChanged clamps rows
    // outside the strip.
    const int radius = std::clamp(task_->currentVariant().currentSettings().radius, 0, kFrames);
    rowsChanged(current - radius, current + radius);
    // The frame that was current loses its highlight even when it lies outside the radius.
    if (lastCurrentFrame_ >= 0 && std::abs(lastCurrentFrame_ - current) > radius)
        rowsChanged(lastCurrentFrame_, lastCurrentFrame_);
    lastCurrentFrame_ = current;
}

void FrameThumbsModel::onCurrentSelectionChanged(QModelIndex current, QModelIndex) {
    // Selecting a cell makes its frame the task's current frame.
    if (task_ != nullptr && current.isValid()) task_->setCurrentFrameIndex(current.row());
}

// ---- FrameThumbsItemDelegate ----

FrameThumbsItemDelegate::FrameThumbsItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), DPIReady(qobject_cast<QWidget*>(parent)),
      view_(qobject_cast<FrameThumbsListView*>(parent)) {}

FrameThumbsItemDelegate::~FrameThumbsItemDelegate() = default;

void FrameThumbsItemDelegate::drawOutlinedText(QPainter* painter, const QRect& cell, const QString& text,
                                               const QColor& color, const QColor& outline) const {
    QFont font = painter->font();
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    if (isScalingOn())
        font.setPointSizeF(8.25);
    else
        font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(outline);
    // The text is drawn in the outline colour at the eight neighbouring offsets and in the centre,
    // then once more in the centre in the text colour.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) painter->drawText(cell.translated(dx, dy), Qt::AlignCenter, text);
    painter->setPen(color);
    painter->drawText(cell, Qt::AlignCenter, text);
}

void FrameThumbsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Qt4CompatiblePainting, true);
    // The cell is the item rectangle inset by the scaled margin on each side.
    const QRect cell = option.rect.adjusted(scaleX(kCellMargin), scaleY(kCellMargin), -scaleX(kCellMargin),
                                            -scaleY(kCellMargin));
    bool highlight = true;
    if (index.data(FrameThumbsModel::FramePresentRole).toBool()) {
        if (index.data(FrameThumbsModel::ThumbnailStateRole).toInt() == 1) {
            painter->fillRect(cell, Qt::black);
            const auto* view = index.data(FrameThumbsModel::ThumbnailImageRole).value<const Image*>();
            if (holdsPixels(view)) {
                // Renders the thumbnail at zoom 1 into an image of its own size, then centres it
                // in the cell; an 80-pixel-wide image in a 100-pixel cell starts 10 pixels in.
                QImage image(static_cast<int>(view->width), static_cast<int>(view->height),
                             QImage::Format_RGB32);
                // stack_ belongs to the delegate, so the drawer borrows it and every paint reuses
                // the same scratch memory.
                BresenhamDrawer drawer(view, &stack_);
                drawer.draw(&image, QRectF(0, 0, image.width(), image.height()), 1.0);
                painter->drawImage(cell.left() + (cell.width() - image.width()) / 2,
                                   cell.top() + (cell.height() - image.height()) / 2, image);
            }
        }
        const int repeat = index.data(FrameThumbsModel::RepeatStateRole).toInt();
        if (repeat == FrameThumbsModel::ExactRepeat)
            drawOutlinedText(painter, cell, QStringLiteral("Copy"), Qt::white, Qt::black);
        else if (repeat == FrameThumbsModel::NearRepeat)
            drawOutlinedText(painter, cell, QStringLiteral("Rep"), Qt::yellow, Qt::black);
    } else {
        painter->fillRect(cell, kNotProvidedColor);
        drawOutlinedText(painter, cell, QStringLiteral("N/A"), Qt::white, kNotProvidedColor);
        // Cells without a frame get no current-frame or temporal-range border.
        highlight = false;
    }

    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(kOutlineColor, 1));
    // One pixel is taken off the bottom-right corner so the 1-pixel outline lies inside the cell.
    painter->drawRect(QRect(cell.topLeft(), cell.bottomRight() - QPoint(1, 1)));

    if (highlight) {
        QColor color;
        if (index.data(FrameThumbsModel::CurrentFrameRole).toBool())
            color = kCurrentFrameColor;
        else if (view_ != nullptr && view_->showTemporalRange &&
                 index.data(FrameThumbsModel::InTemporalRangeRole).toBool())
            color = kTemporalRangeColor;
        if (color.isValid()) {
            const int w = std::min(scaleX(kHighlightWidth), scaleY(kHighlightWidth));
            // A pen of width w is centred on the path, so the rectangle is inset by w / 2 at the
            // top left and by w / 2 rounded up at the bottom right; for w = 3 that is 1 and 2,
            // keeping the stroke inside the item.
            const int far = w / 2 + w % 2;
            painter->setPen(QPen(color, w));
            painter->drawRoundedRect(option.rect.adjusted(w / 2, w / 2, -far, -far), scaleX(kHighlightRadius),
                                     scaleY(kHighlightRadius));
        }
    }
    painter->restore();
}

QSize FrameThumbsItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const QSize box = index.data(FrameThumbsModel::ThumbnailSizeRole).toSize();
    // The box plus the scaled margin on both sides, matching the inset paint uses for the cell.
    return box + QSize(2 * scaleX(kCellMargin), 2 * scaleY(kCellMargin));
}

// ---- FrameThumbsListView ----

FrameThumbsListView::FrameThumbsListView(QWidget* parent) : QListView(parent), DPIReady(this) {
    delegate_ = new FrameThumbsItemDelegate(this);
    setItemDelegate(delegate_);
    // Spacing is scaled like the cells so the strip keeps its proportions on scaled screens.
    setSpacing(scaleX(kItemSpacing));
    // A single row of cells, left to right.
    setFlow(QListView::LeftToRight);
    setWrapping(false);
}

FrameThumbsListView::~FrameThumbsListView() = default;

bool FrameThumbsListView::selectRow(int row) {
    if (model() == nullptr) return false;
    // The row is clamped into the strip, so -1 becomes 0; a disabled target makes the call fail
    // and leaves the selection as it was.
    const QModelIndex target = model()->index(std::clamp(row, 0, FrameThumbsModel::kFrames - 1), 0);
    const Qt::ItemFlags f = model()->flags(target);
    if (!target.isValid() || !(f & Qt::ItemIsSelectable) || !(f & Qt::ItemIsEnabled)) return false;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    return true;
}

void FrameThumbsListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // selectRow keeps the row inside the strip: Left at the first frame stays there.
        const int step = event->key() == Qt::Key_Left ? -1 : 1;
        // When the move fails, the event is ignored so it can reach the parent.
        if (selectRow(currentIndex().row() + step))
            event->accept();
        else
            event->ignore();
        return;
    }
    QListView::keyPressEvent(event);
}

void FrameThumbsListView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Wheel up moves to the next frame and wheel down to the previous one; the event is always
    // accepted, so the list itself never scrolls from the wheel.
    if (delta != 0) selectRow(currentIndex().row() + (delta > 0 ? 1 : -1));
    event->accept();
}
