#include "PictureFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ClipFrames.h"
#include "HostTool.h"
#include "PictureBytes.h"
#include "PngChunks.h"
#include "StillFormats.h"
#include "StopSignal.h"
#include "Y4M.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace zhost {

PictureWork pictureWork;

namespace {

std::string systemReason(int code) {
    return std::generic_category().message(code);
}

std::string sizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// The largest frames the host takes, as for YUV4MPEG2 streams.
bool sizeAllowed(int64_t w, int64_t h) {
    return w >= 1 && h >= 1 && w <= Y4MHeader::kMaxSide && h <= Y4MHeader::kMaxSide &&
           w * h <= Y4MHeader::kMaxPixels;
}

bool is16Bit(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA64:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        return true;
    default:
        return false;
    }
}

bool stopAsked() {
    return hostToolStopSignal.load() != 0;
}

std::string stoppedText(const fs::path& path) {
    return "stopped while reading the picture " + path.string();
}

std::string cannotRead(const fs::path& path, const std::string& why) {
    return "cannot read the picture " + path.string() + ": " + why;
}

// A descriptor closed with its holder.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// Opens a regular file for reading, without waiting on a pipe; an invalid handle with the reason.
FileHandle openPicture(const fs::path& path, int64_t& size, std::string& reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a regular file under a lease refuses a non-blocking open: wait for the lease's break then, as
    // any reader does.
    if (fd < 0 && errno == EWOULDBLOCK) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FileHandle file(fd);
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        reason = systemReason(errno);
        return {};
    }
    if (S_ISDIR(info.st_mode))
        reason = systemReason(EISDIR);
    else if (!S_ISREG(info.st_mode))
        reason = "not a regular file";
    if (!reason.empty()) return {};
    size = info.st_size;
    return file;
}

// ---- The toolkit's reader, on a thread of its own ----

// Parks a worker whose device saw the stop until the stop is lifted (only tests lift it): it touches
// nothing more, so that a process that ends after a stop ends under it.
void parkWhileStopped() {
    while (stopAsked()) std::this_thread::sleep_for(kStopPoll);
}

// What the toolkit's reader reads, opened unbuffered so that every read the decoder makes comes here:
// once the stop is asked for, every read fails. Over a file (QFile: the toolkit's TIFF reader maps it,
// as it maps any file it reads, and its tiles read right only so) or over the PNG's in-memory copy
// (QBuffer).
template <typename Base> class StopAware : public Base {
public:
    // `stopped` is told when the device sees the stop, before it parks.
    explicit StopAware(std::function<void()> stopped) : stopped_(std::move(stopped)) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (dead_) return -1;
        atStopPoint();
        if (stopAsked()) {
            dead_ = true;
            stopped_();
            parkWhileStopped();
            return -1;
        }
        const qint64 count = Base::readData(data, maxSize);
        if (count > 0) pictureWork.toolkitBytes += count;
        return count;
    }

private:
    std::function<void()> stopped_;
    bool dead_ = false;
};

