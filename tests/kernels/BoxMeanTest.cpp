// The one-sweep box mean against the two passes it replaces: the same bits for every plane shape that
// picks a different row primitive, every radius from 1 to beyond the plane, both edge rules, in place
// and not, with row operations before and after, at every vector level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "VectorLevels.h"
#include "core/ProcessorTopology.h"
#include "image/RowPrimitives.h"
#include "kernels/BoxMean.h"
#include "kernels/DirectionalFilter.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

std::vector<float> noisyPlane(int64_t width, int64_t height, uint32_t seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> plane(static_cast<size_t>(width * height));
    for (float& v : plane) v = normal(engine);
    // Signed zeros and exact cancellations, where the order of the additions shows in the bits.
    plane[0] = -0.0f;
    if (plane.size() > 7) plane[7] = -plane[6];
    return plane;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void squares(const float* in, float* out, int64_t count) {
    SquareRow(in, out, count);
}
void roots(float* row, int64_t count) {
    SqrtAbsRow(row, row, count);
}

struct Shape {
    int64_t width;
    int64_t height;
};

TEST(BoxMean, GivesTheBitsOfTheTwoPassesForEveryShapeRadiusEdgeRuleAndLevel) {
    // 104 and 12 take the three-tap row mean at radius 1, 30 and 13 the running sums; 5 x 40 and 40 x 5
    // are narrower or shorter than most windows, and the ring of the wider radii outgrows the shorter
    // planes, so the two passes run instead of the sweep there.
    const Shape shapes[] = {{104, 104}, {30, 17}, {13, 29}, {12, 12}, {5, 40}, {40, 5}};
    for (VectorLevel level : runnableVectorLevels()) {
        VectorLevelScope scope(level);
        for (const Shape& shape : shapes) {
            const int64_t n = shape.width * shape.height;
            const DirectionalFilter rows(shape.width, shape.height, 0.0f);
            const DirectionalFilter columns(shape.width, shape.height, kHalfPi);
            const std::vector<float> src = noisyPlane(shape.width, shape.height, static_cast<uint32_t>(n));
            for (int64_t r : {1, 2, 3, 5, 8, 20}) {
                for (uint8_t fixed : {uint8_t{1}, uint8_t{0}}) {
                    SCOPED_TRACE(testing::Message()
                                 << "level " << static_cast<int>(level) << ", " << shape.width << " x "
                                 << shape.height << ", r " << r << ", fixed " << int{fixed});
                    // The two passes, with the row operations as whole-plane passes.
                    std::vector<float> expected(src.size());
                    std::vector<float> middle(src.size());
                    SquareRow(src.data(), expected.data(), n);
                    rows.apply(expected.data(), middle.data(), r, fixed);
                    columns.apply(middle.data(), expected.data(), r, fixed);
                    SqrtAbsRow(expected.data(), expected.data(), n);

                    std::vector<float> scratch(static_cast<size_t>(n));
                    std::vector<float> out(src.size(), std::numeric_limits<float>::quiet_NaN());
                    boxMean(rows, columns, src.data(), out.data(), r, fixed, scratch.data(), squares, roots);
                    EXPECT_TRUE(sameBits(out, expected));

                    std::vector<float> inPlace = src;
                    boxMean(rows, columns, inPlace.data(), inPlace.data(), r, fixed, scratch.data(), squares,
                            roots);
                    EXPECT_TRUE(sameBits(inPlace, expected));

                    // No row operations: the box alone.
                    rows.apply(src.data(), middle.data(), r, fixed);
                    columns.apply(middle.data(), expected.data(), r, fixed);
                    boxMean(rows, columns, src.data(), out.data(), r, fixed, scratch.data(), NoRowOp{},
                            NoRowOp{});
                    EXPECT_TRUE(sameBits(out, expected));
                }
            }
        }
    }
}

} // namespace
