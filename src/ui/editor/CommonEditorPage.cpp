#include "ui/editor/CommonEditorPage.h"

CommonEditorPage::CommonEditorPage(QWidget* parent) : QWidget(parent), DPICapable(this) {}

CommonEditorPage::~CommonEditorPage() = default;

void CommonEditorPage::connectSignals(BaseFiltrationTaskEditorForm* editorForm) {
    form = editorForm;
}
