// The JPEG reader: libjpeg decodes the file (optionally at 1/2, 1/4 or 1/8 of its size), the first
// comment and application markers are kept, the JFIF header gives the resolution.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace {

constexpr JDIMENSION kReducedMaxWidth = 512;
constexpr int kMaxReduceHalvings = 3;
constexpr uint8_t kApp1 = 0xE1;
// An EXIF APP1 block begins with "Exif" and a zero byte; its TIFF data start after one more (padding)
// byte, whatever that byte holds.
constexpr uint8_t kExifSignature[5] = {'E', 'x', 'i', 'f', 0};
constexpr size_t kExifHeaderBytes = 6;
// The bytes of a JFIF (APP0) and an Adobe (APP14) header that libjpeg reads.
constexpr unsigned kJfifHeaderBytes = 14;
constexpr unsigned kAdobeHeaderBytes = 12;

// The most 8x8 blocks a byte of Huffman-coded scan data can stand for. Every block of every component
// costs at least one bit in the scan that first codes it: a sequential scan codes a DC difference and an
// end-of-block for it, a progressive file's first DC scan one DC symbol, and no Huffman code is shorter
// than a bit. So a 4:4:4 picture needs three times the data of a grey one of its size, a 4:2:0 one one
// and a half. Only the entropy-coded bytes before the end marker count: headers, tables and comments
// between the scans, and whatever follows the end, hold no picture. The most compressible real pictures,
// flat ones with optimised tables, take about 2 bits a block. A header that announces more has no data
// for it, which libjpeg would make up as grey after allocating the whole picture's coefficients
// (progressive files) and planes.
constexpr int64_t kMaxBlocksPerDataByte = 8;

// Every scan is a pass over the coefficients of its components, however few bytes it holds (libjpeg
// fills a scan cut short with zeros, and a run of empty blocks codes in a few bits), so a file of many
// short scans costs far more than its bytes. The scans may pass over the picture's blocks as often as the
// longest script the encoders' options write: libjpeg's cjpeg and jpegtran take scripts of up to 100
// scans, and a scan passes over each component's blocks once at most. Common scripts take 5 to 12
// passes, one scan per coefficient and a DC refinement 65. The scan headers are walked before the
// decode, so a file over the limit is refused before its passes are made.
constexpr int64_t kMaxScanPassesPerBlock = 100;

// Twice the most entropy-coded bytes one pass of a scan over a block can take (64 coefficients, each a
// Huffman code of at most 16 bits and at most 15 more bits of magnitude, under 256 bytes), for the
// padding blocks of interleaved scans. A scan's data cannot hold more for the blocks it passes over; what
// follows, up to a marker, is not picture data (a file whose end marker is missing, then other bytes or
// holes), and the walk and the decode read no further than that.
constexpr int64_t kMaxDataBytesPerBlockPass = 512;

// The bytes read from the file at a time, by the decoder's source and by the walk over the scans; the
// holder's stop is asked before each read.
constexpr int64_t kJpegReadBlock = 16 * 1024;

constexpr int kMarkerSos = 0xDA;
constexpr int kMarkerEoi = 0xD9;
constexpr int kMarkerSoi = 0xD8;

// libjpeg's error manager with the place to jump back to and why the decode ends (an ImageFileCause:
// damaged unless the one who jumps says otherwise). libjpeg hands the routines a pointer to the first
// member.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int64_t cause;
};

// A libjpeg error ends the decode through a jump back into decodeJpeg.
[[noreturn]] void jpegErrorExit(j_common_ptr decompressor) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(decompressor->err);
    if (errors->cause == kCauseDamaged && errors->base.msg_code == JERR_OUT_OF_MEMORY)
        errors->cause = kCauseOutOfMemory;
    if (errors->cause == kCauseDamaged && errors->base.msg_code == JERR_EMPTY_IMAGE)
        errors->cause = kCauseTooLarge;
    std::longjmp(errors->jump, 1);
}

// Ends the decode for this cause.
[[noreturn]] void jpegRefuse(j_common_ptr decompressor, int64_t cause) {
    reinterpret_cast<JpegErrorManager*>(decompressor->err)->cause = cause;
    jpegErrorExit(decompressor);
}

