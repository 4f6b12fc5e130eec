/*
 * Tests a 2-D plane view with border rows and columns, and a set of fixed-size block primitives.
 * For the view, they check how init derives stride, row bytes, total size and the first-pixel
 * offset from width, height, border, element size and an alignment shift; how mirrorBorders and
 * its row and column parts fill the border by reflection; and how rows are copied to and from
 * packed buffers. For the block primitives, they compare sums of absolute differences, integer and
 * float sums, weighted accumulation and block copies with naive loops, on each vector level and
 * with aligned and misaligned rows. GuardedBlock surrounds buffers with guard bytes so that stray
 * writes are caught.
 */
#include "kernels/PlaneView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "VectorLevels.h"
#include "core/ProcessorTopology.h"
#include "kernels/BlockPrimitives.h"

namespace {

// A heap block with guard bytes on both sides, its usable part starting `shift` bytes past a 64-byte
// boundary. The guards catch writes outside the block.
class GuardedBlock {
public:
    // Size of each guard region and also the boundary the usable part is placed relative to.
    static constexpr int64_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    // Allocates size + 3 * kGuard + shift bytes: up to 63 to reach a boundary, one front guard,
    // the shift, the block, and at least 65 bytes of back guard. The whole vector starts as guard
    // bytes, so the caller must fill the usable part.
    GuardedBlock(int64_t size, int64_t shift = 0)
        : size_(size), bytes_(size + 3 * kGuard + shift, kGuardByte) {
        const auto raw = reinterpret_cast<uintptr_t>(bytes_.data());
        // Distance to the next 64-byte boundary (0 if already on one), plus a full guard, plus the
        // shift. Example: raw % 64 == 10 and shift 4 give 54 + 64 + 4 = 122.
        start_ = static_cast<int64_t>((kGuard - raw % kGuard) % kGuard) + kGuard + shift;
    }
    uint8_t* data() { return bytes_.data() + start_; }
    // True when every byte outside [start_, start_ + size_) still holds kGuardByte; it scans the
    // whole vector, front and back.
    bool guardsIntact() const {
        for (int64_t i = 0; i < static_cast<int64_t>(bytes_.size()); ++i)
            if ((i < start_ || i >= start_ + size_) && bytes_[i] != kGuardByte) return false;
        return true;
    }

private:
    int64_t size_;
    std::vector<uint8_t> bytes_;
    int64_t start_;
};

// Reflection about 0 and size - 1, folded until it lands inside; a one-pixel plane repeats its pixel.
int64_t foldInto(int64_t i, int64_t size) {
    // Needed because for size 1 the reflection 2 * 0 - i only flips the sign, so the loop below
    // would never end.
    if (size == 1) return 0;
    while (i < 0 || i > size - 1) i = i < 0 ? -i : 2 * (size - 1) - i;
    // Example: size 5, i = -7 folds to 7, then to 2 * 4 - 7 = 1. The edge index itself is not
    // repeated: -1 maps to 1.
    return i;
}

// Reads elementSize bytes at (x, y) through row(y), so x and y may be negative to reach the
// border. memcpy avoids misaligned loads for 2- and 4-byte elements.
uint32_t pixelAt(const PlaneView& v, int64_t x, int64_t y) {
    uint32_t p = 0;
    std::memcpy(&p, v.row(y) + x * v.elementSize, static_cast<size_t>(v.elementSize));
    return p;
}
void setPixel(const PlaneView& v, int64_t x, int64_t y, uint32_t p) {
    std::memcpy(v.row(y) + x * v.elementSize, &p, static_cast<size_t>(v.elementSize));
}

// The cases imply stride = round_up((width + 2 * border) * elementSize, alignment), totalSize =
// alignment + (height + 2 * border) * stride and first offset = round_up(border * (stride +
// elementSize), alignment).
TEST(PlaneViewTest, GeometryFollowsTheAlignmentRule) {
    struct Case {
        int64_t width, height, border, elementSize;
        int shift;
        int64_t stride, rowBytes, totalSize, firstOffset;
    };
    const Case cases[] = {
        // 40 + 16 = 56 bytes -> 64; 16 + 36 * 64; (64 + 1) * 8 = 520 -> 528.
        {40, 20, 8, 1, 4, 64, 40, 2320, 528},
        // 4 * 14 = 56 -> 64; 32 + 9 * 64; (64 + 4) * 2 = 136 -> 160.
        {10, 5, 2, 4, 5, 64, 40, 608, 160},
        // 2 * 48 = 96 stays; 16 + 48 * 96; (96 + 2) * 8 = 784 stays.
        {32, 32, 8, 2, 4, 96, 64, 4624, 784},
        // Alignment 1: no padding at all.
        {3, 3, 0, 2, 0, 6, 6, 19, 0},
        // An empty plane still has its border rows: 4 * 16 = 64; (64 + 4) * 8 = 544.
        {0, 0, 8, 4, 4, 64, 0, 16 + 16 * 64, 544},
    };
    // Each case is checked by its own expectations, with the trace naming the case on failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " b" << c.border << " e" << c.elementSize);
        PlaneView v;
        // Fills the view with junk first, so the null checks below prove that init clears data and
        // first, not that the view happened to start zeroed.
        std::memset(&v, 0x5A, sizeof v);
        v.init(c.width, c.height, c.border, c.elementSize, c.shift);
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.first, nullptr);
        EXPECT_EQ(v.alignment, int64_t{1} << c.shift);
        EXPECT_EQ(v.stride, c.stride);
        EXPECT_EQ(v.rowBytes, c.rowBytes);
        EXPECT_EQ(v.totalSize, c.totalSize);
        // A block of exactly totalSize bytes; first must land at the fixed offset from data,
        // wherever the vector placed the block.
        std::vector<uint8_t> block(static_cast<size_t>(v.totalSize));
        v.setData(block.data());
        EXPECT_EQ(v.data, block.data());
        EXPECT_EQ(v.first - v.data, c.firstOffset);
    }
}

