#include "kernels/BandFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "core/ProcessorTopology.h"
#include "core/VectorTarget.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/BoxMean.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/SadBlockMatcher.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr int kLevels = 5;
constexpr int kPlaneCount = 13;

// Products formed once in float, so that every path uses the same threshold bits.
constexpr float kSoftLimitFactor = 4.5f * 1.1f;     // 4.9500003: Zs = SoftNorm(Z, E, this x sigma x lambda)
constexpr float kAttenuationFactor = 1.75f * 1.05f; // 1.8374999: DA = SoftNorm2(Dsel, M, this x lambda)

// The level's directional filters: up to 16 along the plan's angles, plus rows and columns.
struct LevelFilters {
    const DirectionPlan& plan;
    const DirectionalFilter* angle;
    const DirectionalFilter& rows;
    const DirectionalFilter& columns;
    int64_t n;

    // dst = post((2r+1) x (2r+1) mean of pre(src)), samples beyond the plane counting as 0, in one sweep
    // (BoxMean.h: pre and post are element-wise row operations). tmp differs from both; dst may be src.
    template <class Pre = NoRowOp, class Post = NoRowOp>
    void box(const float* src, float* dst, int64_t r, float* tmp, Pre&& pre = {}, Post&& post = {}) const {
        boxMean(rows, columns, src, dst, r, 1, tmp, pre, post);
    }

    // dst = the pass along angle i with radius r, followed by the plan's second pass for that angle.
    // src and dst differ; tmp differs from both.
    void dir(int64_t i, const float* src, float* dst, int64_t r, float* tmp) const {
        const int64_t k = plan.secondPassIndex[i];
        if (k == -1) {
            angle[i].apply(src, dst, r, 1);
            return;
        }
        angle[i].apply(src, tmp, r, 1);
        angle[k].apply(tmp, dst, plan.secondPassRadius[i], 1);
    }

    // rho = sqrt(box_b(box_b(d^2))) / |q| (one box pass unless twice). rho may be d; tmp differs from
    // both.
    void strength(const float* d, float* rho, int64_t b, bool twice, float q, float* tmp) const {
        const float scale = q > 0.0f ? 1.0f / q : 0.0f;
        const auto finish = [q, scale](float* row, int64_t count) {
            if (q > 0.0f) {
                ScaledSqrtAbsRow(row, row, scale, count);
                return;
            }
            // A zero expectation: the limit, 0 where there is no response, the largest float elsewhere,
            // so any response counts as structure without an infinity entering the ramps.
            for (int64_t j = 0; j < count; ++j) row[j] = row[j] != 0.0f ? FLT_MAX : 0.0f;
        };
        if (twice) {
            box(d, rho, b, tmp, squareRows);
            box(rho, rho, b, tmp, NoRowOp{}, finish);
        } else {
            box(d, rho, b, tmp, squareRows, finish);
        }
    }

    // w = w x Ramp(box_q(|w|); 0.5 x lines x s, lines x s -> 0, 1): weights of isolated structure die out.
    void spreadLines(float* w, int64_t q, float s, float lines, float* a, float* tmp) const {
        const auto absolute = [](const float* in, float* out, int64_t count) { AbsRow(in, out, count); };
        box(w, a, q, tmp, absolute, [&](float* row, int64_t count) {
            float* const wRow = w + (row - a);
            RemapClampRow(row, row, 0.5f * lines * s, lines * s, 0.0f, 1.0f, count);
            MultiplyRows(wRow, row, wRow, count);
        });
    }

    static void squareRows(const float* in, float* out, int64_t count) { SquareRow(in, out, count); }
    static void sqrtAbsRows(float* row, int64_t count) { SqrtAbsRow(row, row, count); }
};

// Handed to the block matcher in place of the caller's notifier: remembers a stop the matcher was told
// of, so that the check right after the matcher returns does not ask the caller's notifier again.
class LatchingNotifier : public TerminateNotifier {
public:
    explicit LatchingNotifier(TerminateNotifier* const* inner) : inner_(inner) {}
    bool shouldStop() override {
        if (!stopped_) stopped_ = isNotifierSet(inner_);
        return stopped_;
    }

private:
    TerminateNotifier* const* inner_;
    bool stopped_ = false;
};

