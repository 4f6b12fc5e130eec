// The box filter kernels run for real on PoCL: the column passes, the one-pass 3 x 3 boxes and the row
// passes, each against the CPU DirectionalFilter it stands in for (with the squaring and root rows the
// CPU wraps it in), launched with the host's geometry. Every launch writes into a NaN-filled buffer at a
// nonzero offset: each sample of the plane must be written and nothing around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PoclPlanes.h"
#include "gpu/GPUKernelSets.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"

namespace {

using Plane = std::vector<float>;

constexpr float kK = 0.75f; // scale of the root forms
constexpr int kStrip = 16;
constexpr size_t kLead = 7, kTail = 5;

// How a kernel is launched. Strip: (b, 1, 1) with b = min(W, column limit), grid (ceil(W / b),
// ceil(H / 16)). Pixel: the same width, one row per grid row. Row3 and Tiled: one row per grid row,
// groups of min(W, limit of WyX810a) or min(W, limit of G81jaa7).
enum class Shape { Strip, Pixel, Row3, Tiled };

using Launch = std::function<void(jevx6k& set, GPUDim3 grid, GPUDim3 block, GPUBuffer s, GPUBuffer d,
                                  int32_t w, int32_t h, int32_t r)>;
using Twin = std::function<void(const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r)>;

struct BoxKernel {
    const char* name;
    Shape shape;
    bool radius; // runs for every radius, else for its fixed one only
    Launch launch;
    Twin twin;
    double absolute;    // largest |GPU - CPU| on inputs in [-1, 1]
    const char* reason; // why it is not 0
};

void rows(const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r, uint8_t zero = 1) {
    DirectionalFilter(w, h, 0.0f).apply(in.data(), out.data(), r, zero);
}
void columns(const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r, uint8_t zero = 1) {
    DirectionalFilter(w, h, 1.5707964f).apply(in.data(), out.data(), r, zero);
}
Plane squared(const Plane& in) {
    Plane out(in.size());
    SquareRow(in.data(), out.data(), static_cast<int64_t>(in.size()));
    return out;
}
void sqrtAbs(Plane& p) {
    SqrtAbsRow(p.data(), p.data(), static_cast<int64_t>(p.size()));
}
void scaledSqrtAbs(Plane& p) {
    ScaledSqrtAbsRow(p.data(), p.data(), kK, static_cast<int64_t>(p.size()));
}
void box3(const Plane& in, Plane& out, int64_t w, int64_t h, uint8_t zero) {
    Plane middle(in.size());
    rows(in, middle, w, h, 1, zero);
    columns(middle, out, w, h, 1, zero);
}

// Tolerances: GPU and CPU sum each window in different orders and places (the CPU runs one sum along
// a whole row or column), so the means agree to a few ulp of sums below 2r + 1, scaled by 1/(2r + 1);
// a root turns an error e of a mean m into about e / (2√m), which is large where m is near 0.
const std::vector<BoxKernel>& columnKernels() {
    static const std::vector<BoxKernel> table = {
        {"U8uAjv8", Shape::Pixel, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.U8uAjv8(g, b, s.handle, s.offset, d.handle, d.offset, w, h, r);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) { columns(in, out, w, h, r); },
         1.5e-6, "divides each window sum by 2r + 1; the CPU runs one sum down the column times 1/(2r + 1)"},
        {"buZB0AH", Shape::Pixel, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.buZB0AH(g, b, s.handle, s.offset, d.handle, d.offset, w, h);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) { columns(in, out, w, h, 1); },
         1.5e-6, "three rows added in another order than the CPU running sum"},
        {"gf80la4", Shape::Strip, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.gf80la4(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip, r);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) { columns(in, out, w, h, r); },
         1.5e-6, "the running sum restarts every 16 rows and adds the first window outwards"},
        {"UiiAp10", Shape::Strip, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.UiiAp10(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip, r);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) {
             columns(squared(in), out, w, h, r);
         },
         1.5e-6, "as gf80la4, on squares"},
        {"REaD1m7", Shape::Strip, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.REaD1m7(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip, r, kK);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) {
             columns(in, out, w, h, r);
             scaledSqrtAbs(out);
         },
         3e-5, "as gf80la4; the root magnifies the rounding of means near 0"},
        {"SnUfAPa", Shape::Strip, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.SnUfAPa(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip, r, kK);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) {
             columns(squared(in), out, w, h, r);
             scaledSqrtAbs(out);
         },
         3e-5, "as UiiAp10; the root magnifies the rounding of means near 0"},
    };
    return table;
}

