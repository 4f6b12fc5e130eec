// SSE2 loads shared by the row members: integer samples widened to float lanes.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace simd {

inline bool aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Loads and stores that use the aligned form when the caller's run-time test allowed it.
template <bool Aligned> inline __m128 ld(const float* p) {
    if constexpr (Aligned)
        return _mm_load_ps(p);
    else
        return _mm_loadu_ps(p);
}
template <bool Aligned> inline void st(float* p, __m128 v) {
    if constexpr (Aligned)
        _mm_store_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}
template <bool Aligned> inline __m128i ldi(const void* p) {
    if constexpr (Aligned)
        return _mm_load_si128(static_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
template <bool Aligned> inline void sti(void* p, __m128i v) {
    if constexpr (Aligned)
        _mm_store_si128(static_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

} // namespace simd

// Eight bytes or eight 16-bit samples widened to two float vectors.
inline void loadU8x8(const uint8_t* p, __m128& lo, __m128& hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
    hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero));
}
inline void loadU16x8(const uint16_t* p, __m128& lo, __m128& hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
    hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero));
}
