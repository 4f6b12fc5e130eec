/*
 * Registers a maker that builds a PreviewPage as the editor's preview page.
 */
#include "ui/preview/PreviewServices.h"

#include "ui/editor/EditorServices.h"
#include "ui/preview/PreviewPage.h"

void installPreviewPage() {
    editorPageMakers().preview = [](QWidget* parent) -> CommonEditorPage* { return new PreviewPage(parent); };
}
