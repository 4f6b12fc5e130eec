// Colour models of the noise filter: the three channels the engine measures and filters noise in.
// Model 0 keeps R, G, B; model 1 is Y, Cr, Cb (luma and two colour differences); model 2 is M, D1, D2
// (mean and two differences from it). Per model: forward and inverse conversions of float rows, the
// 3x3 matrix of the forward conversion, the matrix of its squared coefficients (how independent noise
// variances of R, G, B add up in each channel), the brightness row of a frame, and a flag per channel
// telling whether it is a brightness channel. The tables below are indexed by the model.
//
// Counts <= 0 leave every output untouched. The conversions may run in place (outputs equal to inputs).
#pragma once

#include <cstdint>

// Index of a colour model: 0, 1 or 2 (a new noise profile uses 1).
using ColorModel = int32_t;

inline constexpr ColorModel kColorModelCount = 3;

// Forward (R, G, B rows in) and inverse (model channels in, R, G, B out) conversions.
void CopyPlanes3(const float* in0, const float* in1, const float* in2, float* out0, float* out1, float* out2,
                 int64_t count);
void RgbToYCrCbRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                    float* out2, int64_t count);
void YCrCbToRgbRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                    float* out2, int64_t count);
void RgbToMeanDiffRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                       float* out2, int64_t count);
void MeanDiffToRgbRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                       float* out2, int64_t count);

// The nine coefficients row by row (rows = model channels, columns = R, G, B).
void IdentityColorMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                         float* m21, float* m22);
void YCrCbColorMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                      float* m21, float* m22);
void MeanDiffColorMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                         float* m21, float* m22);
void YCrCbVarianceMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                         float* m21, float* m22);
void MeanDiffVarianceMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12,
                            float* m20, float* m21, float* m22);

// Brightness rows: R, G, B rows in, one float per sample out, on the 0..255 scale (16-bit samples are
// divided by 256). Model 0's brightness is the green channel.
void GreenPlane8uToFloat(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* out, int64_t count);
void Luma8uRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* out, int64_t count);
void Mean8uRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* out, int64_t count);
void GreenPlane16uToFloat(const uint16_t* r, const uint16_t* g, const uint16_t* b, float* out, int64_t count);
void Luma16uRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, float* out, int64_t count);
void Mean16uRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, float* out, int64_t count);
void GreenPlaneFloatCopy(const float* r, const float* g, const float* b, float* out, int64_t count);
void LumaFloatRow(const float* r, const float* g, const float* b, float* out, int64_t count);
void MeanFloatRow(const float* r, const float* g, const float* b, float* out, int64_t count);

using ColorConvertFn = void (*)(const float*, const float*, const float*, float*, float*, float*, int64_t);
using ColorMatrixFn = void (*)(float*, float*, float*, float*, float*, float*, float*, float*, float*);
using ColorLuma8uFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, float*, int64_t);
using ColorLuma16uFn = void (*)(const uint16_t*, const uint16_t*, const uint16_t*, float*, int64_t);
using ColorLumaFloatFn = void (*)(const float*, const float*, const float*, float*, int64_t);

inline constexpr ColorConvertFn ColorModelForward[kColorModelCount] = {CopyPlanes3, RgbToYCrCbRows,
                                                                       RgbToMeanDiffRows};
inline constexpr ColorConvertFn ColorModelInverse[kColorModelCount] = {CopyPlanes3, YCrCbToRgbRows,
                                                                       MeanDiffToRgbRows};
inline constexpr ColorMatrixFn ColorModelMatrix[kColorModelCount] = {IdentityColorMatrix, YCrCbColorMatrix,
                                                                     MeanDiffColorMatrix};
inline constexpr ColorMatrixFn ColorModelVariance[kColorModelCount] = {
    IdentityColorMatrix, YCrCbVarianceMatrix, MeanDiffVarianceMatrix};
inline constexpr ColorLuma8uFn ColorModelLuma8u[kColorModelCount] = {GreenPlane8uToFloat, Luma8uRow,
                                                                     Mean8uRow};
inline constexpr ColorLuma16uFn ColorModelLuma16u[kColorModelCount] = {GreenPlane16uToFloat, Luma16uRow,
                                                                       Mean16uRow};
inline constexpr ColorLumaFloatFn ColorModelLumaFloat[kColorModelCount] = {GreenPlaneFloatCopy, LumaFloatRow,
                                                                           MeanFloatRow};

// Entry [model * 3 + channel]: 1 for a brightness channel, 0 for a colour-difference channel.
inline constexpr uint8_t ColorModelLumaFlags[kColorModelCount * 3] = {1, 1, 1, 1, 0, 0, 1, 0, 0};