// Warnings are not shown anywhere (the reader runs inside the host), and damaged data are decoded as
// well as they can be, except a scan that refines bits already refined: libjpeg only warns of it, and
// repeating it makes a few bytes cost a pass over the picture each time.
void jpegMessage(j_common_ptr decompressor, int level) {
    if (level < 0 && decompressor->err->msg_code == JWRN_BOGUS_PROGRESSION)
        jpegRefuse(decompressor, kCauseTooManyPasses);
}

// The progress monitor with what it has seen of the scans. libjpeg hands it a pointer to the first
// member.
struct JpegScanMonitor {
    jpeg_progress_mgr base;
    int scanNumber;
    // Blocks the scans so far pass over, and how many they may.
    int64_t blockPasses;
    int64_t blockPassLimit;
    // Progressive coefficients (per component, in zigzag order) whose first scan has been read.
    bool started[MAX_COMPONENTS][DCTSIZE2];
    // The image being filled, asked whether to stop.
    const ImageIO* image;
};

// libjpeg calls the monitor for every row of blocks it reads or puts out, so it sees each scan before
// its data, and a stop asked for on the image ends the decode within a row of blocks. It refuses scans that
// would pass over the blocks more often than the limit (the walk before the decode counts the same passes
// from the scan headers and refuses such a file first), and a scan that starts a progressive coefficient
// over: once the last bit of a coefficient is refined, libjpeg takes a new first scan of it without a
// warning, and cycles of such scans would repeat whole refinements.
void jpegMonitorScans(j_common_ptr common) {
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(common);
    auto* monitor = reinterpret_cast<JpegScanMonitor*>(common->progress);
    if (monitor->image->stopRequested()) jpegRefuse(common, kCauseStopped);
    if (decompressor->input_scan_number == monitor->scanNumber) return;
    monitor->scanNumber = decompressor->input_scan_number;
    for (int i = 0; i < decompressor->comps_in_scan; ++i) {
        const jpeg_component_info* component = decompressor->cur_comp_info[i];
        monitor->blockPasses += int64_t{component->width_in_blocks} * component->height_in_blocks;
    }
    if (monitor->blockPasses > monitor->blockPassLimit) jpegRefuse(common, kCauseTooManyPasses);
    if (!decompressor->progressive_mode || decompressor->Ah != 0) return;
    for (int i = 0; i < decompressor->comps_in_scan; ++i) {
        bool* started = monitor->started[decompressor->cur_comp_info[i]->component_index];
        for (int k = decompressor->Ss; k <= decompressor->Se && k < DCTSIZE2; ++k) {
            if (started[k]) jpegRefuse(common, kCauseTooManyPasses);
            started[k] = true;
        }
    }
}

// The decoder's source: the file the caller opened, read a block at a time at the source's own offset
// up to `end` (the size the file had when it was opened, or where the walk over the scans found the
// picture's data could go no further). Past the end it hands out an end marker with libjpeg's warning,
// as libjpeg's stdio source does at a file's end; a read that ends before the end (the file cut short
// under the decoder) or fails refuses the file, and the holder's stop is asked before each read.
// libjpeg hands the routines a pointer to the first member.
struct JpegFileSource {
    jpeg_source_mgr base;
    ImageFileSource file;
    int64_t at;  // the file's offset of the next block
    int64_t end; // where the source's bytes end
    const ImageIO* image;
    JOCTET* buffer;
};

void jpegSourceStart(j_decompress_ptr) {}
void jpegSourceEnd(j_decompress_ptr) {}

boolean jpegSourceFill(j_decompress_ptr decompressor) {
    auto* source = reinterpret_cast<JpegFileSource*>(decompressor->src);
    const auto common = reinterpret_cast<j_common_ptr>(decompressor);
    if (source->image->stopRequested()) jpegRefuse(common, kCauseStopped);
    const int64_t count =
        source->end - source->at < kJpegReadBlock ? source->end - source->at : kJpegReadBlock;
    if (count <= 0) {
        static const JOCTET endMarker[2] = {0xFF, JPEG_EOI};
        WARNMS(decompressor, JWRN_JPEG_EOF);
        source->base.next_input_byte = endMarker;
        source->base.bytes_in_buffer = 2;
        return TRUE;
    }
    if (const int64_t cause = readImageFileBytes(source->file, source->at, source->buffer, count))
        jpegRefuse(common, cause);
    source->at += count;
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = static_cast<size_t>(count);
    return TRUE;
}

