/*
 * Caches frequency images of one source frame in ten entries, one per channel and mode pair, and
 * computes at most one of them at a time on a ZEThread job. A page asks with requestFreqImage,
 * which answers at once from the cache; while a job runs, it instead asks the job to stop and
 * leaves the answer to threadFinished. startCalculation frees the other entries, allocates the
 * wanted one and starts the job. threadFinished runs back on this object's thread and records the
 * source's signature on success, which keeps the entry fresh until the source or its signature
 * changes. The flags stopRequested_, terminating_ and destroying_ tell the finished handler and
 * startCalculation why a job ended or must not start.
 */
#include "ui/viewers/FreqImage.h"

#include <QMetaType>

#include <mutex>

#include "app/Options.h"
#include "app/ZEThread.h"
#include "engine/FilterEngine.h"

namespace {

// Registers the enums and the image pointer with the meta-type system so that queued signals can
// carry them; call_once keeps later constructions from registering them again.
void registerMetaTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<FreqImage::Channel>("FreqImage::Channel");
        qRegisterMetaType<FreqImage::Frequency>("FreqImage::Frequency");
        qRegisterMetaType<FreqImage::Mode>("FreqImage::Mode");
        qRegisterMetaType<const ImageWithLevels*>("const ImageWithLevels*");
    });
}

} // namespace

FreqImage::FreqImage(const Image* source) : TaskFrequencyImage(source), settings_(BuiltInFilterSettings) {
    registerMetaTypesOnce();
}

FreqImage::~FreqImage() {
    // destroying_ is set first, so the finished handler, which runs during the wait below, only
    // deletes the thread and emits nothing.
    ZICriticalSectionGuard guard(lock_);
    destroying_ = true;
    if (thread_) {
        stopThread(thread_, this);
        // The finished handler deleted it, unless its call never reached this object.
        delete thread_;
        thread_ = nullptr;
    }
}

bool FreqImage::validPair(Channel channel, Mode mode) {
    return channel >= NoChannel && channel <= Assist && mode >= Preview && mode <= Profile;
}

bool FreqImage::sourceUsable() const {
    return source_ != nullptr && source_->holdsPixels();
}

bool FreqImage::stale(const Entry& entry) const {
    // A source whose signature was never computed matches nothing: its entries are always recomputed.
    return sourceUsable() && (source_->signature == 0 || entry.computedSignature != source_->signature);
}

const ImageWithLevels* FreqImage::readyEntry(Channel channel, Mode mode) const {
    if (channel == NoChannel || !validPair(channel, mode)) return nullptr;
    const Entry& entry = entries_[index(channel, mode)];
    if (entry.pending || entry.allocatedSize == 0 || !sourceUsable()) return nullptr;
    return &entry.image;
}

const ImageWithLevels* FreqImage::freqImage(Channel channel, Mode mode) {
    ZICriticalSectionGuard guard(lock_);
    return readyEntry(channel, mode);
}

bool FreqImage::isCalculating() {
    ZICriticalSectionGuard guard(lock_);
    return thread_ != nullptr;
}

void FreqImage::stopAndWait() {
    // Passes a copy of the pointer, because the finished handler runs during the wait and deletes
    // the thread and nulls thread_.
    ZEThread* thread = thread_;
    if (thread) stopThread(thread, this);
}

void FreqImage::setSrcImage(const Image* src) {
    ZICriticalSectionGuard guard(lock_);
    // Both flags are set before the wait. stopRequested_ makes the handler count the job as
    // failed, release its entry and leave it pending, unless a pair was asked for meanwhile.
    // terminating_ makes startCalculation refuse if a receiver of the handler's signals tries to
    // start a job during the wait.
    stopRequested_ = true;
    terminating_ = true;
    stopAndWait();
    stopRequested_ = false;
    terminating_ = false;
    source_ = src;
    if (!sourceUsable()) {
        releaseAll();
        return;
    }
    // The planes stay: a new frame of the same size reuses them.
    for (Entry& entry : entries_) entry.pending = true;
}

