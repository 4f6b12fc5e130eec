#include "ui/viewers/OutputImage.h"

#include <utility>

#include "app/Options.h"

namespace {

int32_t optionSaveParam(int i) {
    return appOptions ? appOptions->outputSaveParams[i] : 0;
}

bool sameFileTimes(const FileTimes& a, const FileTimes& b) {
    return a.created == b.created && a.modified == b.modified && a.size == b.size && a.state == b.state;
}

bool holdsPixels(const Image& image) {
    return image.planes[0] != nullptr && image.allocated && !image.headerOnly && image.width > 0 &&
           image.height > 0;
}

} // namespace

OutputImage::OutputImage(QObject* parent) : TaskOutputImage(parent) {
    savedTimes_.reset();
    reset();
}

OutputImage::~OutputImage() = default;

bool OutputImage::calculate(FilterEngine& engine, const Image* src, int32_t inputDataMode) {
    Q_EMIT beforeImageChanged();
    ImageIO* target = nullptr;
    uint64_t generation = 0;
    {
        // From here until the result is published the back image is the job's alone.
        std::lock_guard<std::mutex> lock(handOver_);
        resultReady_ = false;
        target = back_;
        generation = generation_;
    }

    bool ok = false;
    if (src != nullptr && holdsPixels(*src)) {
        if (const auto* file = dynamic_cast<const ImageIO*>(src))
            target->copyInfoFrom(*file);
        else
            target->release();
        const int32_t depth =
            inputDataMode >= kDepth8u && inputDataMode <= kDepth32f ? inputDataMode : src->depthKind;
        ok = engine.filterViewerImage(src, target, depth);
        if (ok) {
            target->scanType = src->scanType;
            target->gammaKind = src->gammaKind;
            target->updateSignature();
        }
    }
    if (!ok) target->release();

    bool notSavedFlipped = false;
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(handOver_);
        current = generation == generation_;
        if (current) {
            resultReady_ = true;
            resultOk_ = ok;
            calculated_.store(ok, std::memory_order_release);
            notSavedFlipped = notSaved_.exchange(ok, std::memory_order_acq_rel) != ok;
        }
    }
    Q_EMIT imageChanged();
    if (notSavedFlipped) Q_EMIT notSavedChanged();
    return ok && current;
}

void OutputImage::adoptResult() const {
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(handOver_);
        if (!resultReady_) return;
        std::swap(front_, back_);
        resultReady_ = false;
        failed = !resultOk_;
    }
    if (failed) savedTimes_.reset();
}

const Image& OutputImage::image() const {
    adoptResult();
    return *front_;
}

const ImageIO& OutputImage::outputImage() const {
    adoptResult();
    return *front_;
}

bool OutputImage::releaseImage() {
    adoptResult();
    {
        std::lock_guard<std::mutex> lock(handOver_);
        ++generation_;
        resultReady_ = false;
    }
    ImageIO& image = *front_;
    if (image.planes[0] == nullptr && !image.allocated && !image.headerOnly) return false;
    Q_EMIT beforeImageChanged();
    image.release();
    image.headerOnly = false;
    savedTimes_.reset();
    return true;
}

bool OutputImage::clearFlags() {
    std::lock_guard<std::mutex> lock(handOver_);
    calculated_.store(false, std::memory_order_release);
    return notSaved_.exchange(false, std::memory_order_acq_rel);
}

void OutputImage::reset() {
    const bool released = releaseImage();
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
    if (calculated()) {
        bool mark = changed;
        if (!changed && !notSaved()) {
            // The same parameters: the saved file still counts only while it is the one we wrote.
            FileTimes onDisk;
            onDisk.reset();
            onDisk.setFromFile(savePath_);
            mark = !sameFileTimes(onDisk, savedTimes_);
        }
        if (mark) {
            std::lock_guard<std::mutex> lock(handOver_);
            notSavedFlipped = !notSaved_.exchange(true, std::memory_order_acq_rel);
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
    savedTimes_.setFromFile(savePath_);
    bool flipped = false;
    {
        std::lock_guard<std::mutex> lock(handOver_);
        flipped = notSaved_.exchange(false, std::memory_order_acq_rel);
    }
    if (flipped) Q_EMIT notSavedChanged();
}
