// A small clip for the host tests: 48 x 48 8-bit frames, each filled with five times its index, so
// that a frame's first byte tells which frame it is.
#pragma once

#include "HostClip.h"

class IndexedFrames : public zhost::ClipSource {
public:
    int32_t width() const override { return 48; }
    int32_t height() const override { return 48; }
    int32_t frameCount() const override { return 40; }
    bool render(int32_t index, int32_t, zhost::FrameBuffer& into) override {
        into.fill(uint8_t(index * 5));
        return true;
    }
};
