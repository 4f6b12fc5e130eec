#include "ToolkitServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>

#include "AppContext.h"

QWidget* openEditorForm = nullptr;

void AppStylist::setReducedBrightnessTheme(double brightness, QWidget*) {
    // The plain stylist only records the state; the widget is not used.
    theme_ = ReducedBrightness;
    brightness_ = brightness;
}

void AppStylist::setNormalBrightnessTheme() {
    theme_ = Normal;
    brightness_ = 1.0;
}

namespace {

QString gHelpFilePath;
std::atomic<bool> gHelpFileAvailable{false};

AppStylist* makePlainStylist(QApplication* application) {
    return new AppStylist(application);
}

// The task is left untouched, so its accepted flag is never set.
void closeAtOnce(ZITask&) {}

QWidget* makePlainWidget(void*) {
    return new QWidget();
}
QWidget* makePlainProbe() {
    return new QWidget();
}

void showPlainUrlFailure(QWidget* parent, const QString& address) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Unable to open"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("The following address could not be opened:"), &dialog));
    auto* text = new QLabel(address, &dialog);
    text->setObjectName("address");
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout();
    auto* copy = new QPushButton(QObject::tr("Copy"), &dialog);
    auto* close = new QPushButton(QObject::tr("Close"), &dialog);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The address is captured by value for the copy button.
    QObject::connect(copy, &QPushButton::clicked, [address] { QApplication::clipboard()->setText(address); });
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    // Blocks until Close is pressed or the window closes; the labels and buttons are children of
    // the dialog and go with it.
    dialog.exec();
}

} // namespace

ToolkitServices& toolkitServices() {
    // The two resource entries start null.
    static ToolkitServices services{nullptr,          nullptr,         &makePlainStylist,
                                    &makePlainWidget, &makePlainProbe, &showPlainUrlFailure,
                                    &closeAtOnce};
    return services;
}

QWidget* dialogParent(QWidget* widget, bool noFallback) {
    // With noFallback the given widget is returned even when it is null.
    if (widget || noFallback) return widget;
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (openEditorForm) return openEditorForm;
    return hostWindowWrapper;
}

void locateHelpFile(const QString& baseFolder) {
    gHelpFilePath = baseFolder + "/ZephraVideo.pdf";
    // Existence is checked only here; resetHelpFileAvailable clears the flag but keeps the path.
    gHelpFileAvailable.store(QFileInfo(gHelpFilePath).isFile());
}

void resetHelpFileAvailable() {
    gHelpFileAvailable.store(false);
}
QString helpFilePath() {
    return gHelpFilePath;
}
bool helpFileAvailable() {
    return gHelpFileAvailable.load();
}
