// The OpenCL interface over PoCL through the test-only OpenCL library: PoCL's settings for the whole
// test program, and a fixture that makes a fresh interface over the script in force.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ClForwarder.h"
#include "gpu/GPUInterface.h"
#include "gpu/opencl/BB1.h"

// PoCL settings before its first use, for every test of this program: the kernel cache in the build tree
// for direct runs too (the test registration sets it as well), one worker thread, because the leak check
// cannot stop the world while PoCL's thread pool holds its thread-local state, and one compiled form per
// kernel rather than one per group size, which halves the first build.
inline const bool poclSettings = [] {
    return setenv("POCL_CACHE_DIR", ZC_POCL_CACHE, 0) == 0 && setenv("POCL_MAX_PTHREAD_COUNT", "1", 0) == 0 &&
           setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0) == 0;
}();

// A fresh interface over the script in force, named as openclApi so that reports name its devices.
class OpenCLTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)poclSettings;
        clfwdReset();
        ASSERT_GE(clfwdRealDeviceCount(), 1) << "PoCL shows no device";
        resetMallocGPUStats();
    }
    void TearDown() override { drop(); }

    BB1& make() {
        drop();
        api_ = std::make_unique<BB1>();
        openclApi = api_.get();
        api_->init();
        return *api_;
    }
    void drop() {
        openclApi = nullptr;
        api_.reset();
    }

    ClFwdScript& script() { return *clfwdScript(); }
    std::unique_ptr<BB1> api_;
};
