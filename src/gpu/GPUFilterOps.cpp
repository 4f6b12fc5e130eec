/*
 * Launches the filter kernels on GPU buffers. They cover window filters along rows and columns, 3
 * x 3 strip kernels, windowed forms that chain passes through a scratch buffer, line filters at
 * any angle, and per-sample direction selection over a stack of planes. Each operation builds a
 * FilterLaunch for the calling thread's kernel set and checks sizes, buffer offsets and group
 * shapes against the device limits. What the kernels cannot index is refused with gekNotSupported,
 * and a variant with no kernel throws FilterAdditionalProcessing. Sizes arrive as 64-bit values
 * and reach the kernels as 32-bit integers only after these checks.
 */
#include "gpu/GPUFilterOps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gpu/GPUMathOps.h"
#include "gpu/GPUOperationLaunch.h"

namespace {

using gpulaunch::atLeastOne;
using gpulaunch::Geometry;
using gpulaunch::kBytes;
using gpulaunch::kInt32Max;
using gpulaunch::kMaxGridRows;
using gpulaunch::kWords;

// Angles within this many radians of 0 or kHalfPi take the row or column paths rather than the
// planned line kernels.
constexpr double kAngleTolerance = 1e-6;
constexpr double kHalfPi = 1.5707963267948966;

// The calling thread's filter kernel set and launch limits, and the checks only the filters need.
class FilterLaunch : public GPUOperationLaunch<jevx6k> {
public:
    explicit FilterLaunch(const char* operation) : GPUOperationLaunch(operation, filterKernelTable) {}

