// The module's one exported entry and the process-wide host values its prologue keeps.
#pragma once

#include <cstdint>

#include "HostInterface.h"

extern "C" int32_t xFilter(int32_t selector, HostVideoRecord** video);

// Selector 6: the pixel formats the filter takes, one per index.
int32_t filterPixelFormats(HostVideoRecord& video);

// The host's main window, once a call has asked for it (null until then).
void* hostMainWindow();

// Forward to the host's allocation and free functions kept by the prologue.
void* hostAllocateForwarder(std::size_t bytes);
void hostFreeForwarder(void* block);

// The handlers behind selectors 0 and 1.
int32_t filterExecute(HostVideoRecord& video);
int32_t filterSetup(HostVideoRecord& video);

// Setup's capture, in two steps so that the key is known before capture mode is switched on: the
// timeline position setup has the host render (the host's current position, its window of five frames
// each side kept inside the clip; the clip's sixth frame when the position lies outside, which
// noFrameSelected then tells), and the render of the sequence at that position.
int64_t captureKeyFor(const HostVideoRecord& video, bool* noFrameSelected);
void renderCaptureFrame(const HostVideoRecord& video, int64_t key, int64_t width, int64_t height);
