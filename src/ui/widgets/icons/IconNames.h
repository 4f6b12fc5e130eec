// The images of the editor's icon resources. Every image exists under ":/icons/small/" at its design size
// (96 DPI); most also exist under ":/icons/large/" at exactly twice the width and height. The images are
// drawn at build time from this table by tools/icongen, which stops the build for a name it has no
// drawing for.
#pragma once

#include <span>

struct IconName {
    const char* name; // file name, ".png" included
    bool hasLarge;    // a twin at twice the size exists in the large set
};

// All names, each once, in no particular order.
std::span<const IconName> iconNames();

// The resources live in a static library, so the code that uses them registers them once (the
// toolkit's resource hook calls this). Both are idempotent.
void initIconResources();
void cleanupIconResources();