// Runs step(at, count) over [0, n) in pieces that stay in the first-level cache while a sequence of
// element-wise row operations runs over them: the same results as running each operation over the whole
// plane in turn, with one trip through memory instead of one per operation.
template <class Step> void inPieces(int64_t n, Step&& step) {
    constexpr int64_t kPiece = 1024;
    for (int64_t at = 0; at < n; at += kPiece) step(at, std::min(kPiece, n - at));
}

// dst[j] = the plane I[j] of the stack at j.
void gatherByIndexPlain(const float* stack, int64_t stride, const uint8_t* index, float* dst, int64_t n) {
    for (int64_t j = 0; j < n; ++j) dst[j] = stack[index[j] * stride + j];
}

// The coarser level's choice where it is stronger: at each j, the strength of the carried angle a
// (carried[j], 0 without a carried plane), weighted by (Xc x c + 1), replaces M and I when larger; angles
// of A or more are not taken. With `pass`, carried[j] takes this level's choice I[j] (before any change).
void preferCarriedPlain(const float* strengths, int64_t stride, const float* Xc, float c, uint8_t* carried,
                        bool pass, int64_t A, float* M, uint8_t* I, int64_t n) {
    for (int64_t j = 0; j < n; ++j) {
        const uint8_t a = carried ? carried[j] : 0;
        if (pass) carried[j] = I[j];
        if (a >= A) continue;
        const float v = (Xc[j] * c + 1.0f) * strengths[a * stride + j];
        if (v > M[j]) {
            M[j] = v;
            I[j] = a;
        }
    }
}

ZC_AVX2_REGION_BEGIN

// Eight plane indices widened to 32-bit lanes.
__m256i loadIndices8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The eight low bytes of 32-bit lanes holding values below 256.
void storeIndices8(uint8_t* p, __m256i v) {
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

void gatherByIndexAvx2(const float* stack, int64_t stride, const uint8_t* index, float* dst, int64_t n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i vstride = _mm256_set1_epi32(static_cast<int32_t>(stride));
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(loadIndices8(index + j), vstride), lanes);
        _mm256_storeu_ps(dst + j, _mm256_i32gather_ps(stack + j, at, 4));
    }
    gatherByIndexPlain(stack + j, stride, index + j, dst + j, n - j);
}

void preferCarriedAvx2(const float* strengths, int64_t stride, const float* Xc, float c, uint8_t* carried,
                       bool pass, int64_t A, float* M, uint8_t* I, int64_t n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i vstride = _mm256_set1_epi32(static_cast<int32_t>(stride));
    const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(A));
    const __m256 vc = _mm256_set1_ps(c);
    const __m256 one = _mm256_set1_ps(1.0f);
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i a = carried ? loadIndices8(carried + j) : _mm256_setzero_si256();
        const __m256i chosen = loadIndices8(I + j);
        if (pass) storeIndices8(carried + j, chosen);
        const __m256 valid = _mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, a));
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(a, vstride), lanes);
        const __m256 strength = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), strengths + j, at, valid, 4);
        const __m256 v =
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(Xc + j), vc), one), strength);
        const __m256 m = _mm256_loadu_ps(M + j);
        const __m256 take = _mm256_and_ps(valid, _mm256_cmp_ps(v, m, _CMP_GT_OQ));
        _mm256_storeu_ps(M + j, _mm256_blendv_ps(m, v, take));
        storeIndices8(I + j, _mm256_blendv_epi8(chosen, a, _mm256_castps_si256(take)));
    }
    preferCarriedPlain(strengths + j, stride, Xc + j, c, carried ? carried + j : nullptr, pass, A, M + j,
                       I + j, n - j);
}

ZC_AVX2_REGION_END

void gatherByIndex(const float* stack, int64_t stride, const uint8_t* index, float* dst, int64_t n) {
    if (useAVX2())
        gatherByIndexAvx2(stack, stride, index, dst, n);
    else
        gatherByIndexPlain(stack, stride, index, dst, n);
}

void preferCarried(const float* strengths, int64_t stride, const float* Xc, float c, uint8_t* carried,
                   bool pass, int64_t A, float* M, uint8_t* I, int64_t n) {
    if (useAVX2())
        preferCarriedAvx2(strengths, stride, Xc, c, carried, pass, A, M, I, n);
    else
        preferCarriedPlain(strengths, stride, Xc, c, carried, pass, A, M, I, n);
}

} // namespace

