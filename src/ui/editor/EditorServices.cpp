/*
 * Supplies the default page makers, which build plain pages. installEditorForm points the toolkit
 * at runEditorForm, which makes a modal editor window, publishes it as openEditorForm while
 * showModal runs, and deletes it afterwards.
 */
#include "ui/editor/EditorServices.h"

#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/UnableToOpenURLDialog.h"

namespace {

CommonEditorPage* makePlainPage(QWidget* parent) {
    return new CommonEditorPage(parent);
}

void runEditorForm(ZITask& task) {
    auto* form = new FiltrationTaskEditorForm(nullptr, &task, 0);
    form->setWindowModality(Qt::ApplicationModal);
    openEditorForm = form;
    form->showModal();
    delete form;
    openEditorForm = nullptr;
}

} // namespace

EditorPageMakers& editorPageMakers() {
    static EditorPageMakers makers{&makePlainPage, &makePlainPage};
    return makers;
}

void installEditorForm() {
    toolkitServices().runEditorForm = &runEditorForm;
    toolkitServices().showUrlFailure = &showUnableToOpenURLDialog;
}
