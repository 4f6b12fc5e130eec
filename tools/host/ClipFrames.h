// Where the command-line host's frames come from and go to: image files (read as PictureFiles.h says),
// folders of them in frame order, and YUV4MPEG2 streams; a clip source that serves them to the stand-in
// host; and the writers that put the filtered frames under a temporary name and rename it to the output's
// name only when every frame is written, or write a stream as it comes.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HostClip.h"
#include "NewOutput.h"
#include "PictureFiles.h"
#include "RgbFrame.h"
#include "Y4M.h"

class QByteArray;

namespace zhost {

// ---- Files ----

// The system's reason why path cannot be read as a file (no such file, permission denied, a folder), or
// "not a regular file" for a device (never opened), pipe or socket; empty when it can. Readers that lose the
// reason (the toolkit's image readers, the module's loaders) ask here once they fail, or before.
std::string unreadableFileReason(const std::filesystem::path& path);

// ---- Image files ----

// A name frames may be written as: PNG, TIFF or JPEG by the name's extension (any case).
bool isFrameFileName(const std::filesystem::path& path);
// A name a folder's walk takes for a frame: the extension (any case) of a format the picture readers
// take, JPEG, TIFF, PNG, BMP, binary PNM or WebP, and no dot at its start.
bool isFolderFrameName(const std::filesystem::path& path);
// A folder's frame order: names that differ only in a run of digits go by its number, as ffmpeg's %d
// numbers them (frame2 before frame10; runs of any length, compared without converting them); names
// equal by that (frame01, frame1) go in byte order, so that the order is the same on every file system.
bool frameNameBefore(const std::string& a, const std::string& b);
// A frame folder is its numbered run, as image-sequence readers take one and a %d pattern writes one:
// the largest set of frame names (isFolderFrameName) that differ only in one run of digits, the frame
// number. The number is one of a name's last four digit runs (the last one where two readings give runs
// as long: frame0001_v2.png numbers by its 0001 only when its frames all end in _v2); padded and
// unpadded numbers are one run (f9.png, f10.png), and the extension's case does not count (a card's
// .JPG beside .jpg re-saved from it). Of runs as long, the one whose first name comes first. A number met
// twice (f01.png, f1.png) keeps its first name. A folder where no frame name has digits is its pictures
// of one extension in name order: the extension with the most, of those the one whose first name comes
// first; where any name is numbered, the numbered run is the clip.
struct FrameRun {
    struct Gap {
        std::size_t at;       // the frame after the gap
        std::string from, to; // the numbers on either side, as written
    };
    std::vector<std::string> frames; // in frame order
    // The other names, in frame order, hidden ones last; of those, only the ones named as a frame
    // (._0001.png), not a file manager's own (.DS_Store).
    std::vector<std::string> leftOut;
    std::vector<Gap> gaps;
    std::size_t tiedRuns = 0; // other runs as long (extensions with as many), whose first names come later
    bool unnumbered = false;  // no name has a frame number: the pictures of one extension, in name order
};
FrameRun frameRunOf(const std::vector<std::string>& names);
// The one line (without "Note: ") that names what the run left out of the folder, where its first `taken`
// frames skip numbers, and that frames without numbers go in name order; empty when there is none of it.
std::string frameRunNote(const std::string& folder, const FrameRun& run, std::size_t taken);
// Reading a picture: readImageFile (PictureFiles.h).
// The format follows the extension; 16-bit frames stay 16-bit in PNG and TIFF, JPEG is 8-bit. Written as
// any output file is (writeFileBeside): made new beside the name and renamed over it.
bool writeImageFile(const std::filesystem::path& path, const RgbFrame& frame, std::string& error);
// The frame as the bytes of a PNG, TIFF or JPEG file, by the name's extension (any case), made in memory.
// False with the reason.
bool encodeImage(const std::filesystem::path& name, const RgbFrame& frame, QByteArray& bytes,
                 std::string& reason);
// The frame as a new file `name` (its format by the extension) in a folder this process made, through the
// folder's descriptor (NewOutput::writeInside). False with the reason.
bool writeImageInto(NewOutput& folder, const std::string& name, const RgbFrame& frame, std::string& reason);

// Tests: asked with the bytes before the frame pipeline takes memory for a folder's frame list or for a
// frame (one read from a folder, a buffer of the window or of the writer); true makes that allocation fail
// as an exhausted address space does (std::bad_alloc). Set while no pipeline runs.
extern std::function<bool(std::size_t bytes)> frameAllocationFailureHook;

// ---- Sources ----

// A clip's frames, read on request (one caller at a time).
class FrameSequence {
public:
    virtual ~FrameSequence() = default;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // The clip's length; for a streamed clip, the frames read so far until the end was met.
    int32_t frameCount() const { return frameCount_; }
    int32_t bitDepth() const { return bitDepth_; }
    int32_t rateNumerator() const { return rateNumerator_; }
    int32_t rateDenominator() const { return rateDenominator_; }
    // The stream header of a YUV4MPEG2 source, null for a folder.
    virtual const Y4MHeader* y4mHeader() const { return nullptr; }
    // Name of the output file of frame index, without extension.
    virtual std::string frameStem(int32_t index) const = 0;
    // A streamed clip is read once, in order, and its length is known only at its end: read() then
    // takes the next index only, and false with atEnd() set is its clean end.
    virtual bool streamed() const { return false; }
    virtual bool atEnd() const { return false; }
    // Whether read() may run on several threads at once (for different frames).
    virtual bool concurrentReads() const { return false; }
    // Why the clip's last frame cannot be read, when it is a file's frame that could not be indexed (cut
    // short, malformed); empty when every frame can be.
    virtual std::string unreadableFrame() const { return {}; }
    // What the user is told about the clip's frames before they are filtered, in one line (a folder's
    // frameRunNote); empty when nothing.
    virtual std::string note() const { return {}; }
    virtual bool read(int32_t index, RgbFrame& frame, std::string& error) = 0;
    // read() straight into a host buffer of the clip's size; `scratch` holds the frame on the way where
    // the source has no direct path to the buffer's format. The same rules as read().
    virtual bool readHost(int32_t index, FrameBuffer& buffer, RgbFrame& scratch, std::string& error);

protected:
    int32_t width_ = 0, height_ = 0, frameCount_ = 0, bitDepth_ = 8;
    int32_t rateNumerator_ = 25, rateDenominator_ = 1;
};

// A folder of frames (its frameRunOf, in frame order), a YUV4MPEG2 file (*.y4m), or "-" for a
// YUV4MPEG2 stream on `in` (streamed: its header is checked here, its frames as they come); any other input
// that is not a regular file (a named pipe, /dev/fd/N) is a YUV4MPEG2 stream read as `in` is, whatever its
// name, but a device is refused unopened ("X is a device, not a clip") unless it is one of the program's
// own descriptors; a regular file whose bytes start as a YUV4MPEG2 stream's is a YUV4MPEG2 file, whatever
// its name (/dev/stdin given a file). Every frame's size, and every frame of a YUV4MPEG2 file, is checked
// here, so that a mismatched clip is refused before any filtering; a file's frame that cannot be read (cut
// short, malformed) ends its clip, as on a stream: it is the clip's last frame, and its read fails with the
// reason. A YUV4MPEG2 file whose size or modification time is no longer that of its open fails the read
// of the frame after which that is found ("X: it changed while it was read"); a change of its inode alone
// (a link, a mode, an owner, an extended attribute, access times) is none. maxFrames > 0 keeps the first
// frames only. Null with the reason in error.
std::unique_ptr<FrameSequence> openFrameSequence(const std::string& input, std::istream& in,
                                                 int32_t maxFrames, std::string& error);

// Serves a sequence that is not streamed to the stand-in host in its pixel format, frames asked in any
// order from any thread (the editor's captures and timeline renders), read when first asked. Keeps the
// most recent frames; `first`, when given, is frame 0 read already.
class SequenceSource : public ClipSource {
public:
    static constexpr std::size_t kKeptFrames = 16;
    SequenceSource(FrameSequence& sequence, std::size_t keptFrames = kKeptFrames,
                   std::shared_ptr<const RgbFrame> first = nullptr);
    int32_t width() const override { return sequence_.width(); }
    int32_t height() const override { return sequence_.height(); }
    int32_t frameCount() const override { return sequence_.frameCount(); }
    bool render(int32_t index, int32_t field, FrameBuffer& into) override;
    // The first read failure, empty when none.
    std::string error() const;

private:
    std::shared_ptr<const RgbFrame> fetch(int32_t index);

