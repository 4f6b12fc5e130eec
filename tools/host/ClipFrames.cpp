#include "ClipFrames.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <string_view>
#include <system_error>

#include "HostThreads.h"
#include "HostTool.h"
#include "OpenToRead.h"
#include "OutputPlace.h"
#include "PictureFiles.h"
#include "StopSignal.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace zhost {

std::function<bool(std::size_t bytes)> frameAllocationFailureHook;

namespace {

std::string systemReason(int code) {
    return std::generic_category().message(code);
}

// Where the frame pipeline takes memory for frames, which a test may make fail there.
void frameAllocation(std::size_t bytes) {
    if (frameAllocationFailureHook && frameAllocationFailureHook(bytes)) throw std::bad_alloc();
}

constexpr const char* kNoMemory = "not enough memory";

// Opening a clip walks all of it (a folder's every frame header, a .y4m file's every frame), which on a
// long clip takes seconds: the walk looks for a stop between files and frames, so that one Ctrl-C ends
// it at once. The caller, seeing the stop, says so.
bool stoppedWhileOpening(std::string& error) {
    if (hostToolStopSignal.load() == 0) return false;
    error = "stopped while opening the clip";
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extensionOf(const fs::path& path) {
    std::string e = lower(path.extension().string());
    return e.empty() ? e : e.substr(1);
}

// The toolkit's format name for an extension; empty when it is not one of ours.
QByteArray writerFormat(const std::string& extension) {
    const std::string e = lower(extension);
    if (e == "png") return "png";
    if (e == "tif" || e == "tiff") return "tiff";
    if (e == "jpg" || e == "jpeg") return "jpeg";
    return {};
}

// "out/" and "out" name the same thing; the parent of a bare name is the current folder.
fs::path cleanPath(const std::string& name) {
    fs::path p = fs::path(name).lexically_normal();
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p;
}

fs::path parentOf(const fs::path& p) {
    const fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string numberedStem(int32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d", index + 1);
    return name;
}

std::string sizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

constexpr int kPngFastDeflateQuality = 89;

} // namespace

// The toolkit encodes into memory and the file is written by the caller: its writers report a failed file
// write as "Unknown error" (and the PNG one leaks on the way), while the system says what went wrong.
bool encodeImage(const fs::path& name, const RgbFrame& frame, QByteArray& bytes, std::string& reason) {
    const QByteArray format = writerFormat(extensionOf(name));
    if (format.isEmpty()) {
        reason = "not a PNG, TIFF or JPEG name";
        return false;
    }
    const bool deep = frame.bitDepth > 8 && format != "jpeg";
    QImage image(frame.width, frame.height, deep ? QImage::Format_RGBX64 : QImage::Format_RGB888);
    if (image.isNull()) {
        reason = "no memory for a picture of " + sizeText(frame.width, frame.height);
        return false;
    }
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint16_t* p = frame.pixel(0, y);
        if (deep) {
            auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
            for (int32_t x = 0; x < frame.width; ++x, p += 3)
                line[x] = QRgba64::fromRgba64(p[0], p[1], p[2], 65535);
        } else {
            uchar* line = image.scanLine(y);
            for (int32_t i = 0; i < 3 * frame.width; ++i) line[i] = narrow16(p[i]);
        }
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg") writer.setQuality(95);
    // Fast deflate (zlib's level 1): frames are large and many, and the files are intermediate ones. The
    // toolkit's PNG writer takes the level as a quality, level (100 - quality) * 9 / 91 rounded down: 90
    // and above store the rows uncompressed, 80 to 89 give level 1.
    if (format == "png") writer.setQuality(kPngFastDeflateQuality);
    if (!writer.write(image)) {
        reason = "the picture could not be encoded: " + writer.errorString().toStdString();
        return false;
    }
    buffer.close();
    return true;
}

namespace {

// Why a write to a stream has just failed. File streams write through the system's calls on this thread
// and leave its reason in errno (cleared before the write); any other stream can only go bad.
std::string streamFailure(int code) {
    return code != 0 ? systemReason(code) : "the stream took no more bytes";
}

// A descriptor the command opened (a named pipe, a device) as a stream through a stop-aware buffer, closed
// with it.
template <typename Buffer, typename Stream> struct OwnDescriptor {
    explicit OwnDescriptor(int descriptor) : fd(descriptor), buffer(descriptor), stream(&buffer) {}
    ~OwnDescriptor() { ::close(fd); }
    OwnDescriptor(const OwnDescriptor&) = delete;
    OwnDescriptor& operator=(const OwnDescriptor&) = delete;
    int fd;
    Buffer buffer;
    Stream stream;
};

// Whether the file's bytes start with the YUV4MPEG2 signature.
bool startsAsY4M(const fs::path& path) {
    static constexpr char kSignature[] = "YUV4MPEG2 ";
    char start[sizeof kSignature - 1] = {};
    int fd = -1;
    struct stat info {};
    if (openNamedFile(path, O_NONBLOCK | O_CLOEXEC, fd, info) != NamedOpen::Opened) return false;
    std::size_t got = 0;
    while (got < sizeof start) {
        const ssize_t n = ::read(fd, start + got, sizeof start - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    return got == sizeof start && std::memcmp(start, kSignature, sizeof start) == 0;
}

// ---- Folder of image files ----

// Why an entry named as a frame is no frame file: a link to nothing, a folder, a pipe, a device; empty
// for a file.
std::string notAFrameFileReason(const fs::path& path) {
    std::error_code ec;
    const fs::file_status target = fs::status(path, ec);
    if (fs::is_symlink(fs::symlink_status(path, ec)) && !fs::exists(target))
        return "a link to nothing (" + systemReason(ENOENT) + ")";
    switch (target.type()) {
    case fs::file_type::regular:
        return {};
    case fs::file_type::directory:
        return "a folder (" + systemReason(EISDIR) + ")";
    case fs::file_type::fifo:
        return "a named pipe, not a file";
    case fs::file_type::character:
    case fs::file_type::block:
        return "a device, not a file";
    case fs::file_type::not_found:
        return systemReason(ENOENT);
    default:
        return "not a regular file";
    }
}

class FolderSequence : public FrameSequence {
public:
    // A folder of many frames runs out of memory as anything does: the clip fails, never the program.
    bool open(const fs::path& folder, int32_t maxFrames, std::string& error) {
        try {
            return openFrames(folder, maxFrames, error);
        } catch (const std::bad_alloc&) {
            files_.clear();
            error = "cannot list the folder " + folder.string() + ": " + kNoMemory;
            return false;
        }
    }

    std::string frameStem(int32_t index) const override {
        return numbered_ ? numberedStem(index) : files_[std::size_t(index)].stem().string();
    }
    bool concurrentReads() const override { return true; }
    std::string note() const override { return note_; }

    bool read(int32_t index, RgbFrame& frame, std::string& error) override {
        if (index < 0 || index >= frameCount_) {
            error = "no frame " + std::to_string(index + 1);
            return false;
        }
        const fs::path& path = files_[std::size_t(index)];
        // Frames are read on the window's threads: memory that runs out for one fails that frame.
        try {
            frameAllocation(std::size_t(width_) * std::size_t(height_) * 3 * sizeof(uint16_t));
            if (!readImageFile(path, frame, error)) return false;
        } catch (const std::bad_alloc&) {
            error = "cannot read the picture " + path.string() + ": " + kNoMemory;
            return false;
        }
        if (frame.width != width_ || frame.height != height_) {
            error =
                "the frame " + path.string() + " changed its size to " + sizeText(frame.width, frame.height);
            return false;
        }
        return true;
    }

private:
    bool openFrames(const fs::path& folder, int32_t maxFrames, std::string& error) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            atStopPoint();
            if (stoppedWhileOpening(error)) return false;
            const std::string name = it->path().filename().string();
            frameAllocation(sizeof(std::string) + name.size());
            names.push_back(name);
        }
        if (ec) {
            error = "cannot list the folder " + folder.string() + ": " + ec.message();
            return false;
        }
        // A picture that is not of the clip's numbered run (a cover, a thumbnail) would be taken for a
        // frame, between frames of the clip or after them: it is left out, and so said.
        const FrameRun run = frameRunOf(names);
        if (run.frames.empty()) {
            error = "the folder " + folder.string() +
                    " holds no frames (PNG, TIFF, JPEG, BMP, PNM or WebP files)";
            return false;
        }
        std::size_t taken = run.frames.size();
        if (maxFrames > 0 && taken > std::size_t(maxFrames)) taken = std::size_t(maxFrames);
        if (taken > std::size_t(INT32_MAX)) taken = std::size_t(INT32_MAX);
        for (std::size_t i = 0; i < taken; ++i) files_.push_back(folder / run.frames[i]);
        note_ = frameRunNote(folder.string(), run, taken);
        // A frame's name on something that is not a frame file would drop out of the clip, and the
        // temporal filter would take the frames on either side of the gap for neighbours.
        for (const fs::path& p : files_) {
            atStopPoint();
            if (stoppedWhileOpening(error)) return false;
            if (const std::string reason = notAFrameFileReason(p); !reason.empty()) {
                error = "the folder " + folder.string() + " has " + p.filename().string() +
                        " where a frame belongs: " + reason;
                return false;
            }
        }

        // Every frame's header, asked as its read will ask it: a frame that will be refused, or a clip of
        // mixed sizes, is refused before any filtering, and the clip's depth is the one its frames come in.
        for (std::size_t i = 0; i < files_.size(); ++i) {
            atStopPoint();
            if (stoppedWhileOpening(error)) return false;
            PictureHeader header;
            bool read = false;
            try {
                read = readPictureHeader(files_[i], header, error);
            } catch (const std::bad_alloc&) {
                error = "cannot read the picture " + files_[i].string() + ": " + kNoMemory;
            }
            if (!read) {
                stoppedWhileOpening(error);
                return false;
            }
            if (i == 0) {
                width_ = header.width;
                height_ = header.height;
            } else if (header.width != width_ || header.height != height_) {
                error = "the frames differ in size: " + files_[i].filename().string() + " is " +
                        sizeText(header.width, header.height) + ", " + files_[0].filename().string() +
                        " is " + sizeText(width_, height_);
                return false;
            }
            if (header.bitDepth > 8) bitDepth_ = 16;
        }
        frameCount_ = int32_t(files_.size());

        // Output names follow the input's, unless two inputs share a name without their extensions.
        std::set<std::string> stems;
        for (const fs::path& p : files_) stems.insert(p.stem().string());
        numbered_ = stems.size() != files_.size();
        return true;
    }

    std::vector<fs::path> files_;
    bool numbered_ = false;
    std::string note_;
};

// ---- YUV4MPEG2 file ----

// What a YUV4MPEG2 file and stream share: a frame's planes, converted to what is asked.
class Y4MFrames : public FrameSequence {
public:
    const Y4MHeader* y4mHeader() const override { return &header_; }
    std::string frameStem(int32_t index) const override { return numberedStem(index); }
    bool read(int32_t index, RgbFrame& frame, std::string& error) override {
        if (!readPlanes(index, error)) return false;
        // The frame's samples for the caller's use (a measurement, a picture): memory that runs out for
        // them fails that frame.
        try {
            frameAllocation(std::size_t(header_.width) * std::size_t(header_.height) * 3 * sizeof(uint16_t));
            y4mToRgb(header_, planes_.data(), frame);
        } catch (const std::bad_alloc&) {
            error = "cannot read frame " + std::to_string(index + 1) + ": " + kNoMemory + " for its " +
                    sizeText(header_.width, header_.height) + " samples";
            return false;
        }
        return true;
    }
    bool readHost(int32_t index, FrameBuffer& buffer, RgbFrame& scratch, std::string& error) override {
        if (buffer.format() != PixelFormat::Bgra8)
            return FrameSequence::readHost(index, buffer, scratch, error);
        if (!readPlanes(index, error)) return false;
        y4mToHost8(header_, planes_.data(), buffer);
        return true;
    }

protected:
    // Frame index's planes into planes_; false with the error (or at a stream's end).
    virtual bool readPlanes(int32_t index, std::string& error) = 0;

    Y4MHeader header_;
    std::vector<uint8_t> planes_;
};

// A file read through a descriptor of its own, close-on-exec as every descriptor the program opens, as a
// stream buffer that seeks: a clip's frames are read at their offsets.
class FileInput : public std::streambuf {
public:
    FileInput() = default;
    ~FileInput() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    bool open(const fs::path& path) {
        return openNamedFile(path, O_CLOEXEC, fd_, atOpen_) == NamedOpen::Opened;
    }
    // Why the file is no longer as it was at its open; empty when it is (changeSinceOpen).
    std::string change() const { return changeSinceOpen(fd_, atOpen_); }

protected:
    int_type underflow() override {
        if (gptr() == egptr()) {
            const ssize_t n = readSome(buffer_, sizeof buffer_);
            if (n <= 0) return traits_type::eof();
            setg(buffer_, buffer_, buffer_ + n);
        }
        return traits_type::to_int_type(*gptr());
    }
    // A frame's planes go straight from the file to the caller, past what is buffered.
    std::streamsize xsgetn(char* to, std::streamsize count) override {
        std::streamsize got = std::min<std::streamsize>(count, egptr() - gptr());
        std::memcpy(to, gptr(), std::size_t(got));
        gbump(int(got));
        while (got < count) {
            const ssize_t n = readSome(to + got, std::size_t(count - got));
            if (n <= 0) break;
            got += n;
        }
        return got;
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type buffered = egptr() - gptr();
        if (dir == std::ios_base::cur && offset == 0) {
            const off_t at = ::lseek(fd_, 0, SEEK_CUR);
            return at < 0 ? pos_type(off_type(-1)) : pos_type(at - buffered);
        }
        if (dir == std::ios_base::cur) offset -= buffered;
        const int whence = dir == std::ios_base::beg   ? SEEK_SET
                           : dir == std::ios_base::cur ? SEEK_CUR
                                                       : SEEK_END;
        setg(buffer_, buffer_, buffer_);
        const off_t at = ::lseek(fd_, off_t(offset), whence);
        return at < 0 ? pos_type(off_type(-1)) : pos_type(at);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    // What a read gives; a read that fails is no end of the file: the stream reading it goes bad, as
    // over a file stream.
    ssize_t readSome(char* to, std::size_t count) {
        for (;;) {
            const ssize_t n = ::read(fd_, to, count);
            if (n >= 0) return n;
            if (errno != EINTR) throw std::system_error(errno, std::generic_category());
        }
    }

    int fd_ = -1;
    struct stat atOpen_ {};
    char buffer_[65536];
};

class Y4MSequence : public Y4MFrames {
public:
    bool open(const fs::path& path, const std::string& label, int32_t maxFrames, std::string& error) {
        if (!input_.open(path)) {
            const std::string reason = unreadableFileReason(path);
            error = "cannot open " + label + ": " + (reason.empty() ? "the file cannot be read" : reason);
            return false;
        }
        Y4MReader reader(file_);
        if (!reader.readHeader()) {
            error = label + ": " + reader.error();
            return false;
        }
        header_ = reader.header();
        for (;;) {
            atStopPoint();
            if (stoppedWhileOpening(error)) return false;
            if (maxFrames > 0 && int64_t(offsets_.size()) >= maxFrames) break;
            const Y4MReader::Result r = reader.skipFrame();
            if (r == Y4MReader::Result::End) break;
            if (r == Y4MReader::Result::Error) {
                // As on a stream: the frames before it are the clip's, and it fails the run once a
                // render needs it.
                if (offsets_.empty()) {
                    error = label + ": " + reader.error();
                    return false;
                }
                unreadable_ = label + ": " + reader.error();
                break;
            }
            offsets_.push_back(reader.lastFrameOffset());
            if (offsets_.size() >= std::size_t(INT32_MAX - 1)) break;
        }
        if (offsets_.empty()) {
            error = label + ": the stream holds no frames";
            return false;
        }
        width_ = header_.width;
        height_ = header_.height;
        frameCount_ = int32_t(offsets_.size()) + (unreadable_.empty() ? 0 : 1);
        bitDepth_ = 8;
        rateNumerator_ = header_.rateNumerator;
        rateDenominator_ = header_.rateDenominator;
        label_ = label;
        return true;
    }

    std::string unreadableFrame() const override { return unreadable_; }

private:
    bool readPlanes(int32_t index, std::string& error) override {
        if (index < 0 || index >= frameCount_) {
            error = "no frame " + std::to_string(index + 1);
            return false;
        }
        if (std::size_t(index) == offsets_.size()) {
            error = unreadable_;
            return false;
        }
        planes_.resize(std::size_t(header_.frameBytes()));
        file_.clear();
        file_.seekg(offsets_[std::size_t(index)]);
        file_.read(reinterpret_cast<char*>(planes_.data()), std::streamsize(planes_.size()));
        if (file_.gcount() != std::streamsize(planes_.size())) {
            error = label_ + ": frame " + std::to_string(index + 1) + " can no longer be read";
            return false;
        }
        // The frames read so far are the file's as it was opened and indexed only while its content (its
        // size and modification time) has not changed since: a file rewritten under the run would mix two
        // clips. A link made to it or a chmod changes none of it.
        if (const std::string change = input_.change(); !change.empty()) {
            error = label_ + ": " + change;
            return false;
        }
        return true;
    }

    FileInput input_;
    std::istream file_{&input_};
    std::vector<int64_t> offsets_;
    std::string label_;
    std::string unreadable_; // why the frame after the last offset cannot be read; empty when none is
};

// ---- YUV4MPEG2 stream ----

// Frames as they arrive, one at a time: nothing is kept here.
class Y4MStreamSequence : public Y4MFrames {
public:
    // Standard input.
    explicit Y4MStreamSequence(std::istream& in) : label_("the standard input"), reader_(in) {}
    // A named pipe or any other input that is not a file, read as standard input is, through a
    // descriptor that the sequence closes.
    Y4MStreamSequence(int fd, std::string label)
        : own_(std::make_unique<OwnInput>(fd)), label_(std::move(label)), reader_(own_->stream) {}

    bool open(int32_t maxFrames, std::string& error) {
        if (!reader_.readHeader()) {
            error = label_ + ": " + reader_.error();
            return false;
        }
        header_ = reader_.header();
        width_ = header_.width;
        height_ = header_.height;
        bitDepth_ = 8;
        rateNumerator_ = header_.rateNumerator;
        rateDenominator_ = header_.rateDenominator;
        maxFrames_ = maxFrames > 0 ? maxFrames : INT32_MAX;
        return true;
    }

    bool streamed() const override { return true; }
    bool atEnd() const override { return ended_; }

private:
    // The next frame's planes; false at the end (atEnd()) or with the error.
    bool readPlanes(int32_t index, std::string& error) override {
        if (index != frameCount_ || ended_) {
            error = label_ + ": frame " + std::to_string(index + 1) +
                    (index < frameCount_ ? " has gone by (a stream is read once, in order)"
                                         : " lies past the stream's end or ahead of its next frame");
            return false;
        }
        if (frameCount_ >= maxFrames_) {
            ended_ = true;
            return false;
        }
        switch (reader_.readFrame(planes_)) {
        case Y4MReader::Result::Frame:
            ++frameCount_;
            return true;
        case Y4MReader::Result::End:
            if (frameCount_ == 0) {
                error = label_ + ": the stream holds no frames";
                return false;
            }
            ended_ = true;
            return false;
        default:
            error = label_ + ": " + reader_.error();
            return false;
        }
    }

    using OwnInput = OwnDescriptor<StopAwareInput, std::istream>;
    std::unique_ptr<OwnInput> own_; // before the reader, which reads from it
    std::string label_;
    Y4MReader reader_;
    int32_t maxFrames_ = INT32_MAX;
    bool ended_ = false;
};

// ---- Outputs ----

class FolderSink : public FrameSink {
public:
    // ownEntries: the folder is a name of the tool's own, made for the name itself (see openFrameSink).
    FolderSink(const FrameSequence& input, std::string extension, OwnEntries ownEntries)
        : input_(input), extension_(std::move(extension)), ownEntries_(std::move(ownEntries)) {}
    ~FolderSink() override {
        if (!committed_) abort();
    }

    // The folder named `name`, at place (a link's target folder when name is a link).
    bool open(const OutputPlace& place, const fs::path& name, std::string& error) {
        output_ = place.path;
        name_ = name;
        // The folder is put in place by a rename over its name, which "." and ".." are not.
        if (const std::string last = output_.filename().string();
            last.empty() || last == "." || last == "..") {
            error = "cannot make the output folder " + name.string() + ": a folder named by " +
                    (last.empty() ? output_.string() : last) + " cannot be replaced: give it by its own name";
            return false;
        }
        std::error_code ec;
        if (!fs::is_directory(parentOf(output_), ec)) {
            error = "the folder " + parentOf(output_).string() + " does not exist";
            return false;
        }
        if (place.kind == OutputPlace::Kind::File) {
            error = "the output " + name.string() + " exists and is not a folder";
            return false;
        }
        if (place.kind == OutputPlace::Kind::Folder && !fs::is_empty(output_, ec)) {
            error = "the output folder " + name.string() + " is not empty: give a new name or empty it";
            return false;
        }
        // The frames go to a new hidden folder beside the output: what fails there fails for the output.
        std::string reason;
        if (!partial_.makeFolder(output_, reason)) {
            error = "cannot make the output folder " + name.string() + ": " + reason;
            return false;
        }
        if (ownEntries_) partial_.replaceOwnName(ownEntries_);
        return true;
    }

    bool write(int32_t index, const RgbFrame& frame, std::string& error) override {
        const std::string name = input_.frameStem(index) + "." + extension_;
        std::string reason;
        if (writeImageInto(partial_, name, frame, reason)) return true;
        error = "cannot write frame " + std::to_string(index + 1) + " (" + name + ") to " + name_.string() +
                ": " + reason;
        return false;
    }

    bool commit(std::string& error) override {
        // The folder takes the mode of the empty folder it replaces, and the rename takes its place.
        std::string reason;
        if (!partial_.finish(reason) || !partial_.putInPlace(reason)) {
            error = "cannot write " + name_.string() + ": " + reason;
            return false;
        }
        committed_ = true;
        return true;
    }

    void abort() override { partial_.discard(); }

    std::string describe() const override { return name_.string(); }
    bool anyOrder() const override { return true; }

private:
    const FrameSequence& input_;
    std::string extension_;
    fs::path output_, name_;
    OwnEntries ownEntries_;
    NewOutput partial_;
    bool committed_ = false;
};

Y4MHeader outputHeader(const FrameSequence& input) {
    if (const Y4MHeader* h = input.y4mHeader()) return *h;
    Y4MHeader h;
    h.width = input.width();
    h.height = input.height();
    h.rateNumerator = input.rateNumerator();
    h.rateDenominator = input.rateDenominator();
    h.chroma = Y4MChroma::C444;
    h.colourTag = "444";
    return h;
}

class Y4MSink : public FrameSink {
public:
    explicit Y4MSink(const FrameSequence& input) : header_(outputHeader(input)) {}
    ~Y4MSink() override {
        if (!committed_) abort();
    }

    // To a stream that is written as frames come.
    bool openStream(std::ostream& out, std::string& error) {
        stream_ = &out;
        errno = 0;
        if (!writeY4MHeader(out, header_)) {
            error = "cannot write to " + describe() + ": " + streamFailure(errno);
            return false;
        }
        return true;
    }

    // To a named pipe, a device or a descriptor of ours (place), opened here and written as the frames
    // come, as standard output is.
    bool openNamedStream(const OutputPlace& place, const fs::path& name, std::string& error) {
        name_ = name;
        std::string reason;
        const int fd = openStreamPlace(place, reason);
        if (fd < 0) {
            error = "cannot write to " + name.string() + ": " + reason;
            return false;
        }
        own_ = std::make_unique<OwnOutput>(fd);
        return openStream(own_->stream, error);
    }

    // To the file named `name`, at place (a link's target when name is a link).
    bool openFile(const OutputPlace& place, const fs::path& name, std::string& error) {
        output_ = place.path;
        name_ = name;
        std::error_code ec;
        if (!fs::is_directory(parentOf(output_), ec)) {
            error = "the folder " + parentOf(output_).string() + " does not exist";
            return false;
        }
        if (place.kind == OutputPlace::Kind::Folder) {
            error = "the output " + name.string() + " is a folder";
            return false;
        }
        if (place.kind == OutputPlace::Kind::Missing && place.namesFolder) {
            error = "the output " + name.string() + " is a link to " + output_.string() +
                    "/, a folder's name, not a file's";
            return false;
        }
        // Written to a new file under a hidden name beside the output: what fails there fails for the
        // output.
        std::string reason;
        if (!partial_.makeFile(output_, reason)) {
            error = "cannot write " + name.string() + ": " + reason;
            return false;
        }
        file_ = std::make_unique<FileOutput>(partial_.fd());
        errno = 0;
        if (!writeY4MHeader(file_->stream, header_)) {
            error = "cannot write " + name.string() + ": " + streamFailure(errno);
            return false;
        }
        stream_ = &file_->stream;
        return true;
    }

    bool write(int32_t index, const RgbFrame& frame, std::string& error) override {
        rgbToY4M(header_, frame, planes_);
        return writePlanes(index, error);
    }
    bool writeHost(int32_t index, const FrameBuffer& buffer, int32_t bitDepth, RgbFrame& scratch,
                   std::string& error) override {
        if (buffer.format() != PixelFormat::Bgra8)
            return FrameSink::writeHost(index, buffer, bitDepth, scratch, error);
        host8ToY4M(header_, buffer, planes_);
        return writePlanes(index, error);
    }

    bool commit(std::string& error) override {
        // The last bytes may have waited in the stream's buffer until now.
        errno = 0;
        stream_->flush();
        if (!file_) {
            committed_ = bool(*stream_);
            if (!committed_) error = "cannot write to " + describe() + ": " + streamFailure(errno);
            return committed_;
        }
        std::string reason;
        if (!*stream_ || !partial_.finish(reason) || !partial_.putInPlace(reason)) {
            error = "cannot write " + name_.string() + ": " + (*stream_ ? reason : streamFailure(errno));
            return false;
        }
        committed_ = true;
        return true;
    }

    void abort() override {
        // What went to a stream stays there.
        partial_.discard();
    }

    std::string describe() const override { return name_.empty() ? "the standard output" : name_.string(); }
    bool streamed() const override { return !file_; }

private:
    bool writePlanes(int32_t index, std::string& error) {
        errno = 0;
        if (!writeY4MFrame(*stream_, header_, planes_)) {
            error = "cannot write frame " + std::to_string(index + 1) + " to " + describe() + ": " +
                    streamFailure(errno);
            return false;
        }
        return true;
    }

    using OwnOutput = OwnDescriptor<StopAwareOutput, std::ostream>;
    // The new file's descriptor, which partial_ holds, as a stream.
    struct FileOutput {
        explicit FileOutput(int fd) : buffer(fd), stream(&buffer) {}
        StopAwareOutput buffer;
        std::ostream stream;
    };

    Y4MHeader header_;
    std::unique_ptr<OwnOutput> own_; // a named pipe's or a device's
    std::ostream* stream_ = nullptr;
    NewOutput partial_;
    std::unique_ptr<FileOutput> file_; // after partial_, whose descriptor it writes
    fs::path output_, name_;           // name_: what the messages call the output (empty: standard output)
    std::vector<uint8_t> planes_;
    bool committed_ = false;
};

} // namespace

// ---- Files ----

std::string unreadableFileReason(const fs::path& path) {
    // Without blocking: a pipe must not stall the question. A device is not opened.
    int fd = -1;
    struct stat info {};
    switch (openNamedFile(path, O_NONBLOCK | O_CLOEXEC, fd, info)) {
    case NamedOpen::Failed:
        return systemReason(errno);
    case NamedOpen::Device:
        return "not a regular file";
    case NamedOpen::Exchanged:
        return kChangedWhileRead;
    case NamedOpen::Opened:
        ::close(fd);
        break;
    }
    if (S_ISDIR(info.st_mode)) return systemReason(EISDIR);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return {};
}

// ---- Image files ----

bool isFrameFileName(const fs::path& path) {
    return !writerFormat(extensionOf(path)).isEmpty();
}

bool isFolderFrameName(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name[0] == '.') return false;
    const std::string e = extensionOf(path);
    for (const char* taken : {"jpg", "jpeg", "tif", "tiff", "png", "bmp", "ppm", "pgm", "pnm", "webp"})
        if (e == taken) return true;
    return false;
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// a against b as runs of digits, each by its number, and the other bytes one by one: -1, 0 or 1. A run
// is compared by its length without leading zeros, then digit by digit, so that no length overflows.
int compareByNumbers(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i + 1 < a.size() && a[i] == '0' && isDigit(a[i + 1])) ++i;
            while (j + 1 < b.size() && b[j] == '0' && isDigit(b[j + 1])) ++j;
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
            if (const int c = a.substr(i, endA - i).compare(b.substr(j, endB - j)); c != 0)
                return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    return int(i < a.size()) - int(j < b.size());
}

} // namespace

bool frameNameBefore(const std::string& a, const std::string& b) {
    const int c = compareByNumbers(a, b);
    return c != 0 ? c < 0 : a < b;
}

namespace {

// How many of a name's last digit runs may be its frame number.
constexpr int kNumberPlaces = 4;

// A digit run of a name: one reading of its frame number.
struct Numbering {
    std::size_t name;         // index into the names
    std::size_t start, count; // the run's digits in the name
};

// The run's value as written without its leading zeros ("0" for zeros only).
std::string_view numberValue(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

// value + 1, for values of any length.
std::string nextNumber(std::string_view value) {
    std::string next(value);
    for (std::size_t i = next.size(); i-- > 0;) {
        if (next[i] != '9') {
            ++next[i];
            return next;
        }
        next[i] = '0';
    }
    return "1" + next;
}

// "a, b, c and 2 more" of the first `shown` texts.
std::string listed(const std::vector<std::string>& texts, std::size_t shown) {
    std::string line;
    for (std::size_t i = 0; i < texts.size() && i < shown; ++i) line += (i == 0 ? "" : ", ") + texts[i];
    if (texts.size() > shown) line += " and " + std::to_string(texts.size() - shown) + " more";
    return line;
}

} // namespace

FrameRun frameRunOf(const std::vector<std::string>& names) {
    // Runs by their reading (how far from the name's end the number is) and by the name around the
    // number, extension folded to lower case; names without digits by their extension.
    std::map<std::pair<int, std::string>, std::vector<Numbering>> runs;
    std::map<std::string, std::vector<std::size_t>> unnumbered;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (!isFolderFrameName(name)) continue;
        const std::size_t dot = name.rfind('.');
        const std::string extension = lower(name.substr(dot));
        int place = 0;
        for (std::size_t end = dot; end > 0 && place < kNumberPlaces;) {
            if (!isDigit(name[end - 1])) {
                --end;
                continue;
            }
            std::size_t start = end;
            while (start > 0 && isDigit(name[start - 1])) --start;
            runs[{place, name.substr(0, start) + '/' + name.substr(end, dot - end) + extension}].push_back(
                {i, start, end - start});
            ++place;
            end = start;
        }
        if (place == 0) unnumbered[extension].push_back(i);
    }

