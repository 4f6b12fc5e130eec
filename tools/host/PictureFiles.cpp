#include "PictureFiles.h"

#include <QBuffer>
#include <QByteArray>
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
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ClipFrames.h"
#include "HostThreads.h"
#include "HostTool.h"
#include "OpenToRead.h"
#include "PictureBytes.h"
#include "PngChunks.h"
#include "StillFormats.h"
#include "StopSignal.h"
#include "Y4M.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace zhost {

PictureWork pictureWork;
std::function<bool(int64_t bytes)> pictureAllocationFailureHook;
std::function<void(const fs::path&)> pictureHeaderReadHook;
std::atomic<int64_t> toolkitReadBufferBytes{int64_t{1} << 16};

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

std::string noMemoryText(const fs::path& path) {
    return cannotRead(path, "not enough memory");
}

// Whether a test makes this allocation fail.
bool allocationRefused(int64_t bytes) {
    return pictureAllocationFailureHook && pictureAllocationFailureHook(bytes);
}

// Whether the frame's samples at this size may be had; std::bad_alloc when a test refuses them.
void frameMemory(int32_t w, int32_t h) {
    if (allocationRefused(int64_t{w} * h * 3 * int64_t(sizeof(uint16_t)))) throw std::bad_alloc();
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

// Opens a regular file for reading, without waiting on a pipe; an invalid handle with the error, and
// `atOpen` what fstat said of it then (what the end of its read is compared with). A device is refused
// unopened (openNamedFile). Only a regular file under a lease (another user's, a file server's) refuses
// a non-blocking open: the open asks its holder to let go, and is tried again every kStopPoll until the
// holder does (the system gives it 45 s by default) or the stop comes. A blocking open would wait out the
// whole break, and a signal's handler restarts it.
FileHandle openPicture(const fs::path& path, struct stat& atOpen, std::string& error) {
    int fd = -1;
    NamedOpen opened;
    while ((opened = openNamedFile(path, O_NONBLOCK | O_CLOEXEC, fd, atOpen)) == NamedOpen::Failed &&
           errno == EWOULDBLOCK) {
        atStopPoint();
        if (stopAsked()) {
            error = stoppedText(path);
            return {};
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    if (opened == NamedOpen::Device) {
        error = path.string() + " is a device, not a picture";
        return {};
    }
    FileHandle file(fd);
    std::string reason;
    if (opened == NamedOpen::Exchanged)
        reason = kChangedWhileRead;
    else if (opened == NamedOpen::Failed)
        reason = systemReason(errno);
    else if (S_ISDIR(atOpen.st_mode))
        reason = systemReason(EISDIR);
    else if (!S_ISREG(atOpen.st_mode))
        reason = "not a regular file";
    if (!reason.empty()) {
        error = cannotRead(path, reason);
        return {};
    }
    return file;
}

// Whether the picture's content is as it was at its open (its size and modification time), after its
// decode or the copy taken of it: a picture rewritten while it was read is refused, whatever its decode
// met. False with the error.
bool unchangedSinceOpen(const fs::path& path, int fd, const struct stat& atOpen, std::string& error) {
    const std::string change = changeSinceOpen(fd, atOpen);
    if (change.empty()) return true;
    error = cannotRead(path, change);
    return false;
}

// ---- The toolkit's reader, on a thread of its own ----

// Parks a worker whose device saw the stop until the stop is lifted (only tests lift it): it touches
// nothing more, so that a process that ends after a stop ends under it.
void parkWhileStopped() {
    while (stopAsked()) std::this_thread::sleep_for(kStopPoll);
}

// Whether a toolkit's read may go on: false at the stop, after which the worker touches nothing more:
// `stopped` is told, and the worker parks until the stop is lifted (only tests lift it).
bool toolkitReadGoesOn(bool& dead, const std::function<void()>& stopped) {
    atStopPoint();
    if (!stopAsked()) return true;
    dead = true;
    stopped();
    parkWhileStopped();
    return false;
}

// What the toolkit's reader reads from a file: a buffer of ours filled by pread(). Random access, of the
// size the file had when it was opened. Not a QFileDevice: the toolkit's TIFF reader maps any file device
// it reads, and a mapped file that is cut short under it (a frame rewritten in place, another user's
// frame) kills the process with SIGBUS; here a read past the file's end fails instead ("damaged: cut
// short"), as any read the system fails does. The toolkit's own buffering is off (open it Unbuffered): a
// reader that takes a byte at a time (run-length BMP) takes it from the buffer. The stop is asked at each
// refill of the buffer: once it is asked for, every read fails. A failed read gives no bytes, as a file's
// end does, and failure() tells it: the toolkit's TIFF reader takes a read's -1 for a count, and writes
// before its buffer.
class PictureDevice : public QIODevice {
public:
    // `stopped` is told when the device sees the stop, before it parks.
    PictureDevice(int fd, int64_t size, std::function<void()> stopped)
        : fd_(fd), size_(size), stopped_(std::move(stopped)) {
        const int64_t bytes = std::max<int64_t>(1, toolkitReadBufferBytes.load());
        if (allocationRefused(bytes)) throw std::bad_alloc();
        buffer_.resize(std::size_t(bytes));
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    bool seek(qint64 pos) override {
        if (!QIODevice::seek(pos)) return false;
        at_ = pos;
        return true;
    }
    // Why a read of the file failed (the system's reason, or "damaged: cut short"); empty when none did,
    // or the stop ended the reads.
    const std::string& failure() const { return failure_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (dead_) return 0;
        qint64 count = 0;
        while (count < maxSize && at_ < size_) {
            if ((at_ < start_ || at_ >= start_ + held_) && !refill()) break;
            const int64_t piece = std::min<int64_t>(start_ + held_ - at_, maxSize - count);
            std::memcpy(data + count, buffer_.data() + (at_ - start_), std::size_t(piece));
            count += piece;
            at_ += piece;
        }
        // What the toolkit was handed: a byte it reads again (a look ahead, a seek back) counts once.
        if (at_ > reach_) {
            pictureWork.toolkitBytes += at_ - reach_;
            reach_ = at_;
        }
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // The buffer from the read position on, as far as the file's size.
    bool refill() {
        if (!toolkitReadGoesOn(dead_, stopped_)) return false;
        const int64_t count = std::min<int64_t>(int64_t(buffer_.size()), size_ - at_);
        if (!readAt(fd_, at_, buffer_.data(), count)) {
            failure_ = readFailureReason(errno);
            dead_ = true;
            return false;
        }
        start_ = at_;
        held_ = count;
        return true;
    }

    int fd_ = -1;
    int64_t size_ = 0;
    std::function<void()> stopped_;
    std::vector<char> buffer_;
    int64_t at_ = 0;               // the read position
    int64_t reach_ = 0;            // the furthest the reads went
    int64_t start_ = 0, held_ = 0; // where the buffer's bytes are in the file, and how many
    std::string failure_;
    bool dead_ = false;
};

// What the toolkit's reader reads from an in-memory copy (a PNG's or a WebP's chunks, a tiled TIFF): the
// stop is asked at each read. A buffer of the toolkit's own kind, which its TIFF reader maps as it maps a
// file: the TIFF library reads uncompressed tiles whose bytes are no multiple of 1024 (16 x 16 RGB) from a
// mapped file only, and refuses them otherwise. A copy in memory cannot be cut short under the map.
class PictureCopyDevice : public QBuffer {
public:
    PictureCopyDevice(const QByteArray& bytes, std::function<void()> stopped) : stopped_(std::move(stopped)) {
        setData(bytes);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (dead_ || !toolkitReadGoesOn(dead_, stopped_)) return 0;
        const qint64 count = QBuffer::readData(data, maxSize);
        if (pos() + count > reach_) {
            pictureWork.toolkitBytes += pos() + count - reach_;
            reach_ = pos() + count;
        }
        return count;
    }

private:
    std::function<void()> stopped_;
    int64_t reach_ = 0;
    bool dead_ = false;
};

// Whether a picture of this size and format can be had now: told after the toolkit's read failed, which
// does not say that it could not allocate its picture.
bool pictureFits(QSize size, QImage::Format format) {
    // A format the header did not tell: as the readers' most common one.
    if (format == QImage::Format_Invalid) format = QImage::Format_ARGB32;
    const int64_t bytes =
        int64_t{size.width()} * size.height() * QImage::toPixelFormat(format).bitsPerPixel() / 8;
    if (allocationRefused(bytes)) return false;
    return !QImage(size, format).isNull();
}

// One read by the toolkit, owned by the worker and its caller alike: a caller that leaves at a stop
// leaves the rest to the worker.
struct ToolkitJob {
    // What is read.
    QByteArray format;
    FileHandle file;
    int64_t fileSize = 0;
    QByteArray bytes; // the in-memory copy, when file is not open
    bool decode = false;
    QSize expected; // the size the decode must have
    // What came out.
    QSize size;
    QImage::Format imageFormat = QImage::Format_Invalid;
    QImage image;
    std::string error;       // the toolkit's
    std::string readFailure; // the file's: it could not be read as it was when opened
    bool noMemory = false;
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
        std::unique_ptr<PictureDevice> file;
        if (job.file.get() >= 0)
            file = std::make_unique<PictureDevice>(job.file.get(), job.fileSize, stopped);
        const std::unique_ptr<QIODevice> copy =
            file ? nullptr : std::make_unique<PictureCopyDevice>(job.bytes, stopped);
        QIODevice* const device = file ? static_cast<QIODevice*>(file.get()) : copy.get();
        device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QImageReader reader(device, job.format);
        // After a stop the worker touches nothing more, not even to end its reader and device: the
        // process may be ending under it.
        struct ParkAtStop {
            ~ParkAtStop() { parkWhileStopped(); }
        } park;
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        job.size = reader.size();
        job.imageFormat = reader.imageFormat();
        // A reader that meets the file's failure may still give what it had (JPEG ends its data there).
        const auto fileRead = [&] {
            if (file) job.readFailure = file->failure();
            return job.readFailure.empty();
        };
        if (!fileRead()) return;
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
        // A test's refusal of the picture's memory is met as the toolkit meets the system's: no picture.
        if (!allocationRefused(int64_t{job.expected.width()} * job.expected.height() * 4))
            job.ok = reader.read(&job.image) && !job.image.isNull();
        if (!fileRead()) {
            job.ok = false;
            job.image = QImage();
            return;
        }
        if (!job.ok) {
            job.image = QImage();
            job.noMemory = !pictureFits(job.expected, job.imageFormat);
            job.error = reader.errorString().toStdString();
        }
    } catch (const std::bad_alloc&) {
        job.ok = false;
        job.image = QImage();
        job.noMemory = true;
    } catch (const std::exception& e) {
        job.ok = false;
        job.error = e.what();
    }
}

// The toolkit's workers that a stop left behind, with their jobs: joined once done. Never destroyed: a
// worker still out when the process ends is left to the end (endHostProcess), not to a destructor.
std::mutex leftWorkersLock;
std::vector<std::pair<std::thread, std::shared_ptr<ToolkitJob>>>* leftWorkers = nullptr;

bool jobDone(ToolkitJob& job) {
    std::lock_guard<std::mutex> guard(job.lock);
    return job.done;
}

// Runs the job on a worker thread and waits for it in short polls, as the host's other waits do, so
// that a stop is answered at once whatever the decoder is doing: the worker is then left behind. False
// with the error when the stop came first or no thread could be started.
bool runOnWorker(const fs::path& path, const std::shared_ptr<ToolkitJob>& job, std::string& error) {
    if (stopAsked()) {
        error = stoppedText(path);
        return false;
    }
    // The toolkit's conversions split their work over its pool, whose threads must all run first.
    if (std::string refused; !startToolkitThreads(refused)) {
        error = cannotRead(path, refused);
        return false;
    }
    std::thread worker;
    try {
        worker = startThread([job] {
            runToolkitJob(*job);
            {
                std::lock_guard<std::mutex> guard(job->lock);
                job->done = true;
            }
            job->ended.notify_all();
        });
    } catch (const std::bad_alloc& e) {
        error = cannotRead(path, refusalText(e, "its reader"));
        return false;
    }
    {
        std::unique_lock<std::mutex> guard(job->lock);
        while (!job->done && !stopAsked()) job->ended.wait_for(guard, kStopPoll);
        if (!job->done) {
            error = stoppedText(path);
            guard.unlock();
            std::lock_guard<std::mutex> left(leftWorkersLock);
            if (!leftWorkers)
                leftWorkers = new std::vector<std::pair<std::thread, std::shared_ptr<ToolkitJob>>>();
            leftWorkers->emplace_back(std::move(worker), job);
            return false;
        }
    }
    // Done: what is left of the thread is its end.
    worker.join();
    // A stop that came as the decode ended is answered here: on a large picture, the frame's memory
    // and the conversion that follow take seconds before they look for it.
    atStopPoint();
    if (stopAsked()) {
        error = stoppedText(path);
        return false;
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

// The module's reader of the format, over the file the host opened and checked: nothing is opened again
// by name. A header read walks only as far as the header needs (a JPEG's scans no further than their
// data cover the picture): a decode makes the refusals that need the whole file.
void readWithModule(StoppableImage& image, PictureFormat format, ImageFileStatus& status,
                    const ImageFileSource& source, bool readPixels) {
    switch (format) {
    case PictureFormat::Jpeg:
        image.readJpeg(status, source, false, readPixels);
        break;
    case PictureFormat::Tiff:
        image.readTiff(status, source, readPixels);
        break;
    default:
        image.readBmp(status, source, readPixels);
        break;
    }
}

// Why the module refused a file: the reader's cause.
std::string moduleRefusal(const ImageFileStatus& status) {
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

// Why the toolkit's read failed: the memory, the file, or the toolkit's reason. A file it read in place
// that changed meanwhile is told as changed: what the toolkit could not decode was not the picture (a
// compressed TIFF rewritten under its reader reads as damaged). A copy was compared when it was taken.
std::string toolkitFailure(const PictureHeader& header, const ToolkitJob& job, const struct stat& atOpen) {
    if (job.noMemory) return "not enough memory";
    if (!job.readFailure.empty()) return job.readFailure;
    if (job.file.get() >= 0 && changeSinceOpen(job.file.get(), atOpen) == kChangedWhileRead)
        return kChangedWhileRead;
    return toolkitRefusal(header, job.error);
}

// A picture's header, who decodes it, and for a PNG or a WebP the chunks the toolkit gets. The toolkit's
// own header (for the frame's depth) is asked only when `askToolkit`, and a PNG is then walked up to its
// image data only: a decode learns the depth from the samples, and walks the data it reads.
struct Inspection {
    PictureHeader header;
    PngLayout png;
    WebpLayout webp;
    PnmHeader pnm;
    // The file opened and checked for the header, kept open for the decode: the one read of the picture.
    FileHandle file;
    int64_t fileSize = 0;  // as it was when opened: what the decode reads against
    struct stat atOpen {}; // what the end of the read is compared with
};

// The largest tiled TIFF the toolkit reads, from a copy in memory (see PictureCopyDevice): the largest
// uncompressed frame the host takes, at 16-bit RGBA, and room for its tiles' padding.
constexpr int64_t kMaxTiledTiffCopy = int64_t{1} << 30 | int64_t{1} << 29;

// What the toolkit's job reads: for a PNG or a WebP the copy of the chunks that make its samples (those of
// the header only, or all), for a tiled TIFF's decode a copy of the file, for the rest the file itself.
// A copy is taken of the file as it was at its open, or refused. False with the error.
bool giveToJob(const fs::path& path, const Inspection& inspection, bool headerOnly, FileHandle file,
               int64_t fileSize, ToolkitJob& job, std::string& error) {
    const PictureFormat format = inspection.header.format;
    const bool tiles =
        format == PictureFormat::Tiff && inspection.header.layout == kLayoutTiled && !headerOnly;
    if (format != PictureFormat::Png && format != PictureFormat::Webp && !tiles) {
        job.file = std::move(file);
        job.fileSize = fileSize;
        return true;
    }
    std::string reason;
    bool copied = false;
    if (format == PictureFormat::Png) {
        copied = copyPngChunks(file.get(), inspection.png, headerOnly, job.bytes, reason);
    } else if (format == PictureFormat::Webp) {
        copied = copyWebpChunks(file.get(), inspection.webp, job.bytes, reason);
    } else if (fileSize > kMaxTiledTiffCopy) {
        reason = "a tiled TIFF of more than " + std::to_string(kMaxTiledTiffCopy >> 20) +
                 " MiB, more than the host hands the toolkit's reader";
    } else {
        if (allocationRefused(fileSize)) throw std::bad_alloc();
        job.bytes.resize(int(fileSize));
        copied = copyFileBytes(file.get(), 0, fileSize, job.bytes.data(), reason);
    }
    if (!copied) {
        // Chunks that no longer lie where the header's walk found them: the file changed under the copy.
        if (stopAsked())
            error = stoppedText(path);
        else if (unchangedSinceOpen(path, file.get(), inspection.atOpen, error))
            error = cannotRead(path, reason);
        return false;
    }
    return unchangedSinceOpen(path, file.get(), inspection.atOpen, error);
}

bool inspectPicture(const fs::path& path, bool askToolkit, Inspection& inspection, std::string& error) {
    PictureHeader& header = inspection.header;
    std::string reason;
    FileHandle file = openPicture(path, inspection.atOpen, error);
    if (file.get() < 0) return false;
    const int64_t fileSize = inspection.atOpen.st_size;
    inspection.fileSize = fileSize;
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

    // A walk of chunks that finds them out of shape because the file changed under it says so.
    const auto refuseLayout = [&] {
        if (stopAsked())
            error = stoppedText(path);
        else if (unchangedSinceOpen(path, file.get(), inspection.atOpen, error))
            error = cannotRead(path, reason);
        return false;
    };
    int64_t w = 0, h = 0;
    if (header.format == PictureFormat::Png) {
        header.decoder = PictureDecoder::Toolkit;
        if (!readPngHeader(file.get(), fileSize, w, h, inspection.png, reason)) return refuseLayout();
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
        if (!readWebpHeader(file.get(), fileSize, w, h, inspection.webp, reason)) return refuseLayout();
    } else {
        StoppableImage image;
        ImageFileStatus status;
        readWithModule(image, header.format, status, ImageFileSource{file.get(), fileSize}, false);
        if (status.code == kImageFileOk) {
            header.decoder = PictureDecoder::Module;
            header.bitDepth = image.depthKind == kDepth8u ? 8 : 16;
        } else if (status.code == kImageFileNotDecoded || status.code == kImageFileTiffCompression) {
            header.decoder = PictureDecoder::Toolkit;
            header.layout = status.detail != 0 ? status.detail : int64_t{kLayoutCompressed};
        } else {
            error = stopAsked() ? stoppedText(path) : cannotRead(path, moduleRefusal(status));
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
    if (header.decoder != PictureDecoder::Toolkit || !askToolkit) {
        inspection.file = std::move(file);
        return true;
    }

    auto job = std::make_shared<ToolkitJob>();
    job->format = toolkitFormat(header.format);
    if (!giveToJob(path, inspection, true, std::move(file), fileSize, *job, error)) return false;
    if (!runOnWorker(path, job, error)) return false;
    if (job->ok && job->size != QSize(header.width, header.height)) {
        job->ok = false;
        job->error = "its header there says " + sizeText(job->size.width(), job->size.height());
    }
    if (!job->ok) {
        error = cannotRead(path, toolkitFailure(header, *job, inspection.atOpen));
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

// A stop is asked for at each row (false then): on a large picture the conversion takes a while.
template <typename Sample> bool planesToFrame(const Image& image, FrameFill& fill) {
    const auto* r = static_cast<const Sample*>(image.planes[0]);
    const auto* g = static_cast<const Sample*>(image.planes[1]);
    const auto* b = static_cast<const Sample*>(image.planes[2]);
    for (int64_t y = 0; y < image.height; ++y) {
        atStopPoint();
        if (stopAsked()) return false;
        uint16_t* p = fill.rows(y, 1);
        const int64_t row = y * image.width;
        for (int64_t x = row; x < row + image.width; ++x, p += 3) {
            p[0] = to16(r[x]);
            p[1] = to16(g[x]);
            p[2] = to16(b[x]);
        }
    }
    return true;
}

bool decodeWithModule(const fs::path& path, const Inspection& inspection, RgbFrame& frame,
                      std::string& error) {
    const PictureHeader& header = inspection.header;
    StoppableImage image;
    ImageFileStatus status;
    ++pictureWork.decodes;
    readWithModule(image, header.format, status, ImageFileSource{inspection.file.get(), inspection.fileSize},
                   true);
    if (status.code != kImageFileOk || !image.holdsPixels()) {
        error = stopAsked() ? stoppedText(path) : cannotRead(path, moduleRefusal(status));
        return false;
    }
    if (!unchangedSinceOpen(path, inspection.file.get(), inspection.atOpen, error)) return false;
    if (image.width != header.width || image.height != header.height) {
        error =
            "the picture " + path.string() + " changed its size to " + sizeText(image.width, image.height);
        return false;
    }
    ++pictureWork.decoded;
    frameMemory(header.width, header.height);
    FrameFill fill(frame, header.width, header.height, image.depthKind == kDepth8u ? 8 : 16);
    const bool whole = image.depthKind == kDepth8u    ? planesToFrame<uint8_t>(image, fill)
                       : image.depthKind == kDepth16u ? planesToFrame<uint16_t>(image, fill)
                                                      : planesToFrame<float>(image, fill);
    if (!whole) {
        error = stoppedText(path);
        return false;
    }
    fill.finish();
    return true;
}

enum class Conversion { Done, Stopped, NoMemory };

// The toolkit's picture as a frame, converted a row at a time: a whole-picture conversion would hold a
// second picture, and the toolkit runs it on threads of its own, which under a memory limit it cannot
// start, and then waits for good. The stop is asked for at each row.
Conversion imageToFrame(const QImage& image, RgbFrame& frame) {
    const bool deep = is16Bit(image.format());
    const QImage::Format to = deep ? QImage::Format_RGBX64 : QImage::Format_RGB888;
    const int32_t width = image.width();
    frameMemory(width, image.height());
    FrameFill fill(frame, width, image.height(), deep ? 16 : 8);
    const QVector<QRgb> colours = image.colorTable();
    for (int32_t y = 0; y < image.height(); ++y) {
        atStopPoint();
        if (stopAsked()) return Conversion::Stopped;
        // The row in place, as a picture of its own.
        QImage row(image.constScanLine(y), width, 1, image.bytesPerLine(), image.format());
        if (!colours.isEmpty()) row.setColorTable(colours);
        const int64_t rowBytes = int64_t{width} * (deep ? 8 : 3);
        const QImage rgb = allocationRefused(rowBytes) ? QImage() : row.convertToFormat(to);
        if (rgb.isNull()) return Conversion::NoMemory;
        uint16_t* p = fill.rows(y, 1);
        if (deep) {
            const auto* line = reinterpret_cast<const QRgba64*>(rgb.constScanLine(0));
            for (int32_t x = 0; x < width; ++x, p += 3) {
                p[0] = line[x].red();
                p[1] = line[x].green();
                p[2] = line[x].blue();
            }
        } else {
            const uchar* line = rgb.constScanLine(0);
            for (int32_t i = 0; i < 3 * width; ++i) p[i] = widen8(line[i]);
        }
    }
    fill.finish();
    return Conversion::Done;
}

bool decodeWithToolkit(const fs::path& path, Inspection& inspection, RgbFrame& frame, std::string& error) {
    const PictureHeader& header = inspection.header;
    auto job = std::make_shared<ToolkitJob>();
    job->format = toolkitFormat(header.format);
    job->decode = true;
    job->expected = QSize(header.width, header.height);
    if (!giveToJob(path, inspection, false, std::move(inspection.file), inspection.fileSize, *job, error))
        return false;
    ++pictureWork.decodes;
    if (!runOnWorker(path, job, error)) return false;
    if (!job->ok || job->image.size() != job->expected) {
        error = cannotRead(path, toolkitFailure(header, *job, inspection.atOpen));
        return false;
    }
    // A copy was compared when it was taken; the file read in place is compared now.
    if (job->file.get() >= 0 && !unchangedSinceOpen(path, job->file.get(), inspection.atOpen, error))
        return false;
    ++pictureWork.decoded;
    const Conversion conversion = imageToFrame(job->image, frame);
    job->image = QImage();
    if (conversion != Conversion::Done) {
        error = conversion == Conversion::Stopped ? stoppedText(path) : noMemoryText(path);
        return false;
    }
    return true;
}

bool decodeWithHost(const fs::path& path, const Inspection& inspection, RgbFrame& frame, std::string& error) {
    ++pictureWork.decodes;
    std::string reason;
    switch (decodePnm(inspection.file.get(), inspection.pnm, frame, reason)) {
    case StillRead::Done:
        return unchangedSinceOpen(path, inspection.file.get(), inspection.atOpen, error);
    case StillRead::Stopped:
        error = stoppedText(path);
        return false;
    default:
        error = cannotRead(path, reason);
        return false;
    }
}

} // namespace

bool toolkitWorkersOut() {
    std::lock_guard<std::mutex> guard(leftWorkersLock);
    if (!leftWorkers) return false;
    const auto done = std::partition(leftWorkers->begin(), leftWorkers->end(),
                                     [](const auto& left) { return !jobDone(*left.second); });
    for (auto it = done; it != leftWorkers->end(); ++it) it->first.join();
    leftWorkers->erase(done, leftWorkers->end());
    return !leftWorkers->empty();
}

// A read's own memory that runs out is its failure, on whichever thread it runs.
bool readPictureHeader(const fs::path& path, PictureHeader& header, std::string& error) {
    try {
        Inspection inspection;
        if (!inspectPicture(path, true, inspection, error)) return false;
        header = inspection.header;
        return true;
    } catch (const std::bad_alloc&) {
        error = noMemoryText(path);
        return false;
    }
}

namespace {

bool decodePicture(const fs::path& path, RgbFrame& frame, std::string& error) {
    try {
        Inspection inspection;
        if (!inspectPicture(path, false, inspection, error)) return false;
        if (pictureHeaderReadHook) pictureHeaderReadHook(path);
        if (inspection.header.decoder == PictureDecoder::Module)
            return decodeWithModule(path, inspection, frame, error);
        if (inspection.header.decoder == PictureDecoder::Host)
            return decodeWithHost(path, inspection, frame, error);
        return decodeWithToolkit(path, inspection, frame, error);
    } catch (const std::bad_alloc&) {
        error = noMemoryText(path);
        return false;
    }
}

} // namespace

bool readImageFile(const fs::path& path, RgbFrame& frame, std::string& error) {
    if (decodePicture(path, frame, error)) return true;
    frame.width = frame.height = 0;
    frame.samples.clear();
    return false;
}

} // namespace zhost