    FrameSequence& sequence_;
    std::size_t kept_;
    mutable std::mutex lock_;
    std::list<std::pair<int32_t, std::shared_ptr<const RgbFrame>>> cache_; // most recent first
    std::string error_;
};

// Serves a sequence's frames to the stand-in host in its pixel format. Reader threads read the frames
// in order and convert them ahead of the renders into a bounded window: `behind` frames before the
// current one, the current one and `ahead` after it (what the filter's window asks for), and up to
// `prefetch` more read early. A streamed clip is thus never held whole, and its end is known before a
// render can ask for a frame past it. The renders run on one thread (the caller of advance()); frames
// are served to any thread.
class FrameWindow : public ClipSource {
public:
    struct Shape {
        int32_t behind = 0;
        int32_t ahead = 1;
        int32_t prefetch = 2;
        int32_t readers = 1;            // more than one for clips read in any order only
        int32_t frameLimit = INT32_MAX; // a longer clip fails (the host's clip times are 32-bit)
    };
    // stop, when given, is polled while waiting (a signal handler sets it).
    FrameWindow(FrameSequence& sequence, PixelFormat format, Shape shape,
                const std::atomic<int>* stop = nullptr);
    // Stops the readers and waits for them.
    ~FrameWindow() override;
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // Starts the readers; `first` is frame 0 when the caller has read it already (a streamed clip's
    // first frame can be read once only).
    void start(std::unique_ptr<RgbFrame> first = nullptr);

