// Host-side math operations on device planes. Each one picks the calling thread's math kernel set,
// works out a launch geometry from the thread's launch limits and queues one kernel (reduce queues
// two); none of them waits for the device or allocates.
//
// Common rules:
// - Buffers are views taken by value; a kernel receives each as (handle, offset), the offset converted
//   into the kernel's own access unit (4-byte floats unless stated). A buffer whose byte offset is not a
//   multiple of that unit cannot be addressed and is refused with GPUError kind gekNotSupported.
// - Counts and sizes travel to the kernels as 32-bit integers: work that would not fit (an element
//   count, a grid or a kernel-side index past 2^31 - 1) is refused with gekNotSupported before any
//   launch, never sent with a wrapped size.
// - Empty work (a count or a size below 1) launches nothing.
// - A thread without a GPU slot gets gekThreadIsNotInitialized; a slot whose kernel set is missing gets
//   gekNotInitialized. Launch failures come from the kernel set as GPUError kind gekNativeError.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"

class GPUMathOps {
public:
    GPUMathOps() = delete;

    // ---- Clearing ----

    // Zero-fills `bytes` bytes from the buffer's start: in whole 16-byte items where the start lies on
    // one (the buffer needs room up to the next 16 bytes), else in 4-byte items (room up to the next 4).
    // A start that is not a multiple of 4 bytes is refused.
    static void Aj8kV1c(GPUBuffer buffer, int64_t bytes);

    // ---- Colour models (n elements per plane) ----

    // Model 0 in both directions: three plane copies.
    static void F9vm1ka(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                        GPUBuffer out2, int64_t n);
    // Model 1 forward (R, G, B to Y, Cr, Cb) and inverse.
    static void Wl18vja(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                        GPUBuffer out2, int64_t n);
    static void fvj8Af8(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                        GPUBuffer out2, int64_t n);
    // Model 2 forward (R, G, B to M, D1, D2) and inverse.
    static void V901ka9(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                        GPUBuffer out2, int64_t n);
    static void P9ajmf3(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                        GPUBuffer out2, int64_t n);

    // Scaled frame differences x_c * X_c - y_c * Y_c of the three planes, expressed in colour model 0
    // (DFKFsfq), 1 (pWEga13) or 2 (bNMw51a).
    static void DFKFsfq(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                        GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out0,
                        GPUBuffer out1, GPUBuffer out2, int64_t n);
    static void pWEga13(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                        GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out0,
                        GPUBuffer out1, GPUBuffer out2, int64_t n);
    static void bNMw51a(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                        GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out0,
                        GPUBuffer out1, GPUBuffer out2, int64_t n);
    // The first channel only: luma of model 1 (yRta1y0), mean of model 2 (s9ANf1a).
    static void yRta1y0(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                        GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out, int64_t n);
    static void s9ANf1a(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                        GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out, int64_t n);
    // out = x * X - y * Y (model 0 luma: the caller passes the green planes).
    static void Az67Agp(GPUBuffer X, float x, GPUBuffer Y, float y, GPUBuffer out, int64_t n);

    // Noise maps from the three brightness tables uploaded to the math set: out_k = sum over planes j of
    // w_jk * table_j[level][in_j rounded and clamped to 0..255]. The nine weights go to the kernel in the
    // order given (plane 0's weights for maps 0, 1, 2, then plane 1's, then plane 2's).
    static void f8ak19a(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                        GPUBuffer out2, float w00, float w01, float w02, float w10, float w11, float w12,
                        float w20, float w21, float w22, int32_t level, int64_t n);
    // Copies `bytes` bytes from the host into constant table `index` of the calling thread's math set (the
    // brightness tables of colour planes 0-2 that f8ak19a reads: 5 levels x 257 floats each).
    static void uploadConstantTable(int index, const void* source, uint64_t bytes);

    // ---- Element-wise arithmetic (n floats; an output may be one of the inputs) ----

