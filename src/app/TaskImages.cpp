#include "app/TaskImages.h"

#include <QFileInfo>
#include <QMutexLocker>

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

void FileTimes::reset() {
    created = QDateTime();
    modified = QDateTime();
    size = 0;
    state = 1;
}

void FileTimes::setFromFile(const QString& path) {
    const QFileInfo info(path);
    created = info.birthTime();
    modified = info.lastModified();
    size = info.size();
}

Thumbnail::Thumbnail() {
    stamps_[0].reset();
    stamps_[1].reset();
}

void Thumbnail::render(const Image& source, const FileTimes& stamps) {
    QMutexLocker lock(&mutex_);
    width_ = source.width;
    height_ = source.height;
    stamps_[0] = stamps;
    rendered_ = true;
}

TaskImageMakers& taskImageMakers() {
    static TaskImageMakers makers{
        [](QObject* parent) { return new TaskOutputImage(parent); },
        [](const Image* source) { return new TaskFrequencyImage(source); },
    };
    return makers;
}
