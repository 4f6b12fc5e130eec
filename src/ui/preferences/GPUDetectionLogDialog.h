// "GPU Troubleshooting": shows the log the GPU layer wrote while it detected the devices at start-up and
// lets the user switch NVIDIA (CUDA) and AMD (OpenCL) support on or off. The switches are settings keys
// read when the GPU layer starts, so closing with a switch that differs from the state this process
// started with tells the user to restart. Escape writes nothing. GUI thread only.
#pragma once

#include <QDialog>

#include "ui/widgets/DPICapable.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

class GPUDetectionLogDialog : public QDialog, public DPIReady {
    Q_OBJECT
public:
    static constexpr int kWidth = 650; // 96-DPI pixels
    static constexpr int kHeight = 400;

    explicit GPUDetectionLogDialog(QWidget* parent = nullptr);

    QPlainTextEdit* logView() const { return logTextEdit; }
    QCheckBox* nvidiaSwitch() const { return nvidiaCheckBox; }
    QCheckBox* amdSwitch() const { return amdCheckBox; }
    QDialogButtonBox* buttons() const { return buttonBox; }

    // The support states are read from the settings once per process, when the first dialog is built.
    // Tests forget them to start over.
    static void forgetProcessStates();

public Q_SLOTS:
    void onButtonsAccepted();

private:
    bool processCudaEnabled = true;
    bool processOpenclEnabled = true;
    QLabel* logLabel = nullptr;
    QPlainTextEdit* logTextEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QCheckBox* nvidiaCheckBox = nullptr;
    QCheckBox* amdCheckBox = nullptr;
    QLabel* noteLabel = nullptr;
};