    // Each run in frame order without the names of a number met before it; the longest is the clip.
    const auto before = [&](const Numbering& a, const Numbering& b) {
        return frameNameBefore(names[a.name], names[b.name]);
    };
    const auto number = [&](const Numbering& n) {
        return numberValue(std::string_view(names[n.name]).substr(n.start, n.count));
    };
    const auto lengthOf = [&](const std::vector<Numbering>& members) {
        std::size_t length = 0;
        for (std::size_t k = 0; k < members.size(); ++k)
            if (k == 0 || number(members[k]) != number(members[k - 1])) ++length;
        return length;
    };
    const std::vector<Numbering>* best = nullptr;
    int bestPlace = 0;
    std::size_t bestLength = 0;
    for (auto& [key, members] : runs) {
        std::sort(members.begin(), members.end(), before);
        const std::size_t length = lengthOf(members);
        const bool longer =
            best == nullptr || length > bestLength || (length == bestLength && key.first < bestPlace) ||
            (length == bestLength && key.first == bestPlace && before(members[0], (*best)[0]));
        if (longer) {
            best = &members;
            bestPlace = key.first;
            bestLength = length;
        }
    }

    FrameRun run;
    std::vector<bool> taken(names.size(), false);
    if (best == nullptr && !unnumbered.empty()) {
        // No name has a frame number: the pictures of one extension in name order, the one with the
        // most, of those the one whose first name comes first.
        const std::vector<std::size_t>* most = nullptr;
        const auto byName = [&](std::size_t a, std::size_t b) { return frameNameBefore(names[a], names[b]); };
        for (auto& [extension, members] : unnumbered) {
            std::sort(members.begin(), members.end(), byName);
            if (most == nullptr || members.size() > most->size() ||
                (members.size() == most->size() && byName(members[0], (*most)[0])))
                most = &members;
        }
        for (const auto& [extension, members] : unnumbered)
            if (&members != most && members.size() == most->size()) ++run.tiedRuns;
        run.unnumbered = true;
        for (const std::size_t i : *most) {
            run.frames.push_back(names[i]);
            taken[i] = true;
        }
    }
    if (best != nullptr) {
        for (const auto& [key, members] : runs) {
            if (&members != best && key.first == bestPlace && lengthOf(members) == bestLength) ++run.tiedRuns;
        }
        const Numbering* previous = nullptr;
        for (const Numbering& n : *best) {
            if (previous != nullptr && number(n) == number(*previous)) continue;
            if (previous != nullptr && nextNumber(number(*previous)) != number(n))
                run.gaps.push_back({run.frames.size(),
                                    names[previous->name].substr(previous->start, previous->count),
                                    names[n.name].substr(n.start, n.count)});
            run.frames.push_back(names[n.name]);
            taken[n.name] = true;
            previous = &n;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!taken[i] && !names[i].empty() && (names[i][0] != '.' || isFolderFrameName(names[i].substr(1))))
            run.leftOut.push_back(names[i]);
    // The names the user sees first: a hidden one is seldom what they look for.
    std::sort(run.leftOut.begin(), run.leftOut.end(), frameNameBefore);
    std::stable_partition(run.leftOut.begin(), run.leftOut.end(),
                          [](const std::string& name) { return name[0] != '.'; });
    return run;
}

std::string frameRunNote(const std::string& folder, const FrameRun& run, std::size_t taken) {
    std::vector<std::string> skips;
    for (const FrameRun::Gap& gap : run.gaps)
        if (gap.at < taken) skips.push_back("from " + gap.from + " to " + gap.to);
    // Name order need not be the order the pictures were taken in: it is said even where nothing was
    // left out.
    const bool byName = run.unnumbered && run.frames.size() > 1;
    if (run.frames.empty() || (run.leftOut.empty() && skips.empty() && !byName)) return {};
    constexpr std::size_t kShown = 3;
    const std::string& first = run.frames.front();
    std::string line = "the folder " + folder;
    if (run.unnumbered)
        line += " has no frame numbers: it is its " + lower(first.substr(first.rfind('.'))) +
                (byName ? " pictures in name order, " : " picture ");
    else
        line += run.frames.size() == 1 ? " is the frame " : " is the run ";
    if (run.frames.size() == 1)
        line += first + " alone";
    else
        line += first + " to " + run.frames.back() + " (" + std::to_string(run.frames.size()) + " frames)";
    if (run.tiedRuns > 0)
        line += ", the first by name of " + std::to_string(run.tiedRuns + 1) +
                (run.unnumbered ? " extensions with that many pictures" : " runs that long");
    if (!run.leftOut.empty()) line += "; left out " + listed(run.leftOut, kShown);
    if (!skips.empty())
        line += "; the numbers skip " + listed(skips, kShown) +
                ": the frames either side are filtered as neighbours";
    return line;
}

bool isY4MName(const std::string& name) {
    return name == "-" || extensionOf(name) == "y4m";
}

bool readsAsY4M(const std::string& input) {
    if (isY4MName(input)) return true;
    const fs::path path = cleanPath(input);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || fs::is_directory(status)) return false;
    // A device is read as a stream only as one of the program's own descriptors: by its name, it goes to
    // the picture's read, which refuses it unopened.
    if ((fs::is_character_file(status) || fs::is_block_file(status)) && ownDescriptorOf(path) < 0)
        return false;
    return !fs::is_regular_file(status) || startsAsY4M(path);
}

bool writeImageFile(const fs::path& path, const RgbFrame& frame, std::string& error) {
    QByteArray bytes;
    std::string reason;
    if (encodeImage(path, frame, bytes, reason) &&
        writeFileBeside(path, reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                        true, reason))
        return true;
    error = "cannot write " + path.string() + ": " + reason;
    return false;
}

bool writeImageInto(NewOutput& folder, const std::string& name, const RgbFrame& frame, std::string& reason) {
    QByteArray bytes;
    return encodeImage(name, frame, bytes, reason) &&
           folder.writeInside(name, reinterpret_cast<const uint8_t*>(bytes.constData()),
                              std::size_t(bytes.size()), reason);
}

// ---- Sources ----

bool FrameSequence::readHost(int32_t index, FrameBuffer& buffer, RgbFrame& scratch, std::string& error) {
    if (!read(index, scratch, error)) return false;
    rgbToHost(scratch, buffer);
    return true;
}

std::unique_ptr<FrameSequence> openFrameSequence(const std::string& input, std::istream& in,
                                                 int32_t maxFrames, std::string& error) {
    if (input == "-") {
        auto sequence = std::make_unique<Y4MStreamSequence>(in);
        if (!sequence->open(maxFrames, error)) return nullptr;
        return sequence;
    }
    const fs::path path = cleanPath(input);
    // One of our own descriptors (/dev/fd/3, what <(...) gives): a stream on it is read through the
    // descriptor itself (a socket cannot be opened by its name), a closed one is refused as "-" is, and
    // a file or folder on it is read by its name, as what it holds.
    int own = ownDescriptorOf(path);
    if (own >= 0) {
        if (const std::string closed = closedDescriptorText(own); !closed.empty()) {
            error = "cannot read " + input + ": " + closed;
            return nullptr;
        }
        struct stat info {};
        if (::fstat(own, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) own = -1;
    }
    std::error_code ec;
    if (own < 0 && fs::is_directory(path, ec)) {
        auto sequence = std::make_unique<FolderSequence>();
        if (!sequence->open(path, maxFrames, error)) return nullptr;
        return sequence;
    }
    if (own < 0 && !fs::exists(path, ec)) {
        error = "the input " + input + " does not exist";
        return nullptr;
    }
    if (own >= 0 || !fs::is_regular_file(path, ec)) {
        // A named pipe or /dev/fd/N: read once, in order, as standard input is, whatever its name.
        // Opened without waiting for a writer, so that the first stop ends the wait for one too. A device
        // is refused unopened, unless it is one of the program's own descriptors.
        int fd = -1;
        if (own >= 0) {
            fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        } else {
            struct stat info {};
            const NamedOpen opened = openNamedFile(path, O_NONBLOCK | O_CLOEXEC, fd, info);
            if (opened == NamedOpen::Device) {
                error = input + " is a device, not a clip";
                return nullptr;
            }
            if (opened == NamedOpen::Exchanged) {
                error = "cannot open " + input + ": " + kChangedWhileRead;
                return nullptr;
            }
        }
        if (fd < 0) {
            error = "cannot open " + input + ": " + systemReason(errno);
            return nullptr;
        }
        auto sequence = std::make_unique<Y4MStreamSequence>(fd, input);
        if (!sequence->open(maxFrames, error)) return nullptr;
        return sequence;
    }
    if (!isY4MName(input) && !startsAsY4M(path)) {
        error = "the input " + input + " is neither a folder of frames nor a .y4m stream";
        return nullptr;
    }
    auto sequence = std::make_unique<Y4MSequence>();
    if (!sequence->open(path, input, maxFrames, error)) return nullptr;
    return sequence;
}

// ---- The window of frames ----

namespace {

constexpr int kHelperNice = 5;

// The reader and writer threads yield to the filter's workers: they have frames of slack on either side
// and fill the workers' pauses, instead of taking cores from a frame being filtered.
void lowerThreadPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kHelperNice);
}

// Spare buffers the window keeps for the next frames read.
constexpr std::size_t kSpareFrames = 2;

} // namespace

