// Band-pass details of a float plane over five pyramid levels, either as the three frequency images the
// viewers show or as one combined detail map.
#pragma once

#include "core/MemoryStack.h"
#include "kernels/TerminateNotifier.h"

#include <cstdint>

// Caller tag of the kernel's scratch push.
constexpr uint32_t kBandImagesStackTag = 0x3FC5276E;

// Splits the width x height plane source into the details (bands) of pyramid levels 0-4, each the level
// minus the doubled copy of its blurred and halved self, and writes them to output by mode:
// - mode 0: the bands of levels 0, 1 and 2 ("High", "Mid", "Low"), each doubled back to width x height,
//   as three planes one after another (level j's at output + j * width * height);
// - mode 1: one width x height detail map, the sum of the five bands doubled back to full size. With
//   normaliseDetail set each band is first divided by its local contrast (the fourth root of its twice
//   3x3-blurred square, plus 0.01) and level j is weighted 1.25^j; without it all levels count equally
//   and the map is the plane minus its five-level low-pass remainder (from 32 pixels a side; below that
//   the coarsest level that has a pixel has no next level to hand its content to, so its band keeps it);
// - any other mode, or an empty plane, returns at once and writes nothing.
// normaliseDetail plays no part in mode 0.
//
// source is consumed: it receives level 0's band and then serves as a scratch plane, so callers treat its
// content as lost.
// Scratch is three width x height planes from stack, released on return (also by an exception). The
// notifier (may be null or hold null) is asked between levels; when it answers stop the call returns at
// once with the output incomplete.
void buildBandImagesCpu(TerminateNotifier* const* notifier, float* source, float* output, uint8_t mode,
                        uint8_t normaliseDetail, int64_t width, int64_t height, GrowingMemoryStack& stack);
