/*
 * Runs the filter preview of one rectangle of a task's current frame, in two worker stages, and
 * reports the end through finishedFilterPreview. startPreview first abandons any running worker
 * and copies the task's profile and settings. It then takes the result from the working image's
 * filtered output or from the spatial cache, delivered by a posted CopyPreviewEvent. Otherwise it
 * starts the temporal stage over a window of frames. That stage's end handler caches its result,
 * cuts it down to the processing area and starts the spatial stage. The spatial end handler crops
 * to the requested area, caches, and honours a restart that requestPreview left pending.
 */
#include "ui/preview/ZIPreview.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

#include "app/ZITask.h"
#include "core/Checksum.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

// Filled through registerEventTypeOnce when CopyPreviewEvent::eventType runs; the constructor
// calls it, so the type is set before any event is posted.
int gCopyPreviewEventType = 0;

// Inclusive width in 64 bits, so a wide area cannot overflow int: left 10, right 19 gives 10, and
// QRect() (right -1) gives 0.
int64_t areaWidth(const QRect& r) {
    return static_cast<int64_t>(r.right()) - r.left() + 1;
}
int64_t areaHeight(const QRect& r) {
    return static_cast<int64_t>(r.bottom()) - r.top() + 1;
}

// The frame the page shows and the temporal window centres on: the working image unless another frame
// of the strip was picked.
Image* currentFrameOf(ZITask* task) {
    // Null when there is no task; otherwise whatever frame the task returns for its current index.
    return task ? task->frame(task->currentFrameIndex()) : nullptr;
}

} // namespace

// ---- Keys and caches ----

void PreviewKey::updateHash() {
    // Width and height stand in for x2 and y2. Two keys can still share a hash, so sameValues
    // compares every field after the hash.
    const uint32_t values[9] = {srcSignature,
                                static_cast<uint32_t>(frameIndex),
                                profileChecksum,
                                settingsDigest,
                                static_cast<uint32_t>(x1),
                                static_cast<uint32_t>(y1),
                                static_cast<uint32_t>(x2 - x1 + 1),
                                static_cast<uint32_t>(y2 - y1 + 1),
                                static_cast<uint32_t>(mode)};
    hash = checksum32(values, sizeof(values));
}

bool PreviewKey::sameValues(const PreviewKey& o) const {
    // The hash is compared first as a cheap rejection before the field-by-field check.
    return hash == o.hash && srcSignature == o.srcSignature && frameIndex == o.frameIndex &&
           profileChecksum == o.profileChecksum && settingsDigest == o.settingsDigest && mode == o.mode &&
           x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
}

PreviewResultCache::PreviewResultCache() {
    for (PreviewCacheEntry& e : entries_) e.autoTune.reset();
}

// A hit refreshes the entry's stamp, so an entry that is looked up again survives eviction longer.
// contains below leaves the stamps untouched.
PreviewCacheEntry* PreviewResultCache::find(const PreviewKey& key) {
    for (PreviewCacheEntry& e : entries_) {
        if (!e.free && e.key.sameValues(key)) {
            e.stamp = ++clock_;
            return &e;
        }
    }
    return nullptr;
}

bool PreviewResultCache::contains(const PreviewKey& key) const {
    for (const PreviewCacheEntry& e : entries_)
        if (!e.free && e.key.sameValues(key)) return true;
    return false;
}

// The arguments arrive as slot1, slot0, slot2 and are stored in images[0..2] in slot order:
// images[1] holds the main result, images[0] the levels image, images[2] the map.
void PreviewResultCache::insert(const PreviewKey& key, const Image* slot1, const Image* slot0,
                                const Image* slot2, const AutoTuneState* autoTune) {
    const Image* given[3] = {slot0, slot1, slot2};
    uint64_t size = 0;
    for (const Image* image : given)
        if (image) size += static_cast<uint64_t>(image->byteSize());
    while (count_ > 1 && (count_ == kEntries || size + totalBytes_ > byteBudget)) evictOldest();
    for (PreviewCacheEntry& e : entries_) {
        if (!e.free) continue;
        e.free = false;
        e.stamp = ++clock_;
        e.key = key;
        for (int slot = 0; slot < 3; ++slot) {
            // An image without pixels leaves its slot released, so later readers must check
            // holdsPixels.
            if (given[slot] && given[slot]->holdsPixels())
                e.images[slot].copyFrom(*given[slot]);
            else
                e.images[slot].release();
        }
        if (autoTune) e.autoTune = *autoTune;
        e.byteSize = size;
        ++count_;
        totalBytes_ += size;
        return;
    }
}

