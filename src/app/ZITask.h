// The model of one editor run: the eleven source frames and the working frame, the noise profile being
// built or tuned, up to four preset variants, the editor's engine, and the job thread that runs the long
// computations in the background. Setup makes it, fills it from the clip and reads the result back; the
// editor's pages call its operations and follow its signals. Everything here runs on the toolkit's
// user-interface thread; a job's end comes back through a queued finished() connection.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <memory>

#include "app/TaskImages.h"
#include "app/Thumbnail.h"
#include "app/ZEThread.h"
#include "engine/FilterEngine.h"
#include "imageio/ImageIO.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetVariant.h"

// The profile page's view of a selected area.
struct ProfileAreaInfo {
    QRect rectangle{QPoint(0, 0), QPoint(-1, -1)};
    Image area;
    uint8_t usable[3] = {0, 0, 0};
    float noiseLevel = 0.0f;
    QString unusableChannels;
    float clipping[3] = {0.0f, 0.0f, 0.0f};
    QString clippedChannels;
    bool valid = false;

    int clippedChannelCount() const;
    int unusableChannelCount() const;
    void clear();
};

class ZITask : public QObject {
    Q_OBJECT

public:
    typedef bool Bool;
    static constexpr int kFrames = 11;
    static constexpr int kWorkingFrame = 5;
    static constexpr int kMaxVariants = 4;
    static constexpr int kProgressIntervalMs = 50;
    // A loaded profile that had to be rebuilt from its noise sample and could not be: it was reset.
    static constexpr int kProfileNotRebuilt = 6;

    ZITask();
    ~ZITask() override;
    ZITask(const ZITask&) = delete;
    ZITask& operator=(const ZITask&) = delete;

    // ---- Frames ----
    // Frame 5 is copied into the working image; the others stay the caller's.
    void setSourceFrames(ImageIO* const (&frames)[kFrames]);
    ImageIO* frame(int64_t i) const;
    // Frames current - r .. current + r; an index outside 0..10 gives null and sets missing.
    void getFrameWindow(ImageIO** out, bool* missing, int64_t r) const;
    void setCurrentFrameIndex(int64_t i);
    int64_t currentFrameIndex() const { return currentFrameIndex_; }
    Image* cachedFrameView(int64_t i) const;
    void setCachedFrameView(int64_t i, const Image& image);
    void setScanType(bool interlaced);
    void setGamma(bool linear);
    // Closes the present image, then reads an image file (or only its header) into the working image.
    // On success the task takes the file's path, stamps and input data mode, and the output image
    // gets its save path beside the source.
    virtual ImageFileStatus openImage(const QString& path, bool headerOnly);
    virtual QString sourceName(bool native) const;
    virtual void closeSourceImage();
    ImageIO& workingImage() { return workingImage_; }

    // ---- Profile ----
    void setProfile(const NoiseProfile& profile, const QString& name);
    void newProfile();
    int loadProfile(const QString& path, bool flag, bool keepMode);
    int saveProfile(const QString& path);
    // The profile's camera block to a file; the result codes of saveProfile (0: written or no block).
    int saveProfileExifToFile(const QString& path);
    void autoCompleteProfile();
    void resetEqualizer();
    void undoLastMeasurement();
    void setDeviceNameMode();
    void setDeviceName(const QString& text);
    void setDeviceModeText(const QString& text);
    // Re-initialises one equalizer point with a factor and the given flags; gives the point as it is now
    // (a default point for a curve or point out of range).
    EqualizerPoint setProfileCurvePoint(int curve, int point, float factor, bool setDirectly, bool aboveRange,
                                        bool mark);
    void beginProfileEdit();
    void endProfileEdit(bool changed);
    void nameProfileFromSource(const Image& image);
    void setFoundProfileArea(const QRect& area, bool flag);
    bool takeFoundProfileArea(QRect* area, bool* flag);
    void analyzeArea(ProfileAreaInfo& info, const QRect& rectangle);
    const NoiseProfile& profile() const { return profile_; }
    const QString& profileName() const { return profileName_; }
    bool profileModified() const { return profileModified_; }
    // While above 0 the profile change notifications are held back.
    int32_t profileNotifyHold = 0;

    // ---- Preset variants ----
    void activatePresetVariant(int i, bool loaded);
    void addPresetVariant(const PresetVariant& variant, bool loaded);
    void removePresetVariant(int i);
    int64_t newPresetVariantNumber() const;
    int variantCount() const { return variantCount_; }
    int currentVariantIndex() const { return currentVariantIndex_; }
    int previousVariantIndex() const { return previousVariantIndex_; }
    PresetVariant& variant(int i) { return variants_[i]; }
    PresetVariant& currentVariant() { return *currentVariant_; }

    // ---- Jobs ----
    void startFilter(bool all, int64_t lockTimeout);
    virtual void filterAll(int64_t lockTimeout);
    void buildProfile(Image* source, int64_t x, int64_t y, int64_t width, int64_t height, bool variant);
    void findBuildAndTune(Image* source, bool quickSearch);
    void fineTune(Image* source, int64_t x, int64_t y, int64_t width, int64_t height);
    void autoFineTune(Image* source);
    void stopJob(bool wait);
    double jobProgress() const;
    bool isPrimaryProgressPhase() const;
    bool isBuildingProfile() const;
    int32_t currentJobCode() const;
    // Counts the jobs started: a receiver that waited in a nested loop tells by it whether another job
    // began meanwhile (a pointer to the job could be that of a new one).
    uint64_t jobSerial() const { return jobSerial_; }
    ZEThread* jobThread() const { return jobThread_; }

