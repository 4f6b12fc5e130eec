#include "engine/FlatAreaSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseAnalysis.h"
#include "image/Image.h"

namespace {

// ---- Grid and sizes ----

TEST(FlatAreaGrid, CellsGrowUntilTheGridFitsOrASideIsSmall) {
    struct Case {
        int64_t width, height;
        FlatAreaGrid grid;
    };
    const Case cases[] = {
        {1920, 1080, {8, 240, 135}},
        {7680, 4320, {12, 640, 360}},  // 960 x 540 and 853 x 480 (cell 9) are too many
        {4000000, 40, {9, 444444, 4}}, // a side of 4 cells ends the growth, however many cells
        {7, 100, {8, 0, 12}},
        {100, 7, {8, 12, 0}},
    };
    for (const Case& c : cases) {
        const FlatAreaGrid g = flatAreaGrid(c.width, c.height);
        EXPECT_EQ(g.cellSize, c.grid.cellSize) << c.width << " x " << c.height;
        EXPECT_EQ(g.columns, c.grid.columns) << c.width << " x " << c.height;
        EXPECT_EQ(g.rows, c.grid.rows) << c.width << " x " << c.height;
    }
}

TEST(FlatAreaSizes, EntryByFrameAreaAndFirstSizeThatFits) {
    struct Case {
        int64_t width, height;
        bool quick;
        int64_t firstSize, firstIndex, sizeCount;
        float firstWeight; // weight of the first size tried
    };
    const Case cases[] = {
        {1920, 1080, false, 320, 0, 6, 1.0f},
        {2048, 1280, false, 320, 0, 6, 1.0f},  // 2,621,440: still the first entry
        {2049, 1280, false, 512, 0, 7, 1.0f},  // just above it
        {4096, 2560, false, 512, 0, 7, 1.0f},  // 10,485,760: second entry
        {4097, 2560, false, 512, 0, 7, 1.15f}, // third entry
        {9000, 300, false, 192, 2, 5, 1.25f},  // 512 and 320 do not fit the height
        {640, 200, false, 192, 1, 5, 1.15f},
        {640, 48, false, 48, 5, 1, 6.0f},
        {40, 40, false, 0, 0, 0, 0.0f},  // below every size
        {300, 200, true, 0, 0, 0, 0.0f}, // 54 is below 64
        {356, 20, true, 64, 0, 1, 1.0f},
        {1000, 50, true, 180, 0, 1, 1.0f}, // quick sizes may exceed the height
        {7680, 4320, true, 1382, 0, 1, 1.15f},
    };
    for (const Case& c : cases) {
        const FlatAreaSizePlan plan = planFlatAreaSizes(c.width, c.height, c.quick);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.quick ? " quick" : ""));
        EXPECT_EQ(plan.sizeCount, c.sizeCount);
        if (c.sizeCount == 0) continue;
        EXPECT_EQ(plan.firstSize, c.firstSize);
        EXPECT_EQ(plan.firstIndex, c.firstIndex);
        EXPECT_EQ(plan.entry->weights[plan.firstIndex], c.firstWeight);
    }
    // The tried sizes run down to the entry's smallest.
    const FlatAreaSizePlan plan = planFlatAreaSizes(1920, 1080, false);
    EXPECT_EQ(plan.entry->sizes[plan.firstIndex + plan.sizeCount - 1], 48);
    EXPECT_EQ(plan.entry->weights[plan.firstIndex + plan.sizeCount - 1], 6.0f);
}

