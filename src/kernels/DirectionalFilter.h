// Moving averages along straight lines through a float plane, and the fixed per-quality direction plans
// the multi-scale kernels use it with.
//
// A DirectionalFilter is set up once for a plane size and an angle (the geometry of the lines through
// the plane is computed then) and applied many times with different radii. Angles within 0.01 of 0 or
// of pi/2 filter along rows or columns; any other angle follows the per-line index tables.
#pragma once

#include <cstddef>
#include <cstdint>

class DirectionalFilter {
public:
    static constexpr int64_t kMaxSteps = 512;  // steps along the main axis of a slanted filter
    static constexpr int64_t kMaxLines = 1024; // lines of a slanted filter

    struct Line {
        int32_t start;      // pixel index of the line's base (row or column 0 of the main axis; may lie off
                            // the plane)
        uint32_t firstStep; // first step that lies in the plane
        uint32_t length;    // number of steps that lie in the plane
    };

    // Leaves the filter cleared (an element of an array of filters that are set up later).
    DirectionalFilter() { clear(); }
    DirectionalFilter(int64_t width, int64_t height, float angle);

    // Sets width, height and angle to 0; apply then does nothing. Cheap: the tables are not touched.
    void clear();

    // Computes the flags, step offsets and lines for a width x height plane and an angle in [0, pi).
    // A slanted angle needs a main axis of at most kMaxSteps steps and at most kMaxLines lines (both hold
    // when width and height are at most 512); horizontal and vertical filters take any size. Returns
    // false, and leaves a filter whose apply does nothing at all (not even the radius-0 copy), when the
    // plane is larger than the tables, a size is negative or a slanted angle lies outside [0, pi].
    bool setup(int64_t width, int64_t height, float angle);

    // destination = moving average of source along the lines, with windows of 2 * radius + 1 samples.
    // fixedWeight 1: window sum / (2 * radius + 1), samples off the plane or line counting as 0.
    // fixedWeight 0: horizontal and vertical filters repeat the end samples of a row or column; slanted
    // filters cut the window at the line's ends and divide by the samples left.
    // Radius 0 copies the plane. source and destination are different planes of the set-up size.
    void apply(const float* source, float* destination, int64_t radius, uint8_t fixedWeight) const;
    // The row and column cases of apply.
    void applyHorizontal(const float* source, float* destination, int64_t radius, uint8_t fixedWeight) const;
    void applyVertical(const float* source, float* destination, int64_t radius, uint8_t fixedWeight) const;

    int64_t stepCount;              // steps along the main axis of the lines
    uint32_t stepOffset[kMaxSteps]; // pixel at step k of a line: start + stepOffset[k]
    Line lines[kMaxLines];
    int64_t lineCount;
    int64_t width;
    int64_t height;
    float angle;
    uint8_t horizontal;     // rows are the lines; the tables are not used
    uint8_t vertical;       // columns are the lines; the tables are not used
    uint8_t nearHorizontal; // slanted: the steps run along the rows (else along the columns)
    uint8_t mirrored;       // slanted: the steps run right to left or upwards (angle past pi/2)

private:
    void applySlanted(const float* source, float* destination, int64_t radius, uint8_t fixedWeight) const;
};
static_assert(offsetof(DirectionalFilter, stepOffset) == 8);
static_assert(offsetof(DirectionalFilter, lines) == 2056);
static_assert(offsetof(DirectionalFilter, lineCount) == 14344);
static_assert(offsetof(DirectionalFilter, angle) == 14368);
static_assert(offsetof(DirectionalFilter, vertical) == 14373);
static_assert(sizeof(DirectionalFilter) == 14376);

// ---- Direction plans ----

// One measuring stage of a plan (radius 0: the stage is off).
struct DirectionStage {
    int64_t stageRadius;       // radius of the directional pass
    int64_t stageBoxRadius;    // radius of the box smoothing of its output
    int64_t stageSpreadRadius; // radius of the weight spreading of the band filter
    float stageSpreadScale;    // scale of that spreading
};

// The noise statistics' quantile window of one stage.
struct DirectionStageWindow {
    int64_t stageGroup;
    int64_t stageMargin;
};