    enum class Wait { Ready, End, Failed, Stopped };
    // Makes `index` the current frame: frames before index - behind leave (each once every frame before
    // it is in), and it waits until the frames through index + ahead are in or the clip ends before
    // them. End: there is no frame index.
    Wait advance(int32_t index);

    int32_t width() const override { return sequence_.width(); }
    int32_t height() const override { return sequence_.height(); }
    // The clip's length once its end is known; until then the frames read so far in order, which go at
    // least `ahead` past the current frame.
    int32_t frameCount() const override;
    bool render(int32_t index, int32_t field, FrameBuffer& into) override;
    // The window's failure: a frame asked for outside the window (fault()), else the read of the earliest
    // frame that failed or passed the frame limit. Empty when none.
    std::string error() const;
    // A frame asked for outside the window: an internal fault, which fails the renders at once, where a
    // failed read counts only once advance() needs the frames it keeps from coming. Empty when none.
    std::string fault() const;
    bool ended() const;

protected:
    // A render's copy of a window frame, made outside the lock: the frame is not recycled for another
    // read until the copy is done (tests hold a render here).
    virtual void copyFrame(const FrameBuffer& frame, FrameBuffer& into);

private:
    void readerLoop();
    // Takes the next frame to read and reads it into the window; false when the reader is done. index is
    // set once the frame is taken, buffered once it has a buffer.
    bool readNext(int32_t& index, bool& buffered, RgbFrame& scratch);
    bool stopping() const;
    // Under lock_: the frame the window's reads count from, the current one, or, while frames before it
    // are still on their way, the run of frames read in order (plus the frames kept behind): a caller
    // that moves ahead of the readers holds no more frames than the window's shape.
    int64_t readBase() const;
    // Under lock_: the frames before the kept ones leave the window, but never a frame at or past the run
    // of frames read in order. A frame read ahead of one still on its way is read once only (a stream
    // cannot be read again), so it stays until that run reaches it.
    void dropPassed();
    // Under lock_: frame index could not be had; the earliest such frame's reason is kept.
    void failRead(int32_t index, const std::string& message);

