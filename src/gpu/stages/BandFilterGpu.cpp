#include "gpu/stages/BandFilterGpu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "gpu/GPUFilterOps.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUMathOps.h"
#include "gpu/stages/BandImagesGpu.h"
#include "gpu/stages/SadFilterGpu.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"

namespace {

constexpr int kLevels = 5;
constexpr int64_t kFloatBytes = 4;

using MathOps = GPUMathOps;
using FilterOps = GPUFilterOps;

// Whether a level of the plan runs the block-matching filter (which needs the uploaded SAD tables).
bool sadFilterWouldRun(const BandFilterParams& params, int64_t plan, int64_t level) {
    return sadStage[plan] == 1 && params.sadStrength[level] > 0.0f;
}
// A plan that runs the block-matching filter without its tables cannot be filtered: refused before
// anything is queued.
[[noreturn]] void refuseWithoutSadTables() {
    const GPUError error = GPUError::make(currentGPUApiIndex(), GPUError::kNoDevice, gekNotSupported);
    logGPUError(error.code, "filterBandLevelGpu (block-matching tables missing)", nullptr);
    throw error;
}

// Whether the CPU filter's slanted passes cover a level of this size at every angle of the plan. Where
// they do not, the CPU filter takes the simple path, and so does this one: a tile then gives the same
// result on either path, and GPU and CPU tiles of one frame agree.
bool cpuCoversAngles(const DirectionPlan& plan, int64_t width, int64_t height) {
    DirectionalFilter probe;
    for (int64_t i = 0; i < plan.angleCount; ++i)
        if (!probe.setup(width, height, plan.angles[i])) return false;
    return true;
}

void copyFloats(GPUBuffer from, GPUBuffer to, int64_t count) {
    memcpyDtoDBuffer(stageGpuApi(), from, to, static_cast<uint64_t>(count * kFloatBytes));
}

// The directional passes of one level and the windowed forms on its size.
struct LevelOps {
    const DirectionPlan& plan;
    int64_t width;
    int64_t height;
    int64_t n;

    // dst = the pass along plan angle i with radius r, then the plan's second pass for that angle. src and
    // dst differ; tmp differs from both.
    void dir(int64_t i, GPUBuffer src, GPUBuffer dst, int64_t r, GPUBuffer tmp) const {
        const int64_t k = plan.secondPassIndex[i];
        if (k == -1) {
            FilterOps::rotateVariant0(plan.angles[i], src, dst, width, height, static_cast<int32_t>(r));
            return;
        }
        FilterOps::rotateVariant0(plan.angles[i], src, tmp, width, height, static_cast<int32_t>(r));
        FilterOps::rotateVariant0(plan.angles[k], tmp, dst, width, height,
                                  static_cast<int32_t>(plan.secondPassRadius[i]));
    }

    // dst = (2r+1) x (2r+1) box mean of src (zero outside); src, dst and tmp differ.
    void box(GPUBuffer src, GPUBuffer dst, int64_t r, GPUBuffer tmp) const {
        FilterOps::windowedUXol70F(src, dst, tmp, width, height, static_cast<int32_t>(r));
    }

    // rho = sqrt(box_b(box_b(d^2))) / |q| (one box pass unless twice). d and rho may be the same plane;
    // t1 and t2 differ from both and from each other.
    void strength(GPUBuffer d, GPUBuffer rho, int64_t b, bool twice, float q, GPUBuffer t1,
                  GPUBuffer t2) const {
        // A zero expectation makes any response count as structure, as on the CPU (which takes the largest
        // float there): the scale is the largest float, so a response becomes huge and no response 0.
        const float scale = q > 0.0f ? 1.0f / q : FLT_MAX;
        MathOps::square(d, t1, n);
        if (twice) {
            box(t1, t2, b, rho);
            std::swap(t1, t2);
        }
        FilterOps::windowedAFPPre1(t1, rho, t2, width, height, static_cast<int32_t>(b), scale);
    }

