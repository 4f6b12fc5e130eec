// The TIFF reader. It needs the TIFF library; until that is here every TIFF file fails to read.
#include "imageio/ImageIO.h"

void ImageIO::readTiff(ImageFileStatus& status, const std::filesystem::path& path, bool readPixels) {
    (void)path;
    (void)readPixels;
    release();
    status = ImageFileStatus{kImageFileTiffFailed, 0};
}

void ImageIO::keepTiffDirectory(const TiffDirectory* source) {
    (void)source;
}