    FrameSequence& sequence_;
    PixelFormat format_;
    Shape shape_;
    const std::atomic<int>* stop_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<int32_t, std::shared_ptr<FrameBuffer>> frames_;
    std::vector<std::shared_ptr<FrameBuffer>> spare_;
    std::unique_ptr<RgbFrame> first_;
    int32_t current_ = 0;
    int32_t next_ = 0;       // the next frame a reader takes
    int32_t contiguous_ = 0; // frames 0 .. contiguous_ - 1 were read
    int32_t total_ = -1;     // the clip's length once known
    bool quit_ = false;
    std::string error_;            // of frame failedAt_
    int32_t failedAt_ = INT32_MAX; // the earliest frame that could not be had
    std::string fault_;
    std::vector<std::thread> readers_;
};

// ---- Outputs ----

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Frames arrive in order, unless anyOrder() (then from several threads at once).
    virtual bool write(int32_t index, const RgbFrame& frame, std::string& error) = 0;
    // write() of a rendered host buffer, as a frame of bitDepth; `scratch` holds the frame on the way
    // where the output has no direct path from the buffer's format.
    virtual bool writeHost(int32_t index, const FrameBuffer& buffer, int32_t bitDepth, RgbFrame& scratch,
                           std::string& error);
    // Puts the output in place under its name.
    virtual bool commit(std::string& error) = 0;
    // Removes what was written (also done by the destructor when not committed).
    virtual void abort() = 0;
    // Where the frames went, for messages.
    virtual std::string describe() const = 0;
    // A stream (standard output, a named pipe, a device): what was written is gone and stays, whatever
    // happens next.
    virtual bool streamed() const { return false; }
    // Each frame is a file of its own: frames may be written in any order, several at once.
    virtual bool anyOrder() const { return false; }
};

// Writes rendered host frames on threads of its own: the renders take a free buffer, render into it
// and hand it over; writer threads convert it and give it to the sink, in order unless the sink takes
// any order. At most `bufferCount` buffers exist, so a slow output holds the renders back instead of filling
// the memory. The stop flag, when set, stops the writing before the next frame.
class FrameWriter {
public:
    FrameWriter(FrameSink& sink, int32_t width, int32_t height, PixelFormat format, int32_t bitDepth,
                int32_t bufferCount, int32_t threadCount, const std::atomic<int>* stop = nullptr);
    // Stops and waits for the writer threads (what is still queued is dropped).
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // A buffer to render the next frame into; null once writing failed or stopped.
    FrameBuffer* acquire();
    // Hands over the buffer acquire() gave, rendered as frame index.
    void submit(int32_t index, FrameBuffer* buffer);
    // Waits until everything handed over is written (or writing failed or stopped) and ends the
    // threads. False with the first write failure, or when stopped.
    bool finish(std::string& error);
    // Frames the sink took.
    int32_t written() const;
    std::string error() const;

private:
    void writerLoop();
    bool stopping() const;

    FrameSink& sink_;
    int32_t bitDepth_;
    const std::atomic<int>* stop_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<FrameBuffer>> buffers_;
    std::vector<FrameBuffer*> free_;
    std::map<int32_t, FrameBuffer*> queued_; // by frame index: taken in order
    int32_t busy_ = 0;                       // frames a writer thread holds
    int32_t written_ = 0;
    bool closing_ = false; // no more frames come
    bool quit_ = false;
    bool stopped_ = false;
    std::string error_;
    std::vector<std::thread> threads_;
};

// What an OUTPUT is written as: YUV4MPEG2 as it comes ("-" to `out`, a named pipe or a device, whatever
// its name), a *.y4m file, or a folder of frames (one that exists, a new name without an extension, or
// one that ends in a slash). Unknown: a new name with another extension, which is none of them.
enum class FrameOutput { Stream, Y4MFile, Folder, Unknown };
FrameOutput frameOutputOf(const std::string& output);
// Why an Unknown output is refused, and how to reach other formats.
std::string unknownOutputText(const std::string& output);

// Opens OUTPUT as frameOutputOf() says (see OutputPlace.h for what is replaced, written through or
// refused); a folder of frames takes the extension `extension` (png, tif, tiff, jpg, jpeg). A folder that
// exists must be empty. YUV4MPEG2 output keeps the input's stream header when the input is one, and is
// 4:4:4 at the input's rate otherwise. ownEntries, when set: OUTPUT is a folder of the tool's own (the
// sample's frames), made for the name itself and put in place over whatever is under it then, a link or
// an earlier folder of the tool's (one that holds only ownEntries), which is replaced, never followed.
std::unique_ptr<FrameSink> openFrameSink(const std::string& output, const FrameSequence& input,
                                         const std::string& extension, std::ostream& out, std::string& error,
                                         const OwnEntries& ownEntries = {});

// True for "-" and names ending in .y4m.
bool isY4MName(const std::string& name);
// Whether openFrameSequence() reads INPUT as YUV4MPEG2 rather than as a folder: "-", a .y4m name, anything
// that is not a regular file (a named pipe, /dev/fd/N) but a device that is not one of the program's own
// descriptors, or a file whose bytes start as a stream's.
bool readsAsY4M(const std::string& input);

} // namespace zhost