// Sweeps element sizes, alignments 1, 16 and 64, widths and borders, checking only offsets, never
// memory.
TEST(PlaneViewTest, EveryBorderedRowLiesInsideTheBlock) {
    // Left border of a row never meets the right border of the row before; all rows fit in totalSize.
    for (int64_t e : {1, 2, 4})
        for (int shift : {0, 4, 6})
            for (int64_t w : {1, 7, 16, 33})
                for (int64_t b : {0, 1, 8, 13}) {
                    PlaneView v;
                    v.init(w, 3, b, e, shift);
                    // A made-up address: only the pointers' differences are read, so nothing is
                    // dereferenced.
                    v.setData(reinterpret_cast<void*>(uintptr_t{1} << 20));
                    const int64_t firstOff = v.first - v.data;
                    ASSERT_EQ(v.stride % v.alignment, 0);
                    ASSERT_EQ(firstOff % v.alignment, 0);
                    // End of the right border of the bottom border row: that row starts (height +
                    // b - 1) strides after first, and its right border ends (w + b) * e bytes into
                    // it.
                    const int64_t lastRowEnd = firstOff + (v.height + b - 1) * v.stride + (w + b) * e;
                    // The top-left border pixel, b rows and b elements before first, must not fall
                    // before data.
                    ASSERT_GE(firstOff - b * v.stride - b * e, 0)
                        << w << " " << b << " " << e << " " << shift;
                    ASSERT_LE(lastRowEnd, v.totalSize) << w << " " << b << " " << e << " " << shift;
                    // A row's right border ends no later than where the next row's left border
                    // begins. Example: w 7, b 13, e 1, alignment 1 give stride 33, and 20 <= 33 -
                    // 13 holds with equality.
                    ASSERT_LE((w + b) * e, v.stride - b * e) << w << " " << b << " " << e << " " << shift;
                }
}

