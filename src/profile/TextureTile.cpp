#include "profile/TextureTile.h"

// Constant-initialised, so they hold their values before any static initialiser of another unit runs.
constinit const int64_t TextureTileSize = kTextureTileSizes[TextureMeasurePlan][TextureMeasureLevels];
constinit const int64_t TextureTileBorder = kTextureTileBorders[TextureMeasurePlan][TextureMeasureLevels];
