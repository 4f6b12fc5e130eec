// The task's cache of frequency images: per (channel, mode) one image of the working frame's frequency
// bands (or, for the Assist channel, its three combined detail planes), computed on demand on a job
// thread, one at a time, and delivered to the pages through freqImageChanged.
//
// Everything runs on the user-interface thread except the job, which writes only into the planes and
// level arrays of the entry being computed. The state is guarded by a recursive lock: waiting for the
// job happens while it is held, and the job's finished handler, delivered during that wait, takes it
// again on the same thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

#include "app/TaskImages.h"
#include "core/Locks.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"
#include "ui/viewers/ImageWithLevels.h"

class ZEThread;

class FreqImage : public TaskFrequencyImage {
    Q_OBJECT

public:
    typedef bool Bool;

    enum Channel : int32_t { NoChannel = 0, Y = 1, Cr = 2, Cb = 3, Assist = 4 };
    Q_ENUM(Channel)
    // The bands an entry's three planes hold, in plane order (the Assist entry holds one combined plane
    // per colour channel instead).
    enum Frequency : int32_t { HighFreq = 0, MidFreq = 1, LowFreq = 2 };
    Q_ENUM(Frequency)
    enum Mode : int32_t { Preview = 0, Profile = 1 };
    Q_ENUM(Mode)

    static constexpr int kChannels = 5;
    static constexpr int kModes = 2;
    static constexpr int kEntries = kChannels * kModes;

    explicit FreqImage(const Image* source);
    ~FreqImage() override;

    // Stops a running calculation; with pixels every entry becomes pending (keeping its planes), without
    // them every entry is released.
    void setSrcImage(const Image* src) override;
    // Answers with freqImageChanged: at once when no calculation runs (null when the entry must be
    // computed), else when the running one has been stopped.
    void requestFreqImage(Channel channel, Mode mode);
    // Starts computing a pending entry; false when it is not pending, a calculation runs, or the entry
    // cannot be allocated. A source narrower or lower than kMinFilterExtent (48) pixels, which the
    // engine refuses, is refused here too: false, no signal at all, and the entry stays pending, so
    // freqImage stays null for such a source; a page that shows the pair has to tell the user itself.
    bool startCalculation(Channel channel, Mode mode);
    void stopCalculation(bool wait) override;
    // The entry when it is computed for the present source, else null.
    const ImageWithLevels* freqImage(Channel channel, Mode mode);
    bool isCalculating();

Q_SIGNALS:
    void freqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode, const ImageWithLevels* freqImg);
    void allocateFailed(FreqImage::Channel channel, FreqImage::Mode mode);
    void inProgressChanged(FreqImage::Channel channel, FreqImage::Mode mode);
    void beforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool& deny);
    void beforeCalculationStarted();
    void afterCalculationFinished();

private Q_SLOTS:
    void threadFinished();

private:
    struct Entry {
        int64_t allocatedSize = 0;
        uint32_t computedSignature = 0;
        bool pending = false;
        ImageWithLevels image;
    };

    static int index(Channel channel, Mode mode) { return channel * kModes + mode; }
    static bool validPair(Channel channel, Mode mode);
    bool sourceUsable() const;
    // Whether the entry has to be computed for the present source.
    bool stale(const Entry& entry) const;
    const ImageWithLevels* readyEntry(Channel channel, Mode mode) const;
    void releaseEntry(Channel channel, Mode mode);
    void releaseAll();
    bool allocateEntry(Channel channel, Mode mode);
    // Stops the job and waits for it; its finished handler runs inside.
    void stopAndWait();

    NoiseProfile profile_;
    FilterSettings settings_;
    ZICriticalSection lock_;
    Entry entries_[kEntries];
    Image assistPlanes_[kModes][3];
    ZEThread* thread_ = nullptr;
    Channel threadChannel_ = NoChannel;
    Mode threadMode_ = Preview;
    Channel requestedChannel_ = NoChannel;
    Mode requestedMode_ = Preview;
    bool stopRequested_ = false;
    bool terminating_ = false;
    bool destroying_ = false;
};
