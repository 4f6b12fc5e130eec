// The base of the editor window's tab pages. So far it knows its editor window, through which its
// toolbar and side panels follow the task; the viewers and side-panel embedding join it with the window.
#pragma once

#include <QWidget>

#include "ui/widgets/DPICapable.h"

class BaseFiltrationTaskEditorForm;

class CommonEditorPage : public QWidget, public DPICapable {
    Q_OBJECT

public:
    explicit CommonEditorPage(QWidget* parent = nullptr);
    ~CommonEditorPage() override;

    // The editor window; null until connectSignals.
    BaseFiltrationTaskEditorForm* editorForm() const { return form; }
    // Stores the editor window (once).
    virtual void connectSignals(BaseFiltrationTaskEditorForm* form);

protected:
    BaseFiltrationTaskEditorForm* form = nullptr;
};