TEST(FlatAreaCandidates, SquareIsCentredOnItsCellAndKeptInsideTheFrame) {
    struct Case {
        int64_t column, row, cellSize, size, width, height;
        FlatAreaRect rect;
    };
    const Case cases[] = {
        {40, 30, 8, 128, 640, 480, {256, 176, 128, 128}},
        {2, 0, 8, 128, 640, 480, {0, 0, 128, 128}},       // past the top left
        {79, 59, 8, 128, 640, 480, {512, 352, 128, 128}}, // past the bottom right
        {8, 8, 8, 126, 640, 480, {1, 1, 126, 126}},       // a start of 1 stays
        {50, 6, 8, 180, 1000, 100, {310, 0, 180, 100}},   // taller than the frame: cut at its bottom
        {50, 12, 8, 180, 1000, 100, {310, 6, 180, 94}},
    };
    for (const Case& c : cases) {
        const FlatAreaRect r = candidateSquare(c.column, c.row, c.cellSize, c.size, c.width, c.height);
        SCOPED_TRACE(testing::Message() << "cell " << c.column << ", " << c.row << " size " << c.size);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
}

TEST(FlatAreaCandidates, ReportedAreaIsCutTo512AroundItsCentre) {
    struct Case {
        FlatAreaRect found, reported;
    };
    const Case cases[] = {
        {{10, 20, 512, 300}, {10, 20, 512, 300}},
        {{10, 20, 513, 513}, {10, 20, 512, 512}},
        {{10, 20, 1382, 520}, {445, 24, 512, 512}},
    };
    for (const Case& c : cases) {
        const FlatAreaRect r = reportedFlatArea(c.found);
        SCOPED_TRACE(testing::Message() << c.found.width << " x " << c.found.height);
        EXPECT_EQ(r.x, c.reported.x);
        EXPECT_EQ(r.y, c.reported.y);
        EXPECT_EQ(r.width, c.reported.width);
        EXPECT_EQ(r.height, c.reported.height);
    }
}

// ---- Scoring pieces ----

TEST(FlatAreaScore, ResultValueFromTheBestCandidate) {
    struct Case {
        bool found, uniform, clipped;
        int64_t width, height;
        int32_t result;
    };
    const Case cases[] = {
        {false, true, false, 320, 320, kFlatAreaNone},  {true, false, true, 320, 320, kFlatAreaNotUniform},
        {true, true, true, 320, 320, kFlatAreaClipped}, {true, true, true, 64, 64, kFlatAreaClipped},
        {true, true, false, 320, 100, kFlatAreaSmall},  {true, true, false, 127, 512, kFlatAreaSmall},
        {true, true, false, 128, 128, kFlatAreaFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flatAreaResult(c.found, c.uniform, c.clipped, c.width, c.height), c.result);
}

TEST(FlatAreaScore, BandEnergyOverTheLevelsAllChannelsMeasured) {
    NoiseStatistics blocks[3];
    const NoiseStatistics* const list[3] = {&blocks[0], &blocks[1], &blocks[2]};
    const auto setLevels = [&](int channel, int count) {
        blocks[channel].reset();
        const float means[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
        for (int y = 0; y < count; ++y) blocks[channel].noiseMean[y] = means[y];
    };

    // Every level half the one below: E = 5 x 12, four steps, ratio 2 each.
    for (int c = 0; c < 3; ++c) setLevels(c, 5);
    double energy = -1.0;
    double rho = -1.0;
    ASSERT_TRUE(candidateBandEnergy(list, &energy, &rho));
    EXPECT_DOUBLE_EQ(energy, 15.0);
    EXPECT_DOUBLE_EQ(rho, 0.0);

    // One channel with three levels limits all to three; a level without decay raises rho.
    setLevels(1, 3);
    blocks[0].noiseMean[2] = 2.0f; // e = 12, 6, 4
    ASSERT_TRUE(candidateBandEnergy(list, &energy, &rho));
    EXPECT_DOUBLE_EQ(energy, (12.0 + 2 * 6.0 + 4 * 4.0) / 2);
    EXPECT_DOUBLE_EQ(rho, 2.0 - (2.0 + 1.5) / 2);

    // Fewer than two levels leave no step to divide by: no answer, nothing written.
    for (int levels : {1, 0}) {
        setLevels(2, levels);
        energy = rho = -1.0;
        EXPECT_FALSE(candidateBandEnergy(list, &energy, &rho)) << levels;
        EXPECT_EQ(energy, -1.0);
        EXPECT_EQ(rho, -1.0);
    }
    // A NaN measurement ends the levels like an unset one.
    setLevels(2, 5);
    blocks[2].noiseMean[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(candidateBandEnergy(list, &energy, &rho));
}

// ---- Texture curve bins ----

TEST(FlatAreaTextureCurve, BinMeansNeedSamplesAndAFiniteMean) {
    const double sums[8] = {0.0, 10.0, 20.0, std::nan(""), 8.0, 9.0, 0.0, 0.0};
    const uint64_t counts[8] = {0, 5, 4, 6, 3, 2, 0, 1};
    double means[8];
    uint8_t valid[8];
    // A frame below 1024 pixels asks for no minimum: empty bins must still stay invalid.
    textureBinMeans(sums, counts, 0, means, valid);
    const uint8_t expected0[8] = {0, 1, 1, 0, 1, 1, 0, 1};
    for (int b = 0; b < 8; ++b) EXPECT_EQ(valid[b], expected0[b]) << b;
    EXPECT_DOUBLE_EQ(means[1], 2.0);
    EXPECT_DOUBLE_EQ(means[4], 8.0 / 3.0);

    textureBinMeans(sums, counts, 3, means, valid);
    const uint8_t expected3[8] = {0, 1, 1, 0, 1, 0, 0, 0};
    for (int b = 0; b < 8; ++b) EXPECT_EQ(valid[b], expected3[b]) << b;
}

TEST(FlatAreaTextureCurve, InvalidBinsAreFilledFromTheValidOnes) {
    struct Case {
        const char* name;
        double means[8];
        uint8_t valid[8];
        double values[8];
    };
    const Case cases[] = {
        {"none valid", {5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"one valid", {0, 0, 0, 7, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}, {7, 7, 7, 7, 7, 7, 7, 7}},
        // First bin 2 holds its mean below; above bin 6 a line through bins 4, 5, 6 (slope 1.5).
        {"bins 2-6",
         {0, 0, 10, 30, 11, 12, 14, 0},
         {0, 0, 1, 1, 1, 1, 1, 0},
         {10, 10, 10, 30, 11, 12, 14, 12 + 1.0 / 3 + 3}},
        // Near the dark end a line through the first three goes down; the last bin 3 is held above.
        {"bins 1-3", {0, 4, 6, 8, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0, 0}, {2, 4, 6, 8, 8, 8, 8, 8}},
        // A line that reaches 0 or below repeats the bin next to it.
        {"falling to zero",
         {0, 2, 6, 10, 0, 0, 0, 0},
         {0, 1, 1, 1, 0, 0, 0, 0},
         {2, 2, 6, 10, 10, 10, 10, 10}},
        {"rising from zero",
         {0, 0, 0, 0, 10, 6, 1, 0},
         {0, 0, 0, 0, 1, 1, 1, 0},
         {10, 10, 10, 10, 10, 6, 1, 1}},
        // Gaps: the quadratic through all points (here exactly x^2 + 1).
        {"quadratic gaps",
         {1, 0, 0, 10, 0, 0, 0, 50},
         {1, 0, 0, 1, 0, 0, 0, 1},
         {1, 2, 5, 10, 17, 26, 37, 50}},
        // Two points: a straight line between and above them.
        {"two points",
         {0, 0, 10, 0, 0, 0, 18, 0},
         {0, 0, 1, 0, 0, 0, 1, 0},
         {10, 10, 10, 12, 14, 16, 18, 20}},
    };
    for (const Case& c : cases) {
        double values[8];
        fillTextureBins(c.means, c.valid, values);
        for (int b = 0; b < 8; ++b) EXPECT_NEAR(values[b], c.values[b], 1e-9) << c.name << ", bin " << b;
    }
}

TEST(FlatAreaTextureCurve, SmoothingUsesTheUnsmoothedNeighbours) {
    const double values[8] = {6, 0, 0, 8, 0, 0, 0, 4};
    double out[8];
    smoothTextureBins(values, out);
    const double expected[8] = {6, 1.5, 2, 4, 2, 0, 1, 4};
    for (int b = 0; b < 8; ++b) EXPECT_DOUBLE_EQ(out[b], expected[b]) << b;
}

// ---- Cell means ----

TEST(FlatAreaCellMeans, EveryDepthOnTheEightBitScale) {
    // 3 x 2 cells of 4 with a checker of -1 / +1 around each cell's base; the cut-off column and row
    // beyond the cells hold 255, which no mean may see.
    constexpr int64_t kW = 14;
    constexpr int64_t kH = 10;
    const auto base = [](int k, int64_t q, int64_t r) {
        return 20.0f + 40.0f * static_cast<float>(q + 3 * r) + k;
    };
    for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f}) {
        Image image;
        image.allocate(kW, kH, depth, false, false);
        for (int k = 0; k < 3; ++k) {
            for (int64_t y = 0; y < kH; ++y) {
                for (int64_t x = 0; x < kW; ++x) {
                    float v = 255.0f;
                    if (x < 12 && y < 8) v = base(k, x / 4, y / 4) + ((x + y) % 2 == 0 ? -1.0f : 1.0f);
                    if (depth == kDepth32f && x < 12 && y < 8) v += 0.25f;
                    const int64_t i = y * kW + x;
                    if (depth == kDepth8u)
                        static_cast<uint8_t*>(image.planes[k])[i] = static_cast<uint8_t>(v);
                    if (depth == kDepth16u)
                        static_cast<uint16_t*>(image.planes[k])[i] = static_cast<uint16_t>(v * 257.0f);
                    if (depth == kDepth32f) static_cast<float*>(image.planes[k])[i] = v;
                }
            }
        }
        std::vector<float> maps[3];
        for (auto& m : maps) m.assign(7, -1.0f);
        cellChannelMeans(image, maps[0].data(), maps[1].data(), maps[2].data(), 4);
        for (int k = 0; k < 3; ++k) {
            for (int64_t i = 0; i < 6; ++i) {
                const float expected = base(k, i % 3, i / 3) + (depth == kDepth32f ? 0.25f : 0.0f);
                EXPECT_NEAR(maps[k][i], expected, 1e-4)
                    << "depth " << depth << " plane " << k << " cell " << i;
            }
            EXPECT_EQ(maps[k][6], -1.0f) << "written past the cells";
        }
    }
}

// ---- The search on frames ----

// A frame of blocks of 24 pixels at random levels (a texture on the grid's scale) with noise, and a
// plain noisy patch of the profile's noise at level 128.
constexpr int64_t kPatchX = 136;
constexpr int64_t kPatchY = 80;
constexpr int64_t kPatchSide = 200;

void makeTexturedFrame(Image& image, int64_t width, int64_t height, bool patch) {
    image.allocate(width, height, kDepth8u, false, false);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> level(40.0f, 220.0f);
    std::normal_distribution<float> noise(0.0f, kTestNoiseSigma);
    const int64_t bw = (width + 23) / 24;
    const int64_t bh = (height + 23) / 24;
    std::vector<float> levels(bw * bh * 3);
    for (float& v : levels) v = level(rng);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<uint8_t*>(image.planes[k]);
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const bool inPatch = patch && x >= kPatchX && x < kPatchX + kPatchSide && y >= kPatchY &&
                                     y < kPatchY + kPatchSide;
                const float base = inPatch ? 128.0f : levels[((y / 24) * bw + x / 24) * 3 + k];
                plane[y * width + x] =
                    static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0f, 255.0f) + 0.5f);
            }
        }
    }
}