// copyGeometry copies sizes but not pointers; reset clears pointers and sizes.
TEST(PlaneViewTest, CopyGeometryAndReset) {
    PlaneView a;
    a.init(40, 20, 8, 1, 4);
    std::vector<uint8_t> block(static_cast<size_t>(a.totalSize));
    a.setData(block.data());
    PlaneView b;
    b.copyGeometry(a);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.first, nullptr);
    EXPECT_EQ(b.stride, 64);
    EXPECT_EQ(b.totalSize, 2320);
    a.reset();
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.stride, 0);
    EXPECT_EQ(a.totalSize, 0);
    // After reset the alignment still reads 16, the value that shift 4 gave in init.
    EXPECT_EQ(a.alignment, 16);
    // A detached view ignores border and row operations.
    a.mirrorBorders(4);
    a.copyRowsFrom(block.data());
}

// Random inner pixels, a sentinel in the whole border, then mirrorBorders(n), compared pixel by
// pixel with foldInto on both axes.
TEST(PlaneViewTest, MirrorBordersMatchesReflection) {
    struct Case {
        int64_t width, height, border, elementSize, n;
    };
    const Case cases[] = {
        {16, 16, 8, 1, 8}, {20, 17, 8, 2, 8}, {17, 20, 8, 4, 5},
        {40, 24, 8, 4, 8}, {9, 9, 8, 1, 8}, // n = size - 1: the largest plain mirror
        {5, 3, 8, 2, 8},                    // n >= width and n >= height: folds back and forth
        {1, 1, 4, 4, 4},                    // one pixel repeats
        {16, 16, 4, 1, 9},                  // n beyond the border stops at the border
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " b" << c.border << " e"
                                        << c.elementSize << " n" << c.n);
        PlaneView v;
        v.init(c.width, c.height, c.border, c.elementSize, 4);
        GuardedBlock block(v.totalSize);
        v.setData(block.data());
        // Keeps 8 * elementSize bits of 0xEE bytes: 0xEE, 0xEEEE or 0xEEEEEEEE.
        const uint32_t sentinel = 0xEEEEEEEEu >> (32 - 8 * c.elementSize);
        const int64_t b = c.border;
        for (int64_t y = -b; y < c.height + b; ++y)
            for (int64_t x = -b; x < c.width + b; ++x) setPixel(v, x, y, sentinel);
        std::vector<uint32_t> inner;
        for (int64_t y = 0; y < c.height; ++y)
            for (int64_t x = 0; x < c.width; ++x) {
                // The shift keeps the value within one element's width before the low bit is
                // masked.
                const uint32_t p = static_cast<uint32_t>(rng()) >> (32 - 8 * c.elementSize) & ~1u;
                setPixel(v, x, y, p);
                inner.push_back(p);
            }

        v.mirrorBorders(c.n);

        // mirrorBorders never writes beyond the border, so n is clamped to it; case {16, 16, 4, 1,
        // 9} covers this.
        const int64_t n = std::min(c.n, b);
        for (int64_t y = -b; y < c.height + b; ++y)
            for (int64_t x = -b; x < c.width + b; ++x) {
                // The filled region is a ring n pixels wide around the plane, corners included;
                // outside it the sentinel must remain.
                const bool filled = y >= -n && y < c.height + n && x >= -n && x < c.width + n;
                const uint32_t want =
                    filled ? inner[foldInto(y, c.height) * c.width + foldInto(x, c.width)] : sentinel;
                ASSERT_EQ(pixelAt(v, x, y), want) << "pixel " << x << ", " << y;
            }
        EXPECT_TRUE(block.guardsIntact());
    }
}

