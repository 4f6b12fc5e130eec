/*
 * Shows the GPU detection log and two checkboxes for CUDA and OpenCL support. The first dialog in
 * the process takes a snapshot of the stored switches into a static. Every later dialog compares
 * against that snapshot, not against the current settings. On Close the switches are written to
 * the user settings, and a restart notice appears when either one differs from the snapshot.
 */
#include "GPUDetectionLogDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/Options.h"
#include "gpu/GPUManager.h"

namespace {

// The support switches as this process started with them: the GPU layer read them at start-up, and a
// change takes effect only after a restart.
struct ProcessGpuStates {
    bool known = false;
    bool cuda = true;
    bool opencl = true;
};

ProcessGpuStates& processStates() {
    // Lives for the whole process. known stays false until the first dialog is built.
    static ProcessGpuStates states;
    return states;
}

bool storedCudaEnabled() {
    // With no settings store, support counts as enabled, both for the checkbox and for the
    // snapshot.
    return userSettings ? readEnableCUDASupport(*userSettings) : true;
}

bool storedOpenclEnabled() {
    return userSettings ? readEnableOpenCLSupport(*userSettings) : true;
}

} // namespace

void GPUDetectionLogDialog::forgetProcessStates() {
    // Makes the next dialog take a new snapshot from the settings.
    processStates() = ProcessGpuStates{};
}

GPUDetectionLogDialog::GPUDetectionLogDialog(QWidget* parent) : QDialog(parent), DPIReady(this) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("GPU Troubleshooting"));

    auto* layout = new QVBoxLayout(this);
    logLabel = new QLabel(tr("GPU detection log:"), this);
    layout->addWidget(logLabel);

    logTextEdit = new QPlainTextEdit(this);
    // The log is copied once, when the dialog is built.
    logTextEdit->setPlainText(QString::fromStdString(gpuDetectionLog));
    logTextEdit->setReadOnly(true);
    layout->addWidget(logTextEdit);

    nvidiaCheckBox = new QCheckBox(tr("Enable NVIDIA GPU support"), this);
    nvidiaCheckBox->setChecked(storedCudaEnabled());
    layout->addWidget(nvidiaCheckBox);
    amdCheckBox = new QCheckBox(tr("Enable AMD/ATI GPU support"), this);
    amdCheckBox->setChecked(storedOpenclEnabled());
    layout->addWidget(amdCheckBox);

    layout->addSpacing(8);
    noteLabel = new QLabel(tr("Disabling GPU support may help in case of an unstable GPU driver or a problem "
                              "with loading Zephra Video in host application."),
                           this);
    noteLabel->setWordWrap(true);
    layout->addWidget(noteLabel);
    layout->addSpacing(4);

    buttonBox = new QDialogButtonBox(this);
    // The only button. The accepted signal leads to onButtonsAccepted, while rejected (Escape)
    // closes without writing anything.
    buttonBox->addButton(tr("Close"), QDialogButtonBox::AcceptRole);
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &GPUDetectionLogDialog::onButtonsAccepted);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    ProcessGpuStates& states = processStates();
    // For example, CUDA is on at start and the user turns it off and closes. A later dialog still
    // compares against on, so turning it back on shows no notice.
    if (!states.known) {
        states.cuda = storedCudaEnabled();
        states.opencl = storedOpenclEnabled();
        states.known = true;
    }
    processCudaEnabled = states.cuda;
    processOpenclEnabled = states.opencl;

    resize(scaleX(kWidth), scaleY(kHeight));
}

void GPUDetectionLogDialog::onButtonsAccepted() {
    const bool cuda = nvidiaCheckBox->isChecked();
    const bool opencl = amdCheckBox->isChecked();
    if (cuda != processCudaEnabled || opencl != processOpenclEnabled)
        showInformation(
            tr("The changes will become effective after restart of Zephra Video and host application."));
    // Written even when unchanged. Without a settings store nothing is kept, but the dialog still
    // closes.
    if (userSettings) {
        writeEnableCUDASupport(*userSettings, cuda);
        writeEnableOpenCLSupport(*userSettings, opencl);
    }
    accept();
}