void jpegSourceSkip(j_decompress_ptr decompressor, long bytes) {
    auto* source = reinterpret_cast<JpegFileSource*>(decompressor->src);
    if (bytes <= 0) return;
    const auto skip = static_cast<size_t>(bytes);
    if (skip <= source->base.bytes_in_buffer) {
        source->base.next_input_byte += skip;
        source->base.bytes_in_buffer -= skip;
        return;
    }
    const int64_t beyond = static_cast<int64_t>(skip - source->base.bytes_in_buffer);
    source->at = beyond < source->end - source->at ? source->at + beyond : source->end;
    source->base.bytes_in_buffer = 0;
}

// The source over the file, in libjpeg's pool (freed with the decompressor).
JpegFileSource* useFileSource(j_decompress_ptr decompressor, const ImageFileSource& file,
                              const ImageIO& image) {
    const auto common = reinterpret_cast<j_common_ptr>(decompressor);
    auto* source = static_cast<JpegFileSource*>(
        decompressor->mem->alloc_small(common, JPOOL_PERMANENT, sizeof(JpegFileSource)));
    source->buffer = static_cast<JOCTET*>(
        decompressor->mem->alloc_large(common, JPOOL_PERMANENT, static_cast<size_t>(kJpegReadBlock)));
    source->base.init_source = jpegSourceStart;
    source->base.fill_input_buffer = jpegSourceFill;
    source->base.skip_input_data = jpegSourceSkip;
    source->base.resync_to_restart = jpeg_resync_to_restart;
    source->base.term_source = jpegSourceEnd;
    source->base.next_input_byte = nullptr;
    source->base.bytes_in_buffer = 0;
    source->file = file;
    source->at = 0;
    source->end = file.size;
    source->image = &image;
    decompressor->src = &source->base;
    return source;
}

// Copies the next bytes of the file through the decoder's source. The file's source never suspends
// (past its end it hands out end markers), so a source that would is an error.
void readSourceBytes(j_decompress_ptr decompressor, JOCTET* out, size_t size) {
    jpeg_source_mgr* source = decompressor->src;
    while (size > 0) {
        if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(decompressor))
            jpegErrorExit(reinterpret_cast<j_common_ptr>(decompressor));
        const size_t part = size < source->bytes_in_buffer ? size : source->bytes_in_buffer;
        std::memcpy(out, source->next_input_byte, part);
        source->next_input_byte += part;
        source->bytes_in_buffer -= part;
        out += part;
        size -= part;
    }
}

// libjpeg reads the density and the colour coding from JFIF (APP0) and Adobe (APP14) headers in the
// processors that keepOrSkipMarker replaces; this reads them as those do, kept segment or not.
void readJfifOrAdobeHeader(j_decompress_ptr decompressor, int code, const JOCTET* data, size_t size) {
    if (code == JPEG_APP0 && size >= kJfifHeaderBytes && std::memcmp(data, "JFIF", 5) == 0) {
        decompressor->saw_JFIF_marker = TRUE;
        decompressor->JFIF_major_version = data[5];
        decompressor->JFIF_minor_version = data[6];
        decompressor->density_unit = data[7];
        decompressor->X_density = static_cast<UINT16>(data[8] << 8 | data[9]);
        decompressor->Y_density = static_cast<UINT16>(data[10] << 8 | data[11]);
    } else if (code == JPEG_APP0 + 14 && size >= kAdobeHeaderBytes && std::memcmp(data, "Adobe", 5) == 0) {
        decompressor->saw_Adobe_marker = TRUE;
        decompressor->Adobe_transform = data[11];
    }
}

// Where the next kept segment goes in libjpeg's saved-marker list (the decoder's client data).
struct JpegMarkerKeeper {
    int kept;
    jpeg_saved_marker_ptr last;
};

