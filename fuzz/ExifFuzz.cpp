// EXIF blocks and maker notes. The bytes are read as an EXIF block, and, as a camera's maker note, put
// into an Exif directory of each maker with a note reader (Canon; Nikon of the three note layouts;
// Casio; Pentax) in both byte orders. Every record that comes out keeps its texts terminated and its
// facts in range. The block is also written again as a profile keeps it: the writer fails only with a
// TiffError, and what it writes reads back to the same make and model.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

void checkRecord(const ExifDeviceInfo& info) {
    FUZZ_CHECK(info.make[sizeof info.make - 1] == 0 && info.model[sizeof info.model - 1] == 0 &&
               info.software[sizeof info.software - 1] == 0);
    FUZZ_CHECK(!info.orientationValid || (info.orientation >= 1 && info.orientation <= 8));
    FUZZ_CHECK(info.orientationValid || info.orientation == 0);
    FUZZ_CHECK(!info.exposureTimeValid || (info.exposureTime > 0 && std::isfinite(info.exposureTime)));
    FUZZ_CHECK(!info.isoValid || info.valid);
    FUZZ_CHECK(!info.highIsoNoiseReductionValid || info.highIsoNoiseReduction >= 0);
    FUZZ_CHECK(info.highIsoNoiseReductionValid || info.highIsoNoiseReduction == 0 ||
               info.highIsoNoiseReduction == -1);
    FUZZ_CHECK(!info.sharpnessValid || info.sharpness >= 0);
    FUZZ_CHECK(info.flashFired <= 1 && info.valid <= 1);
}

// What the EXIF block writer makes of the bytes as a JPEG's APP1 block.
void writeAgain(const uint8_t* data, size_t size, const ExifDeviceInfo& info) {
    if (size > 60000) return; // more than an APP1 marker holds
    ImageIO image;
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), data, data + size);
    FUZZ_CHECK(image.markers.add(0xE1, app1.data(), static_cast<uint32_t>(app1.size())));
    image.camera = info;
    std::vector<uint8_t> out(1 << 17);
    int64_t n = 0;
    try {
        n = ImageIO::writeExifBlock(image, out.data(), static_cast<int64_t>(out.size()));
    } catch (const TiffError& e) {
        FUZZ_CHECK(e.code() != 0);
        return;
    }
    FUZZ_CHECK(n >= 8 && n <= static_cast<int64_t>(out.size()));
    ExifDeviceInfo back;
    back.readFromExif(out.data(), static_cast<uint64_t>(n));
    checkRecord(back);
    FUZZ_CHECK(std::strcmp(back.make, info.make) == 0 && std::strcmp(back.model, info.model) == 0);
}

struct NoteOwner {
    const char* make;
    const char* model;
};

const NoteOwner kOwners[] = {
    {"Canon", "Canon EOS 5D"},     {"NIKON CORPORATION", "E5000"},       {"NIKON CORPORATION", "NIKON D300"},
    {"NIKON CORPORATION", "E950"}, {"CASIO COMPUTER CO.,LTD.", "EX-Z3"}, {"PENTAX Corporation", "K-5"},
};

// A block whose Exif directory holds the bytes as its maker note.
std::vector<uint8_t> withNote(const uint8_t* data, size_t size, const NoteOwner& owner, bool bigEndian) {
    std::vector<uint8_t> buffer(size + 1024);
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), bigEndian ? "wb" : "w");
    TiffDirectory* main = file.appendDirectory();
    main->addTag(TiffTagEntryT<std::string>(271, kTiffAscii,
                                            static_cast<uint32_t>(std::strlen(owner.make) + 1), owner.make));
    main->addTag(TiffTagEntryT<std::string>(
        272, kTiffAscii, static_cast<uint32_t>(std::strlen(owner.model) + 1), owner.model));
    TiffDirectory* exif = main->createSubDirectory(kTiffTagExifIFD);
    exif->addTag(TiffTagEntryT<std::vector<char>>(kTiffTagMakerNote, kTiffUndefined,
                                                  static_cast<uint32_t>(size),
                                                  std::vector<char>(data, data + size)));
    uint32_t written = 0;
    file.close(&written);
    buffer.resize(written);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExifDeviceInfo info;
    const bool valid = info.readFromExif(data, size);
    FUZZ_CHECK(valid == (info.valid != 0));
    checkRecord(info);
    writeAgain(data, size, info);

    // Notes of 4 bytes or fewer lie in the entry itself and have no offset: no reader looks at them.
    if (size <= 4 || size > 65536) return 0;
    for (const NoteOwner& owner : kOwners) {
        for (const bool big : {false, true}) {
            const std::vector<uint8_t> block = withNote(data, size, owner, big);
            ExifDeviceInfo noted;
            FUZZ_CHECK(noted.readFromExif(block.data(), block.size()));
            checkRecord(noted);
            FUZZ_CHECK(std::strcmp(noted.make, owner.make) == 0);
        }
    }
    return 0;
}
