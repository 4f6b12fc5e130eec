// What the editing task needs of the viewers' images: the filtered output of the working frame, the
// frequency images that follow it, and the thumbnail with the file stamps of its source. The viewers
// install their real classes through taskImageMakers(); until they do, the plain stand-ins here serve
// with the same contract.
#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

#include "app/ZEThread.h"
#include "image/Image.h"

// The output viewer's image: the working frame filtered with a job's engine.
class TaskOutputImage : public QObject, public OutputImageCalculation {
public:
    explicit TaskOutputImage(QObject* parent) : QObject(parent) {}
    // The filter parameters or the profile changed: the image is out of date.
    virtual void onFilterParamsChanged(bool outputFlag);
    // The working frame changed: the image is out of date.
    virtual void onSrcImageChanged();
    // The saved output's path, made from the input's folder and name.
    virtual void setSaveParams(const QString& path);
    bool calculate(FilterEngine& engine, const Image* source, int32_t inputDataMode) override;
    bool upToDate() const { return upToDate_; }
    const Image& image() const { return image_; }
    const QString& savePath() const { return savePath_; }

protected:
    Image image_;
    QString savePath_;
    bool upToDate_ = false;
};

// The frequency images of the working frame, remade whenever the source changes.
class TaskFrequencyImage : public QObject {
public:
    explicit TaskFrequencyImage(const Image* source) : source_(source) {}
    // Stops a running calculation; every cached image becomes pending for the new source.
    virtual void setSrcImage(const Image* source) { source_ = source; }
    const Image* source() const { return source_; }

private:
    const Image* source_;
};

// A file's creation and modification times and size; state 1 after reset.
struct FileTimes {
    QDateTime created;
    QDateTime modified;
    int64_t size = 0;
    int32_t state = 1;

    void reset();
    void setFromFile(const QString& path);
};

// The small picture of the working frame shown by the editor, with the stamps of the file it came from.
class Thumbnail : public QObject {
public:
    Thumbnail();
    // Takes the image's size and the stamps; the viewers draw the picture itself.
    virtual void render(const Image& source, const FileTimes& stamps);
    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    const FileTimes& stamps() const { return stamps_[0]; }

private:
    Image image_;
    FileTimes stamps_[2];
    QMutex mutex_;
    int64_t width_ = 0;
    int64_t height_ = 0;
    bool rendered_ = false;
};

struct TaskImageMakers {
    std::function<TaskOutputImage*(QObject* parent)> output;
    std::function<TaskFrequencyImage*(const Image* source)> frequency;
};

// The makers in force (the stand-ins until the viewers install theirs).
TaskImageMakers& taskImageMakers();