    // A width x height plane the kernels index with signed 32-bit sample numbers.
    void plane(int64_t width, int64_t height) const {
        // Each side must fit 32 bits and so must their product, which is tested by division so
        // nothing overflows. For example, 46,341 x 46,341 is 2,147,488,281 samples, a plane too
        // large.
        narrow(width);
        narrow(height);
        if (width > kInt32Max / height) refuse(gekNotSupported);
    }
    // Dimension 1 of a grid: every device takes up to 65,535 groups there.
    uint32_t gridRows(int64_t rows) const {
        // Zero rows are refused as well as too many, so every grid has at least one row of groups.
        if (rows < 1 || rows > kMaxGridRows) refuse(gekNotSupported);
        return static_cast<uint32_t>(rows);
    }
    // A group shape that the kernel must get as planned: a device that cannot run it refuses the
    // launch rather than running a different tiling.
    void exactGroup(int slot, int64_t group) const {
        // Without a table of per-slot maxima, only the lower bound of 1 is checked.
        const uint64_t* maxima = set().uOi6jA();
        if (group < 1 || (maxima != nullptr && static_cast<uint64_t>(group) > maxima[slot]))
            refuse(gekNotSupported);
    }
};

// n items (1 <= n < 2^31) in groups of min(n, limit), one row of groups per row.
Geometry line(const FilterLaunch& l, int64_t n, uint64_t limit, int64_t rows = 1) {
    // gpulaunch::line shapes dimension x; the row count goes into y only after its range check.
    Geometry g = gpulaunch::line(n, limit);
    g.grid.y = l.gridRows(rows);
    return g;
}

// Strip kernels: one work item per column and strip of rows.
Geometry strips(const FilterLaunch& l, int64_t width, int64_t height) {
    // A zero filterGroupRows counts as 1. For example, 1,000 rows in strips of 16 give 63 rows of
    // groups.
    const int64_t strip = static_cast<int64_t>(atLeastOne(l.limits().filterGroupRows));
    return line(l, width, l.limits().filterGroupWidth, (height + strip - 1) / strip);
}

// The group width of the tiled row pass at radius r != 1 over rows of n samples. The tiled row kernel
// loads a tile of its group's columns plus r on each side with any group up to its device limit, so the
// group is just the row length capped by that limit: a group widened for large radii would exceed the
// limit and every launch would fail. If the kernel's contract changes, this is the one place to follow.
uint64_t rowPassGroup(int64_t n, const GPULaunchLimits& limits) {
    return std::min(static_cast<uint64_t>(n), atLeastOne(limits.groupG81jaa7));
}

bool sameMemory(const GPUBuffer& a, const GPUBuffer& b) {
    // Two buffers count as the same memory only when both the handle and the byte offset match.
    return a.handle == b.handle && a.byteOffset() == b.byteOffset();
}

[[noreturn]] void unsupported(int32_t variant) {
    // The requested variant itself is thrown, cast to FilterAdditionalProcessing, so the catcher
    // sees which one was asked for.
    throw static_cast<FilterAdditionalProcessing>(variant);
}

// The strip kernels of the column pass by variant, and the 3 x 3 strip kernels.
enum class Strip { gf80la4, UiiAp10, REaD1m7, SnUfAPa, uXol70F, q4UVZbP, AFPPre1, neRt513 };

void stripPass(const char* name, Strip kernel, const GPUBuffer& source, const GPUBuffer& destination,
               int64_t width, int64_t height, int32_t r, float extra) {
    // An empty plane returns before any launch check, so it is never refused.
    if (width < 1 || height < 1) return;
    FilterLaunch l(name);
    l.plane(width, height);
    if (r < 0) l.refuse(gekNotSupported);
    const GPUOffsetType so = l.floats(source), dO = l.floats(destination);
    const Geometry g = strips(l, width, height);
    // plane has already bounded both sides to 32 bits, so these casts keep their values.
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    // This is computed as strips computes it, so the strip height the kernel gets matches the rows
    // of groups launched.
    const int32_t strip = static_cast<int32_t>(atLeastOne(l.limits().filterGroupRows));
    jevx6k& k = l.set();
    const uint64_t s = source.handle, d = destination.handle;
    // Only the kernels with an extra argument receive extra, and the 3 x 3 kernels get no radius.
    switch (kernel) {
    case Strip::gf80la4:
        k.gf80la4(g.grid, g.block, s, so, d, dO, w, h, strip, r);
        break;
    case Strip::UiiAp10:
        k.UiiAp10(g.grid, g.block, s, so, d, dO, w, h, strip, r);
        break;
    case Strip::REaD1m7:
        k.REaD1m7(g.grid, g.block, s, so, d, dO, w, h, strip, r, extra);
        break;
    case Strip::SnUfAPa:
        k.SnUfAPa(g.grid, g.block, s, so, d, dO, w, h, strip, r, extra);
        break;
    case Strip::uXol70F:
        k.uXol70F(g.grid, g.block, s, so, d, dO, w, h, strip);
        break;
    case Strip::q4UVZbP:
        k.q4UVZbP(g.grid, g.block, s, so, d, dO, w, h, strip);
        break;
    case Strip::AFPPre1:
        k.AFPPre1(g.grid, g.block, s, so, d, dO, w, h, strip, extra);
        break;
    case Strip::neRt513:
        k.neRt513(g.grid, g.block, s, so, d, dO, w, h, strip);
        break;
    }
}

// The direction-selection kernels take their index maps as bytes or 32-bit integers.
int indexUnit(bool wide) {
    return wide ? kWords : kBytes;
}

void maximumAcross(const char* name, bool wide, const GPUBuffer& stack, const GPUBuffer& index,
                   const GPUBuffer& maximum, int64_t n, int32_t stride, int32_t count) {
    // No samples means no launch and no checks.
    if (n < 1) return;
    FilterLaunch l(name);
    const int32_t items = l.narrow(n);
    // Plane j of the stack starts j * stride samples in, indexed in signed 32 bits.
    if (stride < 0) l.refuse(gekNotSupported);
    // The last sample read is (n - 1) + (count - 1) * stride, computed in 64 bits. For example, n
    // 1,000 and stride 1,000,000,000 reach 2,000,000,999 with count 3 and pass, but reach
    // 3,000,000,999 with count 4 and are refused.
    if (count > 1 && (n - 1) + int64_t{count - 1} * stride > kInt32Max) l.refuse(gekNotSupported);
    // The index map's offset is taken in bytes or in 32-bit words, matching the kernel that will
    // read it.
    const GPUOffsetType so = l.floats(stack), io = l.offset(index, indexUnit(wide)), mo = l.floats(maximum);
    const Geometry g = line(l, n, l.limits().groupSYW1ja7);
    // wide selects the kernel with 32-bit indices; otherwise indices are bytes.
    if (wide)
        l.set().LqmFn1j(g.grid, g.block, stack.handle, so, index.handle, io, maximum.handle, mo, items,
                        stride, count);
    else
        l.set().SYW1ja7(g.grid, g.block, stack.handle, so, index.handle, io, maximum.handle, mo, items,
                        stride, count);
}

void readAtIndex(const char* name, bool wide, const GPUBuffer& index, const GPUBuffer& stack,
                 const GPUBuffer& result, int32_t stride, int64_t n) {
    if (n < 1) return;
    FilterLaunch l(name);
    const int32_t items = l.narrow(n);
    if (stride < 0) l.refuse(gekNotSupported);
    const GPUOffsetType io = l.offset(index, indexUnit(wide)), so = l.floats(stack), ro = l.floats(result);
    const Geometry g = line(l, n, l.limits().groupKaKJ1cn);
    if (wide)
        l.set().Ak1nc8A(g.grid, g.block, index.handle, io, stack.handle, so, result.handle, ro, stride,
                        items);
    else
        l.set().kaKJ1cn(g.grid, g.block, index.handle, io, stack.handle, so, result.handle, ro, stride,
                        items);
}

void preferRemembered(const char* name, bool wide, const GPUBuffer& remembered, const GPUBuffer& weight,
                      const GPUBuffer& chosen, const GPUBuffer& best, const GPUBuffer& stack, float k,
                      int32_t stride, int64_t n) {
    if (n < 1) return;
    FilterLaunch l(name);
    const int32_t items = l.narrow(n);
    if (stride < 0) l.refuse(gekNotSupported);
    // Both index maps, remembered and chosen, share the one unit chosen by wide.
    const int unit = indexUnit(wide);
    const GPUOffsetType ro = l.offset(remembered, unit), wo = l.floats(weight), co = l.offset(chosen, unit),
                        bo = l.floats(best), so = l.floats(stack);
    const Geometry g = line(l, n, l.limits().groupCmi8a81);
    if (wide)
        l.set().jAS8v13(g.grid, g.block, remembered.handle, ro, weight.handle, wo, chosen.handle, co,
                        best.handle, bo, stack.handle, so, k, stride, items);
    else
        l.set().Cmi8a81(g.grid, g.block, remembered.handle, ro, weight.handle, wo, chosen.handle, co,
                        best.handle, bo, stack.handle, so, k, stride, items);
}

} // namespace

