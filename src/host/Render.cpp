#include "FilterInstance.h"
#include "PluginEntry.h"

int32_t filterExecute(HostVideoRecord& video) {
    FilterInstance* instance = instanceOf(video);
    if (!instance) instance = createInstance(video);
    if (!instance) return kHostOk;
    touchInstance(instance);
    return kHostOk;
}
