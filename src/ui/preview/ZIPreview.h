// The filtered preview of one rectangle of the current frame, computed in the background in two stages:
// the temporal stage over the whole frame and its neighbours, then the spatial stage over the rectangle.
// Both stages keep their results in small least-recently-used caches keyed by content (frame signature,
// profile checksum, settings digest), area and mode, so that a return to an earlier area, variant or
// setting is shown at once. Everything here runs on the GUI thread; workers hand their end back through
// queued finished() calls.
#pragma once

#include <QEvent>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ZEThread.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

class ZITask;

// What a preview result depends on. A fresh key is all zero with the area (0, 0, -1, -1).
struct PreviewKey {
    uint32_t srcSignature = 0;
    int32_t frameIndex = 0;
    uint32_t profileChecksum = 0;
    uint32_t settingsDigest = 0;
    int32_t mode = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = -1;
    int32_t y2 = -1;
    uint32_t hash = 0;

    // checksum32 over signature, frame index, profile checksum, digest, x1, y1, width, height, mode.
    void updateHash();
    // The nine values agree (the hash alone can collide).
    bool sameValues(const PreviewKey& other) const;
};

struct PreviewCacheEntry {
    bool free = true;
    int stamp = 0;
    PreviewKey key;
    uint64_t byteSize = 0;
    Image images[3];
    AutoTuneState autoTune{};
};

class PreviewResultCache {
public:
    static constexpr int kEntries = 32;
    static constexpr uint64_t kDefaultByteBudget = 0x20000000; // 512 MiB

    PreviewResultCache();
    // The used entry of that key, stamped as the most recent one; null when none.
    PreviewCacheEntry* find(const PreviewKey& key);
    bool contains(const PreviewKey& key) const;
    // Copies the given images (any may be null) and the auto-tune state (may be null) into a free entry,
    // evicting the least recent ones first while the cache is full or over its byte budget (never the
    // last one).
    void insert(const PreviewKey& key, const Image* slot1, const Image* slot0, const Image* slot2,
                const AutoTuneState* autoTune);
    void evictOldest();
    void clear();
    int count() const { return count_; }
    uint64_t totalBytes() const { return totalBytes_; }
    // Tests lower it to reach the budget with small images.
    uint64_t byteBudget = kDefaultByteBudget;

private:
    PreviewCacheEntry entries_[kEntries];
    int count_ = 0;
    uint64_t totalBytes_ = 0;
    int clock_ = 0;
};

// Posted by a request that is served without a worker; a stale one (older sequence number) is dropped.
class CopyPreviewEvent : public QEvent {
public:
    explicit CopyPreviewEvent(int sequence);
    static int eventType();
    int sequence;
};

class ZIPreview : public QObject {
    Q_OBJECT

public:
    typedef bool Bool;
    typedef uint32_t Uint32;
    static constexpr int kProgressIntervalMs = 30;
    // How long a stage waits for the job lock while the task's own job is stopping.
    static constexpr int64_t kStoppingJobLockWaitMs = 3000;

    explicit ZIPreview(QObject* parent);
    ~ZIPreview() override;

    // A new request for the area (inclusive corners, inside the frame) of the task's current frame.
    void startPreview(ZITask* task, const QRect& area, int mode);
    // Asks for readyToStartPreview: at once when idle, else after the running stage has been stopped.
    void requestPreview();
    void stop(bool wait);
    bool isRunning() const;
    void releaseImages(bool stageImages, bool resultImages);
    double currentProgress() const;

    // Results after a successful finishedFilterPreview.
    const QRect& requestedArea() const { return requestedArea_; }
    const QRect& processingArea() const { return processingArea_; }
    Image* output() const { return output_.get(); }
    Image* levelsOutput() const { return levelsOutput_.get(); }
    int sequenceNumber() const { return sequence_; }
    double spatialShare = 1.0;

    PreviewResultCache& spatialCache() { return spatialCache_; }
    PreviewResultCache& temporalCache() { return temporalCache_; }

    // Cuts the image to `requested` (inside `processing`, frame coordinates): in place when at least 9/10
    // of each side remains and the image owns its planes, else by copying.
    static void cropToArea(std::unique_ptr<Image>& image, const QRect& processing, const QRect& requested);

Q_SIGNALS:
    void readyToStartPreview();
    void finishedFilterPreview(Bool success, Uint32 srcHash);
    void isRunningChanged();
    void progressChanged(float progress);

protected:
    bool event(QEvent* e) override;

private Q_SLOTS:
    void onFinishTemporalFilterPreview();
    void onFinishSpatialFilterPreview();
    void onProgressTimerTimeout();

private:
    void prepareArea(bool temporal);
    void startTemporalStage();
    void startSpatialStage();
    PreviewKey temporalKey() const;
    int64_t lockWaitLimit() const;
    // Waits for the worker and deletes it; its success flag (false when the request was abandoned).
    bool finishWorker();
    void finishFailed();
    // The task is about to convert its frames in place: a temporal worker reading them is stopped first.
    void onFramesAboutToChange();

    bool destroying_ = false;
    bool restartPending_ = false;
    bool abandoning_ = false; // a new request is stopping the old worker: its end counts as a failure
    bool temporal_ = false;
    ZITask* task_ = nullptr;
    QMetaObject::Connection framesConnection_;
    ZEThread* worker_ = nullptr;
    QRect requestedArea_{QPoint(0, 0), QPoint(-1, -1)};
    QRect processingArea_{QPoint(0, 0), QPoint(-1, -1)};
    int mode_ = 0;
    // The current frame's size at the request (the temporal map's row length).
    int64_t frameWidth_ = 0;
    int64_t frameHeight_ = 0;
    Image* frameWindow_[ZEThread::kMaxWindow] = {};
    Image blankFrame_;
    std::unique_ptr<Image> temporalResult_;
    std::vector<float> temporalMap_;
    std::vector<float> areaTemporalMap_;
    AutoTuneState autoTune_{};
    std::unique_ptr<Image> levelsOutput_;
    std::unique_ptr<Image> assist_[3];
    std::unique_ptr<Image> sourceArea_;
    std::unique_ptr<Image> unfilteredArea_;
    std::unique_ptr<Image> output_;
    FilterSettings settings_{};
    NoiseProfile profile_;
    uint32_t srcSignature_ = 0;
    int32_t frameIndex_ = 0;
    int sequence_ = 0;
    PreviewResultCache spatialCache_;
    PreviewResultCache temporalCache_;
    PreviewKey currentKey_;
    QTimer progressTimer_;
};