// The processor of COM and APPn segments: the first ones, as many as the marker list holds, are saved
// whole in libjpeg's list as libjpeg's own saving processor would; the others are skipped unstored (of an
// APP0 or APP14 segment only its JFIF or Adobe header is read).
// libjpeg's processor appends each segment by walking the whole list, and keeps them all, so a file of
// many tiny segments would cost time growing with the square of their number.
boolean keepOrSkipMarker(j_decompress_ptr decompressor) {
    auto* keeper = static_cast<JpegMarkerKeeper*>(decompressor->client_data);
    const int code = decompressor->unread_marker;
    JOCTET lengthBytes[2];
    readSourceBytes(decompressor, lengthBytes, 2);
    const unsigned length = unsigned{lengthBytes[0]} << 8 | lengthBytes[1];
    if (length < 2) return TRUE; // no data, and nothing to skip
    size_t left = length - 2;
    if (keeper->kept < ImageMarkerList::kMaxMarkers) {
        auto* marker = static_cast<jpeg_saved_marker_ptr>(decompressor->mem->alloc_large(
            reinterpret_cast<j_common_ptr>(decompressor), JPOOL_IMAGE, sizeof(jpeg_marker_struct) + left));
        marker->next = nullptr;
        marker->marker = static_cast<UINT8>(code);
        marker->original_length = static_cast<unsigned>(left);
        marker->data_length = static_cast<unsigned>(left);
        marker->data = reinterpret_cast<JOCTET*>(marker + 1);
        readSourceBytes(decompressor, marker->data, left);
        if (keeper->last)
            keeper->last->next = marker;
        else
            decompressor->marker_list = marker;
        keeper->last = marker;
        ++keeper->kept;
        readJfifOrAdobeHeader(decompressor, code, marker->data, left);
        return TRUE;
    }
    if (code == JPEG_APP0 || code == JPEG_APP0 + 14) {
        JOCTET header[kJfifHeaderBytes];
        const size_t size = left < sizeof header ? left : sizeof header;
        readSourceBytes(decompressor, header, size);
        readJfifOrAdobeHeader(decompressor, code, header, size);
        left -= size;
    }
    if (left > 0) decompressor->src->skip_input_data(decompressor, static_cast<long>(left));
    return TRUE;
}

float densityToDpi(uint16_t density, float unitToInch) {
    return density > 0 ? static_cast<float>(density) * unitToInch : kDefaultResolution;
}

// The bytes the decoder has not consumed yet, read ahead of it without moving its source: what is left
// in the source's buffer, then the file from the source's offset to its end, a block at a time. The
// holder's stop is asked before each block; a stop, a file cut short under the walk or a failed read
// ends the bytes with the cause in `failure`.
struct UnreadBytes {
    const JOCTET* buffered;
    size_t bufferedLeft;
    const JpegFileSource& source;
    int64_t at;    // the file's offset of the next block
    JOCTET* block; // kJpegReadBlock bytes
    int64_t failure = kCauseNone;

    // The file's offset of the next byte.
    int64_t offset() const { return at - static_cast<int64_t>(bufferedLeft); }
    int next() {
        if (bufferedLeft == 0 && !refill()) return -1;
        --bufferedLeft;
        return *buffered++;
    }
    bool skip(size_t bytes) {
        const size_t fromBuffer = bytes < bufferedLeft ? bytes : bufferedLeft;
        buffered += fromBuffer;
        bufferedLeft -= fromBuffer;
        const int64_t beyond = static_cast<int64_t>(bytes - fromBuffer);
        if (beyond > source.end - at) return false;
        at += beyond;
        return true;
    }

private:
    bool refill() {
        const int64_t count = source.end - at < kJpegReadBlock ? source.end - at : kJpegReadBlock;
        if (count <= 0 || failure != kCauseNone) return false;
        if (source.image->stopRequested())
            failure = kCauseStopped;
        else
            failure = readImageFileBytes(source.file, at, block, count);
        if (failure != kCauseNone) return false;
        buffered = block;
        bufferedLeft = static_cast<size_t>(count);
        at += count;
        return true;
    }
};

// The blocks of the components a scan header names, as the scan monitor will count them. libjpeg
// finds each selector among the frame's components (a selector it cannot find ends the decode, so it
// counts nothing here); a selector repeated within the header stands for another component in some
// libjpeg versions, which one depending on the version, so it counts as the component of fewest blocks.
int64_t scanBlocks(const jpeg_decompress_struct& decompressor, const int* selectors, int count) {
    int64_t fewest = -1, total = 0;
    for (int c = 0; c < decompressor.num_components; ++c) {
        const jpeg_component_info& component = decompressor.comp_info[c];
        const int64_t blocks = int64_t{component.width_in_blocks} * component.height_in_blocks;
        if (fewest < 0 || blocks < fewest) fewest = blocks;
    }
    for (int i = 0; i < count; ++i) {
        bool repeated = false;
        for (int j = 0; j < i; ++j) repeated = repeated || selectors[j] == selectors[i];
        if (repeated) {
            total += fewest;
            continue;
        }
        for (int c = 0; c < decompressor.num_components; ++c) {
            const jpeg_component_info& component = decompressor.comp_info[c];
            if (component.component_id == selectors[i])
                total += int64_t{component.width_in_blocks} * component.height_in_blocks;
        }
    }
    return total;
}

