// Stateless numeric helpers shared by the noise analysis, the filter engine and the SAD filter.
#pragma once

#include <cstdint>

// Largest polynomial a fit handles: 6 coefficients (degree 5). Matrices are stored in rows of this width.
constexpr int kPolyMaxCoefficients = 6;

// Standard normal quantile from a table at the hundredths: p is clamped to [0, 1] and rounded to the
// nearest hundredth (halves up, in single precision); the ends give -2.5 and 2.5. NaN gives 0 (the median).
float NormalQuantile(float p);

// Least-squares polynomial c[0] + c[1] x + ... through m samples, by the normal equations and Cramer's rule.
// At most 6 coefficients are fitted: with n > 6, c[0..5] get the degree-5 fit and c[6..n) are set to 0.
// n <= 0 writes nothing. A singular system gives non-finite coefficients; nothing is reported.
void PolyFit(const double* x, const double* y, int m, double* c, int n);
void PolyFitFloat(const float* x, const float* y, int m, double* c, int n);

// Solves the n x n system A c = r, A stored in rows of 6. n is limited to 6; n <= 0 writes nothing.
void SolveByCramer(const double (*A)[kPolyMaxCoefficients], const double* r, double* c, int n);

// Determinant of the top-left n x n part of A (rows of 6), by expansion along the first column.
// n is limited to 6; n <= 0 gives 1, the determinant of an empty matrix.
double Determinant(const double (*A)[kPolyMaxCoefficients], int n);

// c[0] + c[1] x + ... + c[count-1] x^(count-1); 0 when count <= 0.
double PolyEval(double x, const double* c, int count);

// Clamped linear ramp (a / b + c - 1) / (2c): 0 at a / b = 1 - c, 0.5 at a = b, 1 at a / b = 1 + c.
// b = 0 gives 1 when a * c > 0, else 0. A NaN ramp gives 0.
float SoftStep(float a, float b, float c);

// The value of rank k (0-based) among count values sorted in decreasing (Largest) or increasing
// (Smallest) order, found by byte histograms. Only the bytes needed for maxValue are compared.
// k is clamped to [0, count - 1]; count <= 0 (or null values) gives 0.
uint32_t RadixSelectLargest(const uint32_t* values, int64_t count, int64_t k, uint32_t maxValue);
uint32_t RadixSelectSmallest(const uint32_t* values, int64_t count, int64_t k, uint32_t maxValue);