// The smallest stamp is the entry least recently inserted or found. Its bytes leave the running
// total and its images are released.
void PreviewResultCache::evictOldest() {
    PreviewCacheEntry* oldest = nullptr;
    for (PreviewCacheEntry& e : entries_)
        if (!e.free && (oldest == nullptr || e.stamp < oldest->stamp)) oldest = &e;
    if (oldest == nullptr) return;
    oldest->free = true;
    --count_;
    totalBytes_ -= oldest->byteSize;
    oldest->byteSize = 0;
    for (Image& image : oldest->images) image.release();
}

void PreviewResultCache::clear() {
    while (count_ > 0) evictOldest();
}

CopyPreviewEvent::CopyPreviewEvent(int sequenceNumber)
    : QEvent(static_cast<QEvent::Type>(eventType())), sequence(sequenceNumber) {}

int CopyPreviewEvent::eventType() {
    registerEventTypeOnce(gCopyPreviewEventType);
    return gCopyPreviewEventType;
}

// ---- The controller ----

ZIPreview::ZIPreview(QObject* parent) : QObject(parent) {
    // Registering the event type here means even the first CopyPreviewEvent carries a valid type.
    autoTune_.reset();
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &ZIPreview::onProgressTimerTimeout);
    CopyPreviewEvent::eventType();
}

ZIPreview::~ZIPreview() {
    // Set first so that the end handlers and the frames callback return at once while the worker
    // is stopped. The worker is disconnected before it is stopped, so its finished signal is not
    // delivered here.
    destroying_ = true;
    if (worker_) {
        worker_->disconnect(this);
        stopThread(worker_, nullptr);
        delete worker_;
        worker_ = nullptr;
    }
    releaseImages(true, true);
}

bool ZIPreview::isRunning() const {
    return worker_ != nullptr && worker_->isRunning();
}

double ZIPreview::currentProgress() const {
    // Maps both stages onto one 0..1 scale. With spatialShare 0.25, the temporal stage at p 0.5
    // reports 0.375 and the spatial stage at p 0.5 reports 0.875. Once a stop is requested it
    // reports 0.
    if (worker_ == nullptr || worker_->stopWasRequested()) return 0.0;
    const double p = worker_->secondaryProgress();
    if (worker_->code() == ZEThread::TemporalPreview) return p * (1.0 - spatialShare);
    return (1.0 - spatialShare) + p * spatialShare;
}

// Stage images are the area copies and the temporal buffers. Result images are the outputs, plus
// the signature and frame index that would be reported with them.
void ZIPreview::releaseImages(bool stageImages, bool resultImages) {
    if (stageImages) {
        sourceArea_.reset();
        unfilteredArea_.reset();
        temporalMap_ = {};
        areaTemporalMap_ = {};
        temporalResult_.reset();
    }
    if (resultImages) {
        // The levels output may be a view of the assist outputs: it goes first.
        levelsOutput_.reset();
        output_.reset();
        for (auto& a : assist_) a.reset();
        srcSignature_ = 0;
        frameIndex_ = 0;
    }
}

int64_t ZIPreview::lockWaitLimit() const {
    // Lock waits are bounded only while the task's own job thread is stopping
    // (kStoppingJobLockWaitMs); otherwise the value is 0.
    const ZEThread* job = task_ ? task_->jobThread() : nullptr;
    return job != nullptr && job->stopWasRequested() ? kStoppingJobLockWaitMs : 0;
}

PreviewKey ZIPreview::temporalKey() const {
    // Takes the current key but swaps in FilterSettings::digestWithFirstFlagCleared, so temporal
    // cache entries use a different settings digest from spatial ones.
    PreviewKey key = currentKey_;
    key.settingsDigest = FilterSettings::digestWithFirstFlagCleared(settings_);
    key.updateHash();
    return key;
}

