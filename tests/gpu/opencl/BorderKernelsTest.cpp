// The border mirroring runs for real on PoCL: GPUMotionOps::Va81jzf (8-bit planes) and ::a2iXKro (float
// planes), both passes with the host's geometry, against PlaneView::mirrorBorders on the same bytes. The
// whole plane block, borders and alignment gaps included, starts as random bytes between guards, so a
// pixel written that should not be, or one missed, shows; float planes carry every bit pattern, NaNs
// included, which must pass unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PoclPlanes.h"
#include "gpu/GPUMotionOps.h"
#include "kernels/PlaneView.h"

namespace {

class BorderKernelsOnPocl : public PoclSuite {};

// Floor division for the negative positions of the top and left borders.
int64_t floorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Where byte i of a plane's block lies: pixel (x, y) of the bordered plane (x past width + border in the
// gap at a row's end) and the byte within the pixel. A row's bytes start with its left border.
std::string pixelOf(const PlaneView& v, size_t i) {
    const int64_t fromFirst = static_cast<int64_t>(i) - (v.first - v.data);
    const int64_t y = floorDiv(fromFirst + v.border * v.elementSize, v.stride);
    const int64_t inRow = fromFirst - y * v.stride;
    const int64_t x = floorDiv(inRow, v.elementSize);
    std::ostringstream text;
    text << "byte " << i << ", pixel (" << x << ", " << y << ") byte " << inRow - x * v.elementSize;
    return text.str();
}

TEST_F(BorderKernelsOnPocl, MirroredBordersEqualTheCpuTwinsForBothPixelSizes) {
    struct Case {
        int64_t w, h, border, m;
    };
    const Case cases[] = {
        {3, 3, 1, 1},
        {16, 16, 8, 8},
        {100, 50, 8, 8},
        {37, 29, 8, 3},   // margin inside a wider border
        {300, 7, 16, 16}, // two groups of margin columns
        {70, 4, 20, 20},  // a part-filled third group
        // Margins as wide as or wider than the plane: the reflection runs back and forth.
        {1, 1, 4, 4},
        {2, 5, 6, 6},
        {5, 2, 8, 8},
        {7, 1, 3, 3},
        {1, 9, 2, 2},
        {4, 4, 4, 4},
    };
    const Guards<uint8_t> guards{64, 64, 0x5A};
    std::mt19937 rng(11);
    for (const int64_t elementSize : {1, 4}) {
        for (const Case& k : cases) {
            // Byte planes without alignment (odd strides), float planes on 16 bytes.
            const int alignShift = elementSize == 1 ? 0 : 4;
            SCOPED_TRACE(testing::Message() << k.w << " x " << k.h << ", border " << k.border << ", margin "
                                            << k.m << ", " << elementSize << "-byte pixels");
            PlaneView view{};
            view.init(k.w, k.h, k.border, elementSize, alignShift);
            std::vector<uint8_t> block(static_cast<size_t>(view.totalSize));
            for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
            view.setData(block.data());
            const int64_t firstByte = view.first - view.data;

            const GPUBuffer placed = placeGuarded(*slot, block, guards);
            if (elementSize == 1) {
                GPUMotionOps::Va81jzf(GPUBuffer{placed.handle, placed.offset + firstByte, 0}, k.w, k.h,
                                      view.stride, k.m);
            } else {
                ASSERT_EQ((placed.offset + firstByte) % 4, 0);
                GPUMotionOps::a2iXKro(GPUBuffer{placed.handle, (placed.offset + firstByte) / 4, 2}, k.w, k.h,
                                      view.stride, k.m);
            }
            const std::vector<uint8_t> gpu = fetchGuarded(*slot, placed, block.size(), guards);
            view.mirrorBorders(k.m);

            size_t firstDifference = 0;
            while (firstDifference < gpu.size() && gpu[firstDifference] == block[firstDifference])
                ++firstDifference;
            EXPECT_TRUE(sameAsTwin(gpu, block, 0.0))
                << "first difference at "
                << (firstDifference < gpu.size() ? pixelOf(view, firstDifference) : "");
            slot->release();
        }
    }
}

} // namespace
