/*
 * FileTimes stamps a file. Thumbnail compares the stamps it was given with those it last rendered
 * from, under its own lock, to decide whether setImage must resample again.
 */
#include "app/Thumbnail.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSize>

#include <algorithm>

void FileTimes::reset() {
    created = QDateTime();
    modified = QDateTime();
    size = 0;
    // Equality also compares state, so stamps that differ only in state are unequal.
    state = 1;
}

void FileTimes::setFromFile(const QString& path) {
    const QFileInfo info(path);
    created = info.birthTime();
    modified = info.lastModified();
    // The state is left as it was.
    size = info.size();
}

bool FileTimes::operator==(const FileTimes& other) const {
    return created == other.created && modified == other.modified && size == other.size &&
           state == other.state;
}

QSize fittedThumbnailSize(int64_t width, int64_t height, QSize box, bool snapOneShort) {
    const int w = std::max(1, box.width());
    const int h = std::max(1, box.height());
    if (width <= 0 || height <= 0) return QSize(w, h);
    const float ratio = static_cast<float>(height) / static_cast<float>(width);
    // Extreme shapes would truncate a side to nothing: at least 1.
    if (static_cast<float>(h) > static_cast<float>(w) * ratio) {
        int fitted = static_cast<int>(static_cast<float>(w) * ratio);
        if (snapOneShort && fitted == h - 1) fitted = h;
        return QSize(w, std::max(1, fitted));
    }
    int fitted = static_cast<int>(static_cast<float>(h) / ratio);
    if (snapOneShort && fitted == w - 1) fitted = w;
    return QSize(std::max(1, fitted), h);
}

Thumbnail::Thumbnail() {
    givenStamp_.reset();
    renderedStamp_.reset();
}

void Thumbnail::setImage(const FileTimes& stamp, const Image& image, bool markMissing) {
    QMutexLocker lock(&mutex_);
    givenStamp_ = stamp;
    const bool pixels = image.holdsPixels();
    missing_ = markMissing && !pixels;
    // Resamples only when no picture is held or it came from other stamps, so the same stamps keep
    // the picture.
    if (pixels && (!image_.holdsPixels() || givenStamp_ != renderedStamp_)) {
        const QSize size =
            fittedThumbnailSize(image.width, image.height, QSize(kBoxWidth, kBoxHeight), false);
        image.resampleTo(image_, size.width(), size.height());
        image_.updateSignature();
        renderedStamp_ = givenStamp_;
    } else if (!pixels && image_.holdsPixels()) {
        image_.release();
        renderedStamp_.reset();
    }
}