// What the walk over the scans found: their entropy-coded bytes, the blocks their scans pass over (a
// scan passes once over the blocks of each component it codes), and, when the data went on past what
// their scans can hold, the file's offset where the picture's bytes end (else -1).
struct ScanTotals {
    int64_t dataBytes = 0;
    int64_t blockPasses = 0;
    int64_t dataEnd = -1;
};

// Walks the scans from the decoder's place (right after the first scan's header) up to the end marker,
// adding up their entropy-coded bytes and, from their headers (the first scan's included), the blocks
// they pass over. The walk ends early once the passes are over `passLimit`, and, unless `allScans`, once
// the bytes reach `enoughBytes`. Huffman-coded data that go on past what their scans can hold end the
// walk there (`dataEnd`). Marker segments between the scans are skipped, not counted, and the decoder's
// source is left as it was. kCauseNone, or what ended the walk: the stop, the file cut short, a failed
// read.
int64_t walkScans(const JpegFileSource& source, JOCTET* block, const jpeg_decompress_struct& decompressor,
                  int64_t enoughBytes, int64_t passLimit, bool allScans, ScanTotals& totals) {
    UnreadBytes in{source.base.next_input_byte, source.base.bytes_in_buffer, source, source.at, block};
    totals = ScanTotals{};
    for (int i = 0; i < decompressor.comps_in_scan; ++i) {
        const jpeg_component_info* component = decompressor.cur_comp_info[i];
        totals.blockPasses += int64_t{component->width_in_blocks} * component->height_in_blocks;
    }
    const bool bounded = !decompressor.arith_code;
    bool inScan = true;
    while (totals.blockPasses <= passLimit && (allScans || totals.dataBytes < enoughBytes)) {
        if (bounded && totals.dataBytes > totals.blockPasses * kMaxDataBytesPerBlockPass) {
            totals.dataEnd = in.offset();
            break;
        }
        int c = in.next();
        if (c < 0) break;
        if (c != 0xFF) {
            if (inScan) ++totals.dataBytes;
            continue;
        }
        do c = in.next();
        while (c == 0xFF); // fill bytes
        if (c == 0x00) {   // a stuffed data byte 0xFF
            if (inScan) ++totals.dataBytes;
            continue;
        }
        if (c < 0 || c == kMarkerEoi || c == kMarkerSoi) break; // the decoder stops at a second SOI
        if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;    // restart markers and TEM have no length
        const int high = in.next(), low = in.next();
        if (low < 0) break;
        const int length = high << 8 | low;
        if (length < 2) break;
        if (c == kMarkerSos) {
            // The decoder refuses a scan header of another length, and decodes nothing after it. A
            // header cut short by the file's end passes over nothing here.
            const int components = in.next();
            if (components < 1 || components > MAX_COMPS_IN_SCAN || length != 6 + 2 * components) break;
            int selectors[MAX_COMPS_IN_SCAN];
            int last = 0;
            for (int i = 0; i < components; ++i) {
                selectors[i] = in.next();
                last = in.next(); // the component's tables
            }
            for (int i = 0; i < 3; ++i) last = in.next(); // the band and the bit positions
            if (last < 0) break;
            totals.blockPasses += scanBlocks(decompressor, selectors, components);
        } else if (!in.skip(static_cast<size_t>(length) - 2)) {
            break;
        }
        inScan = c == kMarkerSos;
    }
    return in.failure;
}