void ZIPreview::startPreview(ZITask* task, const QRect& area, int mode) {
    // Made again on every request: a task at the address of a deleted one would otherwise go unwatched.
    disconnect(framesConnection_);
    framesConnection_ = {};
    if (task)
        framesConnection_ =
            connect(task, &ZITask::framesAboutToChange, this, [this] { onFramesAboutToChange(); });
    task_ = task;
    // This request is the restart a pending one asked for; honouring it while the old worker's end is
    // delivered below would start a request inside this one.
    restartPending_ = false;
    if (worker_) {
        // The old request ends as a failure: its queued end is delivered here, before the new one.
        abandoning_ = true;
        stopThread(worker_, this);
        abandoning_ = false;
        if (worker_) {
            worker_->disconnect(this);
            delete worker_;
            worker_ = nullptr;
        }
    }
    // sequence_ is raised so that a CopyPreviewEvent still queued from an earlier request no
    // longer matches; event() then turns it into a failure.
    progressTimer_.stop();
    releaseImages(true, true);
    ++sequence_;

    Image* current = currentFrameOf(task);
    const QRect frameRect =
        current ? QRect(0, 0, static_cast<int>(current->width), static_cast<int>(current->height)) : QRect();
    // The area must lie wholly inside the frame. On a 1920-wide frame, an area whose right edge is
    // 1920 is refused. This failure is emitted synchronously, unlike the cached paths.
    if (!current || !current->holdsPixels() || area.isEmpty() || !frameRect.contains(area)) {
        // Nothing to filter: the request ends at once as a failure.
        Q_EMIT finishedFilterPreview(false, 0);
        return;
    }
    const Image& frame = *current;
    frameWidth_ = frame.width;
    frameHeight_ = frame.height;
    srcSignature_ = frame.signature;
    frameIndex_ = static_cast<int32_t>(task->currentFrameIndex());

    profile_ = task->profile();
    profile_.dropNoiseSample();
    settings_ = task->currentVariant().currentSettings();
    autoTune_.reset();

    // Modes out of range are clamped. Modes 1 to 3 also fill a levels image and mode 4 fills the
    // assist planes, as the code below shows.
    mode_ = std::clamp(mode, 0, 4);
    currentKey_ = PreviewKey{};
    currentKey_.srcSignature = srcSignature_;
    currentKey_.frameIndex = frameIndex_;
    currentKey_.profileChecksum = profile_.contentChecksum;
    currentKey_.settingsDigest = FilterSettings::digest(settings_);
    currentKey_.mode = mode_;
    currentKey_.x1 = area.left();
    currentKey_.y1 = area.top();
    currentKey_.x2 = area.right();
    currentKey_.y2 = area.bottom();
    currentKey_.updateHash();

    // A signature of 0 was never computed: such a frame is never taken for a repeat.
    const bool cacheable = srcSignature_ != 0;
    const bool spatialHit = cacheable && spatialCache_.contains(currentKey_);
    // The output image is the working image filtered: no use for another frame of the strip.
    const Image& outputImage = task->outputImage().image();
    // Reuse needs all of these: mode 0, the working image itself, an up-to-date 8-bit output and
    // the same size as the frame.
    const bool fromOutputImage = mode_ == 0 && current == &task->workingImage() &&
                                 task->outputImage().upToDate() && outputImage.holdsPixels() &&
                                 outputImage.depthKind == kDepth8u && outputImage.width == frame.width &&
                                 outputImage.height == frame.height;

    requestedArea_ = processingArea_ = area;
    output_ = std::make_unique<Image>();
    levelsOutput_ = std::make_unique<Image>();

    if (fromOutputImage) {
        // Only mode 0 reaches this branch, so levelsOutput_ stays empty here.
        outputImage.copyRect(area.left(), area.top(), areaWidth(area), areaHeight(area), *output_, kDepth8u);
        output_->signature = outputImage.signature;
    } else if (spatialHit) {
        PreviewCacheEntry* entry = spatialCache_.find(currentKey_);
        // images[1] is the filtered output and images[0] the levels image, matching the insert at
        // the spatial stage's end.
        output_->copyFrom(entry->images[1]);
        if (mode_ != 0) levelsOutput_->copyFrom(entry->images[0]);
    } else {
        if (mode_ == 4) {
            const int planes = frame.mono ? 1 : 3;
            for (int i = 0; i < planes; ++i) assist_[i] = std::make_unique<Image>();
        }
        // Even with radius 0 the temporal stage still runs, with no result buffer and no map; its
        // autoTune_ result is what carries forward.
        temporal_ = FilterSettings::temporalWindowRadius(settings_) > 0;
        prepareArea(temporal_);
        startTemporalStage();
        Q_EMIT isRunningChanged();
        return;
    }
    // Both cached paths finish through a posted event, so their finishedFilterPreview arrives
    // after startPreview has returned.
    QCoreApplication::postEvent(this, new CopyPreviewEvent(sequence_));
}