    // |x|, a + b, a + s*b, a + s*b*b, weightA*a + weightB*b, a / (b + s), s*x + t, max(a, b).
    static void abs(GPUBuffer x, GPUBuffer y, int64_t n);
    static void add(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n);
    static void addScaled(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n);
    static void addSquaredPic(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n);
    static void blend(GPUBuffer a, GPUBuffer b, GPUBuffer y, float weightA, float weightB, int64_t n);
    static void divideOffset(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n);
    static void affine(GPUBuffer x, GPUBuffer y, float s, float t, int64_t n);
    static void max(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n);
    // a*b*s + c, s*x, a*b, s*sqrt(|x|), sqrt(|x|), 1/x, x*x, a - b.
    static void multiplyScaleAdd(GPUBuffer a, GPUBuffer b, GPUBuffer c, GPUBuffer y, float s, int64_t n);
    static void scale(GPUBuffer x, GPUBuffer y, float s, int64_t n);
    static void multiply(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n);
    static void scaledSqrtAbs(GPUBuffer x, GPUBuffer y, float s, int64_t n);
    static void sqrtAbs(GPUBuffer x, GPUBuffer y, int64_t n);
    static void reciprocal(GPUBuffer x, GPUBuffer y, int64_t n);
    static void square(GPUBuffer x, GPUBuffer y, int64_t n);
    static void subtract(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n);
    // a / max(|b| / s, 1) and a / max(|b| / s, 1)^2; the kernels take 1/s.
    static void softNormalize(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n);
    static void softNormalizeSquared(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n);
    // a / max(|a - b| / s, 1)^2: the difference and its soft normalisation in one pass.
    static void MQPF34a(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n);

    // y = min(max(s*x + t, lo), hi), the bounds passed as they are.
    static void remapClampInPlace(GPUBuffer x, GPUBuffer y, float s, float t, float lo, float hi, int64_t n);
    // Maps [a, b] linearly onto [c, d] (either order) and clamps to that range; a (nearly) empty source
    // range is widened first, so a == b stays finite.
    static void remapClamp(GPUBuffer x, GPUBuffer y, float a, float b, float c, float d, int64_t n);
    // remapClamp over [a, a * ratio].
    static void remapClampRatio(GPUBuffer x, GPUBuffer y, float a, float ratio, float c, float d, int64_t n);

    // The scale, offset, low and high bound that remapClamp hands to the kernel.
    struct RemapClampParameters {
        float s, t, lo, hi;
    };
    static RemapClampParameters remapClampParameters(float a, float b, float c, float d);

    // ---- Reduction and 8-bit conversion ----

    // Minimum and maximum of n floats in two passes, and the scale and offset that map them onto
    // 0..255: output = {min, max, scale, offset}. `partials` holds 2 * partialCount(n) floats (at most
    // 256, 1,024 bytes).
    static void reduce(GPUBuffer input, GPUBuffer partials, GPUBuffer output, int64_t n);
    // Groups of the first pass (each leaves one minimum and one maximum) on the calling thread's slot.
    static uint32_t reduceGroupCount(int64_t n);

    // 8-bit plane from a float plane with the scale and offset that reduce left at minMax[2..3]:
    // width x height items; pitches in bytes (the source pitch a multiple of 4).
    static void GvEt2C1(GPUBuffer source, GPUBuffer minMax, int64_t sourcePitch, GPUBuffer destination,
                        int64_t destinationPitch, int64_t width, int64_t height);

    // ---- Resampling (packed planes; width and height are the source's) ----

    // 2 x 2 block means into a (width / 2) x (height / 2) plane.
    static void downsample2x(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height);
    // Doubling with taps 0.75 / 0.25 into (2 * width + oddWidth) x (2 * height + oddHeight).
    static void upsample2x(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height,
                           bool oddWidth, bool oddHeight);
    // Replicating doubling of a byte map (YT81jaf) and of a 32-bit map (G91klaF).
    static void YT81jaf(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, bool oddWidth,
                        bool oddHeight);
    static void G91klaF(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, bool oddWidth,
                        bool oddHeight);

    // ---- Rectangle copy ----

    // Copies a width x height float rectangle; each side names its top-left column and row and its row
    // pitch in bytes (a multiple of 4).
    static void copyRect(GPUBuffer source, int64_t sourceColumn, int64_t sourceRow, int64_t sourcePitch,
                         GPUBuffer destination, int64_t destinationColumn, int64_t destinationRow,
                         int64_t destinationPitch, int64_t width, int64_t height);
};