// ---- Sources ----

SequenceSource::SequenceSource(FrameSequence& sequence, std::size_t keptFrames,
                               std::shared_ptr<const RgbFrame> first)
    : sequence_(sequence), kept_(std::max<std::size_t>(keptFrames, 1)) {
    if (first) cache_.emplace_front(0, std::move(first));
}

std::shared_ptr<const RgbFrame> SequenceSource::fetch(int32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first != index) continue;
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().second;
    }
    std::string error;
    // Asked on the module's threads: memory that runs out fails the frame, and nothing leaves here.
    try {
        auto frame = std::make_shared<RgbFrame>();
        if (index >= 0 && index < sequence_.frameCount() && sequence_.read(index, *frame, error)) {
            cache_.emplace_front(index, frame);
            if (cache_.size() > kept_) cache_.pop_back();
            return frame;
        }
    } catch (const std::exception& e) {
        error = "cannot read frame " + std::to_string(index + 1) + ": " +
                (dynamic_cast<const std::bad_alloc*>(&e) ? kNoMemory : e.what());
    }
    if (error_.empty())
        error_ = error.empty() ? "frame " + std::to_string(index) + " is not in the clip" : error;
    return nullptr;
}

bool SequenceSource::render(int32_t index, int32_t, FrameBuffer& into) {
    const std::shared_ptr<const RgbFrame> frame = fetch(index);
    if (!frame) return false;
    rgbToHost(*frame, into);
    return true;
}

