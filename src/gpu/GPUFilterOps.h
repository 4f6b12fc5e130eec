// Host-side filter operations on device planes: box means along rows, columns and straight lines at any
// angle, the 3 x 3 passes, and the direction-selection steps of the band filter. Each one picks the
// calling thread's filter kernel set, works out a launch geometry from the thread's launch limits and
// queues one kernel (the windowed forms queue a short fixed sequence); none of them waits for the device
// or allocates.
//
// Common rules (as for GPUMathOps):
// - Planes are packed float planes of width x height samples (row pitch = width); buffers are views
//   taken by value and reach a kernel as (handle, offset in the kernel's element type). A start between
//   elements is refused with GPUError kind gekNotSupported.
// - Source and destination of one kernel must be different memory: the passes read samples that other
//   work items write.
// - Sizes travel as 32-bit integers. A plane of 2^31 samples or more, a grid of more than 65,535 groups in
//   dimension 1 (rows or strips), a negative radius, and a stack whose last sample lies past 2^31 are
//   refused with gekNotSupported before anything is launched, never sent with a wrapped size.
// - Empty work (a width, height or count below 1) launches nothing.
// - A processing variant that a path has no kernel for throws FilterAdditionalProcessing holding that
//   variant, also before anything is launched.
// - A thread without a GPU slot gets gekThreadIsNotInitialized, a slot whose kernel set is missing
//   gekNotInitialized; launch failures come from the kernel set as gekNativeError.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"

// What a window filter does with the samples of its window; thrown by value, holding the variant that
// an operation was asked for and has no kernel for.
enum FilterAdditionalProcessing : int32_t {
    fapMean = 0,                // mean of the samples
    fapMeanOfSquares = 1,       // mean of the squared samples
    fapScaledRoot = 2,          // extra * sqrt(|mean|)
    fapScaledRootOfSquares = 3, // extra * sqrt(|mean of squares|)
};

class GPUFilterOps {
public:
    GPUFilterOps() = delete;

    // ---- Window filters along rows and columns ----

    // Filters every row of an n x rows plane with a window of radius r (samples outside the row count as
    // zero, the divisor stays 2r + 1). Radius 1 takes variants 0, 1 and 3 (the last receives `extra`);
    // other radii variants 0 and 1.
    static void additionalProcessing(GPUBuffer source, GPUBuffer destination, int64_t n, int64_t rows,
                                     int32_t r, int32_t variant, float extra);
    static void additionalProcessingVariant0(GPUBuffer source, GPUBuffer destination, int64_t n, int64_t rows,
                                             int32_t r);
    static void additionalProcessingVariant1(GPUBuffer source, GPUBuffer destination, int64_t n, int64_t rows,
                                             int32_t r);

    // Column mean of radius r (zero outside the plane): the column pass after a row pass.
    static void gf80la4(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, int32_t r);
    // 3 x 3 mean with replicated edges: the blur in front of every 2x down step of a pyramid.
    static void neRt513(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height);
    // 3 x 3 mean with zero outside the plane.
    static void uXol70F(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height);
    // extra * sqrt(|column mean of radius r|); the band filter passes extra = 1.
    static void REaD1m7(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, int32_t r,
                        float extra);

    // ---- Windowed box forms: (2r + 1) x (2r + 1) windows, zero outside the plane ----
    //
    // The destination and scratch are the caller's pairs and the result lands in whatever the
    // destination names on return. When the destination names the source (same handle and byte offset)
    // and the first kernel would write over its own input (radius 1, and every radius of
    // windowedAFPPre1), the two pairs are swapped first, so they come back swapped and the source serves
    // as scratch; otherwise the source stays as it was unless it is the destination. The scratch must
    // differ from source and destination. Radii other than 1 pass intermediates through the scratch.

    // Box mean.
    static void windowedUXol70F(GPUBuffer source, GPUBuffer& destination, GPUBuffer& scratch, int64_t width,
                                int64_t height, int32_t r);
    // scale * sqrt(|box mean|).
    static void windowedAFPPre1(GPUBuffer source, GPUBuffer& destination, GPUBuffer& scratch, int64_t width,
                                int64_t height, int32_t r, float scale);
    // Local root mean square: sqrt(box mean of the squares).
    static void windowedQ4UVZbP(GPUBuffer source, GPUBuffer& destination, GPUBuffer& scratch, int64_t width,
                                int64_t height, int32_t r);

    // ---- Line filters at any angle ----

    // Window of radius r along straight lines at angle `angle` (radians in [0, pi), 0 along a row, pi/2
    // along a column) over a width x height plane, zero outside it. Angles within 1e-6 of 0 run the row
    // pass and of pi/2 the column pass; the others follow the slot's rotation plan (fast diagonal kernels
    // at radius 1, tuned running-sum kernels for the tabled angles, the general line kernel otherwise).
    // Variant 2 exists only on the column pass (pi/2); variant 3 neither on the row pass past radius 1
    // nor on the tuned non-diagonal kernels.
    static void rotate(double angle, GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height,
                       int32_t r, int32_t variant, float extra);
    static void rotateVariant0(double angle, GPUBuffer source, GPUBuffer destination, int64_t width,
                               int64_t height, int32_t r);

    // ---- Direction selection of the band filter (n samples per plane) ----
    //
    // A stack holds `count` float planes `stride` samples apart. Index maps hold a plane number per
    // sample: bytes for the first form of each pair, 32-bit integers for the second.

    // Per sample the largest stack value (at least 0) and the plane holding it (the later one on ties).
    static void SYW1ja7(GPUBuffer stack, GPUBuffer index, GPUBuffer maximum, int64_t n, int32_t stride,
                        int32_t count);
    static void LqmFn1j(GPUBuffer stack, GPUBuffer index, GPUBuffer maximum, int64_t n, int32_t stride,
                        int32_t count);
    // Per sample the stack value at the plane the index map names.
    static void kaKJ1cn(GPUBuffer index, GPUBuffer stack, GPUBuffer result, int32_t stride, int64_t n);
    static void Ak1nc8A(GPUBuffer index, GPUBuffer stack, GPUBuffer result, int32_t stride, int64_t n);
    // Lets the remembered plane win over the chosen one when its value times (weight * k + 1) beats the
    // best value; the remembered map takes the chosen index in every case.
    static void Cmi8a81(GPUBuffer remembered, GPUBuffer weight, GPUBuffer chosen, GPUBuffer best,
                        GPUBuffer stack, float k, int32_t stride, int64_t n);
    static void jAS8v13(GPUBuffer remembered, GPUBuffer weight, GPUBuffer chosen, GPUBuffer best,
                        GPUBuffer stack, float k, int32_t stride, int64_t n);
};