// ---- Window filters along rows and columns ----

void GPUFilterOps::additionalProcessing(GPUBuffer source, GPUBuffer destination, int64_t n, int64_t rows,
                                        int32_t r, int32_t variant, float extra) {
    const bool threeTap = r == 1;
    // The variant is checked before the empty-plane return, so an unsupported variant throws even
    // for an empty request. Only at radius 1 does variant 3 have a kernel.
    if (threeTap ? (variant != 0 && variant != 1 && variant != 3) : (variant != 0 && variant != 1))
        unsupported(variant);
    if (n < 1 || rows < 1) return;
    FilterLaunch l("GPUFilterOps::additionalProcessing");
    l.plane(n, rows);
    if (r < 0) l.refuse(gekNotSupported);
    const GPUOffsetType so = l.floats(source), dO = l.floats(destination);
    const int32_t w = static_cast<int32_t>(n), h = static_cast<int32_t>(rows);
    const uint64_t s = source.handle, d = destination.handle;
    jevx6k& k = l.set();
    if (threeTap) {
        // The 3-tap kernels have their own group limit and one row of groups per row; variant 3
        // also takes extra.
        const Geometry g = line(l, n, l.limits().groupWyX810a, rows);
        if (variant == 0)
            k.Akv8zy6(g.grid, g.block, s, so, d, dO, w, h);
        else if (variant == 1)
            k.TypA13z(g.grid, g.block, s, so, d, dO, w, h);
        else
            k.dfQa11a(g.grid, g.block, s, so, d, dO, w, h, extra);
        return;
    }
    // At other radii the group is the row length capped by the tiled row kernel's limit, and extra
    // is not passed.
    const Geometry g = line(l, n, rowPassGroup(n, l.limits()), rows);
    if (variant == 0)
        k.G81jaa7(g.grid, g.block, s, so, d, dO, w, h, r);
    else
        k.bCert61(g.grid, g.block, s, so, d, dO, w, h, r);
}

void GPUFilterOps::additionalProcessingVariant0(GPUBuffer source, GPUBuffer destination, int64_t n,
                                                int64_t rows, int32_t r) {
    additionalProcessing(source, destination, n, rows, r, 0, 0.0f);
}

void GPUFilterOps::additionalProcessingVariant1(GPUBuffer source, GPUBuffer destination, int64_t n,
                                                int64_t rows, int32_t r) {
    additionalProcessing(source, destination, n, rows, r, 1, 0.0f);
}

void GPUFilterOps::gf80la4(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height,
                           int32_t r) {
    stripPass("GPUFilterOps::gf80la4", Strip::gf80la4, source, destination, width, height, r, 0.0f);
}