    FilterEngine& engine() { return engine_; }
    TaskOutputImage& outputImage() { return *outputImage_; }
    TaskFrequencyImage& frequencyImage() { return *freqImage_; }
    Thumbnail& thumbnail() { return thumbnail_; }

    // Asked of the filter job by the pages (see the closing note of the task: no operation here sets them).
    bool autoProfileRequested = false;
    bool autoFineTuneRequested = false;
    // Set by the editor's Apply, read by setup.
    bool accepted = false;
    // The editor page to show first when the window takes the task (-1: none).
    int initialViewIndex = -1;
    int32_t inputDataMode = 0;
    uint32_t threadPriority = QThread::NormalPriority;
    QString sourcePath;
    bool fromClipboard = false;
    Image overlayImage;
    QRect overlayArea{QPoint(0, 0), QPoint(-1, -1)};

    // The profile changed: emits profileChanged with what changed (nothing while held back).
    void notifyProfileChanged(bool dataChanged, const QString& previousName, bool loadedFromFile,
                              bool previousModified, bool deviceNameModeChanged, bool outputFlag = false);

Q_SIGNALS:
    void finishedFindBuildAndTune(int32_t findError, QRect area, bool& applyProfile);
    void finishedBuildProfile(ZITask* task, Bool success);
    void finishedFineTune(ZITask* task, Bool success);
    void finishedAutoFineTune(ZITask* task, Bool success);
    void finishedPrepareProfileInBG(ZITask* task);
    void finishedFilterAll(ZITask* task, Bool success);
    void finishedFilter(ZITask* task, Bool success);
    void taskProgressUpdated(ZITask* task);
    void profileChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                        Bool changedFlagChanged, Bool deviceNameModeChanged);
    void presetChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                       Bool changedFlagChanged);
    void presetHistoryChanged(ZITask* task);
    void presetVariantActivated(ZITask* task, int prevPresetVariantIdx, int presetVariantIdx);
    void presetVariantAdded(ZITask* task, int presetVariantIdx);
    void presetVariantRemoved(ZITask* task, int presetVariantIdx);
    void threadCreated(ZITask* task);
    void threadDestroyed(ZITask* task);
    void beforeThreadTerminated(int32_t curFunction);
    void workingImageChanged();
    // Emitted before the frames' samples are changed in place (scan type, gamma, the image opened or
    // closed): whoever reads them on another thread stops first.
    void framesAboutToChange();
    void scanTypeChanged();
    void gammaChanged();

public Q_SLOTS:
    void onProgressTimerTimeout();
    void onPresetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
    void onPresetHistoryChanged();
    void FinishBuildProfile();
    void FinishFineTune();
    void FinishAutoFineTune();
    virtual void FinishFilterAll();
    virtual void FinishFilter();
    virtual void FinishPrepareProfileInBG();

protected:
    // A new job thread of the code, the running one stopped first; the caller connects and starts it.
    virtual ZEThread* newThread(ZEThread::Funcs code);
    // Makes the job's thread (with the task's profile and current preset); newThread keeps it.
    virtual ZEThread* createThread(ZEThread::Funcs code);
    virtual void onFilterJobFinished(bool success);
    void destroyThread();
    bool jobSucceeded() const;

private:
    void wireEngine();
    // Stops the readers of the frames on other threads before their samples change in place.
    void beforeFramesChange();
    // The cache slot of frame i's view in the working frame's scan type and gamma kind; null outside 0..10.
    std::unique_ptr<Image>* frameViewSlot(int64_t i) const;
    void takeJobProfile(bool fromBuild);
    void finishProfileJob(bool hadArea, void (ZITask::*finished)(ZITask*, Bool));

    Image* jobSource_ = nullptr;
    std::unique_ptr<Image> jobAreaImage_;
    QTimer progressTimer_;
    std::unique_ptr<TaskFrequencyImage> freqImage_;
    ImageIO* frames_[kFrames] = {};
    mutable std::unique_ptr<Image> frameViews_[4][3][kFrames];
    int64_t currentFrameIndex_ = kWorkingFrame;
    NoiseProfile profile_;
    QString profileName_;
    bool profileModified_ = false;
    QRect foundArea_{QPoint(0, 0), QPoint(-1, -1)};
    bool foundAreaPending_ = false;
    bool foundAreaFlag_ = false;
    int32_t profileEditNesting_ = 0;
    PresetVariant variants_[kMaxVariants];
    int variantCount_ = 1;
    int currentVariantIndex_ = 0;
    int previousVariantIndex_ = -1;
    PresetVariant* currentVariant_ = &variants_[0];
    ZEThread* jobThread_ = nullptr;
    uint64_t jobSerial_ = 0;
    bool stopRequested_ = false;
    bool noJob_ = true;
    FilterEngine engine_;
    ImageIO workingImage_;
    Thumbnail thumbnail_;
    TaskOutputImage* outputImage_ = nullptr; // a child of the task
};
