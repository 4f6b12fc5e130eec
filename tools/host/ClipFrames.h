// Where the command-line host's frames come from and go to: image files (PNG, TIFF, JPEG through the
// toolkit's image readers), folders of them sorted by name, and YUV4MPEG2 streams; a clip source that
// serves them to the stand-in host; and the writers that put the filtered frames under a temporary name
// and rename it to the output's name only when every frame is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "HostClip.h"
#include "RgbFrame.h"
#include "Y4M.h"

namespace zhost {

// ---- Image files ----

// PNG, TIFF or JPEG by the name's extension (any case).
bool isFrameFileName(const std::filesystem::path& path);
// A 16-bit file (PNG, TIFF) gives a 16-bit frame, anything else an 8-bit one; alpha is dropped.
bool readImageFile(const std::filesystem::path& path, RgbFrame& frame, std::string& error);
// The format follows the extension; 16-bit frames stay 16-bit in PNG and TIFF, JPEG is 8-bit.
bool writeImageFile(const std::filesystem::path& path, const RgbFrame& frame, std::string& error);

// ---- Sources ----

// A clip's frames, read on request (one caller at a time).
class FrameSequence {
public:
    virtual ~FrameSequence() = default;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t frameCount() const { return frameCount_; }
    int32_t bitDepth() const { return bitDepth_; }
    int32_t rateNumerator() const { return rateNumerator_; }
    int32_t rateDenominator() const { return rateDenominator_; }
    // The stream header of a YUV4MPEG2 source, null for a folder.
    virtual const Y4MHeader* y4mHeader() const { return nullptr; }
    // Name of the output file of frame index, without extension.
    virtual std::string frameStem(int32_t index) const = 0;
    virtual bool read(int32_t index, RgbFrame& frame, std::string& error) = 0;

protected:
    int32_t width_ = 0, height_ = 0, frameCount_ = 0, bitDepth_ = 8;
    int32_t rateNumerator_ = 25, rateDenominator_ = 1;
};

// A folder of PNG/TIFF/JPEG frames, a YUV4MPEG2 file (*.y4m), or "-" for a YUV4MPEG2 stream on `in`
// (kept in a temporary file while the clip is used). Every frame's size, and every YUV4MPEG2 frame, is
// checked here, so that a mismatched or truncated clip is refused before any filtering. maxFrames > 0
// keeps the first frames only. Null with the reason in error.
std::unique_ptr<FrameSequence> openFrameSequence(const std::string& input, std::istream& in,
                                                 int32_t maxFrames, std::string& error);

// Serves a sequence's frames to the stand-in host in its pixel format, from any thread. Keeps the most
// recent frames, enough for the widest window of neighbours.
class SequenceSource : public ClipSource {
public:
    SequenceSource(FrameSequence& sequence, std::size_t keptFrames = 16);
    int32_t width() const override { return sequence_.width(); }
    int32_t height() const override { return sequence_.height(); }
    int32_t frameCount() const override { return sequence_.frameCount(); }
    bool render(int32_t index, int32_t field, FrameBuffer& into) override;
    // Frame index as read (a copy); false when it cannot be read.
    bool frame(int32_t index, RgbFrame& out);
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

// ---- Outputs ----

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Frames arrive in order.
    virtual bool write(int32_t index, const RgbFrame& frame, std::string& error) = 0;
    // Puts the output in place under its name.
    virtual bool commit(std::string& error) = 0;
    // Removes what was written (also done by the destructor when not committed).
    virtual void abort() = 0;
    // Where the frames went, for messages.
    virtual std::string describe() const = 0;
};

// "-" (YUV4MPEG2 to `out`, written as it comes), a *.y4m file, or a folder of frames with the extension
// `extension` (png, tif, tiff, jpg, jpeg). A folder that exists must be empty. YUV4MPEG2 output keeps
// the input's stream header when the input is one, and is 4:4:4 at the input's rate otherwise.
std::unique_ptr<FrameSink> openFrameSink(const std::string& output, const FrameSequence& input,
                                         const std::string& extension, std::ostream& out, std::string& error);

// True for "-" and names ending in .y4m.
bool isY4MName(const std::string& name);

} // namespace zhost
