// The engine's job kinds and its dispatch call stage functions that a later part of the engine
// provides; the engine tests never reach them. Remove each stand-in when the library defines it.
#include <gtest/gtest.h>

#include "engine/FilterEngine.h"
#include "image/Image.h"

uint8_t FilterEngine::filterFrameJob(Image**, Image*, int64_t) {
    ADD_FAILURE() << "frame job stand-in reached";
    return 0;
}