    // w = w x Ramp(box_q(|w|); 0.5 x lines x s, lines x s -> 0, 1). a, t differ from w and each other.
    void spreadLines(GPUBuffer w, int64_t q, float s, float lines, GPUBuffer a, GPUBuffer b,
                     GPUBuffer t) const {
        MathOps::abs(w, a, n);
        box(a, b, q, t);
        MathOps::remapClamp(b, b, 0.5f * lines * s, lines * s, 0.0f, 1.0f, n);
        MathOps::multiply(w, b, w, n);
    }
};

// Records the level's passes as GPUProgress::planSteps lists them: kinds 1-5 only where the plan counts
// the spatial passes, so that the recorded steps line up with the planned ones.
struct LevelProgress {
    GPUProgress* progress;
    int64_t column;
    int64_t width;
    int64_t height;
    bool spatial;

    void add(int32_t kind) const {
        if (progress != nullptr) progress->addStep(kind, column, width, height, true);
    }
    void addSpatial(int32_t kind) const {
        if (spatial) add(kind);
    }
};

bool hasWork(const BandFilterParams& params, int levelCount, const GPUBuffer& frequencyOutput) {
    if (!frequencyOutput.isEmpty() || params.residualNoiseCap > 0.0f) return true;
    for (int l = 0; l < levelCount; ++l)
        if (params.reductionAmount[l] != 0.0f || params.sharpening[l] != 0.0f) return true;
    return false;
}

} // namespace

