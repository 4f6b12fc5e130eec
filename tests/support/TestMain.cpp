#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Death and child-process tests re-run the binary instead of forking a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
