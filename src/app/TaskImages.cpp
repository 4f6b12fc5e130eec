#include "app/TaskImages.h"

void TaskOutputImage::onFilterParamsChanged(bool) {
    upToDate_ = false;
}

void TaskOutputImage::onSrcImageChanged() {
    upToDate_ = false;
}

void TaskOutputImage::setSaveParams(const QString& path) {
    savePath_ = path;
}

bool TaskOutputImage::calculate(FilterEngine& engine, const Image* source, int32_t) {
    if (source == nullptr) return false;
    upToDate_ = engine.filterViewerImage(source, &image_, source->depthKind);
    return upToDate_;
}

TaskImageMakers& taskImageMakers() {
    static TaskImageMakers makers{
        [](QObject* parent) { return new TaskOutputImage(parent); },
        [](const Image* source) { return new TaskFrequencyImage(source); },
    };
    return makers;
}
