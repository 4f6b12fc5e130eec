/*
 * Runs the GPU math operations as kernel launches on the calling thread's math kernel set. Each
 * public method returns at once when there is no work, and only then builds a MathLaunch. It
 * narrows counts and sizes to 32 bits and converts buffer offsets into kernel units. It then takes
 * its group size from one GPULaunchLimits field and calls the matching GPUMathAPI member. The
 * helpers in the anonymous namespaces hold the shared bodies, grouped by argument shape, so most
 * public methods differ only in the kernel member and the limit field they pass. The reduction is
 * the one two-pass operation: its second launch consumes the partials written by the first.
 */
#include "gpu/GPUMathOps.h"

#include <algorithm>

#include "gpu/GPUOperationLaunch.h"

namespace {

using gpulaunch::Geometry;
using gpulaunch::kBytes;
using gpulaunch::kInt32Max;
using gpulaunch::kWords;
using gpulaunch::line;
// The unit shift for 16-byte items (2^4 = 16), handed to l.offset in the same role as kWords and
// kBytes.
constexpr int kItems16 = 4;

// The calling thread's math kernel set and launch limits.
class MathLaunch : public GPUOperationLaunch<GPUMathAPI> {
public:
    // Every operation builds one on entry and names itself with it. The base supplies narrow,
    // floats, offset, refuse, limits and set, which all the code below uses.
    explicit MathLaunch(const char* operation) : GPUOperationLaunch(operation, mathKernelTable) {}
};

// rows rows of `columns` items, one row of groups per row.
Geometry plane(int64_t columns, int64_t rows, uint64_t limit) {
    // The x split comes from line over the columns. Rows is cast to 32 bits unchecked, so callers
    // must narrow the height first, as doubling and downsample2x do.
    Geometry g = line(columns, limit);
    g.grid.y = static_cast<uint32_t>(rows);
    return g;
}

// Everything the three-plane conversions and the twelve frame arguments of the fused differences pass.
struct Planes3 {
    // Handles and offsets of three buffers, with each offset taken through l.floats and so counted
    // in floats.
    uint64_t h0, h1, h2;
    GPUOffsetType o0, o1, o2;
    Planes3(const MathLaunch& l, const GPUBuffer& b0, const GPUBuffer& b1, const GPUBuffer& b2)
        : h0(b0.handle), h1(b1.handle), h2(b2.handle), o0(l.floats(b0)), o1(l.floats(b1)), o2(l.floats(b2)) {}
};

// The shared body of the five one-to-one colour-model conversions.
using Convert3 = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                      GPUOffsetType, uint64_t, GPUOffsetType, uint64_t, GPUOffsetType,
                                      uint64_t, GPUOffsetType, uint64_t, GPUOffsetType, int32_t);
// All five conversions use the groupF9vm1ka limit. An empty count returns before any launch object
// exists.
void convert3(const char* name, Convert3 kernel, const GPUBuffer& in0, const GPUBuffer& in1,
              const GPUBuffer& in2, const GPUBuffer& out0, const GPUBuffer& out1, const GPUBuffer& out2,
              int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const Planes3 in(l, in0, in1, in2), out(l, out0, out1, out2);
    const Geometry g = line(n, l.limits().groupF9vm1ka);
    (l.set().*kernel)(g.grid, g.block, in.h0, in.o0, in.h1, in.o1, in.h2, in.o2, out.h0, out.o0, out.h1,
                      out.o1, out.h2, out.o2, count);
}

using Differences3 = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                          GPUOffsetType, uint64_t, GPUOffsetType, float, float, float,
                                          uint64_t, GPUOffsetType, uint64_t, GPUOffsetType, uint64_t,
                                          GPUOffsetType, float, float, float, uint64_t, GPUOffsetType,
                                          uint64_t, GPUOffsetType, uint64_t, GPUOffsetType, int32_t);
using Differences1 = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                          GPUOffsetType, uint64_t, GPUOffsetType, float, float, float,
                                          uint64_t, GPUOffsetType, uint64_t, GPUOffsetType, uint64_t,
                                          GPUOffsetType, float, float, float, uint64_t, GPUOffsetType,
                                          int32_t);

// Two frames of three planes, each plane with one float. The members are references to the
// caller's GPUBuffer parameters, so a Frames value must not outlive the call that builds it.
struct Frames {
    const GPUBuffer &X0, &X1, &X2;
    float x0, x1, x2;
    const GPUBuffer &Y0, &Y1, &Y2;
    float y0, y1, y2;
};