const std::vector<BoxKernel>& box3Kernels() {
    static const std::vector<BoxKernel> table = {
        {"uXol70F", Shape::Strip, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.uXol70F(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) { box3(in, out, w, h, 1); }, 1.5e-6,
         "nine taps in one running sum against rows rounded to thirds, then columns"},
        {"q4UVZbP", Shape::Strip, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.q4UVZbP(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) {
             box3(squared(in), out, w, h, 1);
             sqrtAbs(out);
         },
         3e-5, "as uXol70F, on squares; the root magnifies the rounding of means near 0"},
        {"AFPPre1", Shape::Strip, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.AFPPre1(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip, kK);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) {
             box3(in, out, w, h, 1);
             scaledSqrtAbs(out);
         },
         3e-5, "as uXol70F; the root magnifies the rounding of means near 0"},
        {"neRt513", Shape::Strip, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.neRt513(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kStrip);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) { box3(in, out, w, h, 0); }, 1.5e-6,
         "as uXol70F, with replicated edges"},
    };
    return table;
}

const std::vector<BoxKernel>& rowKernels() {
    static const std::vector<BoxKernel> table = {
        {"WyX810a", Shape::Row3, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.WyX810a(g, b, s.handle, s.offset, d.handle, d.offset, w, h, r);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) { rows(in, out, w, h, r); }, 1.5e-6,
         "each window summed from 0, divided; the CPU runs one sum along the row"},
        {"G81jaa7", Shape::Tiled, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.G81jaa7(g, b, s.handle, s.offset, d.handle, d.offset, w, h, r);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) { rows(in, out, w, h, r); }, 1.5e-6,
         "as WyX810a, from the group tile"},
        {"bCert61", Shape::Tiled, true,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t r) {
             k.bCert61(g, b, s.handle, s.offset, d.handle, d.offset, w, h, r);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t r) {
             rows(squared(in), out, w, h, r);
         },
         1.5e-6, "as G81jaa7, on squares"},
        {"Akv8zy6", Shape::Row3, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.Akv8zy6(g, b, s.handle, s.offset, d.handle, d.offset, w, h);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) { rows(in, out, w, h, 1); }, 1.5e-6,
         "rows that are not a multiple of 4 wide run the CPU running sum"},
        {"TypA13z", Shape::Row3, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.TypA13z(g, b, s.handle, s.offset, d.handle, d.offset, w, h);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) { rows(squared(in), out, w, h, 1); },
         1.5e-6, "as Akv8zy6, on squares"},
        {"dfQa11a", Shape::Row3, false,
         [](jevx6k& k, GPUDim3 g, GPUDim3 b, GPUBuffer s, GPUBuffer d, int32_t w, int32_t h, int32_t) {
             k.dfQa11a(g, b, s.handle, s.offset, d.handle, d.offset, w, h, kK);
         },
         [](const Plane& in, Plane& out, int64_t w, int64_t h, int64_t) {
             rows(squared(in), out, w, h, 1);
             scaledSqrtAbs(out);
         },
         3e-5, "as TypA13z; the root magnifies the rounding of means near 0"},
    };
    return table;
}

struct Size {
    int32_t w, h;
};
// Single rows and columns, and planes whose sizes fill neither the groups nor the 16-row strips (97
// rows end in a strip of one row).
const Size kSizes[] = {{1, 1}, {1, 41}, {41, 1}, {2, 3}, {79, 39}, {130, 97}};
const int32_t kRadii[] = {0, 1, 2, 5, 17};

