// The filtered output of the task's working frame, as the output viewer shows it, with the bookkeeping of
// where it would be saved and whether it changed since the last save.
//
// calculate runs on the task's job thread; everything else runs on the user-interface thread. The job
// fills a back image and publishes it as a finished result; the user-interface thread adopts it the
// next time it reads the image. So the image that the viewers draw (the front image) is only ever touched
// by the user-interface thread, and never shows a half-filtered frame. The lock guards no more than the
// hand-over: which image is the back one, whether a finished result waits, and the flags.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/TaskImages.h"
#include "app/Thumbnail.h"
#include "imageio/ImageIO.h"

class OutputImage : public TaskOutputImage {
    Q_OBJECT

public:
    typedef bool Bool;

    // Each value is taken only when its flag is set.
    struct SaveParams {
        QString path;
        bool pathSet = false;
        int32_t param1 = 0;
        bool param1Set = false;
        int32_t param2 = 0;
        bool param2Set = false;
    };

    explicit OutputImage(QObject* parent);
    ~OutputImage() override;

    // Job thread: filters src into the back image (inputDataMode: the output's depth kind; another
    // value keeps the source's) and publishes the result. A result made while the user-interface thread
    // reset the image is dropped and reported as a failure.
    bool calculate(FilterEngine& engine, const Image* src, int32_t inputDataMode) override;

    // Releases the image and returns the save parameters to the options' defaults.
    void reset();
    // Always true.
    bool setSaveParams(const SaveParams& params);
    void setSaveParams(const QString& path) override;
    // The output was written to its path: records the file's times and clears "not saved".
    void markSaved();

    // The last finished result (empty before the first one and after a failure).
    const Image& image() const override;
    const ImageIO& outputImage() const;
    bool upToDate() const override { return calculated(); }
    bool calculated() const { return calculated_.load(std::memory_order_acquire); }
    bool notSaved() const { return notSaved_.load(std::memory_order_acquire); }
    int32_t saveParam1() const { return saveParams_[0]; }
    int32_t saveParam2() const { return saveParams_[1]; }
    const FileTimes& savedFileTimes() const { return savedTimes_; }

Q_SIGNALS:
    void beforeImageChanged();
    void imageChanged();
    void notSavedChanged();
    void saveParamsChanged();

public Q_SLOTS:
    void onFilterParamsChanged(Bool bgProfileChange) override;
    void onSrcImageChanged() override;

private:
    // Takes a finished result as the front image (user-interface thread).
    void adoptResult() const;
    // Drops any result still on its way and releases the front image; true when it held one.
    bool releaseImage();
    // Sets both flags to false; true when "not saved" changed.
    bool clearFlags();

    ImageIO images_[2];
    mutable ImageIO* front_ = &images_[0];
    mutable ImageIO* back_ = &images_[1];
    mutable FileTimes savedTimes_;
    int32_t saveParams_[2] = {0, 0};

    mutable std::mutex handOver_;
    mutable bool resultReady_ = false; // a finished result waits in back_
    bool resultOk_ = false;
    uint64_t generation_ = 0; // advanced by every reset; a result of an older generation is dropped
    std::atomic<bool> calculated_{false};
    std::atomic<bool> notSaved_{false};
};