// Works like convert3, but takes twelve frame arguments and writes three output planes.
void differences3(const char* name, Differences3 kernel, const Frames& f, const GPUBuffer& out0,
                  const GPUBuffer& out1, const GPUBuffer& out2, int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const Planes3 X(l, f.X0, f.X1, f.X2), Y(l, f.Y0, f.Y1, f.Y2), out(l, out0, out1, out2);
    const Geometry g = line(n, l.limits().groupF9vm1ka);
    (l.set().*kernel)(g.grid, g.block, X.h0, X.o0, X.h1, X.o1, X.h2, X.o2, f.x0, f.x1, f.x2, Y.h0, Y.o0, Y.h1,
                      Y.o1, Y.h2, Y.o2, f.y0, f.y1, f.y2, out.h0, out.o0, out.h1, out.o1, out.h2, out.o2,
                      count);
}

// The one-output form of differences3. Its single output offset is taken in floats like the
// inputs.
void differences1(const char* name, Differences1 kernel, const Frames& f, const GPUBuffer& out, int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const Planes3 X(l, f.X0, f.X1, f.X2), Y(l, f.Y0, f.Y1, f.Y2);
    const GPUOffsetType outOffset = l.floats(out);
    const Geometry g = line(n, l.limits().groupF9vm1ka);
    (l.set().*kernel)(g.grid, g.block, X.h0, X.o0, X.h1, X.o1, X.h2, X.o2, f.x0, f.x1, f.x2, Y.h0, Y.o0, Y.h1,
                      Y.o1, Y.h2, Y.o2, f.y0, f.y1, f.y2, out.handle, outOffset, count);
}

// Element-wise kernels by arity: (x, y), (a, b, y), (x, y, s), (a, b, y, s).
using Unary = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                   GPUOffsetType, int32_t);
using Binary = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                    GPUOffsetType, uint64_t, GPUOffsetType, int32_t);
using UnaryScaled = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                         GPUOffsetType, float, int32_t);
using BinaryScaled = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                          GPUOffsetType, uint64_t, GPUOffsetType, float, int32_t);
using Limit = uint64_t GPULaunchLimits::*;

// The Limit argument picks the GPULaunchLimits field that bounds the group size, so each operation
// keeps its own limit while sharing this body.
void unary(const char* name, Unary kernel, Limit limit, const GPUBuffer& x, const GPUBuffer& y, int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const GPUOffsetType xo = l.floats(x), yo = l.floats(y);
    const Geometry g = line(n, l.limits().*limit);
    (l.set().*kernel)(g.grid, g.block, x.handle, xo, y.handle, yo, count);
}

// Three buffers, all offset in floats. n is both the geometry size and, once narrowed, the
// kernel's count.
void binary(const char* name, Binary kernel, Limit limit, const GPUBuffer& a, const GPUBuffer& b,
            const GPUBuffer& y, int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const GPUOffsetType ao = l.floats(a), bo = l.floats(b), yo = l.floats(y);
    const Geometry g = line(n, l.limits().*limit);
    (l.set().*kernel)(g.grid, g.block, a.handle, ao, b.handle, bo, y.handle, yo, count);
}

// The scale s goes to the kernel unchanged, after the two buffers and before the count.
void unaryScaled(const char* name, UnaryScaled kernel, Limit limit, const GPUBuffer& x, const GPUBuffer& y,
                 float s, int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const GPUOffsetType xo = l.floats(x), yo = l.floats(y);
    const Geometry g = line(n, l.limits().*limit);
    (l.set().*kernel)(g.grid, g.block, x.handle, xo, y.handle, yo, s, count);
}

// Like binary plus one float. The soft-normalize wrappers hand it an already inverted scale.
void binaryScaled(const char* name, BinaryScaled kernel, Limit limit, const GPUBuffer& a, const GPUBuffer& b,
                  const GPUBuffer& y, float s, int64_t n) {
    if (n < 1) return;
    MathLaunch l(name);
    const int32_t count = l.narrow(n);
    const GPUOffsetType ao = l.floats(a), bo = l.floats(b), yo = l.floats(y);
    const Geometry g = line(n, l.limits().*limit);
    (l.set().*kernel)(g.grid, g.block, a.handle, ao, b.handle, bo, y.handle, yo, s, count);
}

