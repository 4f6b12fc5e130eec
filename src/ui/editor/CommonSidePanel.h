// The base of every page's simple and advanced side panel: it knows its page, reaches the editor
// window and its task through it, and follows the window's task and control-state changes once the
// page has wired it.
#pragma once

#include <QWidget>

#include "ui/widgets/DPICapable.h"

class BaseFiltrationTaskEditorForm;
class CommonEditorPage;
class ZITask;

class CommonSidePanel : public QWidget, public DPICapable {
    Q_OBJECT

public:
    explicit CommonSidePanel(QWidget* parent);
    ~CommonSidePanel() override;

    // Set by the page right after construction; the accessors and connectFormSignals need it.
    CommonEditorPage* page = nullptr;

    BaseFiltrationTaskEditorForm* editorForm() const;
    // The editor window's current task (may be null).
    ZITask* task() const;
    // Subclasses that override this call the base first.
    virtual void connectFormSignals();

Q_SIGNALS:
    void switchToAdvancedModeRequested();

protected Q_SLOTS:
    virtual void onTaskChanged(ZITask* oldTask, ZITask* newTask);
    virtual void onAfterTaskChanged();
    virtual void updateControlsState();

protected:
    // For copying control values into a settings record: assigns and raises changed only when the value
    // differs (a NaN on either side counts as a difference); changed is never lowered.
    static void assignIfChanged(int& field, int value, bool& changed);
    static void assignIfChanged(float& field, float value, bool& changed);
    static void assignIfChanged(bool& field, bool value, bool& changed);
};
