#include "app/Thumbnail.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSize>

#include <algorithm>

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

bool FileTimes::operator==(const FileTimes& other) const {
    return created == other.created && modified == other.modified && size == other.size &&
           state == other.state;
}

Thumbnail::Thumbnail() {
    givenStamp_.reset();
    renderedStamp_.reset();
}

QSize Thumbnail::fittedSize(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return QSize(1, 1);
    const float ratio = static_cast<float>(height) / static_cast<float>(width);
    // Extreme shapes would truncate a side to nothing.
    if (static_cast<float>(kBoxHeight) > static_cast<float>(kBoxWidth) * ratio)
        return QSize(kBoxWidth, std::max(1, static_cast<int>(static_cast<float>(kBoxWidth) * ratio)));
    return QSize(std::max(1, static_cast<int>(static_cast<float>(kBoxHeight) / ratio)), kBoxHeight);
}

namespace {

bool holdsPixels(const Image& image) {
    return image.allocated && image.planes[0] != nullptr && image.width > 0 && image.height > 0;
}

} // namespace

void Thumbnail::setImage(const FileTimes& stamp, const Image& image, bool markMissing) {
    QMutexLocker lock(&mutex_);
    givenStamp_ = stamp;
    const bool pixels = holdsPixels(image);
    missing_ = markMissing && !pixels;
    if (pixels && (!holdsPixels(image_) || givenStamp_ != renderedStamp_)) {
        const QSize size = fittedSize(image.width, image.height);
        image.resampleTo(image_, size.width(), size.height());
        image_.updateSignature();
        renderedStamp_ = givenStamp_;
    } else if (!pixels && holdsPixels(image_)) {
        image_.release();
        renderedStamp_.reset();
    }
}
