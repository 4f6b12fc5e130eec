// The camera facts of a JPEG's EXIF block. They need the TIFF library to parse the block; until it is
// here a JPEG keeps its JFIF resolution and an empty camera block.
#include "imageio/ImageIO.h"

void ImageIO::readJpegCameraData() {}
