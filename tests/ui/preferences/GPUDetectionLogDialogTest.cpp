// The GPU troubleshooting dialog: the log and the switches as stored, the size at the widget's DPI, the
// keys written on Close, the restart notice against the state the process started with (also after
// reopening) and Escape writing nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "../../app/BoxCloser.h"
#include "../editor/EditorTestContext.h"
#include "gpu/GPUManager.h"
#include "ui/preferences/GPUDetectionLogDialog.h"

namespace {

class GPUDetectionLogDialogTest : public ::testing::Test {
protected:
    GPUDetectionLogDialogTest() : savedLog(gpuDetectionLog) { GPUDetectionLogDialog::forgetProcessStates(); }
    ~GPUDetectionLogDialogTest() override {
        gpuDetectionLog = savedLog;
        GPUDetectionLogDialog::forgetProcessStates();
    }

    // Closes a shown dialog with its one button.
    static void close(GPUDetectionLogDialog& dialog) {
        ASSERT_EQ(dialog.buttons()->buttons().size(), 1);
        dialog.buttons()->buttons().front()->click();
    }

    QStringList storedKeys() const { return context.store->allKeys(); }

    EditorTestContext context;
    std::string savedLog;
};

TEST_F(GPUDetectionLogDialogTest, ShowsTheLogAndTheStoredSwitches) {
    gpuDetectionLog = "probe CUDA: no driver\nOpenCL device 0: ok\n";
    writeEnableCUDASupport(*context.store, false);
    GPUDetectionLogDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "GPU Troubleshooting");
    EXPECT_EQ(dialog.logView()->toPlainText().toStdString(), gpuDetectionLog);
    EXPECT_TRUE(dialog.logView()->isReadOnly());
    EXPECT_FALSE(dialog.nvidiaSwitch()->isChecked());
    EXPECT_TRUE(dialog.amdSwitch()->isChecked());
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(dialog.size(), QSize(dialog.scaleX(650), dialog.scaleY(400)));
}

TEST_F(GPUDetectionLogDialogTest, CloseWritesBothSwitchesAndNoticesOnlyChangesSinceStart) {
    BoxCloser boxes;
    {
        GPUDetectionLogDialog dialog;
        dialog.show();
        close(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(context.store->contains("EnableCUDASupport"));
    EXPECT_TRUE(context.store->contains("EnableOpenCLSupport"));
    EXPECT_TRUE(readEnableCUDASupport(*context.store));
    EXPECT_TRUE(readEnableOpenCLSupport(*context.store));

    {
        GPUDetectionLogDialog dialog;
        dialog.show();
        dialog.nvidiaSwitch()->setChecked(false);
        close(dialog);
    }
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.texts[0],
              "The changes will become effective after restart of Zephra Video and host application.");
    EXPECT_FALSE(readEnableCUDASupport(*context.store));

    // The stored switch is off now, but the process started with it on: back on is no change.
    {
        GPUDetectionLogDialog dialog;
        dialog.show();
        EXPECT_FALSE(dialog.nvidiaSwitch()->isChecked());
        dialog.nvidiaSwitch()->setChecked(true);
        close(dialog);
    }
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(readEnableCUDASupport(*context.store));

    // Reopened with the AMD switch changed, the notice comes again.
    {
        GPUDetectionLogDialog dialog;
        dialog.show();
        dialog.amdSwitch()->setChecked(false);
        close(dialog);
    }
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_FALSE(readEnableOpenCLSupport(*context.store));
}

TEST_F(GPUDetectionLogDialogTest, EscapeWritesNothing) {
    BoxCloser boxes;
    GPUDetectionLogDialog dialog;
    dialog.show();
    dialog.nvidiaSwitch()->setChecked(false);
    dialog.amdSwitch()->setChecked(false);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(storedKeys().isEmpty());
}

} // namespace
