#include "SampleClip.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>

#include "ClipFrames.h"
#include "HostThreads.h"
#include "NewOutput.h"
#include "OpenToRead.h"
#include "PictureBytes.h"
#include "SharedPreferences.h"

namespace fs = std::filesystem;

namespace zhost {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The side-by-side picture: three crops of this size and the gaps between them.
constexpr int32_t kCropSide = 480;
constexpr int32_t kCropGap = 8;

// Catmull-Rom weights of the taps at -1, 0, 1, 2 for a fraction t in [0, 1).
void cubicWeights(double t, double w[4]) {
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2.0 * t2 - t);
    w[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
    w[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

std::string frameName(int32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", index + 1);
    return name;
}

// The only entries the sample writes in its folders of frames (clean, noisy, filtered): a folder under
// one of those names that holds anything else is not the sample's, and is neither emptied nor removed.
bool isSampleFrameName(const std::string& name) {
    for (int32_t i = 0; i < kSampleFrames; ++i)
        if (name == frameName(i)) return true;
    return false;
}

std::string formatDb(double v) {
    if (std::isinf(v)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// What the clip was made with; a folder whose description matches is used again.
std::string clipDescription(const std::string& still) {
    std::ostringstream s;
    s << "still " << fs::path(still).filename().string() << "\nframes " << kSampleFrames << " of "
      << kSampleWidth << " x " << kSampleHeight << "\nstart " << kSampleStartX << ", " << kSampleStartY
      << "\nstep " << kSampleStepX << ", " << kSampleStepY << " px per frame\nnoise sigma "
      << kSampleNoiseSigma << " seed " << kSampleNoiseSeed << "\n";
    return s.str();
}

// Whether the sample's description holds text. Read as its own name only: a regular file, not a link,
// opened without waiting, so that a named pipe someone put there neither holds the run nor passes for it.
bool sameText(const fs::path& file, const std::string& text) {
    const int fd = openToRead(file, O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::string held(text.size(), '\0');
    const bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_size == static_cast<off_t>(text.size()) &&
                      readAt(fd, 0, held.data(), int64_t(held.size())) && held == text;
    ::close(fd);
    return same;
}

bool stopCame() {
    return hostToolStopSignal.load() != 0;
}

// A file of the sample's own (its description, the side-by-side picture): made new and renamed over the
// name, so that a link there is replaced, never followed. False with the message.
bool writeOwnFile(const fs::path& path, const uint8_t* data, std::size_t size, std::string& error) {
    std::string reason;
    if (writeSettingsCopy(path, data, size, reason)) return true;
    error = "cannot write " + path.string() + ": " + reason;
    return false;
}

bool writeOwnText(const fs::path& path, const std::string& text, std::string& error) {
    return writeOwnFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

enum class ClipMade { Whole, Failed, Stopped };

// Whether the stop came; asked at every point where a frame's work can end early.
bool stopHere() {
    atStopPoint();
    return stopCame();
}

// The noise of frame `index` over the clean frame, row by row: false at a stop.
bool addNoise(const RgbFrame& clean, int32_t index, RgbFrame& noisy) {
    // One generator per frame, so that the noise does not depend on the order of the work.
    SampleNoise noise(kSampleNoiseSeed + uint64_t(index));
    noisy = clean;
    const std::size_t row = std::size_t(noisy.width) * 3;
    for (int32_t y = 0; y < noisy.height; ++y) {
        if (stopHere()) return false;
        for (uint16_t* v = noisy.pixel(0, y); v != noisy.pixel(0, y) + row; ++v) {
            const double noisyValue = std::round(narrow16(*v) + kSampleNoiseSigma * noise.next());
            *v = widen8(uint8_t(std::clamp(noisyValue, 0.0, 255.0)));
        }
    }
    return true;
}

// Writes the clean and noisy frames of the clip into the folders made for them (named clean and noisy in
// the messages), several frames at a time. A stop ends every worker within its frame: it is asked
// between the pan, the noise and the two files, and row by row in the pan and the noise.
ClipMade makeClip(const RgbFrame& still, int32_t threads, NewOutput& clean, NewOutput& noisy,
                  const fs::path& cleanName, const fs::path& noisyName, std::string& error) {
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false}, stopped{false};
    std::string firstError;
    std::mutex errorLock;
    // The first failure's line; a later one has nothing to add.
    const auto fail = [&](const std::string& message) {
        std::lock_guard<std::mutex> guard(errorLock);
        if (!failed.exchange(true)) firstError = message;
    };
    auto frames = [&] {
        RgbFrame cleanFrame, noisyFrame;
        const auto writeFrame = [&](NewOutput& folder, const fs::path& name, int32_t i,
                                    const RgbFrame& frame) {
            std::string reason;
            if (writeImageInto(folder, frameName(i), frame, reason)) return true;
            std::lock_guard<std::mutex> guard(errorLock);
            if (!failed.exchange(true))
                firstError = "cannot write " + frameName(i) + " in " + name.string() + ": " + reason;
            return false;
        };
        for (int32_t i = next++; i < kSampleFrames && !failed; i = next++) {
            const bool whole =
                !stopHere() &&
                panWindow(still, kSampleStartX + kSampleStepX * i, kSampleStartY + kSampleStepY * i,
                          kSampleWidth, kSampleHeight, cleanFrame, stopHere) &&
                addNoise(cleanFrame, i, noisyFrame) && !stopHere() &&
                writeFrame(clean, cleanName, i, cleanFrame) && !stopHere() &&
                writeFrame(noisy, noisyName, i, noisyFrame);
            if (!whole && stopCame()) {
                stopped = true;
                failed = true;
            }
        }
    };
    // Nothing leaves a worker: memory that runs out for a frame fails the clip.
    auto work = [&] {
        try {
            frames();
        } catch (const std::bad_alloc& e) {
            fail(refusalText(e, "the sample clip's frames of " + std::to_string(kSampleWidth) + " x " +
                                    std::to_string(kSampleHeight)));
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int32_t t = 1; t < threads; ++t) pool.push_back(startThread(work));
    } catch (const std::bad_alloc& e) {
        // The workers that started end at the failure, within their frame.
        fail(refusalText(e, "making the sample clip"));
    }
    work();
    for (std::thread& t : pool) t.join();
    if (stopped) return ClipMade::Stopped;
    if (failed) error = firstError;
    return failed ? ClipMade::Failed : ClipMade::Whole;
}

// noisy | filtered | clean: the same square of one frame from each, at 100 %.
bool writeSideBySide(const RgbFrame* frames[3], const fs::path& path, std::string& error) {
    const int32_t side = std::min({kCropSide, frames[0]->width, frames[0]->height});
    const int32_t x0 = (frames[0]->width - side) / 2;
    const int32_t y0 = (frames[0]->height - side) / 2;
    RgbFrame picture;
    picture.resize(3 * side + 2 * kCropGap, side);
    std::fill(picture.samples.begin(), picture.samples.end(), uint16_t(65535));
    for (int k = 0; k < 3; ++k)
        for (int32_t y = 0; y < side; ++y)
            std::copy_n(frames[k]->pixel(x0, y0 + y), 3 * side, picture.pixel(k * (side + kCropGap), y));
    QByteArray bytes;
    std::string reason;
    if (!encodeImage(path, picture, bytes, reason)) {
        error = "cannot write " + path.string() + ": " + reason;
        return false;
    }
    return writeOwnFile(path, reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                        error);
}

} // namespace

int32_t sampleClipWorkers(int32_t threads) {
    // The processors this process may run on (taskset, a container's share), not the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : int(std::thread::hardware_concurrency());
    const int32_t workers = std::clamp<int32_t>(processors, 1, kSampleMaxWorkers);
    return threads > 0 ? std::min(workers, threads) : workers;
}

bool panWindow(const RgbFrame& still, double x, double y, int32_t width, int32_t height, RgbFrame& out,
               const std::function<bool()>& stop) {
    out.resize(width, height);
    out.bitDepth = 8;
    if (still.width < 1 || still.height < 1) return true;
    const double fx = std::floor(x), fy = std::floor(y);
    double wx[4], wy[4];
    cubicWeights(x - fx, wx);
    cubicWeights(y - fy, wy);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    auto clampX = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, still.width - 1)); };
    auto clampY = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, still.height - 1)); };

    // Columns first, into rows iy - 1 .. iy + height + 1 of the window's width.
    const int32_t rows = height + 3;
    std::vector<double> across(std::size_t(rows) * std::size_t(width) * 3);
    for (int32_t r = 0; r < rows; ++r) {
        if (stop && stop()) return false;
        const int32_t sy = clampY(iy - 1 + r);
        double* to = across.data() + std::size_t(r) * std::size_t(width) * 3;
        for (int32_t u = 0; u < width; ++u) {
            for (int c = 0; c < 3; ++c) {
                double v = 0.0;
                for (int t = 0; t < 4; ++t) v += wx[t] * still.pixel(clampX(ix + u - 1 + t), sy)[c];
                to[u * 3 + c] = v;
            }
        }
    }
    for (int32_t v = 0; v < height; ++v) {
        if (stop && stop()) return false;
        uint16_t* p = out.pixel(0, v);
        for (int32_t i = 0; i < width * 3; ++i) {
            double s = 0.0;
            for (int t = 0; t < 4; ++t)
                s += wy[t] * across[(std::size_t(v) + t) * std::size_t(width) * 3 + i];
            p[i] = widen8(uint8_t(std::clamp(std::round(s / 257.0), 0.0, 255.0)));
        }
    }
    return true;
}

