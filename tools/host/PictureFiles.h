// The pictures the command-line host reads as frames. The format is told by the file's first bytes,
// never by its name: JPEG, TIFF and BMP go through the module's readers and their bounds; the layouts
// those readers check but do not decode, PNG and WebP go to the toolkit's reader of that one format; the
// host decodes binary PNM itself (StillFormats.h). A PNG or a WebP is walked here first (its header and
// every chunk bounded), and the toolkit gets only the chunks that make its samples. Every toolkit read
// runs on a thread of its own through a device that fails its reads once the stop (hostToolStopSignal)
// is asked for; the caller waits for it or for the stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "RgbFrame.h"

namespace zhost {

enum class PictureFormat { Jpeg, Tiff, Bmp, Png, Pnm, Webp };
enum class PictureDecoder { Module, Toolkit, Host };

// What a picture's header says, and who will decode it.
struct PictureHeader {
    PictureFormat format = PictureFormat::Png;
    PictureDecoder decoder = PictureDecoder::Toolkit;
    int32_t width = 0, height = 0;
    int32_t bitDepth = 8; // of the frame the decode gives: 8 or 16
    int64_t layout = 0;   // the module's layout (an ImageFileCause) that goes to the toolkit; 0 for none
};

// Reads the header and decides how the picture will be decoded: the one decision that opening a folder
// and reading a frame share. It reads a PNG up to its image data: what lies after is bounded and checked
// by readImageFile. False with the error ("cannot read the picture X: why", "the picture X has an
// unsupported size ...", "stopped while reading the picture X"). A device is never opened ("X is a
// device, not a picture"). A file under a lease is waited for until its holder lets it go, or the stop
// comes. Without the memory for a read: "cannot read the picture X: not enough memory".
bool readPictureHeader(const std::filesystem::path& path, PictureHeader& header, std::string& error);

// A 16-bit file gives a 16-bit frame (a module-read float TIFF too), anything else an 8-bit one; alpha is
// dropped. A stop (hostToolStopSignal) ends any decode and the conversion of its samples: "stopped while
// reading the picture X" then. The file is opened once: the one its header was checked on is the one
// decoded, read against the size it had then (a read that ends before it: "damaged: cut short"), and a
// file whose size or modification time is no longer that of its open once it is decoded, or copied for
// the toolkit, or refused by the toolkit's reader, is refused as changed: "cannot read the picture X: it
// changed while it was read" (a change of its inode alone, a link, a mode, is none). The samples go into
// the caller's frame, whose memory is kept when it holds as much; on every failure the
// frame is left empty (0 x 0), never half a picture.
bool readImageFile(const std::filesystem::path& path, RgbFrame& frame, std::string& error);

// Whether a toolkit reader's thread that a stop left behind is still at work, or parked after its
// stop (see endHostProcess); those that ended are joined here.
bool toolkitWorkersOut();

// The work the readers did, counted for tests.
struct PictureWork {
    std::atomic<int64_t> decodes{0};      // decodes started, by either reader (header reads not counted)
    std::atomic<int64_t> decoded{0};      // decodes that gave every sample, before those become the frame
    std::atomic<int64_t> toolkitBytes{0}; // bytes the toolkit's reader was handed
    std::atomic<int64_t> pngFileBytes{0}; // bytes the PNG chunks' walk and copy read from files
};
extern PictureWork pictureWork;

// For tests: asked before each allocation that a read makes for a picture (the buffer of the toolkit
// reader's file, the toolkit's picture, the frame, each row of the toolkit's picture made a frame's),
// with its bytes; true makes it fail as it does when memory runs out.
extern std::function<bool(int64_t bytes)> pictureAllocationFailureHook;

// For tests: called by readImageFile with the picture's name once its header is read, before its decode.
extern std::function<void(const std::filesystem::path&)> pictureHeaderReadHook;

// How many bytes the toolkit's reader takes from a file at a time; tests make it small, to give small
// files many reads.
extern std::atomic<int64_t> toolkitReadBufferBytes;

} // namespace zhost
