// The job thread's progress, read by the owner's thread while the job writes it, and a stop from the
// owner's thread in the middle of a job (run under the thread sanitizer).
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "AppTestSupport.h"
#include "EngineTestSupport.h"
#include "app/ZEThread.h"

namespace {

TEST(ZEThreadConcurrency, ProgressIsReadWhileTheJobRunsAndAStopEndsIt) {
    ScopedApplication application;
    FilterSettings preset = BuiltInFilterSettings;
    Image frame;
    makeNoisyImage(frame, 160, 128, 3);
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "to the end");
        ZEThread thread(ZEThread::FindBuildAndTune, measuredProfile(), preset, nullptr);
        thread.startFindBuildAndTune(&frame, false);
        bool stoppedWhileRunning = false;
        while (!thread.isFinished()) {
            const double p = thread.progress();
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 1.0 + 1e-9);
            if (stop && p > 0.0) {
                stoppedWhileRunning = true;
                stopThread(&thread, nullptr);
            }
            std::this_thread::yield();
        }
        ASSERT_TRUE(thread.wait(120000));
        if (stoppedWhileRunning) {
            EXPECT_FALSE(thread.success);
        }
        if (!stop) {
            EXPECT_DOUBLE_EQ(thread.progress(), 1.0);
        }
    }
}

} // namespace