// Level 128 with the profile's noise.
void makeFlatFrame(Image& image, int64_t width, int64_t height) {
    image.allocate(width, height, kDepth8u, false, false);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, kTestNoiseSigma);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<uint8_t*>(image.planes[k]);
        for (int64_t i = 0; i < width * height; ++i)
            plane[i] = static_cast<uint8_t>(std::clamp(128.0f + noise(rng), 0.0f, 255.0f) + 0.5f);
    }
}

class FlatAreaSearch : public testing::Test {
protected:
    FlatAreaSearch() : threads(4) {
        profile = measuredProfile();
        engine.setProfile(&profile);
    }

    ThreadCounts threads;
    NoiseProfile profile;
    FilterEngine engine;
};

TEST_F(FlatAreaSearch, FindsThePlantedFlatPatch) {
    Image frame;
    makeTexturedFrame(frame, 480, 360, true);
    for (int32_t model : {1, 0}) {
        profile.colorModel = model;
        int64_t x = -1, y = -1, w = -1, h = -1;
        const int32_t result = engine.findFlatArea(&frame, 0, &x, &y, &w, &h);
        SCOPED_TRACE(testing::Message()
                     << "model " << model << ": " << x << ", " << y << " " << w << " x " << h);
        EXPECT_TRUE(result == kFlatAreaFound || result == kFlatAreaSmall) << result;
        EXPECT_GE(x, kPatchX);
        EXPECT_GE(y, kPatchY);
        EXPECT_LE(x + w, kPatchX + kPatchSide);
        EXPECT_LE(y + h, kPatchY + kPatchSide);
        EXPECT_GE(std::min(w, h), 48);
        EXPECT_EQ(engine.progress(), 1.0f);
        EXPECT_EQ(engine.stopRequested.load(), 0);
    }
}

