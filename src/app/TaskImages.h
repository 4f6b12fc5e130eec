// What the editing task needs of the viewers' images: the filtered output of the working frame and the
// frequency images that follow it. The viewers install their real classes through taskImageMakers();
// until they do, the plain stand-ins here serve with the same contract.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

#include "app/ZEThread.h"
#include "image/Image.h"

// The output viewer's image: the working frame filtered with a job's engine. calculate runs on the job
// thread; everything else on the user-interface thread.
class TaskOutputImage : public QObject, public OutputImageCalculation {
public:
    explicit TaskOutputImage(QObject* parent) : QObject(parent) {}
    // The filter parameters or the profile changed: the image is out of date. bgProfileChange: a profile
    // change made in the background, which the viewers' output image lets pass.
    virtual void onFilterParamsChanged(bool bgProfileChange);
    // The working frame changed: the image is out of date.
    virtual void onSrcImageChanged();
    // The saved output's path, made from the input's folder and name.
    virtual void setSaveParams(const QString& path);
    bool calculate(FilterEngine& engine, const Image* source, int32_t inputDataMode) override;
    virtual bool upToDate() const { return upToDate_.load(std::memory_order_acquire); }
    // The last completed result; read on the user-interface thread only.
    virtual const Image& image() const { return image_; }
    const QString& savePath() const { return savePath_; }

protected:
    Image image_;
    QString savePath_;
    // Written by calculate on the job thread, read on the user-interface thread.
    std::atomic<bool> upToDate_{false};
};

// The frequency images of the working frame, remade whenever the source changes.
class TaskFrequencyImage : public QObject {
public:
    explicit TaskFrequencyImage(const Image* source) : source_(source) {}
    // Stops a running calculation; every cached image becomes pending for the new source.
    virtual void setSrcImage(const Image* source) { source_ = source; }
    // Stops a running calculation (and waits for its end with wait).
    virtual void stopCalculation(bool /*wait*/) {}
    const Image* source() const { return source_; }

protected:
    const Image* source_;
};

struct TaskImageMakers {
    std::function<TaskOutputImage*(QObject* parent)> output;
    std::function<TaskFrequencyImage*(const Image* source)> frequency;
};

// The makers in force (the stand-ins until the viewers install theirs).
TaskImageMakers& taskImageMakers();
