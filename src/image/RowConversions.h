// Row conversions: byte copies, pyramid halving and doubling, conversions between 8-bit, 16-bit
// and float samples (scaling, rounding, saturation, dither), the colour and pixel-interleave vector
// bodies and the signed power used for gamma changes.
//
// Every member with a vector path dispatches once per call on the vector level (vectorLevel()): the
// hot sample conversions, the pyramid halving and doubling and the byte conversions have 256-bit steps
// at AVX2 besides the 128-bit ones, the rest stop at SSE2. Every level computes the same values in the
// same order (no fused multiply-add), so all give identical results. Counts <= 0 do nothing.
// Element-wise members may be called with the destination equal to a source row.
#pragma once

#include <cstdint>

// Copies n bytes (the ranges must not overlap).
void CopyBytes(void* dst, const void* src, int64_t n);

// One output row of the next coarser pyramid level. The two input rows lie one after the other
// (the second starts n floats after the first); output k = mean of the 2x2 block at column 2k.
// Writes n / 2 outputs: a last odd column is not read.
void Downsample2x2Rows(const float* src, float* dst, int64_t n);

// Bilinear doubling of a strip of 4 source columns over `rows` rows (strides in floats): writes
// 2 * rows output rows of 8 columns. The neighbour left of the strip is read from src[-1] unless
// atLeftEdge is set (then the first strip sample stands in for it); likewise src[4] and atRightEdge.
void Upsample2xRows(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                    bool atLeftEdge, bool atRightEdge);

// dst = x as float.
void U8ToFloatRow(const uint8_t* src, float* dst, int64_t n);
// dst = a + s * x (a is a float row; dst may be a).
void AddScaled8uRow(const uint8_t* src, float s, const float* a, float* dst, int64_t n);
void AddScaled16uRow(const uint16_t* src, float s, const float* a, float* dst, int64_t n);
// acc = acc + s * x * w (w is a float row of weights).
void AccumulateWeighted8uRow(const uint8_t* src, float s, const float* w, float* acc, int64_t n);
void AccumulateWeighted16uRow(const uint16_t* src, float s, const float* w, float* acc, int64_t n);

// Float to byte: rounded to nearest (ties to even) and saturated to 0..255; NaN gives 0.
void FloatToByteRow(const float* src, uint8_t* dst, int64_t n);
// The same of x + ditherRow[(startIndex + i) mod 256]. The dither row holds 256 floats.
void FloatToByteRowDithered(const float* src, const float* ditherRow, int64_t startIndex, uint8_t* dst,
                            int64_t n);
// The same of s * x + t.
void AffineToByteRow(const float* src, float s, float t, uint8_t* dst, int64_t n);

// dst = (w0 * r0 + w1 * r1) + w2 * r2.
void WeightedSum3Rows8u(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, float w0, float w1, float w2,
                        float* dst, int64_t n);
void WeightedSum3Rows16u(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, float w0, float w1,
                         float w2, float* dst, int64_t n);
void WeightedSum3Rows32f(const float* r0, const float* r1, const float* r2, float w0, float w1, float w2,
                         float* dst, int64_t n);

// c * sign(v) * |v|^b with v = a * x, and 0 for v = 0, through a polynomial log2/exp2 with exact
// divisions. Processes all n elements; every element gets the same value in either path, so the
// vector path also serves callers that hand it whole groups of 4 only.
void SignedPowerRow(const float* src, float* dst, float a, float b, float c, int64_t n);

// Vector bodies: they process whole groups only (n rounded down to the group) and always use the
// vector instructions; the caller finishes the remainder and decides whether to call them at all.

// Y = (0.2989 R + 0.5866 G) + 0.1145 B; Cr = (R - Y) * 0.713165; Cb = (B - Y) * 0.5646527.
// Groups of 4. RgbToYCrCbSse needs all six rows 16-byte aligned; the Unaligned entry takes any.
void RgbToYCrCbSse(const float* R, const float* G, const float* B, float* Y, float* Cr, float* Cb, int64_t n);
void RgbToYCrCbSseUnaligned(const float* R, const float* G, const float* B, float* Y, float* Cr, float* Cb,
                            int64_t n);
// R = Y + 1.4022 Cr; G = (Y - 0.3456 Cb) - 0.7145 Cr; B = Y + 1.771 Cb. Groups of 4; aligned rows.
void YCrCbToRgbSse(const float* Y, const float* Cr, const float* Cb, float* R, float* G, float* B, int64_t n);

// Byte k of every 4-byte pixel to plane pk, and back. Groups of 16 pixels; aligned rows.
void SplitPixels8uSse(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t n);
void MergePixels8uSse(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                      uint8_t* dst, int64_t n);
// Plane k = s * f(channel k) of 4-float pixels, f(x) = sign(x) * sqrt|x| when signedSqrt, else x.
// The merge scales first, v = s * x, then takes v * |v| when signedSquare, so the two are inverses
// when the scales are reciprocal. Groups of 4 pixels; aligned rows.
void SplitPixels32fSse(const float* src, float* p0, float* p1, float* p2, float* p3, bool signedSqrt, float s,
                       int64_t n);
void MergePixels32fSse(const float* p0, const float* p1, const float* p2, const float* p3, float* dst,
                       float s, bool signedSquare, int64_t n);

// Whole-row forms of the pixel bodies: the vector body for the whole groups when useSSE2() holds and
// all five rows are 16-byte aligned, then a plain loop for the rest (or for everything otherwise).
void SplitPixels8uRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t n);
void MergePixels8uRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                      uint8_t* dst, int64_t n);
void SplitPixels32fRow(const float* src, float* p0, float* p1, float* p2, float* p3, bool signedSqrt, float s,
                       int64_t n);
void MergePixels32fRow(const float* p0, const float* p1, const float* p2, const float* p3, float* dst,
                       float s, bool signedSquare, int64_t n);
