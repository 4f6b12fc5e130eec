// Float row primitives: running-sum box filters and neighbourhood members, element-wise arithmetic and
// reductions over contiguous rows. These are the innermost loops of the CPU filter path: they hold no
// state, allocate nothing and never fail.
//
// Every member with a vector path has an SSE2 body and a plain body, and the element-wise members, the
// 8-column box filter, Average3Row and MaxAcrossPlanes an AVX2 body as well; each call picks one with
// vectorLevel() (core/ProcessorTopology.h), so setVectorLevelCap runs the narrower bodies for comparison.
// The SSE2 bodies test the row pointers once and use aligned moves when every row starts on a 16-byte
// boundary, unaligned moves otherwise; the AVX2 bodies use unaligned moves throughout. All accept any
// address. Element-wise and box members give the same floats at every level (exact division and square
// root, no fused multiply-add, the same order of operations); reductions run the SSE2 body at the AVX2
// level too, and differ from the plain path only by summation order.
//
// Counts are element counts; a count <= 0 does nothing. Element-wise members may be called with the
// destination equal to one of the sources (the same address, not a partial overlap).
#pragma once

#include <cstdint>

// ---- Box filters and neighbourhood members ----
//
// The box filters write, for every sample i, the mean of the 2*radius+1 samples centred on i, with the
// samples beyond either end replaced by the end sample (or by 0 with zeroEdges). They run a window sum
// weighted by the single-precision 1/(2*radius+1). Requires radius >= 1 and count >= 2*radius+1; the
// destination must not overlap the source.

// One column: sample k at src[k*stride].
void BoxFilterColumn(const float* src, float* dst, int64_t stride, int64_t count, int radius, bool zeroEdges);
// Four adjacent columns at once (src[k*stride + 0..3]); the same results as four BoxFilterColumn calls.
void BoxFilterColumns4(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                       bool zeroEdges);
// Eight adjacent columns at once (src[k*stride + 0..7]); the same results as eight BoxFilterColumn calls.
void BoxFilterColumns8(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                       bool zeroEdges);
// Sixteen adjacent columns at once: more independent running sums per step than the eight-column form.
void BoxFilterColumns16(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                        bool zeroEdges);
// A contiguous row.
void BoxFilterRow(const float* src, float* dst, int64_t count, int radius, bool zeroEdges);
// Three rows stored one after another (src, src+count, src+2*count; likewise dst).
void BoxFilterRows3(const float* src, float* dst, int64_t count, int radius, bool zeroEdges);
// Eight rows stored one after another; the same results as eight BoxFilterRow calls.
void BoxFilterRows8(const float* src, float* dst, int64_t count, int radius, bool zeroEdges);

// dst[i] = (v(i-1) + v(i) + v(i+1)) * 0.33333334, the neighbour beyond either end being the end sample
// itself, or 0 with zeroEdges. The vector path runs for counts that are a multiple of 4 and at least 12;
// other counts take the plain path. May run in place.
void Average3Row(const float* src, float* dst, int64_t count, bool zeroEdges);

// Per position i, the largest of src[i + j*planeStride] over planes j = 0..planes-1, floored at 0, into
// max[i], and the plane holding it into index[i]. Ties go to the later plane; when every value is
// negative the result is 0 with plane 0. planes <= 255.
void MaxAcrossPlanes(const float* src, uint8_t* index, float* max, int64_t count, int64_t planeStride,
                     int planes);

// ---- Element-wise float members ----

void SquareRow(const float* src, float* dst, int64_t n);                  // x*x
void SqrtAbsRow(const float* src, float* dst, int64_t n);                 // sqrt(|x|)
void ScaledSqrtAbsRow(const float* src, float* dst, float s, int64_t n);  // s*sqrt(|x|)
void ReciprocalRow(const float* src, float* dst, int64_t n);              // 1/x
void ScaleRow(const float* src, float* dst, float s, int64_t n);          // s*x
void MultiplyRows(const float* a, const float* b, float* dst, int64_t n); // a*b
// (a*b)*s + c
void MultiplyScaleAddRows(const float* a, const float* b, const float* c, float* dst, float s, int64_t n);
void AffineRow(const float* src, float* dst, float s, float t, int64_t n);               // s*x + t
void DivideOffsetRows(const float* a, const float* b, float* dst, float s, int64_t n);   // a / (b + s)
void SubtractRows(const float* a, const float* b, float* dst, int64_t n);                // a - b
void AddRows(const float* a, const float* b, float* dst, int64_t n);                     // a + b
void AddScaledRow(const float* a, const float* b, float* dst, float s, int64_t n);       // a + s*b
void AddScaledSquareRow(const float* a, const float* b, float* dst, float s, int64_t n); // a + s*(b*b)
void BlendRows(const float* a, const float* b, float* dst, float s, float t, int64_t n); // s*a + t*b
// a if a > b, else b (so b when either is NaN).
void MaxRows(const float* a, const float* b, float* dst, int64_t n);
void AbsRow(const float* src, float* dst, int64_t n); // |x|, the sign bit cleared
// min(max(s*x + t, lo), hi), where max(y, lo) is y when y > lo, else lo (a NaN gives lo), and
// min(v, hi) is v when v < hi, else hi.
void AffineClampRow(const float* src, float* dst, float s, float t, float lo, float hi, int64_t n);
// Maps [a0, b0] linearly onto [c0, d0] and clamps to that range (either order). A source range with
// b0 - a0 <= 0.00001*b0 is first widened to [0.99999*a0 - 0.00001, 1.00001*b0 + 0.00001], so equal ends
// do not divide by zero.
void RemapClampRow(const float* src, float* dst, float a0, float b0, float c0, float d0, int64_t n);
// a / max(|b|/s, 1): a divided by |b|/s where that ratio exceeds 1, unchanged elsewhere.
void SoftNormalizeRow(const float* a, const float* b, float* dst, float s, int64_t n);
// a / max(|b|/s, 1)^2.
void SoftNormalizeSquaredRow(const float* a, const float* b, float* dst, float s, int64_t n);

// ---- Reductions ----
//
// The vector paths keep four single-precision lane sums and move them into a double total every 4096
// elements; the plain paths sum in double. The two differ only by that rounding: at most about 6e-5
// relative in the worst case, about 1e-7 on ordinary data, whatever the row length.

// *out = sqrt(sum((x - m)^2) / n).
void RmsDeviation(const float* src, float m, float* out, int64_t n);
// sqrt(sum((x - m)^2) / 1024) over a block of 32 rows of 32 floats, rows rowBytes bytes apart.
float RmsDeviationBlock32(const float* block, int64_t rowBytes, float m);
// *out = sum(x) / n.
void MeanRow(const float* src, float* out, int64_t n);
// *out = the number of elements with x <= t (NaNs are not counted).
void CountAtMost(const float* src, float t, int64_t* out, int64_t n);
// Smallest and largest element; the running values start at +3.4028235e38 and -3.4028235e38, and NaNs
// are passed over.
void MinMaxRow(const float* src, float* outMin, float* outMax, int64_t n);
