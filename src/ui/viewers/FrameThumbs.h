// The strip of frame thumbnails below the viewers: one cell for each of the eleven source frames. It
// shows which frames the host provided, which one is the working frame, which lie within the temporal
// filter's radius and which repeat an earlier frame; a click, the arrow keys or the wheel choose the
// working frame. Thumbnails are scaled one at a time on a thread of their own and kept in the task's
// cache of frame views; the near-repeat measurement runs on another thread, so a task change never
// holds up the user interface for a filter run over eleven frames.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QSize>
#include <QStyledItemDelegate>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/MemoryStack.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"
#include "ui/widgets/DPICapable.h"

class ZITask;
class RepeatMeasureThread;

Q_DECLARE_METATYPE(const Image*)

// Scales one frame into the thumbnail box (fittedThumbnailSize, a side one pixel short of the box taken
// as the box's); reads only the source and writes only the output.
class ImageThumbBuilderThread : public QThread {
public:
    ImageThumbBuilderThread(const Image* source, Image* output, QSize box, QObject* parent);
    // Waits for the end of run and takes over what it wrote (the end is published through a flag the
    // thread checker sees, not only through the toolkit's join).
    void join();

protected:
    void run() override;

private:
    const Image* source_;
    Image* output_;
    QSize box_;
    std::atomic<bool> done_{false};
};

// Builds one thumbnail at a time: a new build or a cancel waits for the previous thread.
class ImageThumbBuilder : public QObject {
    Q_OBJECT

public:
    explicit ImageThumbBuilder(QObject* parent);
    ~ImageThumbBuilder() override;

    // Starts scaling src into the output image; `value` comes back with calculated().
    void build(const Image* src, QSize box, const void* value);
    // Waits for a running build and drops its result.
    void cancel();
    bool busy() const { return thread_ != nullptr; }
    // Waits until the running thread has ended; its result still arrives through the event loop.
    void waitForThread();
    const Image& output() const { return output_; }

Q_SIGNALS:
    void ready();
    void calculated(const void* data);

private Q_SLOTS:
    void threadFinished();

private:
    void deleteThread();

    ImageThumbBuilderThread* thread_ = nullptr;
    Image output_;
    const void* value_ = nullptr;
};

// The list model of the eleven frames.
class FrameThumbsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles {
        FramePresentRole = 256,
        ThumbnailImageRole = 257,
        ThumbnailStateRole = 258,
        ThumbnailSizeRole = 259,
        CurrentFrameRole = 260,
        InTemporalRangeRole = 261,
        RepeatStateRole = 262,
        RepeatMeasureRole = 263,
    };
    enum RepeatState { NotRepeated = 0, NearRepeat = 1, ExactRepeat = 2 };
    static constexpr int kFrames = 11;
    static constexpr int kBoxWidth = 52;
    static constexpr int kBoxHeight = 30;

    // parent: the editor window, whose DPI scales the thumbnail box.
    FrameThumbsModel(ZITask* task, QObject* parent);
    ~FrameThumbsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    ZITask* task() const { return task_; }
    QSize thumbnailBox() const;
    ImageThumbBuilder* builder() const { return builder_; }
    float repeatMeasure() const { return repeatMeasure_; }
    // True while the near-repeat measurement of the present task runs.
    bool isMeasuringRepeats() const { return measureThread_ != nullptr; }
    // Waits for a running near-repeat measurement and takes its result now.
    void finishRepeatMeasure();

Q_SIGNALS:
    // The near-repeat marks and the measure of the present task are final.
    void repeatsMeasured();

public Q_SLOTS:
    void onCurrentSelectionChanged(QModelIndex current, QModelIndex previous);
    void onScanTypeChanged();
    void onGammaChanged();
    void onTaskChanged(ZITask* oldTask, ZITask* newTask);
    void onWorkingImageChanged();
    // The task is about to change its frames in place: the threads that read them stop first.
    void onFramesAboutToChange();

private Q_SLOTS:
    void onThumbCalculated(const void* data);
    void onPresetChanged();

private:
    bool frameProvided(int frame) const;
    bool thumbnailReady(int frame) const;
    void findExactRepeats();
    void startRepeatMeasure();
    void cancelRepeatMeasure();
    void onRepeatMeasureFinished(uint64_t generation);
    void buildNextThumbnail();
    void resumeAfterFramesChanged();
    void rowsChanged(int first, int last);

    ZITask* task_ = nullptr;
    FilterEngine engine_;
    NoiseProfile profile_;
    FilterSettings settings_;
    ImageThumbBuilder* builder_;
    int repeatStates_[kFrames] = {};
    float repeatMeasure_ = 0.0f;
    // Frames whose thumbnail was tried for the present scan type and gamma: a frame that cannot be
    // scaled is not tried again and again.
    uint32_t triedThumbnails_ = 0;
    int lastCurrentFrame_ = -1;
    std::unique_ptr<RepeatMeasureThread> measureThread_;
    // Tells a finished measurement of an earlier task from the present one.
    uint64_t measureGeneration_ = 0;
    // A measurement stopped for a change of the frames, to run again once the change is made.
    bool measureInterrupted_ = false;
};

class FrameThumbsListView;

// Paints one cell: the thumbnail, the repeat and N/A labels, the outline and the highlight.
class FrameThumbsItemDelegate : public QStyledItemDelegate, public DPIReady {
    Q_OBJECT

public:
    explicit FrameThumbsItemDelegate(QObject* parent);
    ~FrameThumbsItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void drawOutlinedText(QPainter* painter, const QRect& cell, const QString& text, const QColor& color,
                          const QColor& outline) const;

    FrameThumbsListView* view_;
    // Lent to every drawer, so that painting allocates no scratch memory of its own.
    mutable GrowingMemoryStack stack_;
};

class FrameThumbsListView : public QListView, public DPIReady {
    Q_OBJECT

public:
    explicit FrameThumbsListView(QWidget* parent = nullptr);
    ~FrameThumbsListView() override;

    FrameThumbsItemDelegate* delegate() const { return delegate_; }
    // Orange marks for the frames in the temporal range (the filter settings page shows them).
    bool showTemporalRange = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Makes the row current when the model lets it be chosen.
    bool selectRow(int row);

    FrameThumbsItemDelegate* delegate_;
};
