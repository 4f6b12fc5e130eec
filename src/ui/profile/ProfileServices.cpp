/*
 * Registers a maker that builds a ProfilePage into the editor's profile slot.
 */
#include "ui/profile/ProfileServices.h"

#include "ui/editor/EditorServices.h"
#include "ui/profile/ProfilePage.h"

void installProfilePage() {
    editorPageMakers().profile = [](QWidget* parent) -> CommonEditorPage* { return new ProfilePage(parent); };
}