void ZIPreview::prepareArea(bool temporal) {
    const Image& frame = *currentFrameOf(task_);
    // Alignment used to grow the area, at least 1. Example with 16: requested columns 21..50
    // become 16..63, clipped to the frame's last column.
    const int64_t b = std::max<int64_t>(1, task_->engine().areaAlignment(mode_ == 4 ? 1 : 0));
    const QRect& a = requestedArea_;
    // Mode 0 keeps an area of at least kMinFilterExtent on each side as it is. Any other mode, or
    // a smaller area, is aligned.
    if (mode_ != 0 || areaWidth(a) < kMinFilterExtent || areaHeight(a) < kMinFilterExtent) {
        const int64_t x1 = b * (a.left() / b);
        const int64_t y1 = b * (a.top() / b);
        const int64_t x2 = std::min(b * ((a.right() + b) / b) - 1, frame.width - 1);
        const int64_t y2 = std::min(b * ((a.bottom() + b) / b) - 1, frame.height - 1);
        processingArea_ = QRect(QPoint(static_cast<int>(x1), static_cast<int>(y1)),
                                QPoint(static_cast<int>(x2), static_cast<int>(y2)));
        const int64_t w = x2 - x1 + 1, h = y2 - y1 + 1;
        if (mode_ == 4) {
            for (auto& image : assist_)
                if (image) image->allocate(w, h, kDepth32f, true, false);
        } else if (mode_ != 0) {
            levelsOutput_->allocate(w, h, kDepth32f, false, false);
        }
    }
    const QRect& p = processingArea_;
    sourceArea_ = std::make_unique<Image>();
    // Without the temporal stage, the source is copied straight from the frame. Otherwise
    // sourceArea_ stays empty until the temporal result is cut into it.
    if (!temporal) {
        frame.copyRect(p.left(), p.top(), areaWidth(p), areaHeight(p), *sourceArea_, kDepth32f);
        return;
    }
    const FilterSettings& s = settings_;
    // A separate unfiltered copy is kept only when mixing with the original is on and some
    // channel's amount is not 1. Without it, the spatial stage gets sourceArea_ twice.
    const bool mixes = s.mixWithOriginal != 0 &&
                       (s.mixWithOriginalAmount != 1.0f || s.luminanceMixWithOriginalAmount != 1.0f ||
                        s.crMixWithOriginalAmount != 1.0f || s.cbMixWithOriginalAmount != 1.0f);
    if (mixes) {
        unfilteredArea_ = std::make_unique<Image>();
        frame.copyRect(p.left(), p.top(), areaWidth(p), areaHeight(p), *unfilteredArea_, kDepth32f);
    }
}

