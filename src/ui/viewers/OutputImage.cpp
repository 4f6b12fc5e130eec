/*
 * The job thread's calculate fills the back image and publishes it only if no reset advanced the
 * generation meanwhile. On the user-interface thread, takeResult swaps that result in as the front
 * image, and releaseImage advances the generation so that results still in flight are dropped. The
 * reset paths release the image, then clear the flags, then send imageChanged, saveParamsChanged
 * and notSavedChanged in that order, each only when its state changed.
 */
#include "ui/viewers/OutputImage.h"

#include <utility>

#include "app/Options.h"

namespace {

// With no options object both defaults are 0; callers here pass only 0 or 1.
int32_t optionSaveParam(int i) {
    return appOptions ? appOptions->outputSaveParams[i] : 0;
}

} // namespace

OutputImage::OutputImage(QObject* parent) : TaskOutputImage(parent) {
    // Queued, so takeResult runs in this object's thread's event loop even though the job thread
    // sends the signal.
    connect(this, &OutputImage::resultPublished, this, &OutputImage::takeResult, Qt::QueuedConnection);
    savedTimes_.reset();
    // reset also loads the save parameters from the options; its signals go out before anyone can
    // be connected.
    reset();
}

OutputImage::~OutputImage() = default;

bool OutputImage::calculate(FilterEngine& engine, const Image* src, int32_t inputDataMode) {
    ImageIO* target = nullptr;
    // The generation is captured under the lock. For example, 3 is captured, a reset meanwhile
    // makes it 4, and at publish 3 != 4 leaves resultReady_ false and returns false.
    uint64_t generation = 0;
    {
        // From here until the result is published the back image is the job's alone: a result still
        // waiting in it is withdrawn.
        std::lock_guard<std::mutex> lock(handOver_);
        resultReady_ = false;
        target = back_;
        generation = generation_;
    }

    bool ok = false;
    if (src != nullptr && src->holdsPixels()) {
        target->copyInfoFrom(*src);
        // A mode within kDepth8u..kDepth32f is used as given; any other value falls back to the
        // source's depth kind.
        const int32_t depth =
            inputDataMode >= kDepth8u && inputDataMode <= kDepth32f ? inputDataMode : src->depthKind;
        ok = engine.filterViewerImage(src, target, depth);
        if (ok) {
            target->scanType = src->scanType;
            target->gammaKind = src->gammaKind;
            target->updateSignature();
        }
    }
    // A failed result is emptied, so after the swap the front image is empty, as image() promises.
    if (!ok) target->release();

    bool current = false;
    {
        std::lock_guard<std::mutex> lock(handOver_);
        current = generation == generation_;
        if (current) {
            resultReady_ = true;
            resultOk_ = ok;
        }
    }
    if (current) Q_EMIT resultPublished(QPrivateSignal());
    return ok && current;
}

void OutputImage::takeResult() {
    {
        std::lock_guard<std::mutex> lock(handOver_);
        // A reset between the publish and this queued call has cleared resultReady_; this returns
        // without any signal.
        if (!resultReady_) return;
    }
    // Not under the lock: receivers may reset this object.
    Q_EMIT beforeImageChanged();
    bool ok = false;
    bool withdrawn = false;
    {
        // A calculation that started since the result was published (or a receiver's reset) has
        // withdrawn it under this lock, before writing: the front image then stays as it is.
        std::lock_guard<std::mutex> lock(handOver_);
        withdrawn = !resultReady_;
        if (!withdrawn) {
            std::swap(front_, back_);
            resultReady_ = false;
            ok = resultOk_;
        }
    }
    if (withdrawn) {
        Q_EMIT imageChanged();
        return;
    }
    if (!ok) savedTimes_.reset();
    calculated_ = ok;
    // A new good result counts as unsaved. With notSaved_ false and ok true, the flag flips and
    // notSavedChanged follows imageChanged.
    const bool notSavedFlipped = notSaved_ != ok;
    notSaved_ = ok;
    Q_EMIT imageChanged();
    if (notSavedFlipped) Q_EMIT notSavedChanged();
}

