#include "GpuLayer.h"

GpuLayer& gpuLayer() {
    static GpuLayer layer;
    return layer;
}