using Doubling = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                      GPUOffsetType, int32_t, int32_t, int32_t, int32_t);

// The doubling kernels: one item per source pixel, one row of groups per source row. The output
// ((2w + ec) x (2h + er) elements) must stay addressable with 32-bit indices.
void doubling(const char* name, Doubling kernel, Limit limit, int unitShift, const GPUBuffer& source,
              const GPUBuffer& destination, int64_t width, int64_t height, bool oddWidth, bool oddHeight) {
    // An empty width or height returns before the output size check, so a 0 x 5 source is never
    // refused.
    if (width < 1 || height < 1) return;
    MathLaunch l(name);
    const int32_t w = l.narrow(width), h = l.narrow(height);
    // The output is doubled and gains one column when oddWidth is set. For example, w = 5 with
    // oddWidth gives 11.
    const int64_t outWidth = 2 * int64_t{w} + (oddWidth ? 1 : 0);
    const int64_t outHeight = 2 * int64_t{h} + (oddHeight ? 1 : 0);
    // The product is tested by division so it is never formed. With outHeight 2, any outWidth
    // above 1073741823 is refused.
    if (outWidth > kInt32Max / outHeight) l.refuse(gekNotSupported);
    // unitShift sets the offset unit. upsample2x and G91klaF pass kWords, YT81jaf passes kBytes.
    const GPUOffsetType so = l.offset(source, unitShift), dO = l.offset(destination, unitShift);
    // The grid covers the source size. The narrowed w and h, plus the odd flags as 0 or 1, tell
    // the kernel the rest.
    const Geometry g = plane(width, height, l.limits().*limit);
    (l.set().*kernel)(g.grid, g.block, source.handle, so, destination.handle, dO, w, h, oddWidth ? 1 : 0,
                      oddHeight ? 1 : 0);
}

} // namespace

// ---- Clearing ----

void GPUMathOps::Aj8kV1c(GPUBuffer buffer, int64_t bytes) {
    // Zero or negative sizes launch nothing.
    if (bytes < 1) return;
    MathLaunch l("GPUMathOps::Aj8kV1c");
    // Both paths below share the groupAj8kV1c limit, though they launch different kernels.
    const uint64_t limit = l.limits().groupAj8kV1c;
    // 16-byte items only where the start falls on one: a start between items would be rounded down and
    // clear bytes in front of the buffer.
    if (l.limits().aj8kV1cWideItems != 0 && (buffer.byteOffset() & 15) == 0) {
        // The byte count is rounded up to whole 16-byte items. For example, 40 bytes give 2 + 1 =
        // 3 items.
        const int32_t items = l.narrow(bytes / 16 + (bytes % 16 != 0 ? 1 : 0));
        // The offset is counted in 16-byte items. The alignment test above makes this division
        // exact.
        const GPUOffsetType offset = l.offset(buffer, kItems16);
        const Geometry g = line(items, limit);
        l.set().Aj8kV1c(g.grid, g.block, buffer.handle, offset, items);
        return;
    }
    // The fallback counts 4-byte words, rounded up the same way: 10 bytes give 2 + 1 = 3 words,
    // cleared by F8szl1f.
    const int32_t items = l.narrow(bytes / 4 + (bytes % 4 != 0 ? 1 : 0));
    const GPUOffsetType offset = l.offset(buffer, kWords);
    const Geometry g = line(items, limit);
    l.set().F8szl1f(g.grid, g.block, buffer.handle, offset, items);
}

// ---- Colour models ----

void GPUMathOps::F9vm1ka(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                         GPUBuffer out2, int64_t n) {
    // The five conversions differ only in the kernel member and the name they pass to the launch.
    convert3("GPUMathOps::F9vm1ka", &GPUMathAPI::F9vm1ka, in0, in1, in2, out0, out1, out2, n);
}
void GPUMathOps::Wl18vja(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                         GPUBuffer out2, int64_t n) {
    convert3("GPUMathOps::Wl18vja", &GPUMathAPI::Wl18vja, in0, in1, in2, out0, out1, out2, n);
}
void GPUMathOps::fvj8Af8(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                         GPUBuffer out2, int64_t n) {
    convert3("GPUMathOps::fvj8Af8", &GPUMathAPI::fvj8Af8, in0, in1, in2, out0, out1, out2, n);
}
void GPUMathOps::V901ka9(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                         GPUBuffer out2, int64_t n) {
    convert3("GPUMathOps::V901ka9", &GPUMathAPI::V901ka9, in0, in1, in2, out0, out1, out2, n);
}
void GPUMathOps::P9ajmf3(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                         GPUBuffer out2, int64_t n) {
    convert3("GPUMathOps::P9ajmf3", &GPUMathAPI::P9ajmf3, in0, in1, in2, out0, out1, out2, n);
}