class FilterBoxKernelsTest : public PoclSuite {
protected:
    // Runs `kernel` on a random w x h plane with radius r and compares it with its twin. groupLimit
    // stands in for a device whose limit for the kernel is lower than the one found (0: as found).
    static void expectTwin(const BoxKernel& kernel, int32_t w, int32_t h, int32_t r,
                           uint32_t groupLimit = 0) {
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        std::mt19937 rng(static_cast<uint32_t>(w * 7919 + h * 31 + r));
        const Plane input = uniformPlane(rng, n, -1.0f, 1.0f);

        const GPULaunchLimits& limits = *currentGPULaunchLimits();
        const auto groups = [](int32_t count, uint32_t size) {
            return (static_cast<uint32_t>(count) + size - 1) / size;
        };
        uint32_t limit = static_cast<uint32_t>(kernel.shape == Shape::Row3    ? limits.groupWyX810a
                                               : kernel.shape == Shape::Tiled ? limits.groupG81jaa7
                                                                              : limits.filterGroupWidth);
        if (groupLimit != 0) limit = std::min(limit, groupLimit);
        const uint32_t b = std::min(static_cast<uint32_t>(w), limit);
        const GPUDim3 block{b, 1, 1};
        const GPUDim3 grid{groups(w, b),
                           kernel.shape == Shape::Strip ? groups(h, kStrip) : static_cast<uint32_t>(h), 1};

        const GPUBuffer s = placeGuarded(*slot, input, Guards<float>{kLead, 0, -7.0f});
        const Guards<float> nan{kLead, kTail, NAN};
        const GPUBuffer d = placeGuarded(*slot, Plane(n, NAN), nan);
        kernel.launch(*filterKernelTable[1], grid, block, s, d, w, h, r);
        const Plane all = downloadGuarded(*slot, d, n, nan);
        slot->release();

        const std::string what = std::string(kernel.name) + " on " + std::to_string(w) + " x " +
                                 std::to_string(h) + ", r = " + std::to_string(r) + ", group " +
                                 std::to_string(b);
        size_t unwritten = 0, outside = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const bool inPlane = i >= kLead && i < kLead + n;
            if (inPlane && std::isnan(all[i])) ++unwritten;
            if (!inPlane && !std::isnan(all[i])) ++outside;
        }
        EXPECT_EQ(unwritten, 0u) << what << ": samples left unwritten";
        EXPECT_EQ(outside, 0u) << what << ": samples written outside the plane";

        Plane expected(n);
        kernel.twin(input, expected, w, h, r);
        const Plane got(all.begin() + kLead, all.begin() + static_cast<std::ptrdiff_t>(kLead + n));
        EXPECT_TRUE(sameAsTwin(got, expected, kernel.absolute, 0.0, &input))
            << what << " (tolerance: " << kernel.reason << ")";
    }

    static void expectFamily(const std::vector<BoxKernel>& kernels) {
        for (const BoxKernel& kernel : kernels)
            for (const Size& size : kSizes)
                for (const int32_t r : kRadii)
                    if (kernel.radius || r == 1) expectTwin(kernel, size.w, size.h, r);
    }
};

TEST_F(FilterBoxKernelsTest, ColumnPassesMatchTheColumnFilter) {
    expectFamily(columnKernels());
}

TEST_F(FilterBoxKernelsTest, ThreeByThreePassesMatchTheTwoPassFilters) {
    expectFamily(box3Kernels());
}

TEST_F(FilterBoxKernelsTest, RowPassesMatchTheRowFilter) {
    expectFamily(rowKernels());
}

// The tiled row pass runs with its group clamped to the device's limit whatever the radius: a group's
// span of 2r + g columns is loaded by all its items in turns, in chunks when it passes the tile. Wide
// rows give several groups (span g + 2r up to 1,112 columns with r = 300), and a device limit of 32
// leaves each item several entries to load.
TEST_F(FilterBoxKernelsTest, TiledRowPassLaunchesWithTheGroupClampedForLargeRadii) {
    for (const BoxKernel& kernel : rowKernels()) {
        if (kernel.shape != Shape::Tiled) continue;
        for (const int32_t r : {33, 64, 300}) expectTwin(kernel, 1500, 2, r);
        for (const int32_t r : {17, 64}) expectTwin(kernel, 130, 5, r, 32);
    }
}

} // namespace