std::string SequenceSource::error() const {
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

FrameWindow::FrameWindow(FrameSequence& sequence, PixelFormat format, Shape shape,
                         const std::atomic<int>* stop)
    : sequence_(sequence), format_(format), shape_(shape), stop_(stop) {
    shape_.behind = std::max(shape_.behind, 0);
    shape_.ahead = std::max(shape_.ahead, 0);
    shape_.prefetch = std::max(shape_.prefetch, 0);
    shape_.readers = sequence.concurrentReads() ? std::clamp(shape_.readers, 1, 8) : 1;
    shape_.frameLimit = std::max(shape_.frameLimit, 1);
    // A clip longer than the limit fails at the limit's frame, whether its length is known or not.
    if (!sequence.streamed()) total_ = sequence.frameCount();
    spare_.reserve(kSpareFrames);
}

FrameWindow::~FrameWindow() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : readers_) t.join();
}

void FrameWindow::start(std::unique_ptr<RgbFrame> first) {
    first_ = std::move(first);
    // A reader that the system refuses fails the run at once, whatever the others bring: a run at the
    // system's limits says so, rather than go on at a pace nobody asked for until the next refusal.
    try {
        readers_.reserve(std::size_t(shape_.readers));
        for (int32_t i = 0; i < shape_.readers; ++i)
            readers_.push_back(startThread([this] { readerLoop(); }));
    } catch (const std::bad_alloc& e) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
            fault_ = refusalText(e, "reading the frames");
        }
        changed_.notify_all();
    }
}