// One read by the toolkit, owned by the worker and its caller alike: a caller that leaves at a stop
// leaves the rest to the worker.
struct ToolkitJob {
    // What is read.
    QByteArray format;
    FileHandle file;
    QByteArray bytes; // the in-memory copy, when file is not open
    bool decode = false;
    QSize expected; // the size the decode must have
    // What came out.
    QSize size;
    QImage::Format imageFormat = QImage::Format_Invalid;
    QImage image;
    std::string error;
    bool ok = false;
    // The worker's end.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

void runToolkitJob(ToolkitJob& job) {
    try {
        // A stop seen here wakes the caller at once (a signal's stop is seen by its polls).
        const auto stopped = [&job] {
            { std::lock_guard<std::mutex> guard(job.lock); }
            job.ended.notify_all();
        };
        constexpr QIODevice::OpenMode kMode = QIODevice::ReadOnly | QIODevice::Unbuffered;
        std::unique_ptr<QIODevice> device;
        if (job.file.get() >= 0) {
            auto file = std::make_unique<StopAware<QFile>>(stopped);
            if (!file->open(job.file.get(), kMode, QFileDevice::DontCloseHandle)) {
                job.error = file->errorString().toStdString();
                return;
            }
            device = std::move(file);
        } else {
            auto buffer = std::make_unique<StopAware<QBuffer>>(stopped);
            buffer->setBuffer(&job.bytes);
            buffer->open(kMode);
            device = std::move(buffer);
        }
        QImageReader reader(device.get(), job.format);
        // After a stop the worker touches nothing more, not even to end its reader and device: the
        // process may be ending under it.
        struct ParkAtStop {
            ~ParkAtStop() { parkWhileStopped(); }
        } park;
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        job.size = reader.size();
        job.imageFormat = reader.imageFormat();
        if (!job.size.isValid()) {
            job.error = reader.errorString().toStdString();
            return;
        }
        if (!job.decode) {
            job.ok = true;
            return;
        }
        if (job.size != job.expected) {
            job.error = "its header there says " + sizeText(job.size.width(), job.size.height());
            return;
        }
        job.ok = reader.read(&job.image) && !job.image.isNull();
        if (!job.ok) job.error = reader.errorString().toStdString();
    } catch (const std::exception& e) {
        job.error = e.what();
    }
}

// Runs the job on a worker thread and waits for it in short polls, as the host's other waits do, so
// that a stop is answered at once whatever the decoder is doing. False with the error when the stop
// came first or no thread could be started.
bool runOnWorker(const fs::path& path, const std::shared_ptr<ToolkitJob>& job, std::string& error) {
    if (stopAsked()) {
        error = stoppedText(path);
        return false;
    }
    try {
        std::thread([job] {
            runToolkitJob(*job);
            {
                std::lock_guard<std::mutex> guard(job->lock);
                job->done = true;
            }
            job->ended.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        error = cannotRead(path, std::string("no thread could be started for its reader: ") + e.what());
        return false;
    }
    std::unique_lock<std::mutex> guard(job->lock);
    while (!job->done) {
        if (stopAsked()) {
            error = stoppedText(path);
            return false;
        }
        job->ended.wait_for(guard, kStopPoll);
    }
    return true;
}

// ---- The module's readers ----

// A picture the module's readers fill, stopping the decode at the command's stop.
class StoppableImage : public ImageIO {
public:
    bool stopRequested() const override {
        atStopPoint();
        return stopAsked() || ImageIO::stopRequested();
    }
};

// A header read ahead of a later decode (`ahead`) asks the JPEG reader for the refusals that decode
// would make from the scan headers.
void readWithModule(StoppableImage& image, PictureFormat format, ImageFileStatus& status,
                    const fs::path& path, bool readPixels, bool ahead = false) {
    switch (format) {
    case PictureFormat::Jpeg:
        image.readJpeg(status, path, false, readPixels, ahead);
        break;
    case PictureFormat::Tiff:
        image.readTiff(status, path, readPixels);
        break;
    default:
        image.readBmp(status, path, readPixels);
        break;
    }
}

// Why the module refused a file: the system's reason when the file itself cannot be read, else the
// reader's cause.
std::string moduleRefusal(const fs::path& path, const ImageFileStatus& status) {
    std::string reason = unreadableFileReason(path);
    if (!reason.empty()) return reason;
    if (status.code == kImageFileMissing) return systemReason(ENOENT);
    return imageFileCauseText(status.detail);
}

const char* toolkitFormat(PictureFormat format) {
    switch (format) {
    case PictureFormat::Jpeg:
        return "jpeg";
    case PictureFormat::Tiff:
        return "tiff";
    case PictureFormat::Bmp:
        return "bmp";
    case PictureFormat::Webp:
        return "webp";
    default:
        return "png";
    }
}

// Why the toolkit could not read what the module handed over (or a PNG).
std::string toolkitRefusal(const PictureHeader& header, const std::string& error) {
    if (header.format == PictureFormat::Png) return "the toolkit's PNG reader cannot decode it: " + error;
    if (header.format == PictureFormat::Webp) return "the toolkit's WebP reader cannot decode it: " + error;
    return std::string(imageFileCauseText(header.layout)) +
           ", which the toolkit's reader cannot decode either: " + error;
}

// A picture's header, who decodes it, and for a PNG or a WebP the chunks the toolkit gets. The toolkit's
// own header (for the frame's depth) is asked only when `askToolkit`, and a PNG is then walked up to its
// image data only: a decode learns the depth from the samples, and walks the data it reads.
struct Inspection {
    PictureHeader header;
    PngLayout png;
    WebpLayout webp;
    PnmHeader pnm;
    FileHandle file; // what the host decodes itself, kept open from its header on
};

bool inspectPicture(const fs::path& path, bool askToolkit, Inspection& inspection, std::string& error) {
    PictureHeader& header = inspection.header;
    int64_t fileSize = 0;
    std::string reason;
    FileHandle file = openPicture(path, fileSize, reason);
    if (file.get() < 0) {
        error = cannotRead(path, reason);
        return false;
    }
    uint8_t start[16] = {};
    const int64_t startBytes = std::min<int64_t>(fileSize, sizeof start);
    if (!readAt(file.get(), 0, start, startBytes)) {
        error = cannotRead(path, readFailureReason(errno));
        return false;
    }
    const auto startsWith = [&](std::initializer_list<uint8_t> bytes) {
        return startBytes >= int64_t(bytes.size()) && std::equal(bytes.begin(), bytes.end(), start);
    };
    if (startsWith({0xFF, 0xD8, 0xFF}))
        header.format = PictureFormat::Jpeg;
    else if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42}))
        header.format = PictureFormat::Tiff;
    else if (startsWith({'B', 'M'}))
        header.format = PictureFormat::Bmp;
    else if (startBytes >= int64_t(sizeof kPngSignature) &&
             std::memcmp(start, kPngSignature, sizeof kPngSignature) == 0)
        header.format = PictureFormat::Png;
    else if (startsWith({'P', '5'}) || startsWith({'P', '6'}))
        header.format = PictureFormat::Pnm;
    else if (startsWith({'R', 'I', 'F', 'F'}) && startBytes >= 12 && std::memcmp(start + 8, "WEBP", 4) == 0)
        header.format = PictureFormat::Webp;
    else {
        error = cannotRead(path, notAFrameFormat(path, start, startBytes));
        return false;
    }