void GPUFilterOps::neRt513(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height) {
    // The 3 x 3 strip kernels always run with radius 1, which the kernel itself does not receive.
    stripPass("GPUFilterOps::neRt513", Strip::neRt513, source, destination, width, height, 1, 0.0f);
}

void GPUFilterOps::uXol70F(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height) {
    stripPass("GPUFilterOps::uXol70F", Strip::uXol70F, source, destination, width, height, 1, 0.0f);
}

void GPUFilterOps::REaD1m7(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, int32_t r,
                           float extra) {
    stripPass("GPUFilterOps::REaD1m7", Strip::REaD1m7, source, destination, width, height, r, extra);
}

// ---- Windowed box forms ----

namespace {

// Everything a windowed form's launches will check, checked before the first of them, so that a refused
// request launches nothing and leaves the caller's pairs alone.
void checkWindowed(const char* name, const GPUBuffer& source, const GPUBuffer& destination,
                   const GPUBuffer& scratch, int64_t width, int64_t height, int32_t r) {
    FilterLaunch l(name);
    l.plane(width, height);
    if (r < 0) l.refuse(gekNotSupported);
    // The row pass has a row of groups per row, the strip passes one per 16 rows.
    if (r != 1) l.gridRows(height);
    // Each buffer's float offset is checked here, before the first pass writes anything.
    l.floats(source);
    l.floats(destination);
    l.floats(scratch);
}

} // namespace

void GPUFilterOps::windowedUXol70F(GPUBuffer source, GPUBuffer& destination, GPUBuffer& scratch,
                                   int64_t width, int64_t height, int32_t r) {
    if (width < 1 || height < 1) return;
    constexpr const char* kName = "GPUFilterOps::windowedUXol70F";
    checkWindowed(kName, source, destination, scratch, width, height, r);
    // At radius 1 one strip kernel does the work. If the destination is the source's memory, the
    // kernel writes into scratch, and the caller's references are swapped so destination names the
    // result.
    if (r == 1) {
        GPUBuffer out = destination, spare = scratch;
        if (sameMemory(out, source)) std::swap(out, spare);
        stripPass(kName, Strip::uXol70F, source, out, width, height, 1, 0.0f);
        destination = out;
        scratch = spare;
        return;
    }
    // Otherwise a row pass goes into scratch and a column pass into destination, and the caller's
    // buffers keep their roles.
    additionalProcessing(source, scratch, width, height, r, 0, 0.0f);
    gf80la4(scratch, destination, width, height, r);
}

void GPUFilterOps::windowedAFPPre1(GPUBuffer source, GPUBuffer& destination, GPUBuffer& scratch,
                                   int64_t width, int64_t height, int32_t r, float scale) {
    if (width < 1 || height < 1) return;
    constexpr const char* kName = "GPUFilterOps::windowedAFPPre1";
    checkWindowed(kName, source, destination, scratch, width, height, r);
    // The first kernel writes the destination while it reads the source, at every radius.
    GPUBuffer out = destination, spare = scratch;
    if (sameMemory(out, source)) std::swap(out, spare);
    // The radius-1 strip kernel applies scale itself.
    if (r == 1) {
        stripPass(kName, Strip::AFPPre1, source, out, width, height, 1, scale);
    } else {
        // This runs a row pass into out and a column pass into spare, then scaledSqrtAbs brings
        // the result back into out, which the caller receives as destination.
        additionalProcessing(source, out, width, height, r, 0, 0.0f);
        gf80la4(out, spare, width, height, r);
        GPUMathOps::scaledSqrtAbs(spare, out, scale, width * height);
    }
    destination = out;
    scratch = spare;
}

void GPUFilterOps::windowedQ4UVZbP(GPUBuffer source, GPUBuffer& destination, GPUBuffer& scratch,
                                   int64_t width, int64_t height, int32_t r) {
    if (width < 1 || height < 1) return;
    constexpr const char* kName = "GPUFilterOps::windowedQ4UVZbP";
    checkWindowed(kName, source, destination, scratch, width, height, r);
    // Radius 1 runs one strip kernel, with the same swap as windowedUXol70F.
    if (r == 1) {
        GPUBuffer out = destination, spare = scratch;
        if (sameMemory(out, source)) std::swap(out, spare);
        stripPass(kName, Strip::q4UVZbP, source, out, width, height, 1, 0.0f);
        destination = out;
        scratch = spare;
        return;
    }
    // Squares go into scratch, the row pass into destination and the column pass back into
    // scratch, then sqrtAbs leaves the result in destination. Source is read only by the first
    // step, so at these radii the destination may share its memory.
    GPUMathOps::square(source, scratch, width * height);
    additionalProcessing(scratch, destination, width, height, r, 0, 0.0f);
    gf80la4(destination, scratch, width, height, r);
    GPUMathOps::sqrtAbs(scratch, destination, width * height);
}