bool FrameWindow::stopping() const {
    return stop_ && stop_->load() != 0;
}

void FrameWindow::failRead(int32_t index, const std::string& message) {
    if (index < failedAt_) {
        failedAt_ = index;
        error_ = message;
    }
    changed_.notify_all();
}

void FrameWindow::readerLoop() {
    lowerThreadPriority();
    RgbFrame scratch;
    for (;;) {
        int32_t index = 0;
        bool buffered = false;
        // Nothing leaves a reader: memory that runs out for a frame, its buffer or its place in the
        // window fails that frame, as a read that fails does.
        try {
            if (!readNext(index, buffered, scratch)) return;
        } catch (const std::exception& e) {
            std::string message = "cannot read frame " + std::to_string(index + 1) + ": ";
            if (!dynamic_cast<const std::bad_alloc*>(&e))
                message += e.what();
            else if (!buffered)
                message +=
                    std::string(kNoMemory) + " for its " + sizeText(width(), height()) + " host buffer";
            else
                message += kNoMemory;
            std::lock_guard<std::mutex> guard(lock_);
            failRead(index, message);
            return;
        }
    }
}

bool FrameWindow::readNext(int32_t& index, bool& buffered, RgbFrame& scratch) {
    std::unique_ptr<RgbFrame> given;
    std::shared_ptr<FrameBuffer> buffer;
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] {
            return quit_ || !error_.empty() || (total_ >= 0 && next_ >= total_) ||
                   int64_t{next_} <= readBase() + shape_.ahead + shape_.prefetch;
        });
        if (quit_ || !error_.empty() || (total_ >= 0 && next_ >= total_)) return false;
        index = next_++;
        if (index == 0) given = std::move(first_);
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!buffer) {
        frameAllocation(std::size_t(width()) * std::size_t(height()) * 4 *
                        std::size_t(bytesPerSample(format_)));
        buffer = std::make_shared<FrameBuffer>(width(), height(), format_);
    }
    buffered = true;
    std::string error;
    bool ok = true, end = false;
    if (given) {
        rgbToHost(*given, *buffer);
    } else {
        ok = sequence_.readHost(index, *buffer, scratch, error);
        end = !ok && sequence_.atEnd();
    }
    if (ok && index >= shape_.frameLimit) {
        ok = false;
        error = "the clip is longer than " + std::to_string(shape_.frameLimit) +
                " frames, the most the host's clip times can hold at its frame rate";
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A read that a stop cut short (see StopAwareInput) is neither the clip's end nor a failure.
    if (!ok && stopping()) return false;
    if (end) {
        if (total_ < 0 || index < total_) total_ = index;
    } else if (!ok) {
        failRead(index, error.empty() ? "cannot read frame " + std::to_string(index + 1) : error);
        return false;
    } else {
        frames_[index] = std::move(buffer);
        const int32_t before = contiguous_;
        while (frames_.count(contiguous_) != 0) ++contiguous_;
        if (contiguous_ != before) dropPassed();
    }
    changed_.notify_all();
    return true;
}

