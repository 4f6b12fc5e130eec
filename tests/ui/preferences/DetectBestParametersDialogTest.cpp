// The optimizer dialog: the size list from the clip, the combo selections from the benchmark's test
// format, a whole search through the runner with its log, result and Copy Log, the controls after a
// change of test format, the remembered size across opens at any DPI and a close during a search.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "../editor/EditorTestContext.h"
#include "EditorFormDouble.h"
#include "ScriptedBenchmark.h"
#include "app/ZITask.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"

namespace {

using Size = DetectBestParametersDialog::FrameSize;

// Returns the combo's item texts in index order, for whole-list comparisons.
QStringList comboTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// Each dialog starts from a known 1920x1080 progressive, depth-0 test format. Because members are
// declared in this order, the context and globals are built before the benchmark and runner and
// outlive them.
class DetectBestParametersDialogTest : public ::testing::Test {
protected:
    DetectBestParametersDialogTest() {
        benchmark.setFrameSize(1920, 1080);
        benchmark.setInterlaced(false);
        benchmark.setBitDepth(0);
    }

    EditorTestContext context;
    GlobalsSandbox globals{0, 1};
    ScriptedBenchmark benchmark{2, true};
    // The runner has no parent and drives the scripted benchmark. Every dialog in a test shares
    // it, so test format and state carry over between dialogs.
    BenchmarkRunner runner{nullptr, &benchmark};
};

// The three standard sizes always appear. A clip size that is not among them is put in ascending
// place, as 1280x540 between 720x576 and 1280x720 shows. 0x0 adds nothing.
TEST(DetectBestParametersSizes, ListFromTheClip) {
    const Size standard[3] = {{720, 576}, {1280, 720}, {1920, 1080}};
    const struct {
        Size clip;
        std::vector<Size> expected;
    } cases[] = {
        {{1920, 1080}, {standard[0], standard[1], standard[2]}},
        {{3840, 2160}, {standard[0], standard[1], standard[2], {3840, 2160}}},
        {{1280, 540}, {standard[0], {1280, 540}, standard[1], standard[2]}},
        {{320, 240}, {{320, 240}, standard[0], standard[1], standard[2]}},
        {{0, 0}, {standard[0], standard[1], standard[2]}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectBestParametersDialog::frameSizeList(c.clip), c.expected)
            << c.clip.width << "x" << c.clip.height;
}

// The 720x288 field clip counts as 720x576, which is already standard. Each size is listed as p
// and i, so six entries, and index 4 ("1920x1080 p") matches the fixture's format.
TEST_F(DetectBestParametersDialogTest, CombosFollowTheClipAndTheTestFormat) {
    ZITask task;
    task.workingImage().width = 720;
    task.workingImage().height = 288;
    task.workingImage().scanType = 1; // fields: the clip is 720 x 576
    EditorFormDouble editor(&task);
    {
        DetectBestParametersDialog dialog(&editor, &runner);
        EXPECT_EQ(comboTexts(dialog.sizeCombo()), (QStringList{"720x576 p", "720x576 i", "1280x720 p",
                                                               "1280x720 i", "1920x1080 p", "1920x1080 i"}));
        EXPECT_EQ(dialog.sizeCombo()->currentIndex(), 4);
        EXPECT_EQ(dialog.bitdepthCombo()->currentIndex(), 0);
        EXPECT_TRUE(dialog.doNotSkipCheckBox()->isChecked());
        EXPECT_TRUE(dialog.doNotSkipCheckBox()->isHidden());
        EXPECT_TRUE(dialog.startButton()->isEnabled());
        EXPECT_FALSE(dialog.stopButton()->isEnabled());
        EXPECT_FALSE(dialog.acceptButton()->isEnabled());
        EXPECT_FALSE(dialog.copyButton()->isEnabled()) << "nothing logged yet";
        EXPECT_EQ(dialog.filterSettingsTextEdit()->toPlainText(), "table");
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);

        // A combo change goes straight into the benchmark: index 3 is 1280x720 interlaced.
        dialog.sizeCombo()->setCurrentIndex(3);
        EXPECT_EQ(benchmark.frameSize(), std::make_pair(int64_t{1280}, int64_t{720}));
        EXPECT_TRUE(benchmark.interlacedValue());
        dialog.bitdepthCombo()->setCurrentIndex(2);
        EXPECT_EQ(benchmark.bitDepthValue(), 2);
    }
    {
        // 3840x2160 adds a fourth size, so eight entries. The selection follows the benchmark's
        // format (1280x720 i) left by the first dialog, not the clip.
        task.workingImage().width = 3840;
        task.workingImage().height = 2160;
        task.workingImage().scanType = 0;
        DetectBestParametersDialog dialog(&editor, &runner);
        EXPECT_EQ(dialog.sizeCombo()->count(), 8);
        EXPECT_EQ(dialog.sizeCombo()->itemText(7), "3840x2160 i");
        EXPECT_EQ(dialog.sizeCombo()->currentIndex(), 3) << "the test format set by the last dialog stays";
        EXPECT_EQ(dialog.bitdepthCombo()->currentIndex(), 2);
    }
    // 1000x1000 is neither standard nor the clip, so no entry matches.
    benchmark.setFrameSize(1000, 1000);
    DetectBestParametersDialog dialog(&editor, &runner);
    EXPECT_EQ(dialog.sizeCombo()->currentIndex(), -1) << "a test size outside the list selects nothing";
}

// Start disables the format controls until the runner ends; waitFor polls for that.
TEST_F(DetectBestParametersDialogTest, SearchLogResultAndCopyLog) {
    benchmark.work = {10.0f, 30.0f};
    DetectBestParametersDialog dialog(nullptr, &runner);
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.startButton()->isEnabled());
    EXPECT_FALSE(dialog.sizeCombo()->isEnabled());
    EXPECT_FALSE(dialog.bitdepthCombo()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
    EXPECT_EQ(runner.searchScope(), 0) << "every combination is run";

    const QString log = dialog.logTextEdit()->toPlainText();
    EXPECT_TRUE(log.contains("\n1 core: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("\n2 cores: ")) << "a description and its result share a line";
    EXPECT_TRUE(dialog.bestAvailable());
    EXPECT_EQ(dialog.bestCombination().cores, benchmark.bestCombination().cores);
    EXPECT_EQ(dialog.bestParametersLabel()->text(),
              QString::fromStdString("Best combination: " + benchmark.bestCombination().description() +
                                     " - " + benchmark.speedText(benchmark.resultSpeed())));
    EXPECT_TRUE(dialog.acceptButton()->isEnabled());
    EXPECT_TRUE(dialog.copyButton()->isEnabled());
    EXPECT_EQ(dialog.progressBar()->value(), 100);

    // Copy Log puts the plain table before the log text, and leaves HTML output on in the
    // benchmark.
    QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "table" + log) << "the plain table, then the log";
    EXPECT_TRUE(benchmark.htmlOutputOn());

    // Any format change drops the result: Accept is disabled, progress is 0, and the label is
    // cleared.
    dialog.bitdepthCombo()->setCurrentIndex(1);
    EXPECT_FALSE(dialog.bestAvailable());
    EXPECT_FALSE(dialog.acceptButton()->isEnabled());
    EXPECT_EQ(dialog.progressBar()->value(), 0);
    EXPECT_TRUE(dialog.bestParametersLabel()->text().isEmpty());

    // The scripted work gives the same results again, so the same log proves the old one was
    // cleared rather than appended to.
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
    EXPECT_TRUE(dialog.bestAvailable());
    EXPECT_EQ(dialog.logTextEdit()->toPlainText(), log) << "a new start clears the log";
    QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DetectBestParametersDialogTest, GpuErrorMessageStaysUntilTheNextChange) {
    DetectBestParametersDialog dialog(nullptr, &runner);
    // Feeds the dialog's slots directly, in the order a search that failed on the GPU would call
    // them.
    dialog.onBestParametersDetected(true);
    dialog.onBenchmarkStopped();
    EXPECT_EQ(dialog.bestParametersLabel()->text(),
              "Best combination could not be detected due to GPU errors");
    EXPECT_FALSE(dialog.acceptButton()->isEnabled());
    EXPECT_EQ(dialog.progressBar()->value(), 0);
    dialog.sizeCombo()->setCurrentIndex(0);
    EXPECT_TRUE(dialog.bestParametersLabel()->text().isEmpty());
}

TEST_F(DetectBestParametersDialogTest, StopAndCloseDuringASearch) {
    // The benchmark stays inside its run until terminated, so Stop and closing can be tried while
    // a search is live.
    benchmark.blockUntilTerminated = true;
    {
        DetectBestParametersDialog dialog(nullptr, &runner);
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return benchmark.running.load(); }));
        EXPECT_TRUE(dialog.stopButton()->isEnabled());
        QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
        EXPECT_FALSE(dialog.bestAvailable()) << "a stopped search reports nothing";
        EXPECT_TRUE(dialog.bestParametersLabel()->text().isEmpty());
        EXPECT_TRUE(dialog.startButton()->isEnabled());