// Pixel (x, y) starts as 16 * y + x, so every mirrored value shows which inner pixel it came from.
TEST(PlaneViewTest, MirrorPartsAndEdgeRowExample) {
    PlaneView v;
    v.init(16, 16, 8, 1, 4);
    GuardedBlock block(v.totalSize);
    v.setData(block.data());
    std::memset(v.data, 0xEE, static_cast<size_t>(v.totalSize));
    for (int64_t y = 0; y < 16; ++y)
        for (int64_t x = 0; x < 16; ++x) v.row(y)[x] = static_cast<uint8_t>(16 * y + x);

    // Rows only: inner columns of the border rows, the side borders untouched.
    v.mirrorRows(8);
    for (int64_t k = 1; k <= 8; ++k) {
        // Row -k must equal row k and row 15 + k must equal row 15 - k, column 3 serving as the
        // sample.
        EXPECT_EQ(v.row(-k)[3], 16 * k + 3);
        EXPECT_EQ(v.row(15 + k)[3], 16 * (15 - k) + 3);
        EXPECT_EQ(v.row(-k)[-1], 0xEE);
        EXPECT_EQ(v.row(0)[-k], 0xEE);
    }
    // Columns on rows -2 .. 17 only.
    v.mirrorColumns(2);
    EXPECT_EQ(v.row(-2)[-2], v.row(-2)[2]);
    EXPECT_EQ(v.row(17)[17], v.row(17)[13]);
    EXPECT_EQ(v.row(-3)[-1], 0xEE);
    EXPECT_EQ(v.row(0)[-3], 0xEE);

    // First row 0, 1, 2, ...: the left border reads 8, 7, ..., 1; the edge pixel is not repeated.
    v.mirrorBorders(8);
    for (int64_t k = 1; k <= 8; ++k) {
        // Row 0 holds x, so reflection about x = 0 gives value k at -k; the right side reflects
        // about 15.
        EXPECT_EQ(v.row(0)[-k], k);
        EXPECT_EQ(v.row(0)[15 + k], 15 - k);
    }
    EXPECT_TRUE(block.guardsIntact());

    // Empty planes and n <= 0 change nothing.
    PlaneView e;
    e.init(0, 4, 8, 1, 4);
    GuardedBlock eb(e.totalSize);
    e.setData(eb.data());
    std::memset(e.data, 0xEE, static_cast<size_t>(e.totalSize));
    e.mirrorBorders(8);
    // n of 0 or below must make these calls return without writing; only e's bytes are compared
    // below.
    v.mirrorBorders(0);
    v.mirrorBorders(-3);
    for (int64_t i = 0; i < e.totalSize; ++i) ASSERT_EQ(e.data[i], 0xEE);
    EXPECT_TRUE(eb.guardsIntact());
}

// The packed layout is height rows of rowBytes each with no padding. Round trips through two views
// with different borders and alignments must return it unchanged.
TEST(PlaneViewTest, CopyRowsRoundTrip) {
    std::mt19937 rng(5);
    for (int64_t e : {1, 2, 4}) {
        SCOPED_TRACE(e);
        PlaneView a, b;
        a.init(13, 7, 8, e, 4);
        // Border 3 with shift 0 (alignment 1) gives b a different stride and first offset from a.
        b.init(13, 7, 3, e, 0);
        GuardedBlock ba(a.totalSize), bb(b.totalSize);
        a.setData(ba.data());
        b.setData(bb.data());
        std::memset(a.data, 0, static_cast<size_t>(a.totalSize));
        std::memset(b.data, 0x77, static_cast<size_t>(b.totalSize));
        std::vector<uint8_t> packed(static_cast<size_t>(a.height * a.rowBytes));
        for (auto& p : packed) p = static_cast<uint8_t>(rng());

        a.copyRowsFrom(packed.data());
        std::vector<uint8_t> back(packed.size(), 0);
        a.copyRowsTo(back.data());
        EXPECT_EQ(back, packed);
        // The border stays as it was.
        for (int64_t y = -8; y < 15; ++y)
            for (int64_t x = -8 * e; x < 21 * e; ++x) {
                if (y < 0 || y >= 7 || x < 0 || x >= 13 * e) {
                    ASSERT_EQ(a.row(y)[x], 0) << x << ", " << y;
                }
            }

        // Through a second view with other padding.
        b.copyRowsFrom(back.data());
        std::fill(back.begin(), back.end(), 0);
        b.copyRowsTo(back.data());
        EXPECT_EQ(back, packed);
        // The bytes just left and right of row 0 prove that copyRowsFrom writes exactly 13 * e
        // bytes per row.
        EXPECT_EQ(b.row(0)[-1], 0x77);
        EXPECT_EQ(b.row(0)[13 * e], 0x77);
        EXPECT_TRUE(ba.guardsIntact());
        EXPECT_TRUE(bb.guardsIntact());
    }
}

// ---- Block primitives ----

class BlockPrimitivesTest : public testing::Test {
protected:
    // Runs after every test in this fixture so that later tests start with plain paths not forced.
    void TearDown() override { setForcePlainPaths(false); }
};

