// SSE2 loads shared by the row members: integer samples widened to float lanes.
#pragma once

#include <emmintrin.h>

#include <cstdint>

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