bool OutputImage::releaseImage() {
    {
        std::lock_guard<std::mutex> lock(handOver_);
        // The generation is advanced even when the image is empty, so that an in-flight result is
        // still dropped.
        ++generation_;
        resultReady_ = false;
    }
    ImageIO& image = *front_;
    // No plane, no allocation and not header-only means nothing is held: false, and no
    // beforeImageChanged.
    if (image.planes[0] == nullptr && !image.allocated && !image.headerOnly) return false;
    Q_EMIT beforeImageChanged();
    image.release();
    image.headerOnly = false;
    savedTimes_.reset();
    return true;
}

bool OutputImage::clearFlags() {
    const bool flipped = notSaved_;
    calculated_ = false;
    notSaved_ = false;
    return flipped;
}

void OutputImage::reset() {
    const bool released = releaseImage();
    // Compared before clearing, so saveParamsChanged goes out only when the path or a parameter
    // really differs.
    const bool paramsChanged =
        !savePath_.isEmpty() || saveParams_[0] != optionSaveParam(0) || saveParams_[1] != optionSaveParam(1);
    savePath_.clear();
    saveParams_[0] = optionSaveParam(0);
    saveParams_[1] = optionSaveParam(1);
    const bool notSavedFlipped = clearFlags();
    if (released) Q_EMIT imageChanged();
    if (paramsChanged) Q_EMIT saveParamsChanged();
    if (notSavedFlipped) Q_EMIT notSavedChanged();
}

void OutputImage::onSrcImageChanged() {
    const bool released = releaseImage();
    const bool notSavedFlipped = clearFlags();
    const bool hadPath = !savePath_.isEmpty();
    savePath_.clear();
    if (released) Q_EMIT imageChanged();
    if (hadPath) Q_EMIT saveParamsChanged();
    if (notSavedFlipped) Q_EMIT notSavedChanged();
}

void OutputImage::onFilterParamsChanged(Bool bgProfileChange) {
    // A profile change made in the background leaves the output as it is.
    if (bgProfileChange) return;
    const bool released = releaseImage();
    const bool notSavedFlipped = clearFlags();
    if (released) Q_EMIT imageChanged();
    if (notSavedFlipped) Q_EMIT notSavedChanged();
}

bool OutputImage::setSaveParams(const SaveParams& params) {
    bool changed = false;
    // Unset fields are ignored even when their values differ.
    if (params.pathSet && params.path != savePath_) {
        savePath_ = params.path;
        changed = true;
    }
    const bool given[2] = {params.param1Set, params.param2Set};
    const int32_t values[2] = {params.param1, params.param2};
    for (int i = 0; i < 2; ++i) {
        if (given[i] && values[i] != saveParams_[i]) {
            saveParams_[i] = values[i];
            changed = true;
        }
    }
    bool notSavedFlipped = false;
    // Before a result is calculated, "not saved" is left as it is.
    if (calculated()) {
        bool mark = changed;
        // With unchanged parameters, a file whose times differ from those recorded by markSaved
        // (changed or removed on disk) marks the output unsaved again.
        if (!changed && !notSaved()) {
            // The same parameters: the saved file still counts only while it is the one we wrote.
            FileTimes onDisk;
            onDisk.reset();
            onDisk.setFromFile(savePath_);
            mark = onDisk != savedTimes_;
        }
        if (mark) {
            notSavedFlipped = !notSaved_;
            notSaved_ = true;
        }
    }
    if (changed) Q_EMIT saveParamsChanged();
    if (notSavedFlipped) Q_EMIT notSavedChanged();
    return true;
}

void OutputImage::setSaveParams(const QString& path) {
    SaveParams params;
    params.path = path;
    params.pathSet = true;
    setSaveParams(params);
}

void OutputImage::markSaved() {
    savedTimes_.reset();
    // The times are read from the current savePath_, so the path must be set before the save is
    // recorded.
    savedTimes_.setFromFile(savePath_);
    const bool flipped = notSaved_;
    notSaved_ = false;
    if (flipped) Q_EMIT notSavedChanged();
}
