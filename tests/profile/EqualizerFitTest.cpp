/*
 * Checks fitEqualizerCurve, which fills the unusable points of a nine-point equalizer curve from
 * the points that hold source data. Each table case gives the nine inputs, whether user-set points
 * are refilled, and, per point, whether it must stay identical byte for byte or be filled with a
 * given value. In these cases the src points are the data the fit starts from, and empty, clipped,
 * out-of-range and, with refill, user-set points are filled. With no source at all, nothing
 * changes. A filled point gets unit level factors, count 0, the user-set flag, and the
 * out-of-range flag exactly when its value exceeds 3. Its clipped flag is left as it was.
 */
#include "profile/NoiseProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Only the fields the cases set; makePoint puts them into an otherwise zeroed EqualizerPoint.
struct Pt {
    float value;
    int32_t count;
    uint8_t userSet, clipped, outOfRange;
};

// Point makers: src has one sample and no flags, none has no samples, user is set by hand with no
// samples, and clip and over carry the clipped or out-of-range flag.
constexpr Pt src(float v) {
    return {v, 1, 0, 0, 0};
}
constexpr Pt none() {
    return {1.0f, 0, 0, 0, 0};
}
constexpr Pt user(float v) {
    return {v, 0, 1, 0, 0};
}
constexpr Pt clip(float v) {
    return {v, 2, 0, 1, 0};
}
constexpr Pt over(float v) {
    return {v, 1, 0, 0, 1};
}

struct FitCase {
    const char* name;
    Pt in[9];
    // When false, user-set points are kept as they are.
    bool refillUserSet;
    // Per point: 'k' kept as it was, 'f' filled with the value below.
    const char* outcome;
    float filled[9];
};

// Worked checks. In the two-source line case, 1.0 at x=2 and 2.5 at x=5 give slope 0.5, so
// x=0,1,3,4 get 0, 0.5, 1.5 and 2, and above 5 the value stays 2.5. In the negative case, slope 1
// gives -0.5 and -1.5 at x=1 and x=0, and both become 0. In the out-of-range case, 2.0 at 6 and
// 2.8 at 7 give 3.6 at 8, which is above 3.
const FitCase kCases[] = {
    {"NoSourceChangesNothing",
     {none(), user(0.5f), clip(2.0f), over(3.5f), none(), none(), none(), none(), none()},
     true,
     "kkkkkkkkk",
     {}},
    {"OneSourceFillsEverything",
     {none(), clip(0.3f), none(), over(3.5f), src(1.4f), none(), user(0.2f), none(), none()},
     true,
     "ffffkffff",
     {1.4f, 1.4f, 1.4f, 1.4f, 0, 1.4f, 1.4f, 1.4f, 1.4f}},
    // Two sources: a line between them; below a first source under 3 the same line, above a last
    // source under 6 its value.
    {"TwoSourcesLineThenLineBelowConstantAbove",
     {none(), none(), src(1.0f), none(), none(), src(2.5f), none(), none(), none()},
     false,
     "ffkffkfff",
     {0.0f, 0.5f, 0, 1.5f, 2.0f, 0, 2.5f, 2.5f, 2.5f}},
    {"TwoSourcesConstantBelowLineAbove",
     {none(), none(), none(), src(1.0f), none(), none(), none(), src(2.0f), none()},
     false,
     "fffkfffkf",
     {1.0f, 1.0f, 1.0f, 0, 1.25f, 1.5f, 1.75f, 0, 2.25f}},
    // Three sources on y = 1 + 0.1 (x - 4)^2: the parabola between them, lines through the outer
    // pairs outside (the parabola would give 2.6 at 0 and 1.9, 2.6 at 7, 8).
    {"ThreeSourcesParabolaInsideLinesOutside",
     {none(), src(1.9f), none(), none(), src(1.0f), none(), src(1.4f), none(), none()},
     false,
     "fkffkfkff",
     {2.2f, 0, 1.4f, 1.1f, 0, 1.1f, 0, 1.6f, 1.8f}},
    {"FourSourcesLeastSquaresParabola",
     {src(1.0f), none(), src(2.0f), src(1.0f), none(), none(), src(1.5f), none(), none()},
     false,
     "kfkkffkff",
     {0, 1.3033333f, 0, 0, 1.5333333f, 1.51f, 0, 1.6666667f, 1.8333333f}},
    {"NegativeValuesBecomeZero",
     {none(), none(), src(0.5f), none(), src(2.5f), none(), none(), none(), none()},
     false,
     "ffkfkffff",
     {0.0f, 0.0f, 0, 1.5f, 0, 2.5f, 2.5f, 2.5f, 2.5f}},
    {"FilledAboveThreeIsOutOfRange",
     {none(), none(), none(), none(), none(), none(), src(2.0f), src(2.8f), none()},
     false,
     "ffffffkkf",
     {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0, 0, 3.6f}},
    {"UserSetPointsKeptWithoutRefill",
     {none(), none(), src(1.0f), user(0.7f), none(), src(2.5f), none(), none(), user(0.9f)},
     false,
     "ffkkfkffk",
     {0.0f, 0.5f, 0, 0, 2.0f, 0, 2.5f, 2.5f, 0}},
    {"UserSetPointsFilledWithRefill",
     {none(), none(), src(1.0f), user(0.7f), none(), src(2.5f), none(), none(), user(0.9f)},
     true,
     "ffkffkfff",
     {0.0f, 0.5f, 0, 1.5f, 2.0f, 0, 2.5f, 2.5f, 2.5f}},
};

EqualizerPoint makePoint(const Pt& p) {
    EqualizerPoint e;
    // Zeroed first so that the bytes the kept-point memcmp compares, padding included, start out
    // defined.
    std::memset(&e, 0, sizeof(e));
    e.value = p.value;
    for (float& f : e.levelFactors) f = 0.5f; // so that a fill's unit factors show
    e.count = p.count;
    e.userSet = p.userSet;
    e.clipped = p.clipped;
    e.outOfRange = p.outOfRange;
    return e;
}

class EqualizerFitTest : public testing::TestWithParam<FitCase> {};

TEST_P(EqualizerFitTest, FillsTheUnusablePoints) {
    const FitCase& c = GetParam();
    EqualizerPoint curve[9], before[9];
    for (int i = 0; i < 9; ++i) curve[i] = before[i] = makePoint(c.in[i]);
    // make_unique value-initializes the equalizer handed to the fit alongside the curve.
    auto equalizer = std::make_unique<ProfileEqualizer>();

    fitEqualizerCurve(*equalizer, curve, c.refillUserSet);

    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const EqualizerPoint& p = curve[i];
        if (c.outcome[i] == 'k') {
            // A kept point must be unchanged in every byte.
            EXPECT_EQ(std::memcmp(&p, &before[i], sizeof(p)), 0);
            continue;
        }
        EXPECT_NEAR(p.value, c.filled[i], 1e-5f);
        EXPECT_GE(p.value, 0.0f);
        for (float f : p.levelFactors) EXPECT_EQ(f, 1.0f);
        EXPECT_EQ(p.count, 0);
        EXPECT_EQ(p.userSet, 1);
        EXPECT_EQ(p.outOfRange, p.value > 3.0f ? 1 : 0);
        EXPECT_EQ(p.clipped, before[i].clipped); // the fit does not touch the clipping record
    }
}

// Each instance is named after its case, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, EqualizerFitTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FitCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
