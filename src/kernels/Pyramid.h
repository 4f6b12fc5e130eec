// The pyramid every multi-scale kernel builds: where each level of a plane lies in one float buffer,
// the reduce step (3x3 blur, then 2x2 means) and the expand step (doubling with 0.75 / 0.25 taps).
// All kernels build their levels with exactly these steps so that their levels line up pixel for pixel.
//
// Planes are width x height floats, rows packed without padding. Nothing here allocates: scratch planes
// come from the caller.
//
// Band split of level j (each multi-scale kernel runs it in its own loop):
//   blurPlane3x3(L, C, scratch, width[j], height[j]);
//   Downsample2x2Plane(C, D, width[j], height[j]);                        // D: level j+1
//   upsample2x(D, E, width[j+1], height[j+1], oddWidth[j], oddHeight[j]); // E: level j's size
//   SubtractRows(L, E, band, count[j]);                                   // detail of level j
//   D is level j+1's L.
// Size pyramid buffers from the layout (offset[i] + count[i] of the deepest level written): levels of
// small planes shrink to 0 pixels a side, and "2 x width x height" only suffices from 8 pixels a side.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPyramidLevels = 6;

struct PyramidLayout {
    int64_t width[kPyramidLevels];
    uint8_t oddWidth[kPyramidLevels]; // width[i] & 1: expanding level i+1 adds one column
    int64_t height[kPyramidLevels];
    uint8_t oddHeight[kPyramidLevels]; // height[i] & 1: expanding level i+1 adds one row
    int64_t offset[kPyramidLevels];    // start of level i in the buffer, in floats (a multiple of 16)
    int64_t count[kPyramidLevels];     // width[i] * height[i]
};
static_assert(offsetof(PyramidLayout, width) == 0);
static_assert(offsetof(PyramidLayout, oddWidth) == 48);
static_assert(offsetof(PyramidLayout, height) == 56);
static_assert(offsetof(PyramidLayout, oddHeight) == 104);
static_assert(offsetof(PyramidLayout, offset) == 112);
static_assert(offsetof(PyramidLayout, count) == 160);
static_assert(sizeof(PyramidLayout) == 208);

// Fills all six levels of a width x height plane: each level halves the previous size (rounding down,
// possibly to 0), and each level starts on a multiple of 16 floats. Returns layout.
PyramidLayout* initPyramidLayout(PyramidLayout* layout, int64_t width, int64_t height);

// dst ((width >> 1) x (height >> 1), packed) = means of the 2x2 blocks of src; a last odd column or row
// of src is not read.
void Downsample2x2Plane(const float* src, float* dst, int64_t width, int64_t height);

// dst ((2 * width + oddWidth) x (2 * height + oddHeight), packed) = src doubled with taps 0.75 and 0.25,
// neighbours clamped to the plane; with oddWidth (oddHeight) set the extra last column (row) repeats the
// one before it. An empty source (width or height 0) gives a destination of zeros, so that a level whose
// next level is empty keeps all of its content in its band.
void upsample2x(const float* src, float* dst, int64_t width, int64_t height, uint8_t oddWidth,
                uint8_t oddHeight);

// dst = 3x3 box blur of src with repeated edge samples: a pass along rows, then along columns (the bits of
// the two passes, made in one sweep). All three planes are width x height; dst may be src, scratch must
// differ from both and holds nothing of use afterwards.
void blurPlane3x3(const float* src, float* dst, float* scratch, int64_t width, int64_t height);