        // The flag is reset by hand so that the wait below sees the second search start.
        benchmark.running = false;
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return benchmark.running.load(); }));
    }
    // Closing the dialog mid-search leaves the benchmark idle and the thread count back at the
    // sandbox's 1.
    EXPECT_FALSE(runner.isRunning()) << "closing terminates the search and waits for it";
    EXPECT_EQ(benchmark.currentState(), Benchmark::Idle);
    EXPECT_EQ(filterThreadCount.load(), 1);
}

// The size is stored in 96-DPI units and scaled back on open, so it survives any number of opens.
TEST_F(DetectBestParametersDialogTest, SizeSurvivesOpenAndCloseCycles) {
    QSize first;
    {
        DetectBestParametersDialog dialog(nullptr, &runner);
        // The default size is 800x550 in 96-DPI units, scaled for this screen.
        EXPECT_EQ(dialog.size(), dialog.scaledSize(QSize(800, 550)));
        dialog.resize(dialog.scaledSize(QSize(900, 600)));
        first = dialog.size();
    }
    // Two more opens check that rounding during scaling does not make the size drift.
    for (int cycle = 0; cycle < 2; ++cycle) {
        DetectBestParametersDialog dialog(nullptr, &runner);
        EXPECT_EQ(dialog.size(), first) << "cycle " << cycle;
    }
}

} // namespace