void GPUMathOps::DFKFsfq(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                         GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out0,
                         GPUBuffer out1, GPUBuffer out2, int64_t n) {
    // The braces build a temporary Frames whose references point at this call's parameters. It
    // lives until differences3 returns.
    differences3("GPUMathOps::DFKFsfq", &GPUMathAPI::DFKFsfq,
                 {X0, X1, X2, x0, x1, x2, Y0, Y1, Y2, y0, y1, y2}, out0, out1, out2, n);
}
void GPUMathOps::pWEga13(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                         GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out0,
                         GPUBuffer out1, GPUBuffer out2, int64_t n) {
    differences3("GPUMathOps::pWEga13", &GPUMathAPI::pWEga13,
                 {X0, X1, X2, x0, x1, x2, Y0, Y1, Y2, y0, y1, y2}, out0, out1, out2, n);
}
void GPUMathOps::bNMw51a(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                         GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out0,
                         GPUBuffer out1, GPUBuffer out2, int64_t n) {
    differences3("GPUMathOps::bNMw51a", &GPUMathAPI::bNMw51a,
                 {X0, X1, X2, x0, x1, x2, Y0, Y1, Y2, y0, y1, y2}, out0, out1, out2, n);
}
void GPUMathOps::yRta1y0(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                         GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out, int64_t n) {
    // Takes the same frames as the three-output forms, but writes one plane.
    differences1("GPUMathOps::yRta1y0", &GPUMathAPI::yRta1y0,
                 {X0, X1, X2, x0, x1, x2, Y0, Y1, Y2, y0, y1, y2}, out, n);
}
void GPUMathOps::s9ANf1a(GPUBuffer X0, GPUBuffer X1, GPUBuffer X2, float x0, float x1, float x2, GPUBuffer Y0,
                         GPUBuffer Y1, GPUBuffer Y2, float y0, float y1, float y2, GPUBuffer out, int64_t n) {
    differences1("GPUMathOps::s9ANf1a", &GPUMathAPI::s9ANf1a,
                 {X0, X1, X2, x0, x1, x2, Y0, Y1, Y2, y0, y1, y2}, out, n);
}

// Two single planes, each with one float. It shares groupF9vm1ka with the conversions and the
// fused differences.
void GPUMathOps::Az67Agp(GPUBuffer X, float x, GPUBuffer Y, float y, GPUBuffer out, int64_t n) {
    if (n < 1) return;
    MathLaunch l("GPUMathOps::Az67Agp");
    const int32_t count = l.narrow(n);
    const GPUOffsetType xo = l.floats(X), yo = l.floats(Y), oo = l.floats(out);
    const Geometry g = line(n, l.limits().groupF9vm1ka);
    l.set().Az67Agp(g.grid, g.block, X.handle, xo, x, Y.handle, yo, y, out.handle, oo, count);
}

void GPUMathOps::f8ak19a(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, GPUBuffer out0, GPUBuffer out1,
                         GPUBuffer out2, float w00, float w01, float w02, float w10, float w11, float w12,
                         float w20, float w21, float w22, int32_t level, int64_t n) {
    // An empty count returns before the level check, so a bad level with n = 0 is not refused.
    if (n < 1) return;
    MathLaunch l("GPUMathOps::f8ak19a");
    const int32_t count = l.narrow(n);
    // The kernel indexes its tables by the level unchecked: a row outside 0..4 reads past them.
    if (level < 0 || level > 4) l.refuse(gekNotSupported);
    const Planes3 in(l, in0, in1, in2), out(l, out0, out1, out2);
    // Unlike the other conversions, this one has its own limit, groupF8ak19a.
    const Geometry g = line(n, l.limits().groupF8ak19a);
    l.set().f8ak19a(g.grid, g.block, in.h0, in.o0, in.h1, in.o1, in.h2, in.o2, out.h0, out.o0, out.h1, out.o1,
                    out.h2, out.o2, w00, w01, w02, w10, w11, w12, w20, w21, w22, level, count);
}

