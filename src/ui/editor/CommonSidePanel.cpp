/*
 * The base side panel reaches its task through the page's editor window, subscribes to the
 * window's control-state and task-change signals with empty handlers for subclasses to override,
 * and offers assignIfChanged helpers that store a value only when it differs.
 */
#include "ui/editor/CommonSidePanel.h"

#include "app/ZITask.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

CommonSidePanel::CommonSidePanel(QWidget* parent) : QWidget(parent), DPICapable(this) {}

CommonSidePanel::~CommonSidePanel() = default;

BaseFiltrationTaskEditorForm* CommonSidePanel::editorForm() const {
    return page->editorForm();
}

ZITask* CommonSidePanel::task() const {
    return editorForm()->task();
}

// The page's window is null until the page's connectSignals runs, so this must be called only
// after that.
void CommonSidePanel::connectFormSignals() {
    BaseFiltrationTaskEditorForm* form = editorForm();
    connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonSidePanel::updateControlsState);
    connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &CommonSidePanel::onTaskChanged);
    connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
            &CommonSidePanel::onAfterTaskChanged);
}

void CommonSidePanel::onTaskChanged(ZITask*, ZITask*) {}

void CommonSidePanel::onAfterTaskChanged() {}

void CommonSidePanel::updateControlsState() {}

// Never clears changed, so one flag gathers several fields: assigning 3 over 3 leaves it false,
// then 4 over 3 sets it.
void CommonSidePanel::assignIfChanged(int& field, int value, bool& changed) {
    if (field == value) return;
    field = value;
    changed = true;
}

void CommonSidePanel::assignIfChanged(float& field, float value, bool& changed) {
    if (field == value) return; // false for a NaN on either side
    field = value;
    changed = true;
}

void CommonSidePanel::assignIfChanged(bool& field, bool value, bool& changed) {
    if (field == value) return;
    field = value;
    changed = true;
}
