// The per-level noise maps of the stages and the brightness tables they are built from.
#include <algorithm>
#include <cmath>

#include "engine/FilterEngine.h"
#include "image/ColorModel.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/Pyramid.h"

namespace {

constexpr uint32_t kNoiseMapsTag = 0x2B0DC910;

} // namespace

// Fills brightnessTables[c][l][b] for the 257 brightnesses 0..256 of each channel and level. The
// equalizer curve, whose nine points sit 32 apart, is interpolated linearly, scaled by the level's
// factor and the channel gain (1 when useGains is 0), and stored squared, as a variance. For
// example, b = 80 gives x = 2.5 and k = 2, so the value lies halfway between points 2 and 3.
void FilterEngine::applyGains(uint8_t useGains) {
    for (int c = 0; c < 3; ++c) {
        const float gain = useGains != 0 ? autoTune.gains[c] : 1.0f;
        const EqualizerPoint* curve = profile->equalizer.curves[c];
        for (int l = 0; l < 5; ++l) {
            for (int b = 0; b <= 256; ++b) {
                const float x = static_cast<float>(b) / 32.0f;
                // Capping k at 7 keeps k + 1 on the last point: b = 256 gives x = 8 and k = 7, and
                // the weight 1 lands exactly on point 8.
                const int k = std::min(static_cast<int>(x), 7);
                const float y0 = curve[k].value * curve[k].levelFactors[l];
                const float y1 = curve[k + 1].value * curve[k + 1].levelFactors[l];
                const float v = y0 + (x - static_cast<float>(k)) * (y1 - y0);
                const float scaled = gain * v;
                brightnessTables[c][l][b] = scaled * scaled;
            }
        }
    }
}

// Row r of a mixes the three channels' variances into map r. The colour model's variance matrix is
// weighted by each channel's squared noiseQ99 at the level, and each row is divided by its sum, so
// a non-zero row sums to 1.
void FilterEngine::noiseMapWeights(int64_t level, float (&a)[3][3]) const {
    const int32_t model = profileColorModel(profile);
    float m[3][3];
    ColorModelVariance[model](&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1],
                              &m[2][2]);
    float v[3];
    for (int k = 0; k < 3; ++k) {
        const float q = profile->statistics[k].noiseQ99[level];
        v[k] = q * q;
    }
    for (int r = 0; r < 3; ++r) {
        const float total = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
        // A profile without noise in this channel gives a zero map rather than NaN.
        for (int k = 0; k < 3; ++k) a[r][k] = total != 0.0f ? m[r][k] * v[k] / total : 0.0f;
    }
}

// For each level up to levelCount, and below kPyramidLevels, the planes are halved and their bytes
// look up every channel's brightness variance. The mixed variance becomes a noise level,
// optionally scaled by the halved noiseScale, and is doubled back in size into the outputs at the
// level's pyramid offset.
void FilterEngine::buildNoiseMapsCpu(const float* in0, const float* in1, const float* in2, int64_t width,
                                     int64_t height, const float* noiseScale, float* out0, float* out1,
                                     float* out2, int64_t levelOffset, int64_t levelCount,
                                     GrowingMemoryStack* stack) {
    if (width <= 0 || height <= 0 || levelCount <= 0) return;
    // Each halved plane is the input of the next level, so the halving alternates between two halves of
    // one buffer: the first holds level 1 (a quarter of the tile), the second level 2 (a sixteenth).
    const int64_t quarter = (width * height) / 4;
    const int64_t sixteenth = quarter / 4 + 16;
    const int64_t halvedFloats = quarter + sixteenth;
    float* halved[3];
    uint8_t* bytes[3];
    float* map[3];
    float* halvedScale;
    MemoryStackScope scope(stack);
    scope.push(kNoiseMapsTag, {{&halved[0], halvedFloats * 4},
                               {&halved[1], halvedFloats * 4},
                               {&halved[2], halvedFloats * 4},
                               {&bytes[0], quarter},
                               {&bytes[1], quarter},
                               {&bytes[2], quarter},
                               {&map[0], quarter * 4},
                               {&map[1], quarter * 4},
                               {&map[2], quarter * 4},
                               {&halvedScale, noiseScale != nullptr ? halvedFloats * 4 : 0}});

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    float* const outputs[3] = {out0, out1, out2};
    const float* source[3] = {in0, in1, in2};
    const float* scaleSource = noiseScale;

    const int64_t levels = std::min<int64_t>(levelCount, kPyramidLevels - 1);
    for (int64_t i = 0; i < levels; ++i) {
        const int64_t w = layout.width[i];
        const int64_t h = layout.height[i];
        const int64_t hw = w >> 1;
        const int64_t hh = h >> 1;
        const int64_t count = hw * hh;
        // Even levels write the first half and odd levels the second, so the plane being read (the
        // previous level's) is never the one being written.
        const int64_t at = (i & 1) == 0 ? 0 : quarter;
        float* next[3];
        for (int k = 0; k < 3; ++k) {
            next[k] = halved[k] + at;
            Downsample2x2Plane(source[k], next[k], w, h);
            // The byte of each halved pixel is its index into the brightness tables.
            FloatToByteRow(next[k], bytes[k], count);
        }
        float* nextScale = nullptr;
        if (scaleSource != nullptr) {
            nextScale = halvedScale + at;
            Downsample2x2Plane(scaleSource, nextScale, w, h);
        }

        // The tables are built for levels 0..4 only, so a level beyond them reuses level 4.
        const int64_t level = std::clamp<int64_t>(levelOffset + i, 0, 4);
        float a[3][3];
        noiseMapWeights(level, a);

        const float* t0 = brightnessTables[0][level];
        const float* t1 = brightnessTables[1][level];
        const float* t2 = brightnessTables[2][level];
        for (int r = 0; r < 3; ++r) {
            // A null output only skips its own map; all three planes are still halved, because
            // every row of weights reads all three.
            if (outputs[r] == nullptr) continue;
            float* mr = map[r];
            for (int64_t p = 0; p < count; ++p)
                mr[p] = a[r][0] * t0[bytes[0][p]] + a[r][1] * t1[bytes[1][p]] + a[r][2] * t2[bytes[2][p]];
            // The tables hold squared values, so the square root turns the mixed variance back
            // into a noise amplitude.
            SqrtAbsRow(mr, mr, count);
            if (nextScale != nullptr) MultiplyRows(mr, nextScale, mr, count);
            upsample2x(mr, outputs[r] + layout.offset[i], hw, hh, layout.oddWidth[i], layout.oddHeight[i]);
        }

        // The next level halves these halved planes again, and the halved scale likewise.
        for (int k = 0; k < 3; ++k) source[k] = next[k];
        scaleSource = nextScale;
    }
}
