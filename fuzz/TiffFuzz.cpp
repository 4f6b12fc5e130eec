// TIFF structures in memory, as the EXIF reader meets them: arbitrary bytes are opened for reading,
// every directory and child is walked, its entries printed and its getters and layout computations
// asked (their TiffErrors are answers, not findings). Whatever loads is then written into a new
// structure and read back: the writer never produces what the reader refuses, and the copy reads back
// to the same entries (rational values may move in the last digits, so only their tag, type and count
// are compared; the image-data offsets are not copied).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

// A stream that discards what it is given.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void ask(const std::function<void()>& call) {
    try {
        call();
    } catch (const TiffError& e) {
        FUZZ_CHECK(e.what() != nullptr && e.code() != 0);
    }
}

void exercise(TiffDirectory& dir, std::ostream& sink, int depth) {
    FUZZ_CHECK(depth < 64);
    FUZZ_CHECK(dir.entries().size() <= 256 + 3); // loading may add chopped layout tags
    for (const auto& [tag, entry] : dir.entries()) {
        FUZZ_CHECK(entry->tag == tag);
        entry->print(sink);
    }
    ask([&] { sink << dir.newSubfileType() << dir.imageWidth() << dir.imageLength(); });
    ask([&] { sink << dir.bitsPerSample().size(); });
    ask([&] { sink << dir.compression() << dir.photometric() << dir.fillOrder() << dir.samplesPerPixel(); });
    ask([&] { sink << dir.stripOffsets().size() << dir.stripByteCounts().size() << dir.rowsPerStrip(); });
    ask([&] {
        sink << dir.xResolution() << dir.yResolution() << dir.planarConfig() << dir.resolutionUnit();
    });
    ask([&] {
        sink << dir.tileWidth() << dir.tileLength() << dir.tileOffsets().size()
             << dir.tileByteCounts().size();
    });
    ask([&] { sink << dir.yCbCrSubsampling().size() << dir.referenceBlackWhite().size(); });
    ask([&] { sink << dir.imageDepth() << dir.tileDepth(); });
    ask([&] { sink << dir.scanlineSize() << dir.vStripSize(1) << dir.vStripSize(kTiffWholeImage); });
    ask([&] { sink << dir.numberOfStrips(); });
    ask([&] { sink << dir.tileRowSize() << dir.vTileSize(1) << dir.numberOfTiles(); });
    for (const uint32_t tag : dir.childTags()) {
        std::vector<TiffDirectory*> children;
        FUZZ_CHECK(dir.subDirectories(tag, children));
        for (size_t k = 0; k < children.size(); ++k) {
            FUZZ_CHECK(dir.subDirectory(tag, static_cast<uint32_t>(k)) == children[k]);
            FUZZ_CHECK(children[k]->parentTag() == tag && children[k]->index() == k);
            exercise(*children[k], sink, depth + 1);
        }
    }
}

bool isImageData(uint32_t tag) {
    return tag == kTiffTagStripOffsets || tag == kTiffTagStripByteCounts || tag == kTiffTagTileOffsets ||
           tag == kTiffTagTileByteCounts;
}

void describe(const TiffDirectory& dir, std::ostream& out) {
    for (const auto& [tag, entry] : dir.entries()) {
        if (isImageData(tag)) continue;
        const bool rational = entry->type == kTiffRational || entry->type == kTiffSRational;
        if (dir.subDirectory(tag, 0) != nullptr || rational)
            out << '{' << tag << ',' << entry->type << ',' << entry->count << "}\n";
        else
            entry->print(out) << '\n';
    }
    for (const uint32_t tag : dir.childTags()) {
        std::vector<TiffDirectory*> children;
        dir.subDirectories(tag, children);
        for (const TiffDirectory* child : children) {
            out << "child " << tag << " [\n";
            describe(*child, out);
            out << "]\n";
        }
    }
}

// Main directories without entries are not written, and copies leave the image-data offsets out, so
// directories that hold nothing else are left out here too.
std::string describe(const TiffImageFile& file) {
    std::ostringstream out;
    for (uint16_t i = 0; i < file.directoryCount(); ++i) {
        const auto& entries = file.directory(i)->entries();
        if (std::all_of(entries.begin(), entries.end(), [](const auto& e) { return isImageData(e.first); }))
            continue;
        out << "main [\n";
        describe(*file.directory(i), out);
        out << "]\n";
    }
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    NullBuffer nothing;
    std::ostream sink(&nothing);

    TiffImageFile file;
    try {
        file.openMemory(size ? data : nullptr, static_cast<int32_t>(size), "r");
    } catch (const TiffError&) {
        file.close();
        return 0;
    }
    FUZZ_CHECK(file.directoryCount() <= 65536);
    for (uint16_t i = 0; i < file.directoryCount(); ++i) {
        FUZZ_CHECK(file.directory(i)->index() == i);
        exercise(*file.directory(i), sink, 0);
    }
    const std::string loaded = describe(file);

    // Written again, in the byte order the input's size picks, and read back.
    std::vector<uint8_t> buffer(8 * size + (1u << 16));
    uint32_t written = 0;
    bool wrote = false;
    {
        TiffImageFile out;
        out.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), size % 2 ? "wb" : "w");
        for (uint16_t i = 0; i < file.directoryCount(); ++i)
            out.appendDirectory()->copyTags(*file.directory(i));
        try {
            out.close(&written);
            wrote = true;
        } catch (const TiffError&) {
            // A value no rational can hold, or a copy larger than the block: nothing to compare.
            for (uint16_t i = 0; i < out.directoryCount(); ++i) delete out.directory(i);
        }
    }
    if (wrote) {
        TiffImageFile again;
        try {
            again.openMemory(buffer.data(), static_cast<int32_t>(written), "r");
        } catch (const TiffError&) {
            FUZZ_CHECK(!"a written structure does not open");
        }
        FUZZ_CHECK(describe(again) == loaded);
        again.close();
    }
    uint32_t readSize = 1;
    file.close(&readSize);
    FUZZ_CHECK(readSize == 0);
    return 0;
}