SampleNoise::SampleNoise(uint64_t seed) : bits_(seed) {}

double SampleNoise::next() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // Uniform in (0, 1): never 0, whose logarithm has no value.
    auto uniform = [this] { return (double(bits_() >> 11) + 0.5) * 0x1p-53; };
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * kPi * uniform();
    spare_ = r * std::sin(angle);
    haveSpare_ = true;
    return r * std::cos(angle);
}

void ErrorSum::add(const RgbFrame& a, const RgbFrame& b) {
    const std::size_t n = std::min(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double d = (double(a.samples[i]) - double(b.samples[i])) / 257.0;
        squares += d * d;
    }
    samples += int64_t(n);
}

double ErrorSum::psnr() const {
    if (samples == 0 || squares == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (squares / double(samples)));
}

int runSample(const SampleOptions& options, ToolContext& context) {
    std::ostream& err = context.err;
    std::string error;
    const fs::path folder = options.folder;
    const fs::path clean = folder / "clean", noisy = folder / "noisy", filtered = folder / "filtered";
    const fs::path marker = folder / "sample.txt", comparison = folder / "side-by-side.png";
    const std::string description = clipDescription(options.still);
    std::error_code ec;
    // No clip is made, nor filtered, for a run whose messages could not be said.
    if (messagesLost(context)) return context.fail("cannot write to the standard error");

    if (!(fs::exists(marker, ec) && sameText(marker, description))) {
        // A folder holding anything else is left alone.
        if (fs::exists(folder, ec) && !fs::is_empty(folder, ec) && !fs::exists(marker, ec))
            return context.fail("the folder " + folder.string() +
                                " is not empty and holds no sample clip: give another FOLDER");
        RgbFrame still;
        if (!readImageFile(options.still, still, error)) {
            if (stopCame()) return context.fail("stopped: the sample clip was not made");
            // The packaged still is the default, and what `./dev sample` passes: only its reader is told
            // where it comes from, never that of a still the user chose, and only when it is not there
            // (a still that is there failed for another reason, such as memory).
            const bool packaged = fs::path(options.still).lexically_normal() ==
                                  fs::path(SampleOptions().still).lexically_normal();
            if (packaged && !fs::exists(options.still, ec))
                error += " (the sample needs the package libjxl-testdata, or give --still FILE)";
            return context.fail(error);
        }
        const double needX = kSampleStartX + kSampleStepX * (kSampleFrames - 1) + kSampleWidth + 2;
        const double needY = kSampleStartY + kSampleStepY * (kSampleFrames - 1) + kSampleHeight + 2;
        if (still.width < needX || still.height < needY)
            return context.fail("the still " + options.still + " is too small for the sample's pan (" +
                                std::to_string(still.width) + " x " + std::to_string(still.height) + ")");
        err << "Making the sample clip in " << folder.string() << " (" << kSampleFrames << " frames of "
            << kSampleWidth << " x " << kSampleHeight << " from " << options.still << ")\n";
        fs::create_directories(folder, ec);
        // Each made new beside its name and put in place once whole, over an older clip's folder.
        NewOutput cleanPartial, noisyPartial;
        for (const auto& [partial, name] :
             {std::pair{&cleanPartial, &clean}, std::pair{&noisyPartial, &noisy}}) {
            if (!partial->makeFolder(*name, error))
                return context.fail("cannot make the folder " + name->string() + ": " + error);
            partial->replaceOwnName(isSampleFrameName);
        }
        switch (makeClip(still, sampleClipWorkers(options.denoise.threads), cleanPartial, noisyPartial, clean,
                         noisy, error)) {
        case ClipMade::Stopped:
            return context.fail("stopped: the sample clip was not made");
        case ClipMade::Failed:
            return context.fail(error);
        case ClipMade::Whole:
            break;
        }
        // The description marks the folder as the sample's from the first folder put in place, and
        // matches no clip until both are: a run that fails in between leaves a folder that the next run
        // makes again, where one without it would be refused.
        if (!writeOwnText(marker, description + "unfinished\n", error)) return context.fail(error);
        if (!(cleanPartial.finish(error) && cleanPartial.putInPlace(error) && noisyPartial.finish(error) &&
              noisyPartial.putInPlace(error)))
            return context.fail("cannot finish the sample clip in " + folder.string() + ": " + error);
        if (!writeOwnText(marker, description, error)) return context.fail(error);
    }

    // What an earlier filtering left goes first: after a failure here, it would pass for this run's.
    // (side-by-side.png is a file: a folder there is the sample's only when empty.)
    for (const auto& [earlier, entries] :
         {std::pair<fs::path, OwnEntries>{filtered, isSampleFrameName}, {comparison, OwnEntries()}})
        if (!removeOwnName(earlier, entries, error))
            return context.fail("cannot remove " + earlier.string() + ": " + error);
    DenoiseOptions denoise = options.denoise;
    denoise.input = noisy.string();
    denoise.output = filtered.string();
    denoise.ownOutput = isSampleFrameName;
    denoise.maxFrames = options.frames;
    // Its frames are the still's: sample takes no --profile.
    denoise.noFlatAreaFix = "give --still a picture with a flat area";
    DenoiseReport report;
    if (const int status = runDenoise(denoise, context, &report); status != 0) {
        if (stopCame())
            err << "The sample clip stays in " << clean.string() << " and " << noisy.string()
                << ": the next run uses it again\n";
        return status;
    }

    ErrorSum before, after;
    RgbFrame cleanFrame, noisyFrame, filteredFrame;
    const int32_t middle = report.frames / 2;
    for (int32_t i = 0; i < report.frames; ++i) {
        if (!readImageFile(clean / frameName(i), cleanFrame, error) ||
            !readImageFile(noisy / frameName(i), noisyFrame, error) ||
            !readImageFile(filtered / frameName(i), filteredFrame, error))
            return context.fail(stopCame() ? "stopped: the filtered frames stay in " + filtered.string() +
                                                 ", and nothing was measured"
                                           : error);
        before.add(noisyFrame, cleanFrame);
        after.add(filteredFrame, cleanFrame);
        if (i == middle) {
            const RgbFrame* three[3] = {&noisyFrame, &filteredFrame, &cleanFrame};
            if (!writeSideBySide(three, comparison, error)) return context.fail(error);
        }
    }

    std::ostream& out = context.out;
    auto rate = [&](double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", seconds > 0.0 ? report.frames / seconds : 0.0);
        return std::string(text);
    };
    out << "Sample clip: " << kSampleFrames << " frames of " << kSampleWidth << " x " << kSampleHeight
        << " panned by (" << kSampleStepX << ", " << kSampleStepY
        << ") px per frame, Gaussian noise of sigma " << kSampleNoiseSigma << "\n"
        << "PSNR against the clean frames (" << report.frames << " frames): noisy " << formatDb(before.psnr())
        << " dB, filtered " << formatDb(after.psnr()) << " dB";
    if (!report.filtered)
        out << " (nothing was filtered: the frames are smaller than the filter's minimum size and passed "
               "through)";
    out << "\n"
        << "Speed: " << rate(report.renderSeconds) << " frames per second through the module ("
        << report.pixelFormat << " host frames; " << rate(report.totalSeconds)
        << " with reading and writing the files)\n"
        << "Frames: " << noisy.string() << ", " << filtered.string() << ", " << clean.string() << "\n"
        << "Side by side (noisy | filtered | clean, frame " << middle + 1
        << " at 100 %): " << comparison.string() << "\n";
    // The report is what sample is run for: one that did not reach standard output fails the run.
    if (!out.flush()) return context.fail("cannot write to the standard output");
    return 0;
}

} // namespace zhost
