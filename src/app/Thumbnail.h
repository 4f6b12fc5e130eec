// The small picture of the task's source image and the file stamps it was made from.
#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

#include "image/Image.h"

// A file's creation and modification times and size; state 1 after reset.
struct FileTimes {
    QDateTime created;
    QDateTime modified;
    int64_t size = 0;
    int32_t state = 1;

    void reset();
    void setFromFile(const QString& path);
    bool operator==(const FileTimes& other) const;
    bool operator!=(const FileTimes& other) const { return !(*this == other); }
};

// The size of a width x height picture fitted into `box` keeping its aspect ratio: the box's width and
// the height from the ratio when that height fits, else the box's height and the width from the ratio
// (truncated). With snapOneShort a computed side that comes out exactly one pixel short of the box
// takes the box's. Every side is at least 1; an empty picture or box gets the box (at least 1 x 1).
QSize fittedThumbnailSize(int64_t width, int64_t height, QSize box, bool snapOneShort);

// The small picture of the source image shown by the editor, with the stamps of the file it came from.
// Made again only when the stamps change, so reopening the same file keeps the picture.
class Thumbnail : public QObject {
public:
    // The box the picture is fitted into, keeping the image's aspect ratio.
    static constexpr int kBoxWidth = 190;
    static constexpr int kBoxHeight = 140;

    Thumbnail();
    // Takes the stamps of the given image and renders it when it holds pixels and the picture is
    // missing or made from other stamps; an image without pixels drops the picture. markMissing: the
    // caller could not get the image, which `missing()` reports while no pixels are held.
    void setImage(const FileTimes& stamp, const Image& image, bool markMissing);

    // The stamps last given.
    const FileTimes& stamps() const { return givenStamp_; }
    const FileTimes& renderedStamps() const { return renderedStamp_; }
    const Image& image() const { return image_; }
    bool missing() const { return missing_; }
    // The picture's fields are shared with readers on other threads through this lock.
    QMutex& mutex() { return mutex_; }

private:
    Image image_;
    FileTimes givenStamp_;
    FileTimes renderedStamp_;
    QMutex mutex_;
    bool missing_ = false;
};