void ZIPreview::startTemporalStage() {
    if (destroying_) return;
    const Image& frame = *currentFrameOf(task_);
    if (temporal_) {
        temporalResult_ = std::make_unique<Image>();
        // The map covers the whole frame; it is cut down to the processing area only after the
        // stage ends.
        temporalMap_.assign(static_cast<size_t>(frame.width * frame.height), 0.0f);
    }
    const PreviewKey key = temporalKey();
    // On a hit no worker runs. spatialShare 1.0 makes the progress scale count only the spatial
    // stage, and the end handler is called directly; finishWorker reports success when there is no
    // worker.
    if (PreviewCacheEntry* entry = srcSignature_ != 0 ? temporalCache_.find(key) : nullptr) {
        if (temporal_) {
            temporalResult_->copyFrom(entry->images[1]);
            const Image& map = entry->images[2];
            // The cached map is used only if its pixel count matches the frame-sized buffer;
            // otherwise the map stays all zeros.
            if (map.holdsPixels() && map.width * map.height == static_cast<int64_t>(temporalMap_.size()))
                map.firstPlaneToFloat(temporalMap_.data());
        }
        autoTune_ = entry->autoTune;
        spatialShare = 1.0;
        onFinishTemporalFilterPreview();
        return;
    }
    if (!sourceArea_) return;

    // The worker writes its tuning state into autoTune_, which is later cached and passed on to
    // the spatial worker.
    worker_ = new ZEThread(ZEThread::TemporalPreview, profile_, settings_, &autoTune_);
    worker_->priority = QThread::NormalPriority;
    connect(worker_, &QThread::finished, this, &ZIPreview::onFinishTemporalFilterPreview,
            Qt::QueuedConnection);
    worker_->estimateStageShares(areaWidth(processingArea_), areaHeight(processingArea_), frame.width,
                                 frame.height, frame.mono ? 1 : 0, &spatialShare, nullptr);

    const int64_t radius = FilterSettings::temporalWindowRadius(settings_);
    ImageIO* window[ZEThread::kMaxWindow] = {};
    bool missing = false;
    // The window holds 2*radius+1 entries, for example 5 for radius 2. Each null entry is replaced
    // by blankFrame_, which is set up like the frame only when the task reports missing frames.
    task_->getFrameWindow(window, &missing, radius);
    if (missing) {
        blankFrame_.initLike(frame);
        blankFrame_.signature = kClearedSignature;
    }
    std::fill(std::begin(frameWindow_), std::end(frameWindow_), nullptr);
    for (int64_t i = 0; i < 2 * radius + 1; ++i)
        frameWindow_[i] = window[i] != nullptr ? static_cast<Image*>(window[i]) : &blankFrame_;

    worker_->startTemporalPreviewJob(frameWindow_, temporal_ ? temporalResult_.get() : nullptr, kDepth32f,
                                     temporal_ ? temporalMap_.data() : nullptr, lockWaitLimit());
    progressTimer_.start();
}

bool ZIPreview::finishWorker() {
    // Waits for the thread to end. A worker that ends while abandoning_ is set counts as failed
    // even if it succeeded, because it was stopped to make room for a new request or a frames
    // change.
    if (worker_ == nullptr) return true;
    worker_->wait();
    const bool ok = worker_->success && !abandoning_;
    worker_->disconnect(this);
    delete worker_;
    worker_ = nullptr;
    return ok;
}

void ZIPreview::finishFailed() {
    Q_EMIT finishedFilterPreview(false, 0);
    // A restart asked for during the failed run is started only now, after the failure has been
    // reported.
    if (restartPending_) {
        restartPending_ = false;
        Q_EMIT readyToStartPreview();
    }
    Q_EMIT isRunningChanged();
}

void ZIPreview::onFinishTemporalFilterPreview() {
    if (destroying_) return;
    if (!finishWorker()) {
        progressTimer_.stop();
        releaseImages(true, true);
        finishFailed();
        return;
    }
    const PreviewKey key = temporalKey();
    // The map is attached as a view over temporalMap_ in all three planes, so the cache insert
    // copies it.
    if (srcSignature_ != 0 && !temporalCache_.contains(key)) {
        Image map;
        if (temporal_ && !temporalMap_.empty())
            map.attach(temporalMap_.data(), temporalMap_.data(), temporalMap_.data(), nullptr, frameWidth_,
                       frameHeight_, kDepth32f, true);
        temporalCache_.insert(key, temporal_ ? temporalResult_.get() : nullptr, nullptr, &map, &autoTune_);
    }
    // Both buffers are frame-sized. The result is cut to the processing area, and the map is
    // copied row by row because its stride is frameWidth_.
    if (temporal_ && sourceArea_ && temporalResult_ && temporalResult_->holdsPixels()) {
        const QRect& p = processingArea_;
        const int64_t w = areaWidth(p), h = areaHeight(p);
        temporalResult_->copyRect(p.left(), p.top(), w, h, *sourceArea_, kDepth32f);
        areaTemporalMap_.assign(static_cast<size_t>(w * h), 0.0f);
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(areaTemporalMap_.data() + y * w,
                        temporalMap_.data() + (p.top() + y) * frameWidth_ + p.left(),
                        static_cast<size_t>(w) * sizeof(float));
    }
    startSpatialStage();
}

