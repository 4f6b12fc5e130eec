// What every program of the address-sanitizer build starts with: the leak checker's scan at exit
// survives the thread-local block of a loaded library wherever the C library puts it, and still finds a
// leak.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define ZC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZC_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

bool leakCheckTurnedOff() {
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        if (options && std::strstr(options, "detect_leaks=0")) return true;
    }
    return false;
}

constexpr std::size_t kPlantedLeak = 4242;
constexpr std::uintptr_t kPage = 4096;

// Small blocks of the probe's size class, kept for the whole process (reachable: not a leak).
void* gHeld[1 << 16];

// In the child: the probe module's block taken 16 bytes into a page, where this runtime's guess at the
// layout of an old C library reads the 16 bytes before it, the allocator's own header, as the block's
// size and start. A block reached only through that thread-local storage, and one planted leak.
[[noreturn]] void exitWithABlockAtAPagesStart() {
    void* module = ::dlopen(ZC_TLS_PROBE_PATH, RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "cannot load the probe: %s\n", ::dlerror());
        std::_Exit(2);
    }
    const auto slotOf = reinterpret_cast<void** (*)()>(::dlsym(module, "tlsProbeSlot"));
    // Blocks of this size follow each other in the allocator's order; the next one after the last of a
    // page starts the next page.
    bool placed = false;
    for (std::size_t i = 0; i < std::size(gHeld) && !placed; ++i) {
        gHeld[i] = std::malloc(sizeof(void*));
        placed = (reinterpret_cast<std::uintptr_t>(gHeld[i]) + 16) % kPage == 0;
    }
    void** slot = slotOf();
    std::fprintf(stderr, "thread-local block at %s\n",
                 placed && reinterpret_cast<std::uintptr_t>(slot) % kPage == 16 ? "a page's start"
                                                                                : "elsewhere");
    *slot = std::malloc(100); // reached through the thread-local block only
    // The leak, from a thread of its own, so that no stale copy of its address stays on a stack.
    std::thread([] {
        void* volatile leaked = std::malloc(kPlantedLeak);
        std::memset(leaked, 1, kPlantedLeak);
        leaked = nullptr;
    }).join();
    std::exit(0);
}

TEST(SanitizerDefaults, ALoadedLibrarysThreadLocalBlockAtAPagesStartNeitherCrashesTheLeakCheckNorHidesALeak) {
#ifndef ZC_ADDRESS_SANITIZER
    GTEST_SKIP() << "the leak checker runs in the address-sanitizer build only";
#else
    if (leakCheckTurnedOff()) GTEST_SKIP() << "the leak check is turned off in this run";
    // Before, the scan at exit read gigabytes that are no memory: "Tracer caught signal 11". The leak is
    // the only one: the block reached through the thread-local storage is none.
    EXPECT_EXIT(exitWithABlockAtAPagesStart(), testing::ExitedWithCode(1),
                "thread-local block at a page's start\n.*LeakSanitizer: detected memory leaks\n\n"
                "Direct leak of 4242 byte\\(s\\) in 1 object\\(s\\).*"
                "SUMMARY: AddressSanitizer: 4242 byte\\(s\\) leaked in 1 allocation\\(s\\)");
#endif
}

} // namespace
