/*
 * Holds one editing session: the working frame with its neighbouring frames, the noise profile
 * with its name and modified flag, a fixed array of preset variants of which one is current, and
 * at most one background job thread. A job starts through newThread, which stops and deletes any
 * earlier job and then creates a ZEThread holding copies of the profile and the current variant's
 * settings. The job's finished signal is queued to a Finish slot, which reads the results, copies
 * the job's profile back on success, destroys the thread and emits the matching finished signal.
 * Profile edits report through notifyProfileChanged, which emits profileChanged only when
 * something actually changed.
 */
#include "app/ZITask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cstring>

#include "app/Options.h"
#include "kernels/BandFilter.h"
#include "profile/DeviceText.h"

namespace {

// A null frame, or one carrying this signature, counts as blank: scan-type and gamma changes
// relabel it but do not convert it.
constexpr uint32_t kBlankSignature = 1;
// A channel counts as clipped when its clipping fraction exceeds this.
constexpr float kClippedFraction = 0.33f;

bool blank(const Image* image) {
    return image == nullptr || image->signature == kBlankSignature;
}

// Copies the UTF-8 bytes of the text into a zero-terminated field of `capacity` bytes, cut at a whole
// character.
void copyUtf8(const QString& text, char* field, int capacity) {
    const QByteArray bytes = text.toUtf8();
    // Example: "abcé" is 5 bytes, and with capacity 5 n starts at 4. bytes[4] is a continuation
    // byte, so n drops to 3 and "abc" is stored. A capacity of 1 stores an empty string.
    int n = std::min<int>(static_cast<int>(bytes.size()), capacity - 1);
    // Never end inside a multi-byte character: step back over continuation bytes.
    while (n > 0 && n < bytes.size() && (static_cast<uint8_t>(bytes[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, bytes.constData(), static_cast<size_t>(n));
    field[n] = '\0';
}

} // namespace

int ProfileAreaInfo::clippedChannelCount() const {
    // Counts the channels whose clipping fraction is above a third.
    return static_cast<int>(std::count_if(std::begin(clipping), std::end(clipping),
                                          [](float f) { return f > kClippedFraction; }));
}

int ProfileAreaInfo::unusableChannelCount() const {
    // A zero flag marks a channel that analyzeAreaChannels found unusable.
    return static_cast<int>(std::count(std::begin(usable), std::end(usable), uint8_t{0}));
}

void ProfileAreaInfo::clear() {
    valid = false;
    area.release();
}

// ---- Construction ----

ZITask::ZITask() : profileName_(QStringLiteral("clip profile")) {
    // The timer only triggers taskProgressUpdated; newThread starts it and destroyThread stops it.
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, &ZITask::onProgressTimerTimeout);
    freqImage_.reset(taskImageMakers().frequency(&workingImage_));
    // Every variant is connected, not just the current one; the slots drop signals whose sender is
    // not the current variant.
    for (PresetVariant& v : variants_) {
        connect(&v, &PresetVariant::presetChanged, this, &ZITask::onPresetChanged);
        connect(&v, &PresetVariant::presetHistoryChanged, this, &ZITask::onPresetHistoryChanged);
    }
    if (appOptions) {
        profile_.colorModel = appOptions->newProfileColorModel;
        // Open modes 0 and 2 read the samples as they are; 1 and 3 ask for the other input kinds.
        const int32_t mode = appOptions->imageOpenMode;
        inputDataMode = mode == 1 ? 1 : mode == 3 ? 2 : 0;
    }
    outputImage_ = taskImageMakers().output(this);
    // Wired last, once the output image exists, so the engine reads the current variant's settings
    // from the start.
    wireEngine();
}

ZITask::~ZITask() {
    // The frequency image goes first, then any running job is stopped and waited for before its
    // thread object is deleted.
    freqImage_.reset();
    stopJob(true);
    delete jobThread_;
    jobThread_ = nullptr;
}

void ZITask::wireEngine() {
    engine_.setProfile(&profile_);
    engine_.setDefaultChannelParams(&kDefaultChannelParams);
    // The engine only reads the settings; the variant changes them through its own operations.
    engine_.setFilterSettings(const_cast<FilterSettings*>(&currentVariant_->currentSettings()));
}

// ---- Frames ----

void ZITask::setSourceFrames(ImageIO* const (&frames)[kFrames]) {
    for (int i = 0; i < kFrames; ++i) frames_[i] = frames[i];
    // The task keeps its own copy of the working frame, and that copy replaces the caller's
    // pointer in the frame array.
    if (frames[kWorkingFrame]) workingImage_.copyFrom(*frames[kWorkingFrame]);
    frames_[kWorkingFrame] = &workingImage_;
    freqImage_->setSrcImage(&workingImage_);
}

ImageIO* ZITask::frame(int64_t i) const {
    // An index out of range yields null, which is how the window's edges show up as missing.
    return i >= 0 && i < kFrames ? frames_[i] : nullptr;
}

// out must hold 2r+1 entries. Example: current index 0 with r 1 fills out[0] with frame(-1), which
// is null, and sets missing.
void ZITask::getFrameWindow(ImageIO** out, bool* missing, int64_t r) const {
    if (missing) *missing = false;
    for (int64_t k = -r; k <= r; ++k) {
        const int64_t i = currentFrameIndex_ + k;
        ImageIO* f = frame(i);
        out[k + r] = f;
        if (f == nullptr && missing) *missing = true;
    }
}

void ZITask::setCurrentFrameIndex(int64_t i) {
    // The same index or one out of range changes nothing and emits no signal.
    if (i == currentFrameIndex_ || i < 0 || i >= kFrames) return;
    currentFrameIndex_ = i;
    freqImage_->setSrcImage(frames_[i]);
    Q_EMIT workingImageChanged();
}

std::unique_ptr<Image>* ZITask::frameViewSlot(int64_t i) const {
    if (i < 0 || i >= kFrames) return nullptr;
    // Cached views are kept apart by scan type (0 to 3), gamma kind (0 to 2) and frame index. A
    // scan or gamma change therefore selects another set of views instead of overwriting these.
    const int scan = std::clamp<int>(workingImage_.scanType, 0, 3);
    const int gamma = std::clamp<int>(workingImage_.gammaKind, 0, 2);
    return &frameViews_[scan][gamma][i];
}

Image* ZITask::cachedFrameView(int64_t i) const {
    std::unique_ptr<Image>* slot = frameViewSlot(i);
    return slot ? slot->get() : nullptr;
}

void ZITask::setCachedFrameView(int64_t i, const Image& image) {
    std::unique_ptr<Image>* slot = frameViewSlot(i);
    if (slot == nullptr) return;
    // The slot's image is made on first use and overwritten by copying after that.
    if (!*slot) *slot = std::make_unique<Image>();
    (*slot)->copyFrom(image);
}

void ZITask::beforeFramesChange() {
    // The frequency calculation is stopped, with true passed, before any frame data changes.
    freqImage_->stopCalculation(true);
    Q_EMIT framesAboutToChange();
}

void ZITask::setScanType(bool interlaced) {
    // Non-blank frames are converted with one shared memory stack. When the working image's scan
    // type did not change, the function returns without relabelling or signalling, but the
    // frequency calculation has still been stopped.
    const int32_t target = interlaced ? 3 : 0;
    const int32_t before = workingImage_.scanType;
    beforeFramesChange();
    GrowingMemoryStack stack;
    for (ImageIO* f : frames_)
        if (!blank(f)) f->setScanType(target, stack);
    if (workingImage_.scanType == before) return;
    for (ImageIO* f : frames_)
        if (f && blank(f)) f->scanType = workingImage_.scanType;
    freqImage_->setSrcImage(frames_[currentFrameIndex_]);
    Q_EMIT scanTypeChanged();
}

void ZITask::setGamma(bool linear) {
    // Only 32-bit float images switch gamma. The two branches convert in opposite directions, and
    // any other combination returns before anything is stopped or signalled.
    if (workingImage_.depthKind != kDepth32f) return;
    if (linear && workingImage_.gammaKind == kGammaAsSupplied) {
        beforeFramesChange();
        for (ImageIO* f : frames_) {
            if (f == nullptr) continue;
            f->gammaKind = kGammaLinear;
            if (!blank(f)) f->setGamma(kGammaSqrt);
        }
    } else if (!linear && workingImage_.gammaKind == kGammaSqrt) {
        beforeFramesChange();
        for (ImageIO* f : frames_) {
            if (f == nullptr) continue;
            if (!blank(f)) f->setGamma(kGammaLinear);
            f->gammaKind = kGammaAsSupplied;
        }
    } else {
        return;
    }
    // Blank frames are not converted, but they are relabelled to match the working image.
    for (ImageIO* f : frames_)
        if (f && blank(f)) f->gammaKind = workingImage_.gammaKind;
    Q_EMIT gammaChanged();
}

QString ZITask::sourceName(bool native) const {
    // No planes and no header read means there is no source at all.
    if (workingImage_.planes[0] == nullptr && !workingImage_.headerOnly) return QStringLiteral("n/a");
    if (fromClipboard) return QStringLiteral("clipboard");
    return native ? QDir::toNativeSeparators(sourcePath) : QFileInfo(sourcePath).fileName();
}

ImageFileStatus ZITask::openImage(const QString& path, bool headerOnly) {
    // The old source is closed first, so a refused file leaves the task with no source.
    closeSourceImage();
    ImageFileStatus status;
    const std::filesystem::path file = path.toStdString();
    if (headerOnly)
        workingImage_.readFileInfo(status, file);
    else
        workingImage_.loadFile(status, file, false);
    // A file the readers check but do not decode is left described; here it is not loaded, as a
    // refused one.
    if (status.code != kImageFileOk) workingImage_.release();
    FileTimes stamps;
    stamps.reset();
    if (status.code == kImageFileOk) {
        sourcePath = path;
        fromClipboard = false;
        const QFileInfo info(path);
        const int32_t kind = appOptions ? appOptions->defaultImageKind : kFileKindJpeg;
        const QString name = appOptions ? appOptions->defaultImageName : QString();
        stamps.setFromFile(path);
        // Open modes: 0 and 1 as they are, 2 follows the file's sample depth, 3 asks for kind 2.
        const int32_t mode = appOptions ? appOptions->imageOpenMode : 0;
        // Example: open mode 2 takes the file's depth kind as the input data mode, mode 3 gives 2,
        // mode 1 gives 1, and mode 0 gives 0.
        inputDataMode = mode == 2 ? workingImage_.depthKind : mode == 3 ? 2 : mode == 1 ? 1 : 0;
        freqImage_->setSrcImage(&workingImage_);
        // A new source clears the output's save path: the one beside this source comes after it.
        outputImage_->onSrcImageChanged();
        // Example: for /a/b/photo.tif with a default name "_out", the save path is /a/b/photo_out
        // followed by the extension of the default kind.
        outputImage_->setSaveParams(info.dir().filePath(info.completeBaseName() + name) + QLatin1Char('.') +
                                    QString::fromLatin1(imageFileTypeExtension(kind)));
    }
    // A failed open still updates the thumbnail, with empty file times and the failure flag set.
    thumbnail_.setImage(stamps, workingImage_, status.code != kImageFileOk);
    return status;
}

void ZITask::closeSourceImage() {
    beforeFramesChange();
    workingImage_.release();
    FileTimes empty;
    empty.reset();
    thumbnail_.setImage(empty, workingImage_, false);
    sourcePath.clear();
    fromClipboard = false;
    freqImage_->setSrcImage(&workingImage_);
    outputImage_->onSrcImageChanged();
}

// ---- Profile ----

void ZITask::notifyProfileChanged(bool dataChanged, const QString& previousName, bool loadedFromFile,
                                  bool previousModified, bool deviceNameModeChanged, bool outputFlag) {
    // While held, nothing happens at all: the output image is not invalidated and no signal is
    // sent.
    if (profileNotifyHold > 0) return;
    // A ready profile clears any pending request to build or tune the profile automatically.
    if (profile_.ready) {
        autoProfileRequested = false;
        autoFineTuneRequested = false;
    }
    if (dataChanged) outputImage_->onFilterParamsChanged(outputFlag);
    const bool nameChanged = previousName != profileName_;
    const bool changedFlagChanged = previousModified != profileModified_;
    if (dataChanged || nameChanged || loadedFromFile || changedFlagChanged || deviceNameModeChanged)
        Q_EMIT profileChanged(this, dataChanged, nameChanged, loadedFromFile, changedFlagChanged,
                              deviceNameModeChanged);
}

void ZITask::setProfile(const NoiseProfile& profile, const QString& name) {
    const QString previousName = profileName_;
    const bool previousModified = profileModified_;
    profile_ = profile;
    profileName_ = name;
    profileModified_ = false;
    notifyProfileChanged(true, previousName, false, previousModified, false);
}

void ZITask::newProfile() {
    // stopJob sets stopRequested_, so jobSucceeded is false for the stopped job. Its Finish slot,
    // delivered inside stopThread, therefore does not copy its profile over the new one.
    stopJob(true);
    const QString previousName = profileName_;
    const bool previousModified = profileModified_;
    profile_.clear();
    profileName_ = QStringLiteral("clip profile");
    profileModified_ = false;
    notifyProfileChanged(true, previousName, false, previousModified, true);
}

int ZITask::loadProfile(const QString& path, bool, bool keepMode) {
    stopJob(true);
    const QString previousName = profileName_;
    const bool previousModified = profileModified_;
    bool needsRebuild = false;
    // On success a profile that needs it is rebuilt from its stored sample. If that rebuild fails,
    // the profile's data is reset and kProfileNotRebuilt is returned.
    int result = NoiseProfile::loadFromFile(profile_, path.toStdU16String(), &needsRebuild);
    if (result == 0 && needsRebuild && !engine_.rebuildProfileFromSample()) {
        profile_.resetData();
        result = kProfileNotRebuilt;
    }
    if (result == 0) {
        profileName_ = path;
        profileModified_ = false;
        profile_.cameraMetadata.clear();
    }
    // The device-name mode counts as changed only after a successful load without keepMode.
    notifyProfileChanged(true, previousName, true, previousModified, !keepMode && result == 0);
    return result;
}

int ZITask::saveProfile(const QString& path) {
    const QString previousName = profileName_;
    const bool previousModified = profileModified_;
    // Without options, the sample is always stored.
    const bool storeSample = appOptions == nullptr || appOptions->storeNModelImage;
    const int result = NoiseProfile::saveToFile(profile_, path.toStdU16String(), storeSample);
    if (result == 0) {
        profileName_ = path;
        profileModified_ = false;
    }
    notifyProfileChanged(false, previousName, false, previousModified, false);
    return result;
}

int ZITask::saveProfileExifToFile(const QString& path) {
    return profile_.saveExifToFile(path.toStdU16String());
}

void ZITask::autoCompleteProfile() {
    const bool previousModified = profileModified_;
    // The equalizer is captured before it is completed automatically; undoLastMeasurement restores
    // it through EqualizerSnapshot.
    EqualizerSnapshot::capture(profile_.equalizer);
    profile_.equalizer.autoComplete(false);
    profileModified_ = true;
    notifyProfileChanged(true, profileName_, false, previousModified, false);
}

void ZITask::resetEqualizer() {
    const bool previousModified = profileModified_;
    profile_.equalizer.reset();
    profileModified_ = true;
    notifyProfileChanged(true, profileName_, false, previousModified, false);
}

void ZITask::undoLastMeasurement() {
    const bool previousModified = profileModified_;
    EqualizerSnapshot::restore(profile_.equalizer);
    profileModified_ = true;
    notifyProfileChanged(true, profileName_, false, previousModified, false);
}

void ZITask::setDeviceNameMode() {
    const bool previousModified = profileModified_;
    profile_.setDeviceNameMode(true);
    profileModified_ = true;
    // Device-name edits change no filter data, so the output image stays valid; only the
    // device-name-mode flag is reported.
    notifyProfileChanged(false, profileName_, false, previousModified, true);
}

void ZITask::setDeviceName(const QString& text) {
    const bool previousModified = profileModified_;
    copyUtf8(text, profile_.deviceName, NoiseProfile::kNameBytes);
    profileModified_ = true;
    notifyProfileChanged(false, profileName_, false, previousModified, true);
}

void ZITask::setDeviceModeText(const QString& text) {
    const bool previousModified = profileModified_;
    copyUtf8(text, profile_.description, NoiseProfile::kDescriptionBytes);
    profileModified_ = true;
    notifyProfileChanged(false, profileName_, false, previousModified, true);
}

EqualizerPoint ZITask::setProfileCurvePoint(int curve, int point, float factor, bool setDirectly,
                                            bool aboveRange, bool mark) {
    // There are three curves of nine points. Out of range, a neutral point made with factor 1 is
    // returned and the profile is left unchanged.
    if (curve < 0 || curve > 2 || point < 0 || point > 8) {
        EqualizerPoint none{};
        none.init(1.0f);
        return none;
    }
    EqualizerPoint& p = profile_.equalizer.curves[curve][point];
    p.init(factor);
    p.userSet = setDirectly ? 1 : 0;
    p.outOfRange = aboveRange ? 1 : 0;
    p.clipped = mark ? 1 : 0;
    // Inside a beginProfileEdit bracket the change is not reported here; endProfileEdit reports it
    // once.
    if (profileEditNesting_ == 0) {
        const bool previousModified = profileModified_;
        profileModified_ = true;
        notifyProfileChanged(true, profileName_, false, previousModified, false);
    }
    return p;
}

void ZITask::beginProfileEdit() {
    ++profileEditNesting_;
}

void ZITask::endProfileEdit(bool changed) {
    // An end without a matching begin is ignored. Only the changed flag of the outermost end
    // decides whether a change is reported.
    if (profileEditNesting_ <= 0) return;
    --profileEditNesting_;
    if (profileEditNesting_ == 0 && changed) {
        const bool previousModified = profileModified_;
        profileModified_ = true;
        notifyProfileChanged(true, profileName_, false, previousModified, false);
    }
}

void ZITask::nameProfileFromSource(const Image& image) {
    const QString previousName = profileName_;
    profileName_ = QString::fromStdU16String(defaultDeviceName(image)) + QStringLiteral(".dnp");
    // The modified flag is passed unchanged, so only the name can count as changed.
    notifyProfileChanged(false, previousName, false, profileModified_, false);
}

void ZITask::setFoundProfileArea(const QRect& area, bool flag) {
    foundArea_ = area;
    foundAreaFlag_ = flag;
    foundAreaPending_ = true;
}

bool ZITask::takeFoundProfileArea(QRect* area, bool* flag) {
    const bool found = foundAreaPending_;
    // With nothing pending, the rectangle from (0,0) to (-1,-1) is returned; it has no area.
    if (area) *area = found ? foundArea_ : QRect(QPoint(0, 0), QPoint(-1, -1));
    if (flag) *flag = found && foundAreaFlag_;
    // The area is handed over only once: taking it clears the pending state.
    foundAreaPending_ = false;
    foundAreaFlag_ = false;
    return found;
}

void ZITask::analyzeArea(ProfileAreaInfo& info, const QRect& rectangle) {
    info.rectangle = rectangle;
    info.valid = false;
    const ImageIO* source = frame(currentFrameIndex_);
    // A missing frame or an empty rectangle leaves info invalid, with only its rectangle set.
    if (source == nullptr || rectangle.width() <= 0 || rectangle.height() <= 0) return;
    source->copyRect(rectangle.x(), rectangle.y(), rectangle.width(), rectangle.height(), info.area,
                     source->depthKind);
    engine_.analyzeAreaChannels(&info.area, info.usable, &info.noiseLevel);
    static const char* const kRgb[3] = {"R", "G", "B"};
    static const char* const kYcc[3] = {"Y", "Cr", "Cb"};
    // Usable-channel names follow the profile's colour model, while clipped-channel names are
    // always R, G and B.
    const char* const* names = profile_.colorModel == 0 ? kRgb : kYcc;
    QStringList unusable;
    for (int c = 0; c < 3; ++c)
        if (!info.usable[c]) unusable << QString::fromLatin1(names[c]);
    info.unusableChannels = unusable.join(QStringLiteral(", "));
    info.area.clippingFractions(info.clipping);
    QStringList clipped;
    for (int c = 0; c < 3; ++c)
        if (info.clipping[c] > kClippedFraction) clipped << QString::fromLatin1(kRgb[c]);
    info.clippedChannels = clipped.join(QStringLiteral(", "));
    info.valid = true;
}

// ---- Preset variants ----

void ZITask::activatePresetVariant(int i, bool loaded) {
    if (i < 0 || i >= variantCount_) return;
    // Activating the current variant again (to show the filtered preview again) keeps the one before.
    if (i != currentVariantIndex_) previousVariantIndex_ = currentVariantIndex_;
    PresetVariant& previous = variants_[currentVariantIndex_];
    currentVariantIndex_ = i;
    currentVariant_ = &variants_[i];
    currentVariant_->copySharedSettings(previous);
    wireEngine();
    outputImage_->onFilterParamsChanged(false);
    Q_EMIT presetChanged(this, true, true, loaded, true);
    Q_EMIT presetHistoryChanged(this);
    Q_EMIT presetVariantActivated(this, previousVariantIndex_, i);
}

void ZITask::addPresetVariant(const PresetVariant& variant, bool loaded) {
    if (variantCount_ >= kMaxVariants) return;
    const int index = variantCount_++;
    variants_[index].copyFrom(variant, false);
    Q_EMIT presetVariantAdded(this, index);
    // The added variant also becomes the current one.
    activatePresetVariant(index, loaded);
}

void ZITask::removePresetVariant(int i) {
    // The last remaining variant is never removed.
    if (variantCount_ <= 1 || i < 0 || i >= variantCount_) return;
    if (i == currentVariantIndex_) {
        // The highest other variant takes over first.
        const int other = i == variantCount_ - 1 ? variantCount_ - 2 : variantCount_ - 1;
        activatePresetVariant(other, false);
    }
    for (int k = i; k + 1 < variantCount_; ++k) variants_[k].copyFrom(variants_[k + 1], false);
    --variantCount_;
    variants_[variantCount_].resetTo(FilterSettings{}, QString());
    if (currentVariantIndex_ > i) --currentVariantIndex_;
    if (previousVariantIndex_ == i)
        previousVariantIndex_ = -1;
    else if (previousVariantIndex_ > i)
        --previousVariantIndex_;
    currentVariant_ = &variants_[currentVariantIndex_];
    wireEngine();
    Q_EMIT presetVariantRemoved(this, i);
}

int64_t ZITask::newPresetVariantNumber() const {
    if (variantCount_ <= 0) return 1;
    int64_t highest = 0;
    bool used[10] = {};
    for (int k = 0; k < variantCount_; ++k) {
        const int64_t number = variants_[k].number();
        highest = std::max(highest, number);
        if (number >= 1 && number <= 9) used[number] = true;
    }
    // The next number is the highest plus one. Only when the highest is 9 is the lowest free
    // number from 1 to 9 reused. Example: {1, 9, 3} gives 2, and all of 1 to 9 in use gives 10.
    if (highest != 9) return highest + 1;
    for (int64_t n = 1; n <= 9; ++n)
        if (!used[n]) return n;
    return 10;
}

void ZITask::onPresetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                             Bool changedFlagChanged) {
    // Signals from variants that are not current are dropped.
    if (sender() != currentVariant_) return;
    if (dataChanged) outputImage_->onFilterParamsChanged(false);
    Q_EMIT presetChanged(this, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
}

void ZITask::onPresetHistoryChanged() {
    if (sender() != currentVariant_) return;
    Q_EMIT presetHistoryChanged(this);
}

// ---- Jobs ----

ZEThread* ZITask::createThread(ZEThread::Funcs code) {
    // The thread gets copies of the profile and of the current settings, and no auto-tune state.
    return new ZEThread(code, profile_, currentVariant_->currentSettings(), nullptr);
}

ZEThread* ZITask::newThread(ZEThread::Funcs code) {
    if (jobThread_) {
        Q_EMIT beforeThreadTerminated(jobThread_->code());
        // Any earlier job is stopped and deleted before the new one exists, so at most one job
        // thread is held.
        stopThread(jobThread_, this);
        // The stopped job's Finish slot ran in stopThread (its queued call was delivered there); a thread
        // still held here had no slot connected yet.
        delete jobThread_;
        jobThread_ = nullptr;
    }
    ZEThread* thread = jobThread_ = createThread(code);
    // FinishBuildProfile compares this serial to tell whether another job started while it waited
    // on receivers.
    ++jobSerial_;
    thread->priority = threadPriority;
    progressTimer_.start();
    // Cleared here, so a stop of the earlier job does not make the new job count as failed.
    stopRequested_ = false;
    noJob_ = false;
    Q_EMIT threadCreated(this);
    Q_EMIT taskProgressUpdated(this);
    return thread;
}

void ZITask::destroyThread() {
    if (jobThread_) {
        // Waited for before deleting; the job may still be running when this is called.
        jobThread_->wait();
        // Queued signals of the job that ends here must not reach a later one.
        disconnect(jobThread_, nullptr, this, nullptr);
    }
    // Set before deleting, so progress queries stop reading the thread.
    noJob_ = true;
    delete jobThread_;
    jobThread_ = nullptr;
    progressTimer_.stop();
    Q_EMIT threadDestroyed(this);
    Q_EMIT taskProgressUpdated(this);
}

bool ZITask::jobSucceeded() const {
    // A stop requested through the task makes the job fail even if the thread reported success.
    return jobThread_ && jobThread_->success && !stopRequested_;
}

void ZITask::startFilter(bool all, int64_t lockTimeout) {
    ZEThread* thread = newThread(all ? ZEThread::FilterAll : ZEThread::Filter);
    jobSource_ = &workingImage_;
    // The connections are queued, so the Finish slots run on the task's thread after run has
    // returned.
    connect(thread, &QThread::finished, this, all ? &ZITask::FinishFilterAll : &ZITask::FinishFilter,
            Qt::QueuedConnection);
    connect(thread, &ZEThread::finishedPreparingProfileInBG, this, &ZITask::FinishPrepareProfileInBG,
            Qt::QueuedConnection);
    // The profile step runs only on an automatic-profile request, and the tune step runs on either
    // request. Filtering runs when there is a request or when the output is out of date; with
    // neither, the job has no steps and succeeds.
    const bool anyRequest = autoProfileRequested || autoFineTuneRequested;
    thread->startFilterJob(&workingImage_, outputImage_, inputDataMode, autoProfileRequested, anyRequest,
                           anyRequest || !outputImage_->upToDate(), lockTimeout);
}

void ZITask::filterAll(int64_t lockTimeout) {
    startFilter(true, lockTimeout);
}

void ZITask::buildProfile(Image* source, int64_t x, int64_t y, int64_t width, int64_t height, bool variant) {
    if (source == nullptr) return;
    ZEThread* thread = newThread(variant ? ZEThread::BuildProfileAndTune : ZEThread::BuildProfile);
    jobSource_ = source;
    engine_.resetProgress();
    jobAreaImage_ = std::make_unique<Image>();
    // The area is cut into an image owned by the task, which the job reads until the Finish slot
    // frees it.
    source->copyRect(x, y, width, height, *jobAreaImage_, source->depthKind);
    connect(thread, &QThread::finished, this, &ZITask::FinishBuildProfile, Qt::QueuedConnection);
    if (variant)
        thread->startWithImage(jobAreaImage_.get(), source);
    else
        thread->startWithSource(jobAreaImage_.get());
}

void ZITask::findBuildAndTune(Image* source, bool quickSearch) {
    if (source == nullptr) return;
    ZEThread* thread = newThread(ZEThread::FindBuildAndTune);
    jobSource_ = source;
    engine_.resetProgress();
    connect(thread, &QThread::finished, this, &ZITask::FinishBuildProfile, Qt::QueuedConnection);
    thread->startFindBuildAndTune(source, quickSearch);
}

void ZITask::fineTune(Image* source, int64_t x, int64_t y, int64_t width, int64_t height) {
    if (source == nullptr) return;
    // Set before newThread, so the job's copy of the profile carries this merge mode.
    profile_.equalizer.mergeMode = kMergeKeepLarger;
    ZEThread* thread = newThread(ZEThread::FineTune);
    jobSource_ = source;
    jobAreaImage_ = std::make_unique<Image>();
    source->copyRect(x, y, width, height, *jobAreaImage_, source->depthKind);
    connect(thread, &QThread::finished, this, &ZITask::FinishFineTune, Qt::QueuedConnection);
    thread->startFineTune(jobAreaImage_.get());
}

void ZITask::autoFineTune(Image* source) {
    if (source == nullptr) return;
    ZEThread* thread = newThread(ZEThread::AutoFineTune);
    jobSource_ = source;
    connect(thread, &QThread::finished, this, &ZITask::FinishAutoFineTune, Qt::QueuedConnection);
    thread->startWithSource(source);
}

void ZITask::stopJob(bool wait) {
    if (jobThread_ == nullptr) return;
    stopRequested_ = true;
    // When waiting, the job's queued Finish slot runs inside stopThread. Without waiting, the job
    // ends later and its slot runs then.
    if (wait)
        stopThread(jobThread_, this);
    else
        jobThread_->requestStop();
}

double ZITask::jobProgress() const {
    return jobThread_ && !noJob_ ? jobThread_->progress() : 0.0;
}

bool ZITask::isPrimaryProgressPhase() const {
    // The phase itself, not the fraction done: between two phase-1 steps the job is in no phase.
    return jobThread_ && !noJob_ && jobThread_->progressPhase() == 1;
}

bool ZITask::isBuildingProfile() const {
    const int32_t code = currentJobCode();
    // These are the three job codes that build a profile.
    return jobThread_ && (code == ZEThread::BuildProfile || code == ZEThread::BuildProfileAndTune ||
                          code == ZEThread::FindBuildAndTune);
}

int32_t ZITask::currentJobCode() const {
    return jobThread_ ? jobThread_->code() : 0;
}

void ZITask::onProgressTimerTimeout() {
    Q_EMIT taskProgressUpdated(this);
}

void ZITask::takeJobProfile(bool fromBuild) {
    // Called only while the job thread still exists.
    profile_ = jobThread_->profile();
    profileModified_ = true;
    if (fromBuild && jobSource_) {
        // Device information is taken only when the job's source is an ImageIO.
        if (auto* io = dynamic_cast<ImageIO*>(jobSource_)) profile_.setDeviceInfo(*io, false);
        // The hold keeps the naming step silent, so that the caller's single notify reports the
        // name change against its own earlier name.
        ++profileNotifyHold;
        nameProfileFromSource(workingImage_);
        --profileNotifyHold;
    }
}

void ZITask::FinishBuildProfile() {
    if (jobThread_ == nullptr) return;
    bool success = jobSucceeded();
    bool applyProfile = true;
    const QString previousName = profileName_;
    const bool previousModified = profileModified_;
    if (success && jobThread_->code() == ZEThread::FindBuildAndTune) {
        // The receivers may ask questions in nested event loops, from which another job can be started,
        // this one stopped (a profile loaded or reset) or the task deleted: then this job's result is
        // dropped and its end reported as unsuccessful.
        QPointer<ZITask> self(this);
        const uint64_t serial = jobSerial_;
        const int32_t* a = jobThread_->foundArea;
        // applyProfile is passed to the receivers. If it is false afterwards, the profile is
        // neither taken nor reported.
        Q_EMIT finishedFindBuildAndTune(jobThread_->findResult, QRect(QPoint(a[0], a[1]), QPoint(a[2], a[3])),
                                        applyProfile);
        if (!self) return;
        if (jobSerial_ != serial || jobThread_ == nullptr) {
            Q_EMIT finishedBuildProfile(this, false);
            return;
        }
        // Read again, since a stop may have been requested while the receivers ran.
        success = jobSucceeded();
    }
    // The profile is taken before destroyThread deletes the job it comes from.
    if (success && applyProfile) takeJobProfile(true);
    jobAreaImage_.reset();
    Q_EMIT taskProgressUpdated(this);
    destroyThread();
    if (applyProfile) notifyProfileChanged(success, previousName, false, previousModified, success);
    Q_EMIT finishedBuildProfile(this, success);
}

void ZITask::finishProfileJob(bool hadArea, void (ZITask::*finished)(ZITask*, Bool)) {
    if (jobThread_ == nullptr) return;
    // A profile is copied only on success; a failed job still reports its end and frees the
    // thread.
    const bool success = jobSucceeded();
    const bool previousModified = profileModified_;
    if (success) {
        profile_ = jobThread_->profile();
        profileModified_ = true;
    }
    if (hadArea) jobAreaImage_.reset();
    Q_EMIT taskProgressUpdated(this);
    destroyThread();
    notifyProfileChanged(success, profileName_, false, previousModified, false);
    // finished is one of the task's own signals, emitted through the member pointer.
    Q_EMIT(this->*finished)(this, success);
}

void ZITask::FinishFineTune() {
    finishProfileJob(true, &ZITask::finishedFineTune);
}

void ZITask::FinishAutoFineTune() {
    finishProfileJob(false, &ZITask::finishedAutoFineTune);
}

// Does nothing here; both filter Finish slots call it before the thread is destroyed.
void ZITask::onFilterJobFinished(bool) {}

void ZITask::FinishFilterAll() {
    if (jobThread_ == nullptr) return;
    const bool success = jobSucceeded();
    onFilterJobFinished(success);
    destroyThread();
    Q_EMIT finishedFilterAll(this, success);
}

void ZITask::FinishFilter() {
    if (jobThread_ == nullptr) return;
    const bool success = jobSucceeded();
    onFilterJobFinished(success);
    destroyThread();
    Q_EMIT finishedFilter(this, success);
}

void ZITask::FinishPrepareProfileInBG() {
    // Runs while the job is still filtering, so the thread is alive and its profile steps are
    // already done.
    if (jobThread_ == nullptr) return;
    const QString previousName = profileName_;
    const bool previousModified = profileModified_;
    const bool built = jobThread_->runsProfileStep();
    if (built)
        takeJobProfile(true);
    else
        profile_ = jobThread_->profile();
    const int32_t* a = jobThread_->foundArea;
    // The job's initial area, {0, 0, -1, -1}, fails this check, so only an area actually stored
    // counts.
    if (a[2] >= a[0] && a[3] >= a[1]) {
        foundArea_ = QRect(QPoint(a[0], a[1]), QPoint(a[2], a[3]));
        foundAreaPending_ = true;
        foundAreaFlag_ = true;
    } else {
        foundAreaPending_ = false;
    }
    notifyProfileChanged(true, previousName, false, previousModified, built);
    Q_EMIT finishedPrepareProfileInBG(this);
}
