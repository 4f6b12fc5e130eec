#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// The toolkit's libraries are not built for the thread checker: what their own worker threads do inside
// them (the image conversions of the application icons run on the toolkit's thread pool) shows only
// through the allocation calls the checker sees, as races between stacks that lie inside the toolkit.
// Those reports are left out; the toolkit's locks and thread joins still count.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so.5\nrace:libQt5Gui.so.5\n";
}
#endif

int main(int argc, char** argv) {
    // Death and child-process tests re-run the binary instead of forking a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
