#include "GlobalInit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "FilterInstance.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "core/Allocator.h"
#include "core/ZIThread.h"
#include "profile/PresetOptions.h"
#include "ui/editor/EditorServices.h"
#include "ui/preferences/PreferencesServices.h"
#include "ui/preview/PreviewServices.h"
#include "ui/profile/ProfileServices.h"
#include "ui/viewers/ViewerServices.h"
#include "ui/widgets/WidgetServices.h"

namespace {

std::atomic<bool> gInitDone{false};
std::atomic<int64_t> gInitCount{0};
// Constant-initialised, so it exists before the first call whatever the load order.
constinit std::mutex gInitLock;

bool gInitRefused = false; // under gInitLock
std::once_flag gUnattendedRead;
std::atomic<bool> gUnattended{false};

void readUnattended() {
    std::call_once(gUnattendedRead, [] {
        const char* value = std::getenv(kUnattendedVariable);
        if (!value || std::strcmp(value, "1") != 0) return;
        gUnattended.store(true);
        setAllocationFailureThrows(true);
        setThreadRefusalThrows(true);
    });
}

} // namespace

bool unattendedHost() {
    readUnattended();
    return gUnattended.load();
}

bool globalInitDone() {
    return gInitDone.load(std::memory_order_acquire);
}

void ensureGlobalInit() {
    if (globalInitDone()) return;
    // Before anything of the initialisation asks for memory or threads.
    readUnattended();
    std::lock_guard<std::mutex> guard(gInitLock);
    if (globalInitDone()) return;
    // An initialisation that the system refused memory or a thread part-way (thrown for an unattended
    // host) is not run again over what it did: every later call fails alike.
    if (gInitRefused) throw std::bad_alloc();
    try {
        globalInit();
    } catch (const std::bad_alloc&) {
        gInitRefused = true;
        throw;
    }
}

void globalInit() {
    // The widget layer's classes and resources before the context uses them, the viewers' images
    // before the first task is made, the editor window that setup opens, its two pages and the preferences.
    installWidgetServices();
    installViewerImages();
    installEditorForm();
    installProfilePage();
    installPreviewPage();
    installPreferences();
    appOptions = new ZephraVideoOptions(1, 0);
    initApplicationSettings();
    // A short-lived toolkit application gives the options their screen data.
    startQt(nullptr);
    stopQt();
    clearInstanceTable();
    processingOffNote = "The video editor's preview may still display cached processed frames (a limitation "
                        "of the video editor).";
    processingOnNote = "The video editor's preview may still display cached unprocessed frames (a limitation "
                       "of the video editor).";
    gInitCount.fetch_add(1, std::memory_order_relaxed);
    // Runs when the module is unloaded (or the process ends), before the process-wide singletons go.
    std::atexit(globalShutdown);
    // Last, so that no caller passes the prologue before the context is complete.
    gInitDone.store(true, std::memory_order_release);
}

void globalShutdown() {
    if (!globalInitDone()) return;
    shutdownApplication(true);
    delete appOptions;
    appOptions = nullptr;
    gInitDone.store(false, std::memory_order_release);
}

int64_t globalInitCount() {
    return gInitCount.load(std::memory_order_relaxed);
}

std::filesystem::path newClipProfilePath() {
    const ZephraVideoOptions* options = appOptions;
    if (!options || options->defProfileMethod != 3 || options->defaultNoiseProfile.isEmpty()) return {};
    return toNativeWidePath(options->defaultNoiseProfile);
}