// Runs body once per path and layout: plain, and each vector level with unaligned and aligned rows.
// body(shift, strideExtra) gets a byte shift of the blocks from a 64-byte boundary and extra stride
// bytes; (0, 0) keeps every row 16-byte aligned.
template <class Body> void forEachPathAndLayout(Body body) {
    struct Layout {
        VectorLevel level;
        int64_t shift, strideExtra;
    };
    // Shift 4 and 8 misalign rows from the 16-byte boundary, and the extra stride keeps later rows
    // misaligned too. (0, 0) gives aligned rows on each level.
    const Layout layouts[] = {{VectorLevel::Plain, 4, 4}, {VectorLevel::SSE2, 4, 4},
                              {VectorLevel::SSE2, 8, 12}, {VectorLevel::SSE2, 0, 0},
                              {VectorLevel::AVX2, 4, 4},  {VectorLevel::AVX2, 8, 12},
                              {VectorLevel::AVX2, 0, 0},  {VectorLevel::Plain, 0, 0}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message()
                     << vectorLevelName(l.level) << " shift " << l.shift << " stride+" << l.strideExtra);
        // Caps the vector level before each run, so the primitives called in body take that
        // level's path.
        setVectorLevelCap(l.level);
        body(l.shift, l.strideExtra);
    }
}

TEST_F(BlockPrimitivesTest, SadsMatchNaiveSums) {
    std::mt19937 rng(3);
    forEachPathAndLayout([&](int64_t shift, int64_t extra) {
        for (int n : {16, 32}) {
            // Odd byte strides and blocks at different offsets in the unaligned layouts.
            const int64_t stride = 64 + extra + (shift ? 1 : 0);
            GuardedBlock a(stride * n, shift), b(stride * n, shift ? shift + 3 : 0);
            for (int trial = 0; trial < 3; ++trial) {
                for (int64_t i = 0; i < stride * n; ++i) {
                    // The last trial is the extreme: every difference 255.
                    a.data()[i] = static_cast<uint8_t>(trial == 2 ? (rng() & 1) * 255 : rng());
                    b.data()[i] = static_cast<uint8_t>(trial == 2 ? 255 - a.data()[i] : rng());
                }
                uint64_t want = 0;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        want += static_cast<uint64_t>(
                            std::abs(a.data()[y * stride + x] - b.data()[y * stride + x]));
                const uint64_t got = n == 16 ? blockSad16x16(a.data(), b.data(), stride)
                                             : blockSad32x32(a.data(), b.data(), stride);
                ASSERT_EQ(got, want) << n << " trial " << trial;
                if (trial == 2) {
                    ASSERT_EQ(got, 255u * n * n);
                }
            }
        }
    });
}

// Packed rows (the stride is the block width) and odd strides, blocks at odd offsets in a plane: every
// level gives the naive sum.
TEST_F(BlockPrimitivesTest, SadsAgreeOnEveryLevelForAnyStrideAndOffset) {
    std::mt19937 rng(5);
    for (int n : {16, 32}) {
        for (int64_t stride : {int64_t{n}, int64_t{n} + 1, int64_t{47}, int64_t{95}}) {
            // The largest block start is 7 rows plus 60 bytes, and a block then reaches (n + 6) *
            // stride + 59 + n, which stays inside the extra 8 rows and 64 bytes.
            std::vector<uint8_t> plane(static_cast<size_t>(stride * (n + 8) + 64));
            for (uint8_t& x : plane) x = static_cast<uint8_t>(rng());
            // A block starts up to 7 rows and 60 bytes into the plane.
            auto anyBlock = [&] { return plane.data() + (rng() % 8) * stride + rng() % 61; };
            for (int trial = 0; trial < 8; ++trial) {
                const uint8_t* a = anyBlock();
                const uint8_t* b = anyBlock();
                uint64_t want = 0;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        want += static_cast<uint64_t>(std::abs(a[y * stride + x] - b[y * stride + x]));
                // The expected sum is computed once, then compared on each level that
                // runnableVectorLevels returns.
                for (VectorLevel level : runnableVectorLevels()) {
                    setVectorLevelCap(level);
                    const uint64_t got = n == 16 ? blockSad16x16(a, b, stride) : blockSad32x32(a, b, stride);
                    ASSERT_EQ(got, want) << n << " stride " << stride << " level " << static_cast<int>(level);
                }
            }
        }
    }
}