// ---- Line filters at any angle ----

void GPUFilterOps::rotate(double angle, GPUBuffer source, GPUBuffer destination, int64_t width,
                          int64_t height, int32_t r, int32_t variant, float extra) {
    // Near-zero angles run the row filter with the same variant, radius and extra.
    if (std::fabs(angle) < kAngleTolerance) {
        additionalProcessing(source, destination, width, height, r, variant, extra);
        return;
    }
    // Near a quarter turn, the column strip kernels are used, picked by variant. Only this path
    // accepts variant 2.
    if (std::fabs(angle - kHalfPi) < kAngleTolerance) {
        static constexpr Strip kColumns[4] = {Strip::gf80la4, Strip::UiiAp10, Strip::REaD1m7, Strip::SnUfAPa};
        if (variant < 0 || variant > 3) unsupported(variant);
        stripPass("GPUFilterOps::rotate", kColumns[variant], source, destination, width, height, r, extra);
        return;
    }
    // At other angles, variant 2 has no line kernel.
    if (variant != 0 && variant != 1 && variant != 3) unsupported(variant);
    if (width < 1 || height < 1) return;
    FilterLaunch l("GPUFilterOps::rotate");
    l.plane(width, height);
    if (r < 0) l.refuse(gekNotSupported);
    int mode = 0;
    int64_t sx = 0, sy = 0, group = 0, groupRows = 0;
    // planRotation picks the mode, the line's steps sx and sy, and the group shape from the device
    // limits; the launches below follow that plan.
    l.limits().planRotation(width, height, angle, r, &mode, &sx, &sy, &group, &groupRows);
    // Mode 1 has kernels for variants 0 and 1 only.
    if (mode == 1 && variant == 3) unsupported(variant);

    const GPUOffsetType so = l.floats(source), dO = l.floats(destination);
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    const uint64_t s = source.handle, d = destination.handle;
    jevx6k& k = l.set();

    if (mode == 0 || mode == 3 || mode == 4) {
        // One work item per pixel over at least 128 columns.
        const Geometry g = line(l, std::max<int64_t>(width, 128), l.limits().groupRotate, height);
        if (mode == 0) {
            // The slope reaches the kernel as the tangent of the angle in single precision.
            const float slope = std::tan(static_cast<float>(angle));
            if (variant == 0)
                k.V1ja83A(g.grid, g.block, s, so, d, dO, w, h, r, slope);
            else if (variant == 1)
                k.P1813ak(g.grid, g.block, s, so, d, dO, w, h, r, slope);
            else
                k.nePafn1(g.grid, g.block, s, so, d, dO, w, h, r, slope, extra);
        } else if (mode == 3) {
            // Modes 3 and 4 get neither the radius nor a slope.
            if (variant == 0)
                k.HMP8ujz(g.grid, g.block, s, so, d, dO, w, h);
            else if (variant == 1)
                k.gUL7mUm(g.grid, g.block, s, so, d, dO, w, h);
            else
                k.ljxiL6I(g.grid, g.block, s, so, d, dO, w, h, extra);
        } else {
            if (variant == 0)
                k.yKEFJwn(g.grid, g.block, s, so, d, dO, w, h);
            else if (variant == 1)
                k.unrRKqf(g.grid, g.block, s, so, d, dO, w, h);
            else
                k.JZELEX6(g.grid, g.block, s, so, d, dO, w, h, extra);
        }
        return;
    }

    // Tuned running-sum paths: the planned group and segment length, launched exactly as planned.
    const int64_t stepX = sx < 0 ? -sx : sx;
    // A plan with a zero step or group cannot be launched as planned, so it is refused.
    if (stepX < 1 || sy < 1 || group < 1 || groupRows < 1) l.refuse(gekNotSupported);
    int64_t columns, bandRows;
    // Flat-line example: width 1,000, sx 4, sy 1, group 64 and groupRows 32. reach rounds 250.01
    // to 250, columns is (64 + 250) / 64 + 1 = 5, and each band covers 32 * 1 / 4 = 8 rows.
    if (stepX > sy) {
        // Flat line: the launch reaches as far right as the line starting at the last column.
        const float reach =
            static_cast<float>(width - 1) * static_cast<float>(sy) / static_cast<float>(stepX) + 0.26f;
        columns = (group + static_cast<int64_t>(std::nearbyint(reach))) / group + 1;
        bandRows = sy * groupRows / stepX;
    } else {
        // Steep lines cover the width in groups plus one extra column of groups. For example,
        // width 1,000 with group 64 gives 17.
        columns = (width + group - 1) / group + 1;
        bandRows = groupRows;
    }
    // A flat plan whose sy * groupRows is below stepX would give empty bands, so it is refused.
    if (bandRows < 1) l.refuse(gekNotSupported);
    // The slot names the kernel about to be launched, so exactGroup checks the group against that
    // kernel's own maximum.
    const int slot = mode == 1 ? (variant == 0 ? filterKernel::oO5aUlr : filterKernel::Lh7nGkc)
                               : (variant == 0   ? filterKernel::h7SU5AD
                                  : variant == 1 ? filterKernel::foexT0Y
                                                 : filterKernel::PaEXleX);
    l.exactGroup(slot, group);
    Geometry g;
    g.block.x = static_cast<uint32_t>(group);
    g.grid.x = static_cast<uint32_t>(l.narrow(columns));
    // There is one row of groups per band. For example, 1,080 rows in bands of 8 give 135.
    g.grid.y = l.gridRows((height + bandRows - 1) / bandRows);
    const int32_t dx = static_cast<int32_t>(sx), dy = static_cast<int32_t>(sy);
    const int32_t a = static_cast<int32_t>(group), b = l.narrow(groupRows);
    // Mode 1 kernels take both steps; the others take only dx.
    if (mode == 1) {
        if (variant == 0)
            k.oO5aUlr(g.grid, g.block, s, so, d, dO, w, h, r, dx, dy, a, b);
        else
            k.Lh7nGkc(g.grid, g.block, s, so, d, dO, w, h, r, dx, dy, a, b);
    } else {
        if (variant == 0)
            k.h7SU5AD(g.grid, g.block, s, so, d, dO, w, h, r, dx, a, b);
        else if (variant == 1)
            k.foexT0Y(g.grid, g.block, s, so, d, dO, w, h, r, dx, a, b);
        else
            k.PaEXleX(g.grid, g.block, s, so, d, dO, w, h, r, dx, a, b, extra);
    }
}