BandLevelScalars bandLevelScalars(const BandFilterParams& params, const NoiseStatistics& statistics,
                                  int64_t level, int64_t width, int64_t height) {
    const int64_t p = params.planIndex;
    const int64_t L = level;
    const DirectionPlan& plan = kDirectionPlans[p];
    const int64_t A = plan.angleCount;
    const DirectionStage& st1 = plan.stages[0];
    const DirectionStage& st2 = plan.stages[1];
    const DirectionStage& st3 = plan.stages[2];

    BandLevelScalars lv;
    lv.sigma = std::fabs(statistics.noiseQ99[L]);
    lv.lambda = params.noiseLevel[L] + 0.000001f;
    lv.K = 1.05f * lv.lambda;
    lv.energyLow = 1.1f * lv.sigma * lv.lambda;
    lv.energyHigh = 2.2f * lv.sigma * lv.lambda;
    lv.softLimit = kSoftLimitFactor * lv.sigma * lv.lambda;
    lv.attenuation = kAttenuationFactor * lv.lambda;
    lv.edge = params.edgeSmoothing[L];
    lv.dots = params.dotsRemoval[L];
    lv.lines = params.linesRemoval[L];

    // An extrapolated (negative) wide value still lets stage 2 run; stage 3 needs a measured one.
    lv.stage2 = A > 0 && st2.stageRadius != 0 && statistics.directionQ99Wide[p][L][0] != kUnsetStatistic &&
                2 * st2.stageRadius < width && 2 * st2.stageRadius < height;
    lv.stage3 = A > 0 && st3.stageRadius != 0 && statistics.directionQ99Widest[p][L][0] > 0.0f &&
                2 * st3.stageRadius < width && 2 * st3.stageRadius < height;
    lv.directional = A > 0 && statistics.directionQ99[p][L][0] != kUnsetStatistic &&
                     2 * st1.stageRadius < width && 2 * st1.stageRadius < height;
    // Read only where a plan uses them: the statistics have rows for plans with angles or texture only.
    lv.residual = lv.directional ? std::fabs(statistics.residualQ99[p][L]) : 0.0f;

    // Every stage that runs after the first widens the first structure ramp on edges.
    lv.g1 = 1.0f;
    if (lv.stage2) lv.g1 += 0.25f * lv.edge;
    if (lv.stage3) lv.g1 += 0.25f * lv.edge;
    lv.g3 = lv.stage3 ? 1.0f + 0.25f * lv.edge : 1.0f;

    const int64_t t = textureRadius[p];
    lv.textureGuard =
        t > 0 && statistics.textureQ99[p][L] != kUnsetStatistic && 2 * t < width && 2 * t < height;
    lv.texture = lv.textureGuard ? std::fabs(statistics.textureQ99[p][L]) : 0.0f;
    lv.textureLimit = 1.375f * lv.sigma * lv.lambda;
    return lv;
}