    int64_t w = 0, h = 0;
    if (header.format == PictureFormat::Png) {
        header.decoder = PictureDecoder::Toolkit;
        if (!readPngHeader(file.get(), fileSize, w, h, inspection.png, reason)) {
            error = cannotRead(path, reason);
            return false;
        }
    } else if (header.format == PictureFormat::Pnm) {
        header.decoder = PictureDecoder::Host;
        if (!readPnmHeader(file.get(), fileSize, inspection.pnm, reason)) {
            error = cannotRead(path, reason);
            return false;
        }
        w = inspection.pnm.width;
        h = inspection.pnm.height;
        header.bitDepth = inspection.pnm.bitDepth();
    } else if (header.format == PictureFormat::Webp) {
        header.decoder = PictureDecoder::Toolkit;
        if (!readWebpHeader(file.get(), fileSize, w, h, inspection.webp, reason)) {
            error = stopAsked() ? stoppedText(path) : cannotRead(path, reason);
            return false;
        }
    } else {
        StoppableImage image;
        ImageFileStatus status;
        // A header read that no decode follows (a folder's walk) answers for the decode to come.
        readWithModule(image, header.format, status, path, false, askToolkit);
        if (status.code == kImageFileOk) {
            header.decoder = PictureDecoder::Module;
            header.bitDepth = image.depthKind == kDepth8u ? 8 : 16;
        } else if (status.code == kImageFileNotDecoded || status.code == kImageFileTiffCompression) {
            header.decoder = PictureDecoder::Toolkit;
            header.layout = status.detail != 0 ? status.detail : int64_t{kLayoutCompressed};
        } else {
            error = stopAsked() ? stoppedText(path) : cannotRead(path, moduleRefusal(path, status));
            return false;
        }
        w = image.width;
        h = image.height;
    }
    if (!sizeAllowed(w, h)) {
        error = "the picture " + path.string() + " has an unsupported size (" + sizeText(w, h) + ")";
        return false;
    }
    header.width = int32_t(w);
    header.height = int32_t(h);
    if (header.format == PictureFormat::Png &&
        !walkPngChunks(file.get(), fileSize, w, h, askToolkit ? PngWalk::Header : PngWalk::Whole,
                       inspection.png, reason)) {
        error = stopAsked() ? stoppedText(path) : cannotRead(path, reason);
        return false;
    }
    if (header.decoder == PictureDecoder::Host) inspection.file = std::move(file);
    if (header.decoder != PictureDecoder::Toolkit || !askToolkit) return true;