// There is no early return here: the source, index and byte count go to MbtI3Sv whatever their
// size. Only the launch object is built first.
void GPUMathOps::uploadConstantTable(int index, const void* source, uint64_t bytes) {
    MathLaunch l("GPUMathOps::uploadConstantTable");
    l.set().MbtI3Sv(source, index, bytes);
}

// ---- Element-wise arithmetic ----

void GPUMathOps::abs(GPUBuffer x, GPUBuffer y, int64_t n) {
    // Each element-wise wrapper pairs one GPUMathAPI kernel with one limit field.
    unary("GPUMathOps::abs", &GPUMathAPI::Fqu18ca, &GPULaunchLimits::groupAbs, x, y, n);
}
void GPUMathOps::add(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n) {
    binary("GPUMathOps::add", &GPUMathAPI::A91kf83, &GPULaunchLimits::groupAdd, a, b, y, n);
}
void GPUMathOps::addScaled(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n) {
    binaryScaled("GPUMathOps::addScaled", &GPUMathAPI::u83F8zv, &GPULaunchLimits::groupAddScaled, a, b, y, s,
                 n);
}
void GPUMathOps::addSquaredPic(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n) {
    // Runs a different kernel but reuses groupAddScaled, as blend does.
    binaryScaled("GPUMathOps::addSquaredPic", &GPUMathAPI::AddSquaredPicGPUC,
                 &GPULaunchLimits::groupAddScaled, a, b, y, s, n);
}
void GPUMathOps::blend(GPUBuffer a, GPUBuffer b, GPUBuffer y, float weightA, float weightB, int64_t n) {
    // Has its own body because it carries two weights, which no helper shape takes.
    if (n < 1) return;
    MathLaunch l("GPUMathOps::blend");
    const int32_t count = l.narrow(n);
    const GPUOffsetType ao = l.floats(a), bo = l.floats(b), yo = l.floats(y);
    const Geometry g = line(n, l.limits().groupAddScaled);
    l.set().pAsT8kf(g.grid, g.block, a.handle, ao, b.handle, bo, y.handle, yo, weightA, weightB, count);
}
void GPUMathOps::divideOffset(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n) {
    binaryScaled("GPUMathOps::divideOffset", &GPUMathAPI::f910am3, &GPULaunchLimits::groupDivideOffset, a, b,
                 y, s, n);
}
// Passes two floats, s and t. GvEt2C1 bounds its groups by this same groupAffine limit.
void GPUMathOps::affine(GPUBuffer x, GPUBuffer y, float s, float t, int64_t n) {
    if (n < 1) return;
    MathLaunch l("GPUMathOps::affine");
    const int32_t count = l.narrow(n);
    const GPUOffsetType xo = l.floats(x), yo = l.floats(y);
    const Geometry g = line(n, l.limits().groupAffine);
    l.set().V18a1la(g.grid, g.block, x.handle, xo, y.handle, yo, s, t, count);
}
void GPUMathOps::max(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n) {
    binary("GPUMathOps::max", &GPUMathAPI::PPaf5qa, &GPULaunchLimits::groupMax, a, b, y, n);
}
// The only operation here with three inputs. All four offsets are counted in floats.
void GPUMathOps::multiplyScaleAdd(GPUBuffer a, GPUBuffer b, GPUBuffer c, GPUBuffer y, float s, int64_t n) {
    if (n < 1) return;
    MathLaunch l("GPUMathOps::multiplyScaleAdd");
    const int32_t count = l.narrow(n);
    const GPUOffsetType ao = l.floats(a), bo = l.floats(b), co = l.floats(c), yo = l.floats(y);
    const Geometry g = line(n, l.limits().groupMultiplyScaleAdd);
    l.set().R1kanve(g.grid, g.block, a.handle, ao, b.handle, bo, c.handle, co, y.handle, yo, s, count);
}
void GPUMathOps::scale(GPUBuffer x, GPUBuffer y, float s, int64_t n) {
    unaryScaled("GPUMathOps::scale", &GPUMathAPI::Fkq891F, &GPULaunchLimits::groupScale, x, y, s, n);
}
void GPUMathOps::multiply(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n) {
    binary("GPUMathOps::multiply", &GPUMathAPI::T18fjaa, &GPULaunchLimits::groupMultiply, a, b, y, n);
}
void GPUMathOps::scaledSqrtAbs(GPUBuffer x, GPUBuffer y, float s, int64_t n) {
    unaryScaled("GPUMathOps::scaledSqrtAbs", &GPUMathAPI::G19a8zn, &GPULaunchLimits::groupScaledSqrtAbs, x, y,
                s, n);
}
void GPUMathOps::sqrtAbs(GPUBuffer x, GPUBuffer y, int64_t n) {
    unary("GPUMathOps::sqrtAbs", &GPUMathAPI::GF81ka8, &GPULaunchLimits::groupSqrtAbs, x, y, n);
}
void GPUMathOps::reciprocal(GPUBuffer x, GPUBuffer y, int64_t n) {
    unary("GPUMathOps::reciprocal", &GPUMathAPI::Q11fia1, &GPULaunchLimits::groupReciprocal, x, y, n);
}
void GPUMathOps::square(GPUBuffer x, GPUBuffer y, int64_t n) {
    unary("GPUMathOps::square", &GPUMathAPI::A891k3b, &GPULaunchLimits::groupSquare, x, y, n);
}
void GPUMathOps::subtract(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n) {
    binary("GPUMathOps::subtract", &GPUMathAPI::nv8q1zc, &GPULaunchLimits::groupSubtract, a, b, y, n);
}
void GPUMathOps::softNormalize(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n) {
    // The reciprocal is formed once on the host. s = 4 passes 0.25, and s = 0 passes +infinity
    // under IEEE float division.
    binaryScaled("GPUMathOps::softNormalize", &GPUMathAPI::G18znaA, &GPULaunchLimits::groupSoftNormalize, a,
                 b, y, 1.0f / s, n);
}
void GPUMathOps::softNormalizeSquared(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n) {
    // Inverts s the same way as softNormalize, but runs its own kernel and limit.
    binaryScaled("GPUMathOps::softNormalizeSquared", &GPUMathAPI::E91nYcd,
                 &GPULaunchLimits::groupSoftNormalizeSquared, a, b, y, 1.0f / s, n);
}
void GPUMathOps::MQPF34a(GPUBuffer a, GPUBuffer b, GPUBuffer y, float s, int64_t n) {
    // Inverts s like softNormalize and shares its groupSoftNormalize limit.
    binaryScaled("GPUMathOps::MQPF34a", &GPUMathAPI::MQPF34a, &GPULaunchLimits::groupSoftNormalize, a, b, y,
                 1.0f / s, n);
}