int64_t FrameWindow::readBase() const {
    return std::min<int64_t>(current_, int64_t{contiguous_} + shape_.behind);
}

void FrameWindow::dropPassed() {
    const int64_t keepFrom = std::min<int64_t>(int64_t{current_} - shape_.behind, contiguous_);
    for (auto it = frames_.begin(); it != frames_.end() && it->first < keepFrom;) {
        // A buffer a render still copies from is left to go with its last holder.
        if (it->second.use_count() == 1 && spare_.size() < kSpareFrames)
            spare_.push_back(std::move(it->second));
        it = frames_.erase(it);
    }
}

FrameWindow::Wait FrameWindow::advance(int32_t index) {
    std::unique_lock<std::mutex> guard(lock_);
    current_ = std::max(current_, index);
    dropPassed();
    changed_.notify_all();
    for (;;) {
        if (!fault_.empty()) return Wait::Failed;
        // A failure further on counts once the frames it keeps from coming are needed.
        if (total_ >= 0 && index >= total_) return Wait::End;
        int64_t need = int64_t{index} + shape_.ahead;
        if (total_ >= 0) need = std::min<int64_t>(need, total_ - 1);
        if (contiguous_ > need) return Wait::Ready;
        // A failed read counts once the frames it keeps from coming are needed, and once every frame
        // before it is in (other readers may still bring some): the renders before it go ahead.
        if (contiguous_ >= failedAt_) return Wait::Failed;
        if (stopping()) return Wait::Stopped;
        changed_.wait_for(guard, kStopPoll);
    }
}