void FreqImage::releaseEntry(Channel channel, Mode mode) {
    Entry& entry = entries_[index(channel, mode)];
    entry.image.release();
    entry.allocatedSize = 0;
    entry.computedSignature = 0;
    // Releasing the Assist entry also frees the three assist images its image is attached to.
    if (channel == Assist)
        for (Image& plane : assistPlanes_[mode]) plane.release();
}

void FreqImage::releaseAll() {
    const bool usable = sourceUsable();
    for (int c = NoChannel; c <= Assist; ++c) {
        for (int m = Preview; m <= Profile; ++m) {
            const auto channel = static_cast<Channel>(c);
            const auto mode = static_cast<Mode>(m);
            if (usable) {
                // A listener keeps an entry by setting deny; without a usable source nobody is
                // asked and every entry is freed.
                Bool deny = false;
                Q_EMIT beforeRelease(channel, mode, deny);
                if (deny) continue;
            }
            releaseEntry(channel, mode);
            entries_[index(channel, mode)].pending = usable;
        }
    }
}

bool FreqImage::allocateEntry(Channel channel, Mode mode) {
    if (channel == NoChannel) return true;
    Entry& entry = entries_[index(channel, mode)];
    const int64_t width = sourceUsable() ? source_->width : 0;
    const int64_t height = sourceUsable() ? source_->height : 0;
    const int64_t size = width * height;
    // Only the pixel count is compared: a new 4000 by 3000 frame after another one of that size
    // keeps the existing planes.
    if (size == entry.allocatedSize) return true;
    releaseEntry(channel, mode);
    if (size == 0) return true;

    bool ok = true;
    // Assist needs three separately allocated images, and entry.image is attached to the first
    // plane of each; every other channel gets one image of its own.
    if (channel == Assist) {
        Image* planes = assistPlanes_[mode];
        for (int k = 0; k < 3 && ok; ++k)
            ok = planes[k].allocate(width, height, kDepth32f, true, false, true);
        ok = ok && entry.image.attach(planes[0].planes[0], planes[1].planes[0], planes[2].planes[0], nullptr,
                                      width, height, kDepth32f, false);
    } else {
        ok = entry.image.allocate(width, height, kDepth32f, false, false, true);
    }
    if (ok) {
        entry.allocatedSize = size;
        return true;
    }
    // On failure the entry is left empty but pending, so a later request can try again, and
    // listeners learn of it through allocateFailed.
    releaseEntry(channel, mode);
    entry.pending = true;
    Q_EMIT allocateFailed(channel, mode);
    return false;
}

void FreqImage::requestFreqImage(Channel channel, Mode mode) {
    if (channel == NoChannel || !validPair(channel, mode)) return;
    {
        ZICriticalSectionGuard guard(lock_);
        if (thread_) {
            // A job for another pair, or one already told to stop, is stopped, and the newest
            // request replaces any earlier one. A job already computing the asked pair keeps
            // running, and its finished handler answers.
            if (stopRequested_ || channel != threadChannel_ || mode != threadMode_) {
                // The answer comes from the finished handler once the running job has stopped.
                requestedChannel_ = channel;
                requestedMode_ = mode;
                stopRequested_ = true;
                thread_->requestStop();
            }
            return;
        }
        Entry& entry = entries_[index(channel, mode)];
        // Pending is recomputed from the signature, so an entry filled for an earlier source reads
        // as missing and the signal below carries null.
        entry.pending = stale(entry);
    }
    Q_EMIT freqImageChanged(channel, mode, freqImage(channel, mode));
}