// Takes the four parameters already derived, so callers that reuse a range can compute them once
// with remapClampParameters.
void GPUMathOps::remapClampInPlace(GPUBuffer x, GPUBuffer y, float s, float t, float lo, float hi,
                                   int64_t n) {
    if (n < 1) return;
    MathLaunch l("GPUMathOps::remapClampInPlace");
    const int32_t count = l.narrow(n);
    const GPUOffsetType xo = l.floats(x), yo = l.floats(y);
    const Geometry g = line(n, l.limits().groupRemapClamp);
    l.set().G11agna(g.grid, g.block, x.handle, xo, y.handle, yo, s, t, lo, hi, count);
}

// This maps [a, b] onto [c, d] as y = x * s + t, clamped to [lo, hi]. For example, a = 0, b = 2, c
// = 0, d = 1 gives s = 0.5, t = 0, lo = 0 and hi = 1.
GPUMathOps::RemapClampParameters GPUMathOps::remapClampParameters(float a, float b, float c, float d) {
    // The same single-precision steps as the CPU's clamped remap, so both map a value alike.
    float lower = a;
    float range = b - a;
    // The test fires when b - a is at most 1e-5 of b. For a = b = 0, the result is lower = -1e-5
    // and range = 2e-5.
    if (1e-5f * b >= b - a) {
        // A (nearly) empty source range: widen it rather than divide by (almost) zero.
        lower = a * 0.99999f - 1e-5f;
        range = (1e-5f + b * 1.00001f) - lower;
    }
    RemapClampParameters p;
    p.s = (d - c) / range;
    p.t = c - lower * p.s;
    // lo and hi are ordered so a falling target still clamps. For c = 1, d = 0, s is negative
    // while lo = 0 and hi = 1.
    p.lo = d > c ? c : d;
    p.hi = d > c ? d : c;
    return p;
}

