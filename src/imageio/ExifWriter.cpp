// The EXIF block a noise profile keeps: the camera metadata an ImageIO kept from its file, written as a
// TIFF structure of tag directories (no image data) into the caller's buffer.
#include <limits>

#include "imageio/ImageIO.h"
#include "imageio/MemoryTiffReader.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

constexpr uint32_t kTagIsoSpeedRatings = 34855;
constexpr uint32_t kTagExposureIndex = 41493;

// Destroys a writing structure's directories without writing them (TiffImageFile::close would try to
// write, and it is a failed write that brings us here). The file is not used afterwards.
void discardDirectories(TiffImageFile& file) {
    for (size_t i = 0; i < file.directoryCount(); ++i) delete file.directory(static_cast<uint16_t>(i));
}

} // namespace

int64_t ImageIO::writeExifBlock(const ImageIO& image, uint8_t* out, int64_t capacity) {
    // The source's tags: the kept TIFF directory, else the first APP1 marker when it is an Exif block.
    MemoryTiffReader app1Reader;
    const TiffDirectory* source = image.tiffDirectory;
    if (!source) {
        // The block the reader took the camera facts from, by the same rule.
        const uint8_t* exif = nullptr;
        int64_t exifBytes = 0;
        if (!image.readJpegExif(exif, exifBytes)) return 0;
        app1Reader.open(exif, static_cast<uint64_t>(exifBytes));
        source = app1Reader.directory(0);
    }

    const int32_t size = static_cast<int32_t>(capacity < 0 ? 0
                                              : capacity > std::numeric_limits<int32_t>::max()
                                                  ? std::numeric_limits<int32_t>::max()
                                                  : capacity);
    TiffImageFile block;
    block.openMemory(out, size, "w");
    try {
        TiffDirectory* main = block.appendDirectory();
        if (source) main->copyTags(*source);
        const ExifDeviceInfo& camera = image.camera;
        if (camera.compressionValid && camera.compression == 255)
            main->addTag(TiffTagEntryT<unsigned short>(kTiffTagCompression, kTiffShort, 1, 1));
        // A 16-bit ISOSpeedRatings cannot hold the higher sensitivities: the true value goes in as LONG.
        TiffDirectory* exif = main->subDirectory(kTiffTagExifIFD, 0);
        if (exif && camera.isoValid && !exif->findTag(kTagExposureIndex) &&
            (!exif->findTag(kTagIsoSpeedRatings) || camera.iso > 65535))
            exif->addTag(TiffTagEntryT<unsigned int>(kTagIsoSpeedRatings, kTiffLong, 1,
                                                     static_cast<unsigned int>(camera.iso)));
        uint32_t written = 0;
        block.close(&written);
        return written;
    } catch (...) {
        discardDirectories(block);
        throw;
    }
}