// Decodes the open file into the image, or describes it (without planes) when only the header is
// wanted or the file is in a form another reader decodes (`undecoded` then names it). Returns
// kCauseNone, or why the file is refused. The jump of libjpeg's error exit lands in this frame and
// crosses only libjpeg's frames (and its monitor's, message and marker hooks'), so nothing here may need
// a destructor: the decompressor, its error manager, the scan monitor, the marker keeper, the kept
// segments and the row buffer (both from libjpeg's pool) are plain data, cleaned up explicitly.
int64_t decodeJpeg(const ImageFileSource& file, ImageIO& image, bool reduce, bool readPixels,
                   bool countAllPasses, int64_t& undecoded) {
    jpeg_decompress_struct decompressor;
    JpegErrorManager errors;
    JpegScanMonitor monitor;
    JpegMarkerKeeper keeper{};
    std::memset(&decompressor, 0, sizeof decompressor);
    std::memset(&monitor, 0, sizeof monitor);
    decompressor.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegErrorExit;
    errors.base.emit_message = jpegMessage;
    errors.cause = kCauseDamaged;
    monitor.base.progress_monitor = jpegMonitorScans;
    undecoded = kCauseNone;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&decompressor);
        return errors.cause;
    }
    auto refuse = [&decompressor](int64_t cause) {
        jpeg_destroy_decompress(&decompressor);
        return cause;
    };

    jpeg_CreateDecompress(&decompressor, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    JpegFileSource* source = useFileSource(&decompressor, file, image);
    decompressor.client_data = &keeper;
    jpeg_set_marker_processor(&decompressor, JPEG_COM, keepOrSkipMarker);
    for (int n = 0; n < 16; ++n) jpeg_set_marker_processor(&decompressor, JPEG_APP0 + n, keepOrSkipMarker);
    jpeg_read_header(&decompressor, TRUE);
    image.markers.assignFromJpeg(&decompressor);

    // Grey and colour are decoded here; CMYK and YCCK files (4 components) and arithmetic-coded ones
    // are checked as well as their coding allows and left to another reader.
    const int components = decompressor.num_components;
    if (decompressor.image_width == 0 || decompressor.image_height == 0) return refuse(kCauseTooLarge);
    if (components != 1 && components != 3 && components != 4) return refuse(kCauseUnsupported);
    const bool mono = components == 1;
    // The size checks are on the announced size, before any reduction: a reduced decode still holds the
    // whole picture's coefficients.
    const int64_t announced = int64_t{decompressor.image_width} * decompressor.image_height;
    if (announced > kMaxImageFilePixels) return refuse(kCauseTooLarge);
    if (decompressor.arith_code)
        undecoded = kLayoutArithmetic;
    else if (components == 4)
        undecoded = kLayoutCmyk;
    // For the file's information the walk ends as soon as the data cover the announcement (real files
    // read a few tens of kilobytes), so only a decode refuses a script over the pass limit. Before a
    // decode, before another reader gets the file, or when the caller asks for the decode's answer ahead
    // of it, the walk passes every scan header, so that such a script is refused before a decoder
    // allocates the coefficients and goes over them: the walk costs a read of the file's bytes.
    // Arithmetic-coded data have no byte bound (a flat picture codes in a few bytes): only their passes
    // are counted.
    int64_t blocks = 0;
    for (int c = 0; c < components; ++c)
        blocks +=
            int64_t{decompressor.comp_info[c].width_in_blocks} * decompressor.comp_info[c].height_in_blocks;
    const int64_t neededBytes =
        decompressor.arith_code ? 0 : (blocks + kMaxBlocksPerDataByte - 1) / kMaxBlocksPerDataByte;
    const int64_t passLimit = kMaxScanPassesPerBlock * blocks;
    const bool allScans = readPixels || countAllPasses || undecoded != kCauseNone;
    ScanTotals scans;
    auto* walkBlock = static_cast<JOCTET*>(decompressor.mem->alloc_large(
        reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE, static_cast<size_t>(kJpegReadBlock)));
    if (const int64_t cause = walkScans(*source, walkBlock, decompressor, neededBytes,
                                        allScans ? passLimit : INT64_MAX, allScans, scans))
        return refuse(cause);
    // Bytes past what the scans can hold are no picture: the decoder's file ends there.
    if (scans.dataEnd >= 0) source->end = scans.dataEnd;
    // A walk ended by the passes has not counted the data after them, which may well cover the
    // announcement: the passes are the cause.
    if (allScans && scans.blockPasses > passLimit) return refuse(kCauseTooManyPasses);
    if (scans.dataBytes < neededBytes) return refuse(kCauseShortData);

    image.resolutionX = kDefaultResolution;
    image.resolutionY = kDefaultResolution;
    if (decompressor.saw_JFIF_marker && (decompressor.density_unit == 1 || decompressor.density_unit == 2)) {
        const float unitToInch = decompressor.density_unit == 2 ? 2.54f : 1.0f;
        image.resolutionX = densityToDpi(decompressor.X_density, unitToInch);
        image.resolutionY = densityToDpi(decompressor.Y_density, unitToInch);
    }

    if (!readPixels || undecoded != kCauseNone) {
        const int64_t width = decompressor.image_width, height = decompressor.image_height;
        jpeg_destroy_decompress(&decompressor);
        image.describeHeader(width, height, kDepth8u, mono);
        return kCauseNone;
    }

    if (reduce) {
        // Fast and rough: the scale halves the width until it is at most 512, three times at most.
        decompressor.dct_method = JDCT_IFAST;
        decompressor.do_fancy_upsampling = FALSE;
        decompressor.do_block_smoothing = FALSE;
        int halvings = 0;
        for (JDIMENSION w = decompressor.image_width; w > kReducedMaxWidth && halvings < kMaxReduceHalvings;
             w /= 2)
            ++halvings;
        decompressor.scale_num = 1;
        decompressor.scale_denom = 1u << halvings;
    }
    jpeg_calc_output_dimensions(&decompressor);
    const int64_t width = decompressor.output_width, height = decompressor.output_height;
    if (decompressor.out_color_components != components) return refuse(kCauseUnsupported);
    monitor.blockPassLimit = passLimit;
    monitor.image = &image;
    decompressor.progress = &monitor.base;
    jpeg_start_decompress(&decompressor);
    if (!image.allocate(width, height, kDepth8u, mono, false, true)) return refuse(kCauseOutOfMemory);
    JSAMPARRAY row =
        (*decompressor.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
                                          static_cast<JDIMENSION>(width) * components, 1);
    auto* r = static_cast<uint8_t*>(image.planes[0]);
    auto* g = static_cast<uint8_t*>(image.planes[1]);
    auto* b = static_cast<uint8_t*>(image.planes[2]);
    while (decompressor.output_scanline < decompressor.output_height) {
        const int64_t y = decompressor.output_scanline;
        // The file's source never suspends, so no row means the decoder is stuck.
        if (jpeg_read_scanlines(&decompressor, row, 1) != 1) return refuse(kCauseDamaged);
        const JSAMPLE* in = row[0];
        if (mono) {
            std::memcpy(r + y * width, in, static_cast<size_t>(width));
            continue;
        }
        uint8_t* rr = r + y * width;
        uint8_t* gg = g + y * width;
        uint8_t* bb = b + y * width;
        for (int64_t x = 0; x < width; ++x, in += 3) {
            rr[x] = in[0];
            gg[x] = in[1];
            bb[x] = in[2];
        }
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    return kCauseNone;
}

} // namespace