// The nine SADs around a centre equal the single SADs on every level, with odd strides and offsets.
TEST_F(BlockPrimitivesTest, NineSadsAroundACentreEqualTheSingleSads) {
    std::mt19937 rng(6);
    for (int64_t stride : {int64_t{34}, int64_t{77}, int64_t{128}}) {
        std::vector<uint8_t> plane(static_cast<size_t>(stride * 44));
        for (uint8_t& x : plane) x = static_cast<uint8_t>(rng());
        const uint8_t* reference = plane.data() + 5 * stride + 1;
        // For odd strides the centre moves one byte right, so its alignment differs from the
        // reference's.
        const uint8_t* centre = plane.data() + 8 * stride + 1 + stride % 2;
        uint64_t want[9];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                uint64_t sum = 0;
                const uint8_t* b = centre + dy * stride + dx;
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x)
                        sum += static_cast<uint64_t>(std::abs(reference[y * stride + x] - b[y * stride + x]));
                // Row-major order: index 4 is the centre, 0 is up-left and 8 is down-right.
                want[3 * (dy + 1) + dx + 1] = sum;
            }
        for (VectorLevel level : runnableVectorLevels()) {
            setVectorLevelCap(level);
            uint64_t got[9];
            blockSads32x32Around(reference, centre, stride, got);
            for (int i = 0; i < 9; ++i)
                ASSERT_EQ(got[i], want[i])
                    << "stride " << stride << " block " << i << " level " << static_cast<int>(level);
        }
    }
}

// Sums 16x16 blocks of bytes and of 16-bit values, including blocks where every value is at its
// maximum.
TEST_F(BlockPrimitivesTest, IntegerSums) {
    std::mt19937 rng(4);
    forEachPathAndLayout([&](int64_t shift, int64_t extra) {
        const int64_t stride = 48 + extra;
        GuardedBlock blk(stride * 16, shift);
        uint8_t* p = blk.data();
        for (int64_t i = 0; i < stride * 16; ++i) p[i] = static_cast<uint8_t>(rng());
        uint32_t want8 = 0, want16 = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                want8 += p[y * stride + x];
                uint16_t v;
                // The 16-bit values are read with memcpy because the block may start at any shift.
                std::memcpy(&v, p + y * stride + 2 * x, 2);
                want16 += v;
            }
        EXPECT_EQ(blockSum16x16U8(p, stride), want8);
        EXPECT_EQ(blockSum16x16U16(reinterpret_cast<const uint16_t*>(p), stride), want16);
        // Full-scale blocks: no wrap in either width.
        std::memset(p, 0xFF, static_cast<size_t>(stride * 16));
        EXPECT_EQ(blockSum16x16U8(p, stride), 65280);
        // 256 * 65535 = 16776960 needs more than 16 bits, so the result shows whether the
        // accumulators are wide enough.
        EXPECT_EQ(blockSum16x16U16(reinterpret_cast<const uint16_t*>(p), stride), 256u * 65535u);
    });
}

// The float sums must be within tolerance of a double sum and bit-identical across paths, so the
// order of additions must not depend on the vector level.
TEST_F(BlockPrimitivesTest, FloatSumsAgreeAcrossPathsAndWithDoubleSum) {
    std::uniform_real_distribution<float> dist(-3.0f, 5.0f);
    for (int n : {16, 32}) {
        SCOPED_TRACE(n);
        std::vector<float> results;
        double want = 0;
        forEachPathAndLayout([&](int64_t shift, int64_t extra) {
            // A stride of whole floats keeps each row 4-byte aligned for every shift in the
            // layouts.
            const int64_t stride = 4 * n + 4 * extra; // bytes; rows stay float-aligned
            GuardedBlock blk(stride * n, shift);
            // Reseeded for each layout so that every path sums the same values.
            std::mt19937 fill(99);
            want = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const float v = dist(fill);
                    std::memcpy(blk.data() + y * stride + 4 * x, &v, 4);
                    want += v;
                }
            const auto* f = reinterpret_cast<const float*>(blk.data());
            results.push_back(n == 16 ? blockSum16x16Float(f, stride) : blockSum32x32(f, stride));
            // The tolerance scales with element count: 0.0256 for 16x16 and 0.1024 for 32x32.
            EXPECT_NEAR(results.back(), want, 1e-4 * n * n);
        });
        for (float r : results) EXPECT_EQ(r, results[0]); // bit-identical on every path
    }
}

