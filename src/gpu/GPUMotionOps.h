// Host-side operations of the motion kernel set. So far the border mirroring, which the block-matching
// stages of the band filter use on their 8-bit and float planes; the block motion search's operations
// join it.
//
// Common rules (as for GPUMathOps): buffers are views taken by value and reach a kernel as (handle,
// offset in the kernel's element type); sizes travel as 32-bit integers and a size that does not fit, or a
// start between elements, is refused with GPUError kind gekNotSupported before anything is launched;
// empty work launches nothing; a thread without a GPU slot gets gekThreadIsNotInitialized, a slot whose
// kernel set is missing gekNotInitialized.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"

class GPUMotionOps {
public:
    GPUMotionOps() = delete;

    // Mirrors the margin-wide borders of a width x height plane whose first sample is at `plane` and whose
    // rows are pitch bytes apart; the margins lie inside the plane's buffer (margin rows above and below,
    // margin columns left and right). Two launches: the rows above and below first, then the columns left
    // and right of every row, the margin rows included. Va81jzf for 8-bit planes, a2iXKro for float planes.
    // The result is PlaneView::mirrorBorders's, planes narrower or lower than the margin included. Refused:
    // a pitch without room for both side margins (or, for floats, not a whole number of floats), a plane
    // start with fewer than margin rows and columns before it in the buffer, and a bordered plane past
    // 32-bit indices.
    static void Va81jzf(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t margin);
    static void a2iXKro(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t margin);
};