void ImageIO::readJpeg(ImageFileStatus& status, const fs::path& path, bool reduce, bool readPixels,
                       bool countAllPasses) {
    const OpenedImageFile file(path);
    if (!file.ok()) {
        release();
        status = ImageFileStatus{kImageFileJpegFailed, kCauseReadError};
        return;
    }
    readJpeg(status, file.source(), reduce, readPixels, countAllPasses);
}

void ImageIO::readJpeg(ImageFileStatus& status, const ImageFileSource& source, bool reduce, bool readPixels,
                       bool countAllPasses) {
    release();
    status = ImageFileStatus{};
    int64_t undecoded = kCauseNone;
    const int64_t cause = decodeJpeg(source, *this, reduce, readPixels, countAllPasses, undecoded);
    if (cause != kCauseNone) {
        release();
        status = ImageFileStatus{kImageFileJpegFailed, cause};
        return;
    }
    finishFileRead(kSourceJpeg, readPixels && undecoded == kCauseNone);
    readJpegCameraData();
    if (undecoded != kCauseNone) status = ImageFileStatus{kImageFileNotDecoded, undecoded};
}

bool ImageIO::readJpegExif(const uint8_t*& data, int64_t& size) const {
    data = nullptr;
    size = 0;
    // Only the first APP1 counts: an XMP block before the EXIF one hides it.
    const ImageMarker* app1 = markers.find(kApp1);
    if (!app1 || !app1->data || app1->size < kExifHeaderBytes) return false;
    if (std::memcmp(app1->data, kExifSignature, sizeof kExifSignature) != 0) return false;
    data = app1->data + kExifHeaderBytes;
    size = static_cast<int64_t>(app1->size) - static_cast<int64_t>(kExifHeaderBytes);
    return true;
}