void GPUMathOps::remapClamp(GPUBuffer x, GPUBuffer y, float a, float b, float c, float d, int64_t n) {
    // The parameters are computed on the host, so no launch object exists until remapClampInPlace
    // runs, and that does nothing when n < 1.
    const RemapClampParameters p = remapClampParameters(a, b, c, d);
    remapClampInPlace(x, y, p.s, p.t, p.lo, p.hi, n);
}

void GPUMathOps::remapClampRatio(GPUBuffer x, GPUBuffer y, float a, float ratio, float c, float d,
                                 int64_t n) {
    // The upper source bound is a scaled copy of the lower. For example, a = 10 with ratio 1.5
    // gives b = 15.
    remapClamp(x, y, a, a * ratio, c, d, n);
}

// ---- Reduction and 8-bit conversion ----

namespace {

// Groups of the first pass: one per 256 elements, at most the slot's partial count (which keeps the
// second pass inside one group of at most 128).
uint32_t reduceGroups(const GPULaunchLimits& limits, int64_t n) {
    // For n below 256, the group shrinks to n and one group results. For example, n = 100 gives a
    // group of 100 and 1 group.
    const uint64_t group = std::min<uint64_t>(static_cast<uint64_t>(n), 256);
    // The groups needed at that size, rounded up. For example, n = 1000 gives 4 groups, and n =
    // 100000 gives 391, before the caps below.
    const uint64_t groups = (static_cast<uint64_t>(n) + group - 1) / group;
    return static_cast<uint32_t>(std::min({groups, limits.reductionGroupCount(n), uint64_t{128}}));
}

} // namespace

uint32_t GPUMathOps::reduceGroupCount(int64_t n) {
    // Zero or negative counts need no partials and build no launch object.
    if (n < 1) return 0;
    MathLaunch l("GPUMathOps::reduceGroupCount");
    // The value is discarded. The call applies the same narrowing of n that reduce applies.
    l.narrow(n);
    return reduceGroups(l.limits(), n);
}

void GPUMathOps::reduce(GPUBuffer input, GPUBuffer partials, GPUBuffer output, int64_t n) {
    if (n < 1) return;
    MathLaunch l("GPUMathOps::reduce");
    const int32_t count = l.narrow(n);
    const GPUOffsetType io = l.floats(input), po = l.floats(partials), oo = l.floats(output);
    const uint32_t groups = reduceGroups(l.limits(), n);
    Geometry first;
    // The first block matches the group used in reduceGroups: 256 items, or n when smaller.
    first.block.x = static_cast<uint32_t>(std::min<int64_t>(n, 256));
    first.grid.x = groups;
    Geometry second;
    // The second pass runs in a single group, one item per partial, so the 128 cap keeps it within
    // one block.
    second.block.x = groups;
    // The first pass is issued before the second, which reads the partials it writes.
    l.set().KefwZb2(first.grid, first.block, input.handle, io, partials.handle, po, count);
    // The second pass gets the partials twice: from po, and from a region starting groups floats
    // later. The count it receives is groups, not n.
    l.set().ZerPFa1(second.grid, second.block, partials.handle, po, partials.handle, po + groups,
                    output.handle, oo, static_cast<int32_t>(groups));
}

void GPUMathOps::GvEt2C1(GPUBuffer source, GPUBuffer minMax, int64_t sourcePitch, GPUBuffer destination,
                         int64_t destinationPitch, int64_t width, int64_t height) {
    // Empty images return before any check.
    if (width < 1 || height < 1) return;
    MathLaunch l("GPUMathOps::GvEt2C1");
    const int32_t w = l.narrow(width), h = l.narrow(height);
    const int32_t sp = l.narrow(sourcePitch), dp = l.narrow(destinationPitch);
    // The pixel count is tested by division. This keeps the width * height passed to line within
    // 32 bits.
    if (width > kInt32Max / height) l.refuse(gekNotSupported);
    // The kernel steps source rows by pitch / 4 floats: a pitch between floats would drift.
    if ((sp & 3) != 0) l.refuse(gekNotSupported);
    // The destination offset is counted in bytes, while the source and the minimum/maximum pair
    // are counted in floats.
    const GPUOffsetType so = l.floats(source), mo = l.floats(minMax), dO = l.offset(destination, kBytes);
    // One item per pixel over the whole image. The product is safe here because of the check
    // above.
    const Geometry g = line(width * height, l.limits().groupAffine);
    // The scale and offset sit behind the minimum and maximum.
    l.set().GvEt2C1(g.grid, g.block, source.handle, so, minMax.handle, mo + 2, sp, destination.handle, dO, dp,
                    w, h);
}