bool FreqImage::startCalculation(Channel channel, Mode mode) {
    if (channel == NoChannel || !validPair(channel, mode)) return false;
    {
        ZICriticalSectionGuard guard(lock_);
        Entry& entry = entries_[index(channel, mode)];
        if (!entry.pending || thread_ != nullptr || terminating_ || destroying_) return false;
        // The engine refuses frames this small; a job would only fail and leave the entry pending again.
        if (!sourceUsable() || source_->width < kMinFilterExtent || source_->height < kMinFilterExtent)
            return false;

        // The signal comes before releaseAll, which frees every entry that no beforeRelease
        // listener denies, the target included. allocateEntry then gives the target new storage,
        // so while the job runs only the kept entries and the target hold memory.
        Q_EMIT beforeCalculationStarted();
        releaseAll();
        if (!allocateEntry(channel, mode)) return false;

        thread_ = new ZEThread(ZEThread::FreqImages, profile_, settings_, nullptr);
        thread_->priority = appOptions ? static_cast<uint32_t>(appOptions->frequencyImageThreadPriority())
                                       : static_cast<uint32_t>(QThread::NormalPriority);
        threadChannel_ = channel;
        threadMode_ = mode;
        // finished is emitted on the job thread; the queued connection runs threadFinished on this
        // object's thread instead.
        connect(thread_, &QThread::finished, this, &FreqImage::threadFinished, Qt::QueuedConnection);

        auto* src = const_cast<Image*>(source_); // the job only reads it
        ImageWithLevels& target = entry.image;
        if (channel == Assist) {
            Image* planes = assistPlanes_[mode];
            thread_->startFreqImageJob(src, &planes[0], &planes[1], &planes[2], 1, mode == Profile ? 1 : 0,
                                       target.lowLevels, target.highLevels);
        } else {
            Image* outputs[3] = {nullptr, nullptr, nullptr};
            // Only the slot of the asked channel gets an output: Y fills the first, Cr (2) the
            // second and Cb the third; the other two stay null.
            outputs[channel - Y] = &target;
            thread_->startFreqImageJob(src, outputs[0], outputs[1], outputs[2], 0, mode == Profile ? 1 : 0,
                                       target.lowLevels, target.highLevels);
        }
    }
    Q_EMIT inProgressChanged(channel, mode);
    return true;
}

void FreqImage::stopCalculation(bool wait) {
    ZICriticalSectionGuard guard(lock_);
    if (!thread_) return;
    stopRequested_ = true;
    if (wait) {
        terminating_ = true;
        // Uses the same flags as setSrcImage: the handler, run during the wait, releases the entry
        // and emits null unless another pair was requested.
        stopAndWait();
        terminating_ = false;
    } else {
        thread_->requestStop();
    }
}

void FreqImage::threadFinished() {
    // Only reached during the destructor's wait: the thread is deleted and no signal leaves an
    // object that is being destroyed.
    if (destroying_) {
        delete thread_;
        thread_ = nullptr;
        return;
    }
    Channel answerChannel = NoChannel;
    Mode answerMode = Preview;
    bool computedPair = false;
    {
        ZICriticalSectionGuard guard(lock_);
        if (thread_ == nullptr) return;
        const bool success = thread_->success && !stopRequested_;
        delete thread_;
        thread_ = nullptr;
        const bool stopped = stopRequested_;
        stopRequested_ = false;

        if (stopped && requestedChannel_ != NoChannel) {
            // The interrupted entry stays pending; only the pair asked for meanwhile is answered.
            answerChannel = requestedChannel_;
            answerMode = requestedMode_;
            requestedChannel_ = NoChannel;
            Entry& requested = entries_[index(answerChannel, answerMode)];
            requested.pending = stale(requested);
        } else {
            answerChannel = threadChannel_;
            answerMode = threadMode_;
            computedPair = true;
            Entry& entry = entries_[index(answerChannel, answerMode)];
            // The signature is stored only on success, and that is what makes stale() false for
            // this source; a failed or stopped job frees the entry and leaves it pending.
            if (success) {
                entry.computedSignature = source_ ? source_->signature : 0;
            } else {
                releaseEntry(answerChannel, answerMode);
            }
            entry.pending = !success;
        }
    }
    Q_EMIT freqImageChanged(answerChannel, answerMode, freqImage(answerChannel, answerMode));
    if (computedPair) Q_EMIT inProgressChanged(answerChannel, answerMode);
    Q_EMIT afterCalculationFinished();
}
