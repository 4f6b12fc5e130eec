// Marks a region of functions compiled for AVX2 inside a file built for the baseline processor; the
// callers choose those functions only when the processor has AVX2 (useAVX2()). gcc and clang spell the
// region differently.
#pragma once

#if defined(__clang__)
#define ZC_AVX2_REGION_BEGIN                                                                             \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define ZC_AVX2_REGION_END _Pragma("clang attribute pop")
#else
#define ZC_AVX2_REGION_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ZC_AVX2_REGION_END _Pragma("GCC pop_options")
#endif
