// What the application context needs of the widget layer: the theme object, the host-window wrapper,
// the dialog for an address the desktop could not open, the compiled-in resources and the help file.
// The application context calls them through this one table; the widget layer installs its real
// classes here, and until it does, plain stand-ins with the same contract serve.
#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QWidget;
class ZITask;

// The one theme object of a running toolkit application (a child of the application).
class AppStylist : public QObject {
public:
    enum Theme { Normal = 0, ReducedBrightness = 1 };
    explicit AppStylist(QObject* parent) : QObject(parent) {}
    // Nothing when already in that state.
    virtual void setReducedBrightnessTheme(double brightness, QWidget* dpiSource);
    virtual void setNormalBrightnessTheme();
    Theme theme() const { return theme_; }
    double brightness() const { return brightness_; }

protected:
    // For a stylist that applies the themes itself: the state the getters report.
    void setThemeState(Theme theme, double brightness) {
        theme_ = theme;
        brightness_ = brightness;
    }

private:
    Theme theme_ = Normal;
    double brightness_ = 1.0;
};

struct ToolkitServices {
    void (*registerResources)();
    void (*unregisterResources)();
    AppStylist* (*makeStylist)(QApplication* application);
    // A DPI-aware widget over the host's main window (null: none), centred on its screen.
    QWidget* (*makeHostWindowWrapper)(void* hostWindow);
    // A DPI-aware widget that only tells the DPI of the screen (deleted right after use).
    QWidget* (*makeDpiProbe)();
    // Modal dialog showing an address the desktop did not open, with a button that copies it.
    void (*showUrlFailure)(QWidget* parent, const QString& address);
    // The editor window for the task, application-modal in a local event loop until it closes; it sets
    // the task's accepted flag on Apply and points openEditorForm to itself while it is open. The
    // stand-in closes at once, as a Cancel would.
    void (*runEditorForm)(ZITask& task);
};

ToolkitServices& toolkitServices();

// The editor form while setup shows it (null otherwise); a parent of last resort for dialogs.
extern QWidget* openEditorForm;

// The widget to own a dialog: the given one; else the active window, the open editor form, the
// host-window wrapper (unless noFallback).
QWidget* dialogParent(QWidget* widget, bool noFallback = false);

// The help file next to the installation, and whether it exists.
void locateHelpFile(const QString& baseFolder);
void resetHelpFileAvailable();
QString helpFilePath();
bool helpFileAvailable();