int32_t FrameWindow::frameCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_ >= 0 ? total_ : contiguous_;
}

bool FrameWindow::ended() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_ >= 0;
}

std::string FrameWindow::error() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fault_.empty() ? error_ : fault_;
}

std::string FrameWindow::fault() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fault_;
}

bool FrameWindow::render(int32_t index, int32_t, FrameBuffer& into) {
    std::shared_ptr<FrameBuffer> frame;
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (const auto it = frames_.find(index); it != frames_.end()) {
                frame = it->second;
                break;
            }
            if (index < 0 || (total_ >= 0 && index >= total_) || index >= failedAt_ || quit_) return false;
            const int64_t kept = int64_t{current_} - shape_.behind;
            const int64_t readable = int64_t{current_} + shape_.ahead + shape_.prefetch;
            if (index < contiguous_ || index < kept || index > readable) {
                if (fault_.empty())
                    fault_ = "internal error: the filter module asked for frame " +
                             std::to_string(index + 1) + " while the host keeps frames " +
                             std::to_string(std::max<int64_t>(kept, 0) + 1) + " to " +
                             std::to_string(readable + 1) + " around frame " + std::to_string(current_ + 1) +
                             " (the temporal radius's window)";
                return false;
            }
            if (stopping()) return false;
            changed_.wait_for(guard, kStopPoll);
        }
    }
    if (into.format() != frame->format()) return false;
    copyFrame(*frame, into);
    return true;
}

void FrameWindow::copyFrame(const FrameBuffer& frame, FrameBuffer& into) {
    const int32_t rows = std::min(into.height(), frame.height());
    const std::size_t bytes =
        std::size_t(std::min(into.width(), frame.width())) * std::size_t(4 * bytesPerSample(into.format()));
    for (int32_t y = 0; y < rows; ++y) std::memcpy(into.row(y), frame.row(y), bytes);
}

// ---- The writer ----

FrameWriter::FrameWriter(FrameSink& sink, int32_t width, int32_t height, PixelFormat format, int32_t bitDepth,
                         int32_t bufferCount, int32_t threadCount, const std::atomic<int>* stop)
    : sink_(sink), bitDepth_(bitDepth), stop_(stop) {
    const int32_t threads = sink.anyOrder() ? std::clamp(threadCount, 1, 8) : 1;
    const int32_t buffers = std::max(bufferCount, threads + 1);
    // What cannot be had here fails the writing at its first frame (acquire() gives no buffer), and the
    // caller says why.
    try {
        buffers_.reserve(std::size_t(buffers));
        free_.reserve(std::size_t(buffers));
        for (int32_t i = 0; i < buffers; ++i) {
            frameAllocation(std::size_t(width) * std::size_t(height) * 4 *
                            std::size_t(bytesPerSample(format)));
            buffers_.push_back(std::make_unique<FrameBuffer>(width, height, format));
            free_.push_back(buffers_.back().get());
        }
    } catch (const std::bad_alloc&) {
        free_.clear();
        buffers_.clear();
        error_ = "cannot make the " + std::to_string(buffers) + " buffers of " + sizeText(width, height) +
                 " host frames that wait to be written: " + kNoMemory;
        return;
    }
    // A writer that the system refuses fails the run before its first frame, as a refused reader does.
    try {
        threads_.reserve(std::size_t(threads));
        for (int32_t i = 0; i < threads; ++i) threads_.push_back(startThread([this] { writerLoop(); }));
    } catch (const std::bad_alloc& e) {
        std::lock_guard<std::mutex> guard(lock_);
        error_ = refusalText(e, "writing the frames");
    }
}

