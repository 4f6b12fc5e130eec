// Host rows: the host hands frames over as rows of interleaved four-channel pixels (blue, green, red,
// alpha); the filter works on planes. These converters move one row between the two forms, and turn
// float result rows into 8-bit or 16-bit rows with dithering.
//
// The pixel converters are channel-order neutral: channel k of a pixel goes to plane argument k. The
// host interface passes B, G, R, alpha, so the planes line up with the Image's planes of that name.
#pragma once

#include <cstdint>

// The shared dither table: 16,384 floats (65,536 bytes), 16-byte aligned, fixed at load and read-only.
// Every value is a multiple of 1/256 in -63/256 .. +64/256. The 8-bit dithered conversion reads blocks
// 0 to 3 of 256 values; the GPU path uploads the whole table unchanged.
inline constexpr int64_t kDitherTableSize = 16384;
inline constexpr int64_t kDitherBlockSize = 256;
// Address of the table; every caller gets the same one.
const float* ditherTable();

// pk[i] = byte k of the 4-byte pixel i.
void SplitPixels8u(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t count);
// Byte k of pixel i = pk[i] (pixel i = p3 << 24 | p2 << 16 | p1 << 8 | p0 read as a little-endian word).
void MergePixels8u(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                   uint8_t* pixels, int64_t count);
// pk[i] = scale * f(channel k of pixel i), f(x) = sign(x) * sqrt|x| when signedSqrt, else x.
void SplitPixels32f(const float* pixels, float* p0, float* p1, float* p2, float* p3, bool signedSqrt,
                    float scale, int64_t count);
// v = scale * pk[i]; channel k of pixel i = v * |v| when signedSquare, else v.
void MergePixels32f(const float* p0, const float* p1, const float* p2, const float* p3, float* pixels,
                    float scale, bool signedSquare, int64_t count);

// Float rows (samples on the 0..255 scale) to rows of the destination depth kind; strides in bytes.
// Kind 0: 8-bit with the table's dither; kind 1: 16-bit (x 257) with a pseudo-random rounding offset;
// kind 2: float, copied; any other kind: nothing. Every call starts its dither afresh, so the same rows
// always give the same output. NaN gives 0.
void ConvertFloatRowsDithered(const float* source, int64_t sourceStride, void* destination, int32_t kind,
                              int64_t destinationStride, int64_t width, int64_t height);