void filterBandLevelGpu(TerminateNotifier* const* notifier, GPUBuffer band, GPUBuffer deltaOut,
                        GPUBuffer noiseLevel, int64_t width, int64_t height, int64_t channel, int64_t level,
                        const BandFilterParams& params, const NoiseStatistics& statistics,
                        GPUBuffer carriedStructure, GPUBuffer carriedGuide, const GPUBuffer* sadTables,
                        GPUBuffer carriedWeight, GPUBuffer carriedAngle, GPUProgress* progress,
                        GPUMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    const int64_t n = width * height;
    const int64_t p = params.planIndex;
    if (level < 0 || level >= kLevels || p < 0 || p >= kDirectionPlanCount) {
        // Nothing this filter knows how to treat: the level stays as it is.
        MathOps::Aj8kV1c(deltaOut, n * kFloatBytes);
        return;
    }
    const int64_t L = level;
    if (sadFilterWouldRun(params, p, L) && sadTables == nullptr) refuseWithoutSadTables();

    const DirectionPlan& plan = kDirectionPlans[p];
    const int64_t A = plan.angleCount;
    const int64_t s = roundUpTo4(n);
    const int64_t planeBytes = n * kFloatBytes + kGPUKernelSlackBytes;
    const int64_t stackBytes = A * s * kFloatBytes + kGPUKernelSlackBytes;

    GPUStackScope scope(&stack);
    GPUBuffer planes[11];
    GPUBuffer::fillNullFloats(planes, 11);
    scope.push(kBandFilterLevelGpuTag, {{&planes[0], planeBytes},
                                        {&planes[1], planeBytes},
                                        {&planes[2], planeBytes},
                                        {&planes[3], planeBytes},
                                        {&planes[4], planeBytes},
                                        {&planes[5], planeBytes},
                                        {&planes[6], planeBytes},
                                        {&planes[7], planeBytes},
                                        {&planes[8], planeBytes},
                                        {&planes[9], planeBytes},
                                        {&planes[10], planeBytes}});
    const GPUBuffer Z = planes[0];
    const GPUBuffer E = planes[1];
    const GPUBuffer R0 = planes[2];
    const GPUBuffer W = planes[3]; // structure weights
    const GPUBuffer N = planes[4]; // N1, then N1w (the simple path's N)
    const GPUBuffer Wn = planes[5];
    const GPUBuffer X10 = planes[6];
    const GPUBuffer Gs = planes[7];
    const GPUBuffer Hs = planes[8];
    const GPUBuffer Usel = planes[9];
    const GPUBuffer T = planes[10];
    const GPUBuffer delta = deltaOut; // also holds Zs until the removal step

    const LevelOps f{plan, width, height, n};
    const BandLevelScalars lv = bandLevelScalars(params, statistics, L, width, height);
    const DirectionStage& st1 = plan.stages[0];
    const DirectionStage& st2 = plan.stages[1];
    const DirectionStage& st3 = plan.stages[2];
    const bool directional = lv.directional && cpuCoversAngles(plan, width, height);
    bool sadRan = false;

    const LevelProgress progressOf{progress, std::clamp<int64_t>(p, 0, GPUProgress::kCostColumns - 1), width,
                                   height,
                                   GPUProgress::levelRunsSpatialPasses(params, statistics, L, width, height)};

    // Normalise by the expected noise; local energy.
    MathOps::divideOffset(band, noiseLevel, Z, 0.0001f, n);
    {
        GPUBuffer e = E, t = T;
        FilterOps::windowedQ4UVZbP(Z, e, t, width, height, 1);
    }
    progressOf.add(0);

    if (!directional) {
        // The simple path: the band where its local energy is noise-like.
        MathOps::remapClamp(E, N, lv.energyLow, lv.energyHigh, 1.0f, 0.0f, n);
        MathOps::multiply(Z, N, N, n);
        // No third stage, hence no guide for the finer level.
        if (!carriedGuide.isEmpty()) MathOps::Aj8kV1c(carriedGuide, n * kFloatBytes);
        for (int32_t kind : {1, 2, 3}) progressOf.addSpatial(kind);
        if (params.sadStrength[L] > 0.0f) progressOf.addSpatial(4);
        progressOf.addSpatial(5);
    } else {
        // The angle stacks, the index plane and two planes the direction passes need besides.
        GPUBuffer Mx = GPUBuffer::nullFloats(); // the strongest response's strength
        GPUBuffer Y = GPUBuffer::nullFloats();
        GPUBuffer stack1 = GPUBuffer::nullFloats(); // per angle: responses, later the stage updates U_i
        GPUBuffer stack2 = GPUBuffer::nullFloats(); // per angle: strengths; plane 0 later holds Dsel
        GPUBuffer I{0, 0, 0};
        scope.push(kBandFilterLevelGpuStacksTag, {{&Mx, planeBytes},
                                                  {&Y, planeBytes},
                                                  {&stack1, stackBytes},
                                                  {&stack2, stackBytes},
                                                  {&I, n + kGPUKernelSlackBytes}});
        const GPUBuffer Zs = delta;
        MathOps::softNormalize(Z, E, Zs, lv.softLimit, n);

        // Stage 1: directional responses and their strengths.
        const bool multi = plan.multiScale != 0;
        const float u = multi ? 0.75f : 1.0f;
        {
            GPUBuffer Di = stack1;
            GPUBuffer rho = stack2;
            for (int64_t i = 0; i < A; ++i) {
                FilterOps::rotateVariant0(plan.angles[i], Zs, T, width, height,
                                          static_cast<int32_t>(st1.stageRadius));
                if (multi) {
                    // Y = SoftNorm2(Zs, sqrt(box_1((Zs - T)^2))).
                    MathOps::subtract(Zs, T, T, n);
                    GPUBuffer y = Y, scratch = Mx;
                    FilterOps::windowedQ4UVZbP(T, y, scratch, width, height, 1);
                    MathOps::softNormalizeSquared(Zs, Y, Y, u * lv.energyLow, n);
                } else {
                    MathOps::MQPF34a(Zs, T, Y, u * lv.energyLow, n);
                }
                f.dir(i, Y, Di, st1.stageRadius, T);
                f.strength(Di, rho, st1.stageBoxRadius, multi, std::fabs(statistics.directionQ99[p][L][i]), T,
                           Gs);
                if (multi) {
                    MathOps::subtract(Y, Di, T, n);
                    f.dir(i, T, Y, st1.stageRadius, Mx);
                    MathOps::add(Di, Y, Di, n);
                }
                GPUBuffer::advance(Di, s);
                GPUBuffer::advance(rho, s);
            }
        }

        // Choose the direction, favouring the coarser level's choice where this level is flat; the chosen
        // response Dsel, the residual R0 and the structure weight W.
        const float c = plan.continuityWeight;
        const GPUBuffer Dsel = stack2;
        FilterOps::SYW1ja7(stack2, I, Mx, n, static_cast<int32_t>(s), static_cast<int32_t>(A));
        if (c > 0.0f && !carriedWeight.isEmpty()) {
            const GPUBuffer Wf = T;
            const GPUBuffer Xc = Y;
            MathOps::remapClamp(Mx, Wf, lv.K, 2.0f * lv.K, 1.0f, 0.0f, n);
            MathOps::multiply(carriedWeight, Wf, Xc, n);
            if (L > 0) MathOps::affine(Wf, carriedWeight, -1.0f, 1.0f, n);
            if (!carriedAngle.isEmpty())
                FilterOps::Cmi8a81(carriedAngle, Xc, I, Mx, stack2, c, static_cast<int32_t>(s), n);
        } else if (c > 0.0f && L > 0 && !carriedAngle.isEmpty()) {
            memcpyDtoDBuffer(stageGpuApi(), I, carriedAngle, static_cast<uint64_t>(n));
        }
        FilterOps::kaKJ1cn(I, stack1, Dsel, static_cast<int32_t>(s), n);
        MathOps::subtract(Zs, Dsel, R0, n);
        MathOps::remapClamp(Mx, W, lv.g1 * lv.K, 2.0f * lv.g1 * lv.K, 0.0f, -1.0f, n);
        if (lv.lines > 0.0f)
            f.spreadLines(W, st1.stageSpreadRadius, st1.stageSpreadScale, lv.lines, T, Gs, Hs);

        // First noise estimate N and its noise-likeness Wn.
        MathOps::multiplyScaleAdd(W, Dsel, Zs, N, 1.0f, n);
        MathOps::square(N, T, n);
        f.box(T, Gs, 1, Hs);
        f.box(Gs, Wn, 1, Hs);
        MathOps::sqrtAbs(Wn, Wn, n);
        if (lv.edge > 0.0f) {
            MathOps::affine(W, Usel, lv.edge, 1.0f, n);
            MathOps::multiply(Wn, Usel, Wn, n);
        }
        MathOps::remapClamp(Wn, Wn, 1.1f * lv.lambda * lv.residual, 2.2f * lv.lambda * lv.residual, 1.0f,
                            0.0f, n);
        if (lv.dots > 0.0f) {
            // Isolated dots: where most of the neighbourhood is noise, take the dot as noise too.
            f.box(Wn, T, 5, Gs);
            MathOps::remapClamp(T, T, 1.0f - 0.1f * lv.dots, 1.0f - 0.05f * lv.dots, 0.0f, 1.0f, n);
            MathOps::affine(W, X10, 1.0f, 1.0f, n);
            MathOps::multiply(T, X10, T, n);
            MathOps::max(T, Wn, T, n);
            MathOps::multiply(T, N, X10, n);
        }
        MathOps::multiply(Wn, N, N, n);
        if (lv.dots > 0.0f) MathOps::subtract(X10, N, X10, n);

        // Second estimate and the carried structure.
        {
            const GPUBuffer DA = T;
            const GPUBuffer N2w = Y;
            MathOps::softNormalizeSquared(Dsel, Mx, DA, lv.attenuation, n);
            MathOps::remapClamp(Mx, N2w, 1.75f * lv.K, 3.5f * lv.K, 0.0f, -1.0f, n);
            MathOps::multiplyScaleAdd(N2w, Dsel, Zs, N2w, 1.0f, n);
            MathOps::multiply(Wn, N2w, N2w, n);
            if (multi) {
                if (!carriedStructure.isEmpty()) {
                    copyFloats(carriedStructure, Hs, n);
                    copyFloats(DA, carriedStructure, n);
                } else {
                    MathOps::Aj8kV1c(Hs, n * kFloatBytes);
                }
                MathOps::add(N2w, Hs, Gs, n);
            } else {
                copyFloats(DA, Gs, n);
                copyFloats(N2w, Hs, n);
            }
        }
        progressOf.addSpatial(1);

        // Stages 2 and 3 measure the directions on the guide Gs (smoothed once more at level 0) and take,
        // per pixel, the update of the strongest direction into Usel, with its strength in Mx.
        // update(i, Ui) writes the candidate update of direction i.
        const auto chooseUpdate = [&](int64_t r, int64_t boxRadius, const float* q99, auto&& update) {
            if (L == 0) {
                FilterOps::uXol70F(Gs, T, width, height);
                MathOps::add(Gs, T, Gs, n);
                MathOps::scale(Gs, Gs, 0.5f, n);
            }
            GPUBuffer Ui = stack1;
            GPUBuffer rho = stack2;
            for (int64_t i = 0; i < A; ++i) {
                f.dir(i, Gs, rho, r, T);
                f.strength(rho, rho, boxRadius, true, std::fabs(q99[i]), T, Usel);
                update(i, Ui);
                GPUBuffer::advance(Ui, s);
                GPUBuffer::advance(rho, s);
            }
            FilterOps::SYW1ja7(stack2, I, Mx, n, static_cast<int32_t>(s), static_cast<int32_t>(A));
            FilterOps::kaKJ1cn(I, stack1, Usel, static_cast<int32_t>(s), n);
        };

        if (lv.stage2) {
            const int64_t r = st2.stageRadius;
            chooseUpdate(r, st2.stageBoxRadius, statistics.directionQ99Wide[p][L],
                         [&](int64_t i, GPUBuffer Ui) {
                             f.dir(i, N, Ui, r, T);
                             MathOps::subtract(N, Ui, T, n);
                             f.dir(i, T, Y, r / 2, Mx);
                             MathOps::add(Ui, Y, Ui, n);
                         });
            MathOps::remapClamp(Mx, T, 1.75f * lv.K, 3.5f * lv.K, 0.0f, -1.0f, n);
            MathOps::multiplyScaleAdd(T, Usel, N, T, 1.0f, n);
            MathOps::add(Hs, T, Gs, n);
            MathOps::remapClamp(Mx, W, lv.g3 * lv.K, 2.0f * lv.g3 * lv.K, 0.0f, -1.0f, n);
            if (lv.lines > 0.0f)
                f.spreadLines(W, st2.stageSpreadRadius, st2.stageSpreadScale, lv.lines, T, Y, Wn);
            MathOps::multiplyScaleAdd(W, Usel, N, N, 1.0f, n);
        }
        progressOf.addSpatial(2);

        if (lv.stage3) {
            const int64_t r = st3.stageRadius;
            chooseUpdate(r, st3.stageBoxRadius, statistics.directionQ99Widest[p][L],
                         [&](int64_t i, GPUBuffer Ui) { f.dir(i, N, Ui, r / 2, T); });
            MathOps::softNormalize(Usel, Mx, Hs, lv.K, n);
            MathOps::add(N, Hs, Hs, n);
            MathOps::remapClamp(Mx, W, lv.K, 2.0f * lv.K, 0.0f, -1.0f, n);
            if (lv.lines > 0.0f)
                f.spreadLines(W, st3.stageSpreadRadius, st3.stageSpreadScale, lv.lines, T, Y, Wn);
            MathOps::multiplyScaleAdd(W, Usel, N, N, 1.0f, n);
            // With stage 3 but without the block-matching filter the carried guide stays as it came in.
        } else if (!carriedGuide.isEmpty()) {
            MathOps::Aj8kV1c(carriedGuide, n * kFloatBytes);
        }
        progressOf.addSpatial(3);
        scope.pop(); // the direction passes are done

        if (lv.stage3 && sadFilterWouldRun(params, p, L)) {
            // Block matching on the luminance estimate: what repeats across similar blocks of the guide is
            // kept in the picture. W is free until it receives the estimate without the matched part.
            const GPUBuffer Gp = Gs;
            const GPUBuffer Q = Usel;
            const GPUBuffer Pacc = Wn;
            GPUSadStage sad(width, height, sadTables, stack);
            attachNotifier(sad, notifier);
            sad.removeRepeatingPatternsGpu(Hs, Gp, L, GPUBuffer::nullFloats(), T, statistics, channel);
            sad.removeRepeatingPatternsGpu(N, Q, L, Pacc, T, statistics, channel);
            GPUBuffer guide = Gp;
            if (!carriedGuide.isEmpty()) {
                guide = W;
                MathOps::add(Gp, carriedGuide, guide, n);
                copyFloats(Gp, carriedGuide, n);
            }
            sad.sadFilterGpuLevel(Q, guide, Q, L, statistics, params.sadParameter[L], params.sadStrength[L]);
            if (isNotifierSet(notifier)) return;
            MathOps::add(Q, Pacc, Q, n);
            MathOps::subtract(N, Q, W, n);
            sadRan = true;
        }
        if (params.sadStrength[L] > 0.0f) progressOf.addSpatial(4);

        // Texture guard: where the non-directional residual is louder than noise, keep the estimate out.
        const int64_t t = textureRadius[p];
        if (lv.textureGuard) {
            const int32_t tr = static_cast<int32_t>(t);
            MathOps::softNormalizeSquared(R0, E, T, lv.textureLimit, n);
            GPUBuffer V = Gs;
            if (doubleBoxPasses[p] == 1) {
                // sqrt(box_t(box_t(x^2))): squares and rows, columns, rows, columns with the root.
                FilterOps::additionalProcessingVariant1(T, Gs, width, height, tr);
                FilterOps::gf80la4(Gs, T, width, height, tr);
                FilterOps::additionalProcessingVariant0(T, Gs, width, height, tr);
                FilterOps::REaD1m7(Gs, T, width, height, tr, 1.0f);
                V = T;
            } else {
                GPUBuffer scratch = Hs;
                FilterOps::windowedQ4UVZbP(T, V, scratch, width, height, tr);
            }
            MathOps::remapClamp(V, V, lv.lambda * lv.texture, 1.5f * lv.lambda * lv.texture, 1.0f, 0.0f, n);
            MathOps::multiply(N, V, N, n);
        }
        progressOf.addSpatial(5);
        if (lv.dots > 0.0f) MathOps::add(N, X10, N, n);
        // The block-matched part stays: only the rest of the estimate is removed.
        if (sadRan) MathOps::subtract(N, W, W, n);
    }
    const GPUBuffer Nrem = sadRan ? W : N;

    // Remove the estimate. With a cap, the noise left behind is (1 - f) x noise level up to a noise level
    // of the cap and (1 - f) x cap above it.
    const float amount = params.reductionAmount[L];
    const float cap = params.residualNoiseCap;
    if (cap > 0.0f && amount != 1.0f) {
        MathOps::reciprocal(noiseLevel, T, n);
        MathOps::remapClampInPlace(T, T, (1.0f - amount) * cap, -1.0f, -1.0f, -amount, n);
        MathOps::multiply(Nrem, T, delta, n);
    } else {
        MathOps::scale(Nrem, delta, -amount, n);
    }
    progressOf.add(6);

    const float h = params.sharpening[L];
    if (h != 0.0f) {
        // High-pass detail of what is kept, counted only where it oscillates.
        const GPUBuffer Zc = T;
        const GPUBuffer S1 = Usel;
        const GPUBuffer Hp = Gs;
        const GPUBuffer A1 = Wn;
        MathOps::subtract(Z, N, Zc, n);
        FilterOps::uXol70F(Zc, Hs, width, height);
        FilterOps::uXol70F(Hs, S1, width, height);
        MathOps::subtract(Zc, S1, Hp, n);
        MathOps::abs(Zc, Zc, n);
        FilterOps::uXol70F(Zc, Hs, width, height);
        FilterOps::uXol70F(Hs, A1, width, height);
        MathOps::abs(S1, S1, n);
        MathOps::divideOffset(A1, S1, A1, 0.001f, n);
        MathOps::remapClamp(A1, A1, 1.0f, 2.0f, 0.0f, 1.0f, n);
        MathOps::multiply(Hp, A1, Hp, n);
        if (params.preventOverSharpening != 0) {
            MathOps::divideOffset(Hp, E, T, 0.0001f, n);
            MathOps::softNormalize(Hp, T, Hp, 1.33f / (1.0f + h), n);
        }
        MathOps::addScaled(delta, Hp, delta, h, n);
        progressOf.add(7);
    }

    // Back to the band's units.
    MathOps::multiply(delta, noiseLevel, delta, n);
}