void ZIPreview::startSpatialStage() {
    if (destroying_ || !sourceArea_) return;
    worker_ = new ZEThread(ZEThread::Filter, profile_, settings_, &autoTune_);
    worker_->priority = QThread::NormalPriority;
    connect(worker_, &QThread::finished, this, &ZIPreview::onFinishSpatialFilterPreview,
            Qt::QueuedConnection);
    Image* outs[3] = {nullptr, nullptr, nullptr};
    // Modes 1 to 3 hand the levels image to output 1, 2 or 3 respectively. Mode 4 hands over all
    // three assist planes, and mode 0 hands over none.
    if (mode_ >= 1 && mode_ <= 3) outs[mode_ - 1] = levelsOutput_.get();
    if (mode_ == 4)
        for (int i = 0; i < 3; ++i) outs[i] = assist_[i].get();
    worker_->startSpatialPreviewJob(
        sourceArea_.get(), unfilteredArea_ ? unfilteredArea_.get() : sourceArea_.get(), output_.get(),
        kDepth8u, areaTemporalMap_.empty() ? nullptr : areaTemporalMap_.data(), outs[0], outs[1], outs[2],
        mode_ == 4 ? 1 : 0, lockWaitLimit());
    progressTimer_.start();
}

void ZIPreview::onFinishSpatialFilterPreview() {
    // Also reached from event() for cached results, with no worker: ran stays false, success is
    // true and nothing is cached again.
    if (destroying_) return;
    bool success = true;
    bool ran = false;
    if (worker_) {
        success = finishWorker();
        // Stage images go in every case; the outputs go only on failure.
        releaseImages(true, !success);
        ran = true;
    }
    progressTimer_.stop();
    Q_EMIT progressChanged(success ? 1.0f : 0.0f);
    if (success) {
        // The levels output becomes a view over the assist planes. A mono result uses the Y plane
        // for all three, which is why releaseImages resets it before the assist images.
        if (ran && mode_ == 4 && assist_[0] && assist_[0]->holdsPixels()) {
            Image* y = assist_[0].get();
            const bool grey = !assist_[1] || !assist_[2];
            void* cr = grey ? y->planes[0] : assist_[1]->planes[0];
            void* cb = grey ? y->planes[0] : assist_[2]->planes[0];
            levelsOutput_->attach(y->planes[0], cr, cb, nullptr, y->width, y->height, kDepth32f, grey);
        }
        // Aligned areas were larger than asked, so both outputs are cut back to the requested
        // rectangle before they are reported.
        if (requestedArea_ != processingArea_) {
            cropToArea(output_, processingArea_, requestedArea_);
            cropToArea(levelsOutput_, processingArea_, requestedArea_);
            processingArea_ = requestedArea_;
        }
        if (ran && srcSignature_ != 0) {
            PreviewKey key = currentKey_;
            key.settingsDigest = FilterSettings::digest(settings_);
            key.updateHash();
            if (!spatialCache_.contains(key))
                spatialCache_.insert(key, output_.get(), levelsOutput_.get(), nullptr, nullptr);
        }
    }
    Q_EMIT finishedFilterPreview(success, success ? srcSignature_ : 0);
    if (restartPending_) {
        restartPending_ = false;
        Q_EMIT readyToStartPreview();
    }
    Q_EMIT isRunningChanged();
}