    auto job = std::make_shared<ToolkitJob>();
    job->format = toolkitFormat(header.format);
    if (header.format == PictureFormat::Png || header.format == PictureFormat::Webp) {
        const bool copied = header.format == PictureFormat::Png
                                ? copyPngChunks(file.get(), inspection.png, true, job->bytes, reason)
                                : copyWebpChunks(file.get(), inspection.webp, job->bytes, reason);
        if (!copied) {
            error = stopAsked() ? stoppedText(path) : cannotRead(path, reason);
            return false;
        }
    } else {
        job->file = std::move(file);
    }
    if (!runOnWorker(path, job, error)) return false;
    if (!job->ok) {
        error = cannotRead(path, toolkitRefusal(header, job->error));
        return false;
    }
    if (job->size != QSize(header.width, header.height)) {
        error = cannotRead(path, toolkitRefusal(header, "its header there says " +
                                                            sizeText(job->size.width(), job->size.height())));
        return false;
    }
    header.bitDepth = is16Bit(job->imageFormat) ? 16 : 8;
    return true;
}

// The planes' samples on the 16-bit scale of an RgbFrame (float samples hold 0 to 255).
uint16_t to16(uint8_t v) {
    return widen8(v);
}
uint16_t to16(uint16_t v) {
    return v;
}
uint16_t to16(float v) {
    return std::isnan(v) ? 0 : uint16_t(std::clamp(v, 0.0f, 255.0f) * 257.0f + 0.5f);
}

template <typename Sample> void planesToFrame(const Image& image, RgbFrame& frame) {
    const auto* r = static_cast<const Sample*>(image.planes[0]);
    const auto* g = static_cast<const Sample*>(image.planes[1]);
    const auto* b = static_cast<const Sample*>(image.planes[2]);
    for (int32_t y = 0; y < frame.height; ++y) {
        uint16_t* p = frame.pixel(0, y);
        const int64_t row = int64_t{y} * image.width;
        for (int64_t x = row; x < row + frame.width; ++x, p += 3) {
            p[0] = to16(r[x]);
            p[1] = to16(g[x]);
            p[2] = to16(b[x]);
        }
    }
}

bool decodeWithModule(const fs::path& path, const PictureHeader& header, RgbFrame& frame,
                      std::string& error) {
    StoppableImage image;
    ImageFileStatus status;
    ++pictureWork.decodes;
    readWithModule(image, header.format, status, path, true);
    if (status.code != kImageFileOk || !image.holdsPixels()) {
        error = stopAsked() ? stoppedText(path) : cannotRead(path, moduleRefusal(path, status));
        return false;
    }
    if (image.width != header.width || image.height != header.height) {
        error =
            "the picture " + path.string() + " changed its size to " + sizeText(image.width, image.height);
        return false;
    }
    frame.resize(header.width, header.height);
    frame.bitDepth = image.depthKind == kDepth8u ? 8 : 16;
    if (image.depthKind == kDepth8u)
        planesToFrame<uint8_t>(image, frame);
    else if (image.depthKind == kDepth16u)
        planesToFrame<uint16_t>(image, frame);
    else
        planesToFrame<float>(image, frame);
    return true;
}