struct DirectionPlan {
    uint8_t multiScale;     // local-contrast normalisation and refinement passes
    float continuityWeight; // favours the coarser level's direction in the band filter; 0 = off
    float angles[16];       // radians in [0, pi)
    // Per angle: the main direction (0, pi/4, pi/2 or 3pi/4 among the plan's angles) taken as its cross
    // direction.
    int64_t perpendicularIndex[16];
    int64_t secondPassIndex[16];  // -1, or the main direction of a second pass after the pass along angle i
    int64_t secondPassRadius[16]; // radius of that second pass
    DirectionStage stages[3];
    DirectionStageWindow stageWindows[3];
    int64_t angleCount; // valid entries of the per-angle arrays
};
static_assert(offsetof(DirectionPlan, continuityWeight) == 4);
static_assert(offsetof(DirectionPlan, angles) == 8);
static_assert(offsetof(DirectionPlan, perpendicularIndex) == 72);
static_assert(offsetof(DirectionPlan, secondPassIndex) == 200);
static_assert(offsetof(DirectionPlan, secondPassRadius) == 328);
static_assert(offsetof(DirectionPlan, stages) == 456);
static_assert(offsetof(DirectionPlan, stageWindows) == 552);
static_assert(offsetof(DirectionPlan, angleCount) == 600);
static_assert(sizeof(DirectionPlan) == 608);

constexpr int kDirectionPlanCount = 6;

// The angles of the plans: 0, pi/2, pi/4, 3pi/4 and the angles whose tangents are 1/4, 1/2, 3/4, 4/3, 2
// and 4, with their mirror images about pi/2.
inline constexpr DirectionPlan kDirectionPlans[kDirectionPlanCount] = {
    // Plan 0: no directions.
    {0, 1.0f, {}, {}, {-1}, {1}, {}, {}, 0},
    // Plan 1: the four main directions.
    {0,
     1.0f,
     {0.0f, 1.5707964f, 0.78539819f, 2.3561945f},
     {1, 0, 3, 2},
     {-1, -1, -1, -1},
     {1, 1, 1, 1},
     {{4, 1, 8, 0.08f}, {0, 0, 0, 0.0f}, {0, 0, 0, 0.0f}},
     {{6, 4}, {0, 0}, {0, 0}},
     4},
    // Plan 2: eight directions.
    {0,
     1.0f,
     {0.0f, 1.5707964f, 0.78539819f, 2.3561945f, 0.4636476f, 2.0344439f, 1.1071488f, 2.6779451f},
     {1, 0, 3, 2, 1, 0, 0, 1},
     {-1, -1, -1, -1, 0, 1, 1, 0},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {{4, 1, 8, 0.08f}, {0, 0, 0, 0.0f}, {0, 0, 0, 0.0f}},
     {{8, 4}, {0, 0}, {0, 0}},
     8},
    // Plan 3: sixteen directions, two stages.
    {1,
     0.5f,
     {0.0f, 0.24497867f, 0.4636476f, 0.6435011f, 0.78539819f, 0.92729521f, 1.1071488f, 1.3258177f, 1.5707964f,
      1.815775f, 2.0344439f, 2.2142975f, 2.3561945f, 2.4980915f, 2.6779451f, 2.8966141f},
     {8, 8, 8, 12, 12, 12, 0, 0, 0, 0, 0, 4, 4, 4, 8, 8},
     {0, 0, 0, 4, 4, 4, 8, 8, 8, 8, 8, 12, 12, 12, 0, 0},
     {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2},
     {{4, 1, 8, 0.08f}, {6, 2, 12, 0.053f}, {0, 0, 0, 0.0f}},
     {{16, 4}, {24, 6}, {0, 0}},
     16},
    // Plan 4: sixteen directions, three stages.
    {1,
     0.5f,
     {0.0f, 0.24497867f, 0.4636476f, 0.6435011f, 0.78539819f, 0.92729521f, 1.1071488f, 1.3258177f, 1.5707964f,
      1.815775f, 2.0344439f, 2.2142975f, 2.3561945f, 2.4980915f, 2.6779451f, 2.8966141f},
     {8, 8, 8, 12, 12, 12, 0, 0, 0, 0, 0, 4, 4, 4, 8, 8},
     {0, 0, 0, 4, 4, 4, 8, 8, 8, 8, 8, 12, 12, 12, 0, 0},
     {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2},
     {{4, 1, 8, 0.08f}, {6, 2, 12, 0.053f}, {12, 2, 24, 0.026f}},
     {{16, 4}, {24, 6}, {48, 12}},
     16},
    // Plan 5: everything off.
    {},
};

// Per-plan columns beside the records.
inline constexpr int64_t textureRadius[kDirectionPlanCount] = {0, 0, 4, 4, 4, 0};
inline constexpr uint8_t doubleBoxPasses[kDirectionPlanCount] = {0, 0, 0, 1, 1, 0};
inline constexpr uint8_t sadStage[kDirectionPlanCount] = {0, 0, 0, 0, 1, 0};