TEST_F(FlatAreaSearch, FramesTooSmallGiveNoArea) {
    struct Case {
        int64_t width, height;
        uint8_t quick;
    };
    const Case cases[] = {{7, 100, 0}, {100, 7, 0}, {40, 40, 0}, {300, 200, 1}};
    for (const Case& c : cases) {
        Image frame;
        makeNoisyImage(frame, c.width, c.height, 3);
        int64_t out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(engine.findFlatArea(&frame, c.quick, &out[0], &out[1], &out[2], &out[3]), kFlatAreaNone)
            << c.width << " x " << c.height;
        for (int64_t v : out) EXPECT_EQ(v, -1);
        EXPECT_EQ(engine.progress(), 1.0f);
    }
    Image empty;
    int64_t v = -1;
    EXPECT_EQ(engine.findFlatArea(&empty, 0, &v, &v, &v, &v), kFlatAreaNone);
    EXPECT_EQ(engine.findFlatArea(nullptr, 0, &v, &v, &v, &v), kFlatAreaNone);
    EXPECT_EQ(v, -1);
}

// Says stop once the engine's progress has reached a mark.
class StopAtProgress : public TerminateNotifier {
public:
    StopAtProgress(FilterEngine& e, float m) : engine(e), mark(m) {}
    bool shouldStop() override { return engine.progress() >= mark; }
    FilterEngine& engine;
    float mark;
};

