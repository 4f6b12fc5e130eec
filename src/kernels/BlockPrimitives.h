// Small fixed-size block primitives of the block-matching filter and the motion search: sums of
// absolute differences of 8-bit blocks, block sums, weighted accumulation of float blocks, block copies.
//
// All strides are row strides in bytes; float and 16-bit blocks keep their rows on element boundaries
// (8-bit blocks take any stride). Every member with a vector path has an SSE2 body and a plain
// body chosen per call by useSSE2() (core/ProcessorTopology.h); the SADs also have an AVX2 body, chosen
// by useAVX2(). The SSE2 bodies use aligned moves when every pointer and stride is a multiple of 16 and
// unaligned moves otherwise; aligned, unaligned, AVX2 and plain bodies give identical results (integer
// sums; the plain float sums keep the vector lanes' order).
#pragma once

#include <cstdint>

// Sum of absolute differences of two 16 x 16 blocks of 8-bit pixels with a common stride (at most
// 65,280).
uint16_t blockSad16x16(const uint8_t* a, const uint8_t* b, int64_t stride);
// The same over 32 x 32 pixels (32 rows of 32 bytes).
uint64_t blockSad32x32(const uint8_t* a, const uint8_t* b, int64_t stride);
// The 32 x 32 SADs of reference against the nine blocks at centre + dy * stride + dx, dx and dy in
// -1 ... 1: sads[3 * (dy + 1) + dx + 1] = blockSad32x32(reference, that block, stride). Reads the rows
// of all nine blocks.
void blockSads32x32Around(const uint8_t* reference, const uint8_t* centre, int64_t stride, uint64_t sads[9]);

// Sum of a 16 x 16 block of 8-bit pixels in 16-bit unsigned arithmetic saturating at 65,535 (the sum of
// 256 bytes is at most 65,280, so in fact it is exact).
uint16_t blockSum16x16U8(const uint8_t* block, int64_t stride);
// Sum of a 16 x 16 block of 16-bit pixels.
uint32_t blockSum16x16U16(const uint16_t* block, int64_t stride);
// Sum of a 16 x 16 block of floats.
float blockSum16x16Float(const float* block, int64_t stride);
// Sum of a 32 x 32 block of floats.
float blockSum32x32(const float* block, int64_t stride);

// dst(y, x) += src(y, x) * weights(y, x) * scale over 16 x 16 floats; weights are 16 x 16 floats in
// packed rows of 16. The product is formed left to right in single precision.
void accumulateWeighted16x16(const float* src, int64_t srcStride, float* dst, int64_t dstStride,
                             const float* weights, float scale);
// The same over 32 x 32 floats with packed weight rows of 32.
void accumulateWeighted32x32(const float* src, int64_t srcStride, float* dst, int64_t dstStride,
                             const float* weights, float scale);

// Copies 8 rows of 32 bytes (8 x 8 floats) between two strides; the blocks must not overlap.
void copyBlock32x8(const void* src, int64_t srcStride, void* dst, int64_t dstStride);
// Copies 16 rows of 64 bytes (16 x 16 floats) between two strides; the blocks must not overlap.
void copyBlock64x16(const void* src, int64_t srcStride, void* dst, int64_t dstStride);

// The shapes the block-matching filter selects by block size.
using BlockSadFunction = uint64_t (*)(const uint8_t* a, const uint8_t* b, int64_t stride);
using AccumulateBlockFunction = void (*)(const float* src, int64_t srcStride, float* dst, int64_t dstStride,
                                         const float* weights, float scale);
using CopyBlockFunction = void (*)(const void* src, int64_t srcStride, void* dst, int64_t dstStride);