// ---- Resampling ----

void GPUMathOps::downsample2x(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height) {
    // Halves are rounded down, so a 7 x 5 source gives 3 x 2 items. A width or height of 1 gives
    // no work and no launch.
    const int64_t columns = width / 2, rows = height / 2;
    if (columns < 1 || rows < 1) return;
    MathLaunch l("GPUMathOps::downsample2x");
    const int32_t w = l.narrow(width), h = l.narrow(height);
    // The check is on the source size, whose narrowed w and h go to the kernel.
    if (width > kInt32Max / height) l.refuse(gekNotSupported);
    const GPUOffsetType so = l.floats(source), dO = l.floats(destination);
    const Geometry g = plane(columns, rows, l.limits().groupDownsample2x);
    l.set().G891jaz(g.grid, g.block, source.handle, so, destination.handle, dO, w, h);
}

void GPUMathOps::upsample2x(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height,
                            bool oddWidth, bool oddHeight) {
    // The source and destination offsets are counted in words.
    doubling("GPUMathOps::upsample2x", &GPUMathAPI::I18af8f, &GPULaunchLimits::groupUpsample2x, kWords,
             source, destination, width, height, oddWidth, oddHeight);
}

void GPUMathOps::YT81jaf(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height,
                         bool oddWidth, bool oddHeight) {
    // The only doubling with byte offsets. Its limit, groupYT81jaf, is shared with G91klaF.
    doubling("GPUMathOps::YT81jaf", &GPUMathAPI::YT81jaf, &GPULaunchLimits::groupYT81jaf, kBytes, source,
             destination, width, height, oddWidth, oddHeight);
}

void GPUMathOps::G91klaF(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height,
                         bool oddWidth, bool oddHeight) {
    // Counts its offsets in words like upsample2x, but takes YT81jaf's group limit.
    doubling("GPUMathOps::G91klaF", &GPUMathAPI::G91klaF, &GPULaunchLimits::groupYT81jaf, kWords, source,
             destination, width, height, oddWidth, oddHeight);
}

// ---- Rectangle copy ----

void GPUMathOps::copyRect(GPUBuffer source, int64_t sourceColumn, int64_t sourceRow, int64_t sourcePitch,
                          GPUBuffer destination, int64_t destinationColumn, int64_t destinationRow,
                          int64_t destinationPitch, int64_t width, int64_t height) {
    // An empty rectangle returns before the pitches or corners are checked.
    if (width < 1 || height < 1) return;
    MathLaunch l("GPUMathOps::copyRect");
    const int32_t w = l.narrow(width), h = l.narrow(height);
    const int32_t sp = l.narrow(sourcePitch), dp = l.narrow(destinationPitch);
    // Pitches are in bytes and must hold whole float rows.
    if ((sp & 3) != 0 || (dp & 3) != 0) l.refuse(gekNotSupported);
    // The kernel adds x + y * pitch / 4 to the start and takes the sum as a signed 32-bit index, so the
    // last element of each rectangle must stay below 2^31.
    const auto start = [&](const GPUBuffer& buffer, int64_t column, int64_t row, int32_t pitch) {
        // For example, pitch 64 (16 floats per row), column 3 and row 2 give start + 3 + 32 =
        // start + 35.
        const int64_t offset = l.floats(buffer) + l.narrow(column) + l.narrow(row) * int64_t{pitch / 4};
        // The result is discarded: the call exists for the rule above. In the same example, with w
        // = 4 and h = 3, the last element is start + 35 + 3 + 32 = start + 70.
        l.narrow(offset + (w - 1) + int64_t{h - 1} * (pitch / 4));
        return offset;
    };
    const GPUOffsetType so = start(source, sourceColumn, sourceRow, sp);
    const GPUOffsetType dO = start(destination, destinationColumn, destinationRow, dp);
    GPUDim3 grid, block;
    // Tiles are fixed 16 x 16, with no launch limit field consulted.
    block.x = block.y = 16;
    // Rounded up so a partial tile still gets a block. Width 40 gives 3 blocks across, covering 48
    // columns, while w and h go along as the true extent.
    grid.x = static_cast<uint32_t>((width + 15) / 16);
    grid.y = static_cast<uint32_t>((height + 15) / 16);
    l.set().KvQHS1b(grid, block, source.handle, so, sp, destination.handle, dO, dp, w, h);
}