TEST_F(FlatAreaSearch, StopLeavesTheOutputsAlone) {
    Image frame;
    makeTexturedFrame(frame, 320, 240, true);
    // 0: inside the texture jobs; 0.85: after the texture curve, at the first size.
    for (float mark : {0.0f, 0.85f}) {
        StopAtProgress stop(engine, mark);
        engine.terminateNotifier = &stop;
        int64_t out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(engine.findFlatArea(&frame, 0, &out[0], &out[1], &out[2], &out[3]), kFlatAreaStopped)
            << mark;
        for (int64_t v : out) EXPECT_EQ(v, -1);
        EXPECT_EQ(engine.stopRequested.load(), 1);
    }
    // A stop from before the search does not carry over into it.
    engine.terminateNotifier = nullptr;
    int64_t out[4] = {-1, -1, -1, -1};
    EXPECT_NE(engine.findFlatArea(&frame, 1, &out[0], &out[1], &out[2], &out[3]), kFlatAreaStopped);
}

TEST_F(FlatAreaSearch, ClippedPlanes) {
    // A plain noisy frame with one plane, or two, stuck at a level.
    struct Case {
        int stuckPlanes;
        int32_t result;
    };
    const Case cases[] = {{0, kFlatAreaFound}, {1, kFlatAreaClipped}, {2, kFlatAreaNone}};
    for (const Case& c : cases) {
        Image frame;
        makeFlatFrame(frame, 400, 300);
        for (int k = 0; k < c.stuckPlanes; ++k)
            std::fill_n(static_cast<uint8_t*>(frame.planes[k]), 400 * 300, k == 0 ? 255 : 0);
        int64_t out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(engine.findFlatArea(&frame, 0, &out[0], &out[1], &out[2], &out[3]), c.result)
            << c.stuckPlanes << " planes stuck";
    }
}