void imageToFrame(const QImage& image, RgbFrame& frame) {
    frame.resize(image.width(), image.height());
    if (is16Bit(image.format())) {
        frame.bitDepth = 16;
        const QImage rgb = image.convertToFormat(QImage::Format_RGBX64);
        for (int32_t y = 0; y < frame.height; ++y) {
            const auto* line = reinterpret_cast<const QRgba64*>(rgb.constScanLine(y));
            uint16_t* p = frame.pixel(0, y);
            for (int32_t x = 0; x < frame.width; ++x, p += 3) {
                p[0] = line[x].red();
                p[1] = line[x].green();
                p[2] = line[x].blue();
            }
        }
    } else {
        frame.bitDepth = 8;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        for (int32_t y = 0; y < frame.height; ++y) {
            const uchar* line = rgb.constScanLine(y);
            uint16_t* p = frame.pixel(0, y);
            for (int32_t i = 0; i < 3 * frame.width; ++i) p[i] = widen8(line[i]);
        }
    }
}

bool decodeWithToolkit(const fs::path& path, const Inspection& inspection, RgbFrame& frame,
                       std::string& error) {
    const PictureHeader& header = inspection.header;
    auto job = std::make_shared<ToolkitJob>();
    job->format = toolkitFormat(header.format);
    job->decode = true;
    job->expected = QSize(header.width, header.height);
    std::string reason;
    int64_t fileSize = 0;
    FileHandle file = openPicture(path, fileSize, reason);
    if (file.get() >= 0 && header.format == PictureFormat::Png)
        copyPngChunks(file.get(), inspection.png, false, job->bytes, reason);
    else if (file.get() >= 0 && header.format == PictureFormat::Webp)
        copyWebpChunks(file.get(), inspection.webp, job->bytes, reason);
    else
        job->file = std::move(file);
    if (!reason.empty()) {
        error = stopAsked() ? stoppedText(path) : cannotRead(path, reason);
        return false;
    }
    ++pictureWork.decodes;
    if (!runOnWorker(path, job, error)) return false;
    if (!job->ok || job->image.size() != job->expected) {
        std::string why = unreadableFileReason(path);
        if (why.empty()) why = toolkitRefusal(header, job->error);
        error = cannotRead(path, why);
        return false;
    }
    imageToFrame(job->image, frame);
    return true;
}

bool decodeWithHost(const fs::path& path, const Inspection& inspection, RgbFrame& frame, std::string& error) {
    ++pictureWork.decodes;
    std::string reason;
    switch (decodePnm(inspection.file.get(), inspection.pnm, frame, reason)) {
    case StillRead::Done:
        return true;
    case StillRead::Stopped:
        error = stoppedText(path);
        return false;
    default:
        error = cannotRead(path, reason);
        return false;
    }
}

} // namespace

bool readPictureHeader(const fs::path& path, PictureHeader& header, std::string& error) {
    Inspection inspection;
    if (!inspectPicture(path, true, inspection, error)) return false;
    header = inspection.header;
    return true;
}

bool readImageFile(const fs::path& path, RgbFrame& frame, std::string& error) {
    Inspection inspection;
    if (!inspectPicture(path, false, inspection, error)) return false;
    if (inspection.header.decoder == PictureDecoder::Module)
        return decodeWithModule(path, inspection.header, frame, error);
    if (inspection.header.decoder == PictureDecoder::Host)
        return decodeWithHost(path, inspection, frame, error);
    return decodeWithToolkit(path, inspection, frame, error);
}

} // namespace zhost
