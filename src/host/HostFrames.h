// Host frame buffers and the engine's planar images: host rows are bottom-up pixels of blue, green,
// red and alpha; images have red, green, blue and alpha planes. 8-bit values pass unchanged; 16-bit
// host values (0..32768 on newer hosts) are doubled into the image and halved back; float host values
// (0..1) are scaled by 255 into the image and by 1/255 back.
#pragma once

#include <cstdint>

class Image;

// Image depth kind of a host pixel format: 0 8-bit, 1 16-bit, 2 float; -1 for any other code.
int32_t depthKindOfPixelFormat(uint32_t format);

// Fills the image (allocated at width x height in the depth kind, with alpha) from the host rows and
// recomputes its signature. version10: the host is of interface version 10 or later.
void hostRowsToImage(const uint8_t* pixels, int64_t width, int64_t height, int64_t stride, uint32_t format,
                     bool version10, Image& image, int32_t depthKind);
// Writes the image into host rows of that format (8-bit by the image's depth kind).
void imageToHostRows(const Image& image, uint8_t* pixels, int64_t stride, uint32_t format, bool version10);