FrameWriter::~FrameWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool FrameWriter::stopping() const {
    return stop_ && stop_->load() != 0;
}

FrameBuffer* FrameWriter::acquire() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (!error_.empty() || stopped_ || quit_) return nullptr;
        if (!free_.empty()) {
            FrameBuffer* buffer = free_.back();
            free_.pop_back();
            return buffer;
        }
        if (stopping()) return nullptr;
        changed_.wait_for(guard, kStopPoll);
    }
}

void FrameWriter::submit(int32_t index, FrameBuffer* buffer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queued_[index] = buffer;
    }
    changed_.notify_all();
}

void FrameWriter::writerLoop() {
    lowerThreadPriority();
    RgbFrame scratch;
    for (;;) {
        int32_t index = 0;
        FrameBuffer* buffer = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(
                guard, [&] { return quit_ || stopped_ || !error_.empty() || !queued_.empty() || closing_; });
            if (quit_ || stopped_ || !error_.empty() || queued_.empty()) return;
            index = queued_.begin()->first;
            buffer = queued_.begin()->second;
            queued_.erase(queued_.begin());
            ++busy_;
        }
        std::string error;
        // A stop keeps the frames not yet written from the output: a stream then holds the frames
        // counted, and at most a part of the next one, when the stop ended a write that waited for a
        // consumer that paused.
        bool stop = stopping();
        bool ok = true;
        // Nothing leaves a writer: memory that runs out for a frame on its way fails that frame's write.
        try {
            if (!stop) ok = sink_.writeHost(index, *buffer, bitDepth_, scratch, error);
        } catch (const std::exception& e) {
            ok = false;
            error = "cannot write frame " + std::to_string(index + 1) + " to " + sink_.describe() + ": " +
                    (dynamic_cast<const std::bad_alloc*>(&e) ? kNoMemory : e.what());
        }
        if (!ok && stopping()) stop = true;
        // Cleared here rather than before the render: a render the module leaves alone shows black, and
        // the renders' thread does not wait for it.
        buffer->fill(0);
        {
            std::lock_guard<std::mutex> guard(lock_);
            --busy_;
            free_.push_back(buffer);
            if (stop)
                stopped_ = true;
            else if (!ok && error_.empty())
                error_ = error.empty() ? "cannot write frame " + std::to_string(index + 1) : error;
            else if (ok)
                ++written_;
        }
        changed_.notify_all();
    }
}

bool FrameWriter::finish(std::string& error) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    // Frames a stop left in the queue were not written.
    if (stopped_ || !queued_.empty()) {
        error = "stopped";
        return false;
    }
    return true;
}

int32_t FrameWriter::written() const {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
}

std::string FrameWriter::error() const {
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

// ---- Outputs ----

bool FrameSink::writeHost(int32_t index, const FrameBuffer& buffer, int32_t bitDepth, RgbFrame& scratch,
                          std::string& error) {
    hostToRgb(buffer, bitDepth, scratch);
    return write(index, scratch, error);
}

namespace {

FrameOutput frameOutputAt(const std::string& output, const OutputPlace& place) {
    if (output == "-" || place.kind == OutputPlace::Kind::Stream ||
        place.kind == OutputPlace::Kind::Descriptor)
        return FrameOutput::Stream;
    if (isY4MName(output)) return FrameOutput::Y4MFile;
    // A name that ends in a slash names a folder, whatever it looks like.
    if (place.kind != OutputPlace::Kind::Missing || (!output.empty() && output.back() == '/') ||
        cleanPath(output).extension().empty())
        return FrameOutput::Folder;
    return FrameOutput::Unknown;
}

} // namespace

FrameOutput frameOutputOf(const std::string& output) {
    return frameOutputAt(output, output == "-" ? OutputPlace{} : outputPlace(cleanPath(output)));
}

std::string unknownOutputText(const std::string& output) {
    const fs::path name = cleanPath(output);
    // Frames of that type are written, one file each, into a folder.
    if (isFrameFileName(name))
        return "the output " + output + " names a " + name.extension().string() +
               " file: frames are written into a folder, so give a folder name (e.g. " +
               fs::path(name).replace_extension().string() + "/ with --ext " + extensionOf(name) + ")";
    return "the output " + output + " names a " + name.extension().string() +
           " file, which this tool does not write: OUTPUT is a .y4m file, a folder of frames (one that "
           "exists, or a new name without an extension) or - for standard output; for other formats, pipe "
           "the stream into an encoder, e.g. zephra-host denoise INPUT - | ffmpeg -i - out.mp4";
}

namespace {

// A folder of frames named `name`, at place, in frame files of type `extension`.
std::unique_ptr<FrameSink> openFolderSink(const OutputPlace& place, const fs::path& name,
                                          const FrameSequence& input, const std::string& extension,
                                          const OwnEntries& ownEntries, std::string& error) {
    const QByteArray format = writerFormat(extension);
    if (format.isEmpty()) {
        error = "unknown frame file type '" + extension + "' (png, tif, tiff, jpg or jpeg)";
        return nullptr;
    }
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        error = "this system cannot write " + extension +
                " files (TIFF needs the package qt5-image-formats-plugins)";
        return nullptr;
    }
    auto sink = std::make_unique<FolderSink>(input, lower(extension), ownEntries);
    if (!sink->open(place, name, error)) return nullptr;
    return sink;
}

} // namespace

std::unique_ptr<FrameSink> openFrameSink(const std::string& output, const FrameSequence& input,
                                         const std::string& extension, std::ostream& out, std::string& error,
                                         const OwnEntries& ownEntries) {
    if (output == "-") {
        auto sink = std::make_unique<Y4MSink>(input);
        if (!sink->openStream(out, error)) return nullptr;
        return sink;
    }
    if (output.empty()) {
        error = "the output has no name";
        return nullptr;
    }
    const fs::path name = cleanPath(output);
    if (ownEntries) {
        // Made for the name itself: nothing under it now is followed, written as a stream or refused.
        OutputPlace own;
        own.path = name;
        return openFolderSink(own, name, input, extension, ownEntries, error);
    }
    const OutputPlace place = outputPlace(name);
    switch (frameOutputAt(output, place)) {
    case FrameOutput::Stream: {
        auto sink = std::make_unique<Y4MSink>(input);
        if (!sink->openNamedStream(place, name, error)) return nullptr;
        return sink;
    }
    case FrameOutput::Unknown:
        error = unknownOutputText(output);
        return nullptr;
    default:
        break;
    }
    if (place.kind == OutputPlace::Kind::Refused) {
        error = "cannot write " + name.string() + ": " + place.reason;
        return nullptr;
    }
    if (isY4MName(output)) {
        auto sink = std::make_unique<Y4MSink>(input);
        if (!sink->openFile(place, name, error)) return nullptr;
        return sink;
    }
    return openFolderSink(place, name, input, extension, {}, error);
}

} // namespace zhost