void filterBandLevelCpu(TerminateNotifier* const* notifier, const float* band, float* deltaOut,
                        const float* noiseLevel, int64_t width, int64_t height, int64_t level,
                        const BandFilterParams& params, const NoiseStatistics& statistics,
                        float* carriedStructure, float* carriedGuide, float* carriedWeight,
                        uint8_t* carriedAngle, GrowingMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    const int64_t n = width * height;
    const int64_t p = params.planIndex;
    if (level < 0 || level >= kLevels || p < 0 || p >= kDirectionPlanCount) {
        // Nothing this filter knows how to treat: the level stays as it is.
        std::memset(deltaOut, 0, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    const int64_t L = level;
    const DirectionPlan& plan = kDirectionPlans[p];
    const int64_t A = plan.angleCount;
    const int64_t s = (n + 3) & ~int64_t{3};
    const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));
    const int64_t stackBytes = A * s * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(&stack);
    float* planes[kPlaneCount] = {};
    float* stack1 = nullptr; // per angle: directional responses, later the stage updates U_i
    float* stack2 = nullptr; // per angle: strengths; plane 0 later holds Dsel
    uint8_t* I = nullptr;
    scope.push(kBandFilterLevelTag, {{&planes[0], planeBytes},
                                     {&planes[1], planeBytes},
                                     {&planes[2], planeBytes},
                                     {&planes[3], planeBytes},
                                     {&planes[4], planeBytes},
                                     {&planes[5], planeBytes},
                                     {&planes[6], planeBytes},
                                     {&planes[7], planeBytes},
                                     {&planes[8], planeBytes},
                                     {&planes[9], planeBytes},
                                     {&planes[10], planeBytes},
                                     {&planes[11], planeBytes},
                                     {&planes[12], planeBytes},
                                     {&stack1, stackBytes},
                                     {&stack2, stackBytes},
                                     {&I, n}});
    float* const Z = planes[0];
    float* const E = planes[1];
    float* const R0 = planes[2];
    float* const M = planes[3];
    float* const W = planes[4]; // structure weights; after the SAD filter, Xs
    float* const N = planes[5]; // N1, then N1w (the simple path's N)
    float* const Wn = planes[6];
    float* const X10 = planes[7];
    float* const Gs = planes[8];
    float* const Hs = planes[9];
    float* const Usel = planes[10];
    float* const T = planes[11];
    float* const Y = planes[12];
    float* const delta = deltaOut; // also holds Zs until the removal step

    // About 260 KB on this frame: the calling thread's stack must allow it.
    DirectionalFilter angleFilters[16];
    bool anglesReady = true;
    for (int64_t i = 0; i < A; ++i)
        anglesReady = angleFilters[i].setup(width, height, plan.angles[i]) && anglesReady;
    const DirectionalFilter rows(width, height, 0.0f);
    const DirectionalFilter columns(width, height, kHalfPi);
    const LevelFilters f{plan, angleFilters, rows, columns, n};

    const BandLevelScalars lv = bandLevelScalars(params, statistics, L, width, height);
    const DirectionStage& st1 = plan.stages[0];
    const DirectionStage& st2 = plan.stages[1];
    const DirectionStage& st3 = plan.stages[2];

    // Slanted filters refuse planes beyond their tables; such a level gets the simple path.
    const bool directional = lv.directional && anglesReady;
    const float* Nrem = N;
    bool sadRan = false;

    // Normalise by the expected noise; local energy. Then, row by row: the simple path's estimate (the
    // band where its local energy is noise-like), or the soft-limited band Zs the directions look at.
    f.box(
        Z, E, 1, T,
        [&](const float* in, float* out, int64_t count) {
            const int64_t at = in - Z;
            DivideOffsetRows(band + at, noiseLevel + at, Z + at, 0.0001f, count);
            SquareRow(Z + at, out, count);
        },
        [&](float* row, int64_t count) {
            const int64_t at = row - E;
            SqrtAbsRow(row, row, count);
            if (directional) {
                SoftNormalizeRow(Z + at, row, delta + at, lv.softLimit, count);
            } else {
                RemapClampRow(row, N + at, lv.energyLow, lv.energyHigh, 1.0f, 0.0f, count);
                MultiplyRows(Z + at, N + at, N + at, count);
            }
        });

    if (!directional) {
        // No third stage, hence no guide for the finer level.
        if (carriedGuide) std::memset(carriedGuide, 0, static_cast<size_t>(planeBytes));
    } else {
        float* const Zs = delta;

        // Stage 1: directional responses and their strengths.
        const bool multi = plan.multiScale != 0;
        const float u = multi ? 0.75f : 1.0f;
        for (int64_t i = 0; i < A; ++i) {
            float* const Di = stack1 + i * s;
            float* const rho = stack2 + i * s;
            f.angle[i].apply(Zs, T, st1.stageRadius, 1);
            if (multi) {
                // Y = SoftNorm2(Zs, sqrt(box_1((Zs - T)^2))), row by row; M is free until the second pass.
                f.box(
                    T, T, 1, M,
                    [&](const float* in, float* out, int64_t count) {
                        SubtractRows(Zs + (in - T), in, out, count);
                        SquareRow(out, out, count);
                    },
                    [&](float* row, int64_t count) {
                        const int64_t at = row - T;
                        SqrtAbsRow(row, row, count);
                        SoftNormalizeSquaredRow(Zs + at, row, Y + at, u * lv.energyLow, count);
                    });
            } else {
                inPieces(n, [&](int64_t at, int64_t count) {
                    SubtractRows(Zs + at, T + at, T + at, count);
                    SoftNormalizeSquaredRow(Zs + at, T + at, Y + at, u * lv.energyLow, count);
                });
            }
            f.dir(i, Y, Di, st1.stageRadius, T);
            f.strength(Di, rho, st1.stageBoxRadius, multi, std::fabs(statistics.directionQ99[p][L][i]), T);
            if (multi) {
                SubtractRows(Y, Di, T, n);
                f.dir(i, T, Y, st1.stageRadius, M);
                AddRows(Di, Y, Di, n);
            }
        }

        // Choose the direction, favouring the coarser level's choice where this level is flat; the chosen
        // response Dsel, the residual R0 and the structure weight W (-1 on clear structure, 0 on noise).
        const float c = plan.continuityWeight;
        float* const Dsel = stack2;
        inPieces(n, [&](int64_t at, int64_t count) {
            MaxAcrossPlanes(stack2 + at, I + at, M + at, count, s, static_cast<int>(A));
            if (c > 0.0f && carriedWeight) {
                float* const Wf = T + at;
                float* const Xc = Y + at;
                RemapClampRow(M + at, Wf, lv.K, 2.0f * lv.K, 1.0f, 0.0f, count);
                MultiplyRows(carriedWeight + at, Wf, Xc, count);
                if (L > 0) AffineRow(Wf, carriedWeight + at, -1.0f, 1.0f, count);
                preferCarried(stack2 + at, s, Xc, c, carriedAngle ? carriedAngle + at : nullptr,
                              L > 0 && carriedAngle, A, M + at, I + at, count);
            } else if (c > 0.0f && L > 0 && carriedAngle) {
                std::memcpy(carriedAngle + at, I + at, static_cast<size_t>(count));
            }
            gatherByIndex(stack1 + at, s, I + at, Dsel + at, count);
            SubtractRows(Zs + at, Dsel + at, R0 + at, count);
            RemapClampRow(M + at, W + at, lv.g1 * lv.K, 2.0f * lv.g1 * lv.K, 0.0f, -1.0f, count);
        });
        if (lv.lines > 0.0f) f.spreadLines(W, st1.stageSpreadRadius, st1.stageSpreadScale, lv.lines, T, Y);

        // First noise estimate N and its noise-likeness.
        f.box(N, Wn, 1, T, [&](const float* in, float* out, int64_t count) {
            const int64_t at = in - N;
            MultiplyScaleAddRows(W + at, Dsel + at, Zs + at, N + at, 1.0f, count);
            SquareRow(N + at, out, count);
        });
        f.box(Wn, Wn, 1, T, NoRowOp{}, [&](float* row, int64_t count) {
            const int64_t at = row - Wn;
            SqrtAbsRow(row, row, count);
            if (lv.edge > 0.0f) {
                // Usel is free until the second stage.
                AffineRow(W + at, Usel + at, lv.edge, 1.0f, count);
                MultiplyRows(row, Usel + at, row, count);
            }
            RemapClampRow(row, row, 1.1f * lv.lambda * lv.residual, 2.2f * lv.lambda * lv.residual, 1.0f,
                          0.0f, count);
        });
        if (lv.dots > 0.0f) {
            // Isolated dots: where most of the neighbourhood is noise, take the dot as noise too.
            f.box(Wn, T, 5, Y, NoRowOp{}, [&](float* row, int64_t count) {
                const int64_t at = row - T;
                float* const x10 = X10 + at;
                RemapClampRow(row, row, 1.0f - 0.1f * lv.dots, 1.0f - 0.05f * lv.dots, 0.0f, 1.0f, count);
                AffineRow(W + at, x10, 1.0f, 1.0f, count);
                MultiplyRows(row, x10, row, count);
                MaxRows(row, Wn + at, row, count);
                MultiplyRows(row, N + at, x10, count);
            });
        }

        // Second estimate and the carried structure.
        inPieces(n, [&](int64_t at, int64_t count) {
            const int64_t bytes = count * static_cast<int64_t>(sizeof(float));
            MultiplyRows(Wn + at, N + at, N + at, count);
            if (lv.dots > 0.0f) SubtractRows(X10 + at, N + at, X10 + at, count);
            float* const DA = T + at;
            SoftNormalizeSquaredRow(Dsel + at, M + at, DA, lv.attenuation, count);
            float* const N2w = Y + at;
            RemapClampRow(M + at, N2w, 1.75f * lv.K, 3.5f * lv.K, 0.0f, -1.0f, count);
            MultiplyScaleAddRows(N2w, Dsel + at, Zs + at, N2w, 1.0f, count);
            MultiplyRows(Wn + at, N2w, N2w, count);
            if (multi) {
                if (carriedStructure) {
                    CopyBytes(Hs + at, carriedStructure + at, bytes);
                    CopyBytes(carriedStructure + at, DA, bytes);
                } else {
                    std::memset(Hs + at, 0, static_cast<size_t>(bytes));
                }
                AddRows(N2w, Hs + at, Gs + at, count);
            } else {
                CopyBytes(Gs + at, DA, bytes);
                CopyBytes(Hs + at, N2w, bytes);
            }
        });
        if (isNotifierSet(notifier)) return;

        // Stages 2 and 3 measure the directions on the guide Gs (smoothed once more at level 0) and take,
        // per pixel, the update of the strongest direction into Usel, with its strength in M. update(i, Ui)
        // writes the candidate update of direction i.
        const auto chooseUpdate = [&](int64_t r, int64_t boxRadius, const float* q99, auto&& update) {
            if (L == 0) {
                f.box(Gs, T, 1, Y, NoRowOp{}, [&](float* row, int64_t count) {
                    float* const g = Gs + (row - T);
                    AddRows(g, row, g, count);
                    ScaleRow(g, g, 0.5f, count);
                });
            }
            for (int64_t i = 0; i < A; ++i) {
                float* const rho = stack2 + i * s;
                f.dir(i, Gs, rho, r, T);
                f.strength(rho, rho, boxRadius, true, std::fabs(q99[i]), T);
                update(i, stack1 + i * s);
            }
            inPieces(n, [&](int64_t at, int64_t count) {
                MaxAcrossPlanes(stack2 + at, I + at, M + at, count, s, static_cast<int>(A));
                gatherByIndex(stack1 + at, s, I + at, Usel + at, count);
            });
        };
        // N += W x Usel, where W is the spread structure weight.
        const auto applyUpdate = [&](int64_t at, int64_t count) {
            MultiplyScaleAddRows(W + at, Usel + at, N + at, N + at, 1.0f, count);
        };

        if (lv.stage2) {
            const int64_t r = st2.stageRadius;
            chooseUpdate(r, st2.stageBoxRadius, statistics.directionQ99Wide[p][L], [&](int64_t i, float* Ui) {
                f.dir(i, N, Ui, r, T);
                SubtractRows(N, Ui, T, n);
                f.dir(i, T, Y, r / 2, M);
                AddRows(Ui, Y, Ui, n);
            });
            inPieces(n, [&](int64_t at, int64_t count) {
                RemapClampRow(M + at, T + at, 1.75f * lv.K, 3.5f * lv.K, 0.0f, -1.0f, count);
                MultiplyScaleAddRows(T + at, Usel + at, N + at, T + at, 1.0f, count);
                AddRows(Hs + at, T + at, Gs + at, count);
                RemapClampRow(M + at, W + at, lv.g3 * lv.K, 2.0f * lv.g3 * lv.K, 0.0f, -1.0f, count);
                if (lv.lines <= 0.0f) applyUpdate(at, count);
            });
            if (lv.lines > 0.0f) {
                f.spreadLines(W, st2.stageSpreadRadius, st2.stageSpreadScale, lv.lines, T, Y);
                inPieces(n, applyUpdate);
            }
            if (isNotifierSet(notifier)) return;
        }

        if (lv.stage3) {
            const int64_t r = st3.stageRadius;
            chooseUpdate(r, st3.stageBoxRadius, statistics.directionQ99Widest[p][L],
                         [&](int64_t i, float* Ui) { f.dir(i, N, Ui, r / 2, T); });
            inPieces(n, [&](int64_t at, int64_t count) {
                SoftNormalizeRow(Usel + at, M + at, Hs + at, lv.K, count);
                AddRows(N + at, Hs + at, Hs + at, count);
                RemapClampRow(M + at, W + at, lv.K, 2.0f * lv.K, 0.0f, -1.0f, count);
                if (lv.lines <= 0.0f) applyUpdate(at, count);
            });
            if (lv.lines > 0.0f) {
                f.spreadLines(W, st3.stageSpreadRadius, st3.stageSpreadScale, lv.lines, T, Y);
                inPieces(n, applyUpdate);
            }

            if (sadStage[p] == 1 && params.sadStrength[L] > 0.0f) {
                // Block matching on the luminance estimate: what repeats across similar blocks of the
                // guide is kept in the picture.
                float* const Gp = Gs;
                float* const Q = Usel;
                float* const Pacc = Wn;
                float* const guide = Y;
                {
                    LatchingNotifier latch(notifier);
                    TerminateNotifier* const latchSlot = &latch;
                    SadBlockMatcher matcher(width, height, &stack);
                    matcher.notifier = &latchSlot;
                    matcher.removeRepeatingPatterns(Hs, Gp, L, nullptr, T, statistics);
                    matcher.removeRepeatingPatterns(N, Q, L, Pacc, T, statistics);
                    if (carriedGuide) {
                        AddRows(Gp, carriedGuide, guide, n);
                        CopyBytes(carriedGuide, Gp, planeBytes);
                    } else {
                        CopyBytes(guide, Gp, planeBytes);
                    }
                    sadFilterLevel(matcher, Q, guide, Q, L, statistics, params.sadParameter[L],
                                   params.sadStrength[L]);
                    if (latch.shouldStop()) return;
                }
                float* const Xs = W;
                AddRows(Q, Pacc, Q, n);
                SubtractRows(N, Q, Xs, n);
                sadRan = true;
            }
            if (isNotifierSet(notifier)) return;
        } else if (carriedGuide) {
            std::memset(carriedGuide, 0, static_cast<size_t>(planeBytes));
        }

        // Texture guard: where the non-directional residual is louder than noise, keep the estimate out.
        const int64_t t = textureRadius[p];
        if (lv.textureGuard) {
            const auto residualSquares = [&](const float* in, float* out, int64_t count) {
                SoftNormalizeSquaredRow(in, E + (in - R0), out, lv.textureLimit, count);
                SquareRow(out, out, count);
            };
            const auto guard = [&](float* row, int64_t count) {
                float* const nRow = N + (row - T);
                SqrtAbsRow(row, row, count);
                RemapClampRow(row, row, lv.lambda * lv.texture, 1.5f * lv.lambda * lv.texture, 1.0f, 0.0f,
                              count);
                MultiplyRows(nRow, row, nRow, count);
            };
            if (doubleBoxPasses[p] == 1) {
                f.box(R0, T, t, Y, residualSquares);
                f.box(T, T, t, Y, NoRowOp{}, guard);
            } else {
                f.box(R0, T, t, Y, residualSquares, guard);
            }
        }
        if (sadRan) Nrem = W;
    }
    const float* const Nsharp = N;

    // Remove the estimate (after the dots and block-matching results join it). With a cap, the noise
    // left behind is (1 - f) x noise level up to a noise level of the cap and (1 - f) x cap above it.
    const float amount = params.reductionAmount[L];
    const float cap = params.residualNoiseCap;
    const bool addDots = directional && lv.dots > 0.0f;
    inPieces(n, [&](int64_t at, int64_t count) {
        if (addDots) AddRows(N + at, X10 + at, N + at, count);
        if (sadRan) SubtractRows(N + at, W + at, W + at, count);
        if (cap > 0.0f && amount != 1.0f) {
            ReciprocalRow(noiseLevel + at, T + at, count);
            AffineClampRow(T + at, T + at, (1.0f - amount) * cap, -1.0f, -1.0f, -amount, count);
            MultiplyRows(Nrem + at, T + at, delta + at, count);
        } else {
            ScaleRow(Nrem + at, delta + at, -amount, count);
        }
    });
    if (isNotifierSet(notifier)) return;

    const float h = params.sharpening[L];
    if (h != 0.0f) {
        // High-pass detail of what is kept, counted only where it oscillates.
        float* const Zc = T;
        float* const S1 = Y;
        float* const Hp = Gs;
        SubtractRows(Z, Nsharp, Zc, n);
        f.box(Zc, S1, 1, M);
        f.box(S1, S1, 1, M);
        SubtractRows(Zc, S1, Hp, n);
        AbsRow(Zc, Zc, n);
        float* const A1 = Zc;
        f.box(A1, A1, 1, M);
        f.box(A1, A1, 1, M);
        AbsRow(S1, S1, n);
        DivideOffsetRows(A1, S1, A1, 0.001f, n);
        RemapClampRow(A1, A1, 1.0f, 2.0f, 0.0f, 1.0f, n);
        MultiplyRows(Hp, A1, Hp, n);
        if (params.preventOverSharpening != 0) {
            DivideOffsetRows(Hp, E, T, 0.0001f, n);
            SoftNormalizeRow(Hp, T, Hp, 1.33f / (1.0f + h), n);
        }
        AddScaledRow(delta, Hp, delta, h, n);
    }

    // Back to the band's units.
    MultiplyRows(delta, noiseLevel, delta, n);
}