TEST_F(BlockPrimitivesTest, WeightedAccumulationTouchesOnlyTheBlock) {
    for (int n : {16, 32}) {
        SCOPED_TRACE(n);
        forEachPathAndLayout([&](int64_t shift, int64_t extra) {
            std::mt19937 rng(8);
            std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
            // The destination has 16 extra bytes per row, so writes beyond n floats would show in
            // the padding.
            const int64_t srcStride = 4 * n + 4 * extra, dstStride = 4 * n + 16 + 4 * extra;
            GuardedBlock src(srcStride * n, shift), dst(dstStride * n, shift);
            std::vector<float> weights(n * n);
            for (float& w : weights) w = dist(rng);
            for (int64_t i = 0; i < srcStride * n / 4; ++i)
                reinterpret_cast<float*>(src.data())[i] = dist(rng);
            for (int64_t i = 0; i < dstStride * n / 4; ++i)
                reinterpret_cast<float*>(dst.data())[i] = dist(rng);
            std::vector<float> before(reinterpret_cast<float*>(dst.data()),
                                      reinterpret_cast<float*>(dst.data()) + dstStride * n / 4);
            const float scale = 0.3f;
            auto* s = reinterpret_cast<const float*>(src.data());
            auto* d = reinterpret_cast<float*>(dst.data());
            (n == 16 ? accumulateWeighted16x16 : accumulateWeighted32x32)(s, srcStride, d, dstStride,
                                                                          weights.data(), scale);
            for (int y = 0; y < n; ++y)
                for (int64_t x = 0; x < dstStride / 4; ++x) {
                    const int64_t i = y * dstStride / 4 + x;
                    const float want =
                        x < n ? before[i] + s[y * srcStride / 4 + x] * weights[y * n + x] * scale : before[i];
                    ASSERT_EQ(d[i], want) << x << ", " << y;
                }
            EXPECT_TRUE(dst.guardsIntact());
        });
    }
}

TEST_F(BlockPrimitivesTest, BlockCopiesBetweenStrides) {
    struct Case {
        int bytes, rows;
        void (*copy)(const void*, int64_t, void*, int64_t);
    };
    // Each primitive copies bytes x rows: 32 bytes by 8 rows, or 64 bytes by 16 rows.
    const Case cases[] = {{32, 8, &copyBlock32x8}, {64, 16, &copyBlock64x16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        forEachPathAndLayout([&](int64_t shift, int64_t extra) {
            std::mt19937 rng(9);
            const int64_t srcStride = c.bytes + 16 + extra, dstStride = c.bytes + 48 + extra;
            // In the misaligned layouts the destination is shifted 4 bytes more than the source,
            // so the two differ in alignment.
            GuardedBlock src(srcStride * c.rows, shift), dst(dstStride * c.rows, shift + (shift ? 4 : 0));
            for (int64_t i = 0; i < srcStride * c.rows; ++i) src.data()[i] = static_cast<uint8_t>(rng());
            std::memset(dst.data(), 0x33, static_cast<size_t>(dstStride * c.rows));
            c.copy(src.data(), srcStride, dst.data(), dstStride);
            for (int y = 0; y < c.rows; ++y)
                for (int64_t x = 0; x < dstStride; ++x)
                    ASSERT_EQ(dst.data()[y * dstStride + x],
                              x < c.bytes ? src.data()[y * srcStride + x] : 0x33)
                        << x << ", " << y;
            EXPECT_TRUE(dst.guardsIntact());
        });
    }
}

} // namespace