void filterLevelsGpu(TerminateNotifier* const* notifier, GPUBuffer input, GPUBuffer output,
                     GPUBuffer noiseLevelPyramid, int64_t width, int64_t height, int64_t channel,
                     const BandFilterParams& params, const NoiseStatistics& statistics,
                     GPUBuffer frequencyOutput, const GPUBuffer* sadTables, GPUProgress* progress,
                     uint8_t sumFlag, GPUMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    const int64_t n = width * height;
    const int levelCount = static_cast<int>(std::clamp<int64_t>(params.levelCount, 1, kLevels));

    if (!hasWork(params, levelCount, frequencyOutput)) {
        copyFloats(input, output, n);
        return;
    }

    // Which carried planes the plan needs (the clamp only keeps this driver's table reads inside them).
    const int64_t plan = std::clamp<int64_t>(params.planIndex, 0, kDirectionPlanCount - 1);
    bool anySad = false;
    for (int l = 0; l < levelCount; ++l) {
        anySad = anySad || params.sadStrength[l] > 0.0f;
        if (sadFilterWouldRun(params, plan, l) && sadTables == nullptr) refuseWithoutSadTables();
    }
    const DirectionPlan& directionPlan = kDirectionPlans[plan];
    const bool needStructure = directionPlan.multiScale == 1;
    const bool needGuide = sadStage[plan] == 1 && anySad;
    const bool needContinuity = directionPlan.continuityWeight > 0.0f;

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const int64_t planeBytes = n * kFloatBytes + kGPUKernelSlackBytes;
    const int64_t bandBytes =
        (layout.offset[levelCount - 1] + layout.count[levelCount - 1]) * kFloatBytes + kGPUKernelSlackBytes;
    const int64_t byteBytes = n + kGPUKernelSlackBytes;

    GPUStackScope scope(&stack);
    GPUBuffer t1 = GPUBuffer::nullFloats();
    GPUBuffer t2 = GPUBuffer::nullFloats();
    GPUBuffer t3 = GPUBuffer::nullFloats();
    GPUBuffer bands = GPUBuffer::nullFloats();
    GPUBuffer accumulator = GPUBuffer::nullFloats();
    GPUBuffer carriedStructure = GPUBuffer::nullFloats();
    GPUBuffer carriedGuide = GPUBuffer::nullFloats();
    GPUBuffer carriedWeight = GPUBuffer::nullFloats();
    GPUBuffer carriedAngle{0, 0, 0};
    GPUBuffer byteScratch{0, 0, 0};
    scope.push(kFilterLevelsGpuStackTag, {{&t1, planeBytes},
                                          {&t2, planeBytes},
                                          {&t3, planeBytes},
                                          {&bands, bandBytes},
                                          {&accumulator, planeBytes},
                                          {&carriedStructure, needStructure ? planeBytes : 0},
                                          {&carriedGuide, needGuide ? planeBytes : 0},
                                          {&carriedWeight, needContinuity ? planeBytes : 0},
                                          {&carriedAngle, needContinuity ? byteBytes : 0},
                                          {&byteScratch, needContinuity ? byteBytes : 0}});
    const auto levelOf = [&](GPUBuffer pyramid, int l) {
        GPUBuffer::advance(pyramid, layout.offset[l]);
        return pyramid;
    };

    // Decompose: band[l] = C - up(down(blur(C))), the halved blur being the next level's C. The level
    // planes alternate between t2 and t3.
    GPUBuffer current = input;
    GPUBuffer next = t2;
    GPUBuffer spare = t3;
    for (int l = 0; l < levelCount; ++l) {
        FilterOps::neRt513(current, t1, layout.width[l], layout.height[l]);
        MathOps::downsample2x(t1, next, layout.width[l], layout.height[l]);
        doubleLevelGpu(next, t1, layout.width[l + 1], layout.height[l + 1], layout.oddWidth[l] != 0,
                       layout.oddHeight[l] != 0);
        MathOps::subtract(current, t1, levelOf(bands, l), layout.count[l]);
        current = next;
        std::swap(next, spare);
    }
    // The low-pass remainder is not used; t2 and t3 are the two level planes of the filtering loop.
    t2 = next;
    t3 = spare;

    const int64_t coarsest = layout.count[levelCount - 1];
    MathOps::Aj8kV1c(accumulator, coarsest * kFloatBytes);
    for (const GPUBuffer& c : {carriedStructure, carriedGuide, carriedWeight})
        if (!c.isEmpty()) MathOps::Aj8kV1c(c, coarsest * kFloatBytes);
    if (!carriedAngle.isEmpty()) MathOps::Aj8kV1c(carriedAngle, coarsest);

    const bool sum = sumFlag != 0;
    for (int G = levelCount - 1; G >= 0; --G) {
        const int64_t w = layout.width[G];
        const int64_t h = layout.height[G];
        const int64_t count = layout.count[G];
        const GPUBuffer band = levelOf(bands, G);
        const GPUBuffer delta = t1;
        GPUBuffer other = t2;

        filterBandLevelGpu(notifier, band, delta, levelOf(noiseLevelPyramid, G), w, h, channel, G, params,
                           statistics, carriedStructure, carriedGuide, sadTables, carriedWeight, carriedAngle,
                           progress, stack);
        if (isNotifierSet(notifier)) return;

        if (!frequencyOutput.isEmpty()) {
            // The filtered band, doubled up to full size; the doublings alternate between other and t3, the
            // last one writing straight into its frequency plane where the plane is not summed into.
            GPUBuffer target = frequencyOutput;
            if (!sum) GPUBuffer::advance(target, G * n);
            const bool direct = !sum || G == levelCount - 1;
            MathOps::add(band, delta, other, count);
            GPUBuffer from = other;
            GPUBuffer a = t3;
            GPUBuffer b = other;
            for (int i = G; i > 0; --i) {
                const GPUBuffer to = (i == 1 && direct) ? target : a;
                doubleLevelGpu(from, to, layout.width[i], layout.height[i], layout.oddWidth[i - 1] != 0,
                               layout.oddHeight[i - 1] != 0);
                from = to;
                std::swap(a, b);
            }
            if (!direct)
                MathOps::add(target, from, target, n);
            else if (from != target)
                copyFloats(from, target, n);
        }

        if (G == 0) {
            MathOps::add(accumulator, delta, accumulator, count);
            break;
        }
        const bool oddW = layout.oddWidth[G - 1] != 0;
        const bool oddH = layout.oddHeight[G - 1] != 0;
        MathOps::add(accumulator, delta, other, count);
        doubleLevelGpu(other, accumulator, w, h, oddW, oddH);

        // Hand the carried planes to level G - 1 (they trade places with `other`).
        for (GPUBuffer* c : {&carriedStructure, &carriedGuide, &carriedWeight}) {
            if (c->isEmpty()) continue;
            doubleLevelGpu(*c, other, w, h, oddW, oddH);
            std::swap(*c, other);
        }
        if (!carriedAngle.isEmpty()) {
            MathOps::YT81jaf(carriedAngle, byteScratch, w, h, oddW, oddH);
            std::swap(carriedAngle, byteScratch);
        }
        t2 = other;
    }

    MathOps::add(input, accumulator, output, n);
}