// Crops in place when the requested area keeps at least 90% of each side. Example: 100×100
// processing from (16,16), requested 94×92 from (20,20) gives dx = dy = 4. Since 940 ≥ 900 and 920
// ≥ 900, the rows are moved in place.
void ZIPreview::cropToArea(std::unique_ptr<Image>& image, const QRect& processing, const QRect& requested) {
    if (!image || !image->holdsPixels()) return;
    Image& src = *image;
    const int64_t pw = src.width, ph = src.height;
    const int64_t rw = areaWidth(requested), rh = areaHeight(requested);
    const int64_t dx = requested.left() - processing.left(), dy = requested.top() - processing.top();
    // A requested rectangle not inside the image leaves the image uncropped.
    if (!processing.contains(requested) || dx < 0 || dy < 0 || dx + rw > pw || dy + rh > ph) return;
    const int64_t bps = src.bytesPerSample;
    // An attached image is a view of planes that belong to others: moving rows in them would damage
    // those, so it is cut by copying.
    // The same rule as Image::allocate's reuse of planes, so that the re-allocation keeps the moved rows.
    if (!src.external && src.pageLocked == src.wantPageLocked && 10 * rw >= 9 * pw && 10 * rh >= 9 * ph) {
        // Row y moves to an offset no greater than its source offset, because rw ≤ pw. Moving
        // forward from the top with memmove therefore never overwrites rows that are still to be
        // read.
        const int planeCount = src.mono ? 1 : 3;
        void* planes[4] = {src.planes[0], src.planes[1], src.planes[2], src.planes[3]};
        for (int k = 0; k < 4; ++k) {
            // Plane 3 is alpha; a mono image skips its unused chroma planes.
            if (planes[k] == nullptr || (k > 0 && k < 3 && k >= planeCount)) continue;
            auto* base = static_cast<uint8_t*>(planes[k]);
            for (int64_t y = 0; y < rh; ++y)
                std::memmove(base + y * rw * bps, base + ((y + dy) * pw + dx) * bps,
                             static_cast<size_t>(rw * bps));
        }
        src.allocate(rw, rh, src.depthKind, src.mono, src.hasAlpha());
        return;
    }
    auto copy = std::make_unique<Image>();
    copy->allocate(rw, rh, src.depthKind, src.mono, src.hasAlpha());
    const int planeCount = src.mono ? 1 : 3;
    for (int k = 0; k < 4; ++k) {
        if (src.planes[k] == nullptr || copy->planes[k] == nullptr || (k > 0 && k < 3 && k >= planeCount))
            continue;
        const auto* from = static_cast<const uint8_t*>(src.planes[k]);
        auto* to = static_cast<uint8_t*>(copy->planes[k]);
        for (int64_t y = 0; y < rh; ++y)
            std::memcpy(to + y * rw * bps, from + ((y + dy) * pw + dx) * bps, static_cast<size_t>(rw * bps));
    }
    // The copy carries the signature and scan and gamma kinds, so it is reported exactly like the
    // uncropped image.
    copy->signature = src.signature;
    copy->scanType = src.scanType;
    copy->gammaKind = src.gammaKind;
    image = std::move(copy);
}

void ZIPreview::requestPreview() {
    // With no worker, the page may start at once. Otherwise the worker is asked to stop and the
    // restart is announced from its end handler.
    if (worker_ == nullptr) {
        Q_EMIT readyToStartPreview();
        return;
    }
    worker_->requestStop();
    Q_EMIT progressChanged(static_cast<float>(currentProgress()));
    restartPending_ = true;
}

void ZIPreview::stop(bool wait) {
    progressTimer_.stop();
    if (worker_ == nullptr) return;
    worker_->requestStop();
    Q_EMIT progressChanged(static_cast<float>(currentProgress()));
    // When waiting, the stopped run is marked as abandoned, so its end is reported as a failure.
    if (wait) {
        abandoning_ = true;
        stopThread(worker_, this);
        abandoning_ = false;
    }
}

void ZIPreview::onFramesAboutToChange() {
    // The spatial stage works on copies; only the temporal one reads the task's frames.
    if (destroying_ || worker_ == nullptr || worker_->code() != ZEThread::TemporalPreview) return;
    // A pending restart must wait until the frames are converted: it is posted, not emitted here.
    const bool restart = restartPending_;
    restartPending_ = false;
    // Waits for the temporal worker to end before the frames change, so it stops reading them
    // first.
    stop(true);
    if (restart)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!destroying_) Q_EMIT readyToStartPreview();
            },
            Qt::QueuedConnection);
}

void ZIPreview::onProgressTimerTimeout() {
    if (worker_ == nullptr || worker_->stopWasRequested()) return;
    Q_EMIT progressChanged(static_cast<float>(currentProgress()));
}

bool ZIPreview::event(QEvent* e) {
    if (e->type() == static_cast<QEvent::Type>(CopyPreviewEvent::eventType())) {
        // An event from an earlier request only reports a failure and does not touch the current
        // outputs.
        if (static_cast<CopyPreviewEvent*>(e)->sequence == sequence_)
            onFinishSpatialFilterPreview();
        else
            Q_EMIT finishedFilterPreview(false, 0);
        return true;
    }
    return QObject::event(e);
}
