// The camera facts of a JPEG's APP1 "Exif" block. Damaged EXIF data never fails the JPEG read: the
// camera block keeps what was read before the damage.
#include <cmath>

#include "imageio/ImageIO.h"
#include "imageio/MemoryTiffReader.h"

void ImageIO::readJpegCameraData() {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    if (!readJpegExif(data, size) || size <= 0) return;
    try {
        MemoryTiffReader reader;
        reader.open(data, static_cast<uint64_t>(size));
        readCameraData(reader.directory(0));
    } catch (...) {
    }
    // The EXIF resolution wins over the JFIF one; a value no resolution can have is not taken.
    const float x = camera.resolutionX, y = camera.resolutionY;
    if (std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0) {
        resolutionX = x;
        resolutionY = y;
    }
}
