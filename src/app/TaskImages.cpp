#include "app/TaskImages.h"

void TaskOutputImage::onFilterParamsChanged(bool) {
    upToDate_.store(false, std::memory_order_release);
}

void TaskOutputImage::onSrcImageChanged() {
    upToDate_.store(false, std::memory_order_release);
}

void TaskOutputImage::setSaveParams(const QString& path) {
    savePath_ = path;
}

bool TaskOutputImage::calculate(FilterEngine& engine, const Image* source, int32_t) {
    if (source == nullptr) return false;
    const bool ok = engine.filterViewerImage(source, &image_, source->depthKind);
    // Release pairs with the acquire in upToDate, so a reader seeing true also sees the new image.
    upToDate_.store(ok, std::memory_order_release);
    return ok;
}

TaskImageMakers& taskImageMakers() {
    static TaskImageMakers makers{
        [](QObject* parent) { return new TaskOutputImage(parent); },
        [](const Image* source) { return new TaskFrequencyImage(source); },
    };
    return makers;
}
