// The filtered output of the task's working frame, as the output viewer shows it, with the bookkeeping of
// where it would be saved and whether it changed since the last save.
//
// calculate runs on the task's job thread; everything else runs on the user-interface thread. The job
// fills a back image, publishes it as a finished result and tells this object through a queued call;
// that call, on the user-interface thread, swaps the result in as the front image, sets the flags and
// sends every change signal. So the image that the viewers draw (the front image) is only ever touched
// by the user-interface thread, never shows a half-filtered frame and never changes behind a receiver's
// back. The lock guards no more than the hand-over: which image is the back one, whether a finished
// result waits, and its outcome.
#pragma once

#include <QObject>
#include <QString>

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
    // value keeps the source's) and publishes the result, which the user-interface thread takes in with
    // the next turn of its event loop; the queued call is posted before the job thread's finished(), so
    // whoever handles the job's end sees the result in place. Returns whether the filtering succeeded;
    // a result made while the user-interface thread reset the image is dropped and reported as a
    // failure.
    bool calculate(FilterEngine& engine, const Image* src, int32_t inputDataMode) override;

    // Releases the image and returns the save parameters to the options' defaults.
    void reset();
    // Always true.
    bool setSaveParams(const SaveParams& params);
    void setSaveParams(const QString& path) override;
    // The output was written to its path: records the file's times and clears "not saved".
    void markSaved();

    // The last result taken in (empty before the first one and after a failure).
    const Image& image() const override { return *front_; }
    const ImageIO& outputImage() const { return *front_; }
    bool upToDate() const override { return calculated_; }
    bool calculated() const { return calculated_; }
    bool notSaved() const { return notSaved_; }
    int32_t saveParam1() const { return saveParams_[0]; }
    int32_t saveParam2() const { return saveParams_[1]; }
    const FileTimes& savedFileTimes() const { return savedTimes_; }

Q_SIGNALS:
    void beforeImageChanged();
    void imageChanged();
    void notSavedChanged();
    void saveParamsChanged();

    // Sent by the job thread when it published a result; connected queued to takeResult.
    void resultPublished(QPrivateSignal);

public Q_SLOTS:
    void onFilterParamsChanged(Bool bgProfileChange) override;
    void onSrcImageChanged() override;

private Q_SLOTS:
    // Swaps a waiting result in as the front image between beforeImageChanged and imageChanged; nothing
    // when a reset or a newer calculation has withdrawn it meanwhile (withdrawn after the first signal:
    // the second one follows with the front image unchanged).
    void takeResult();

private:
    // Drops any result still on its way and releases the front image; true when it held one.
    bool releaseImage();
    // Sets both flags to false; true when "not saved" changed.
    bool clearFlags();

    ImageIO images_[2];
    ImageIO* front_ = &images_[0];
    ImageIO* back_ = &images_[1];
    FileTimes savedTimes_;
    int32_t saveParams_[2] = {0, 0};
    bool calculated_ = false;
    bool notSaved_ = false;

    std::mutex handOver_;
    bool resultReady_ = false; // a finished result waits in back_
    bool resultOk_ = false;
    uint64_t generation_ = 0; // advanced by every reset; a result of an older generation is dropped
};