TEST_F(FlatAreaSearch, QuickSearchTriesOneSquareOf18PercentOfTheWidth) {
    struct Case {
        int64_t width, height;
        int32_t result;
        int64_t areaWidth, areaHeight;
    };
    const Case cases[] = {
        {400, 300, kFlatAreaSmall, 72, 72},
        {1000, 170, kFlatAreaFound, 180, 170}, // taller than the frame: cut at its edge
        {1000, 60, kFlatAreaNone, -1, -1},     // the grid is smaller than the square's box of cells
    };
    for (const Case& c : cases) {
        Image frame;
        makeFlatFrame(frame, c.width, c.height);
        int64_t x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(engine.findFlatArea(&frame, 1, &x, &y, &w, &h), c.result) << c.width << " x " << c.height;
        EXPECT_EQ(w, c.areaWidth);
        EXPECT_EQ(h, c.areaHeight);
        if (c.result != kFlatAreaNone) {
            EXPECT_TRUE(x >= 0 && x + w <= c.width && y >= 0 && y + h <= c.height) << x << ", " << y;
        }
    }
}

TEST_F(FlatAreaSearch, TextureCurveIsPositiveAndIndependentOfThreads) {
    Image frame;
    makeTexturedFrame(frame, 400, 300, false);
    double values[2][8];
    for (int64_t n : {1, 4}) {
        threads.set(n);
        LinearInterpolator<double> curve;
        engine.stageWeight = 0.8f;
        ASSERT_TRUE(engine.measureTextureCurve(&frame, &curve));
        for (int b = 0; b < 8; ++b) {
            values[n == 4][b] = curve.value((b + 0.5) * 32.0);
            EXPECT_GT(values[n == 4][b], 0.0) << b;
            EXPECT_TRUE(std::isfinite(values[n == 4][b])) << b;
        }
    }
    for (int b = 0; b < 8; ++b) EXPECT_NEAR(values[0][b], values[1][b], 1e-9 * values[0][b]) << b;

    // A stop inside the texture jobs fails the curve.
    ScriptedNotifier stop({true});
    engine.terminateNotifier = &stop;
    LinearInterpolator<double> curve;
    EXPECT_FALSE(engine.measureTextureCurve(&frame, &curve));
    engine.terminateNotifier = nullptr;
}

TEST_F(FlatAreaSearch, TextureCurveOfATinyFrameStaysFinite) {
    // 30 x 30 asks for no minimum count per bin; most bins are empty.
    Image frame;
    makeNoisyImage(frame, 30, 30, 9);
    LinearInterpolator<double> curve;
    ASSERT_TRUE(engine.measureTextureCurve(&frame, &curve));
    for (int b = 0; b < 8; ++b) EXPECT_TRUE(std::isfinite(curve.value((b + 0.5) * 32.0))) << b;
}

} // namespace
