#include "PluginEntry.h"

// The settings editor is not part of this build: setup is refused and the clip keeps its settings.
int32_t filterSetup(HostVideoRecord&) {
    return kHostUnsupported;
}