void GPUFilterOps::rotateVariant0(double angle, GPUBuffer source, GPUBuffer destination, int64_t width,
                                  int64_t height, int32_t r) {
    rotate(angle, source, destination, width, height, r, 0, 0.0f);
}

// ---- Direction selection ----

void GPUFilterOps::SYW1ja7(GPUBuffer stack, GPUBuffer index, GPUBuffer maximum, int64_t n, int32_t stride,
                           int32_t count) {
    // Each byte-index and word-index pair of forms shares its checks and differs only in the
    // kernel launched and the index unit.
    maximumAcross("GPUFilterOps::SYW1ja7", false, stack, index, maximum, n, stride, count);
}
void GPUFilterOps::LqmFn1j(GPUBuffer stack, GPUBuffer index, GPUBuffer maximum, int64_t n, int32_t stride,
                           int32_t count) {
    maximumAcross("GPUFilterOps::LqmFn1j", true, stack, index, maximum, n, stride, count);
}
void GPUFilterOps::kaKJ1cn(GPUBuffer index, GPUBuffer stack, GPUBuffer result, int32_t stride, int64_t n) {
    readAtIndex("GPUFilterOps::kaKJ1cn", false, index, stack, result, stride, n);
}
void GPUFilterOps::Ak1nc8A(GPUBuffer index, GPUBuffer stack, GPUBuffer result, int32_t stride, int64_t n) {
    readAtIndex("GPUFilterOps::Ak1nc8A", true, index, stack, result, stride, n);
}
void GPUFilterOps::Cmi8a81(GPUBuffer remembered, GPUBuffer weight, GPUBuffer chosen, GPUBuffer best,
                           GPUBuffer stack, float k, int32_t stride, int64_t n) {
    preferRemembered("GPUFilterOps::Cmi8a81", false, remembered, weight, chosen, best, stack, k, stride, n);
}
void GPUFilterOps::jAS8v13(GPUBuffer remembered, GPUBuffer weight, GPUBuffer chosen, GPUBuffer best,
                           GPUBuffer stack, float k, int32_t stride, int64_t n) {
    preferRemembered("GPUFilterOps::jAS8v13", true, remembered, weight, chosen, best, stack, k, stride, n);
}
