// What the editor window takes from the libraries above it, and the road from the host's setup call
// to the window. The profile and preview pages come from makers that their libraries replace; until
// they do, plain pages stand in.
#pragma once

#include <functional>

class CommonEditorPage;
class QWidget;

struct EditorPageMakers {
    std::function<CommonEditorPage*(QWidget* parent)> profile;
    std::function<CommonEditorPage*(QWidget* parent)> preview;
};

// The makers in force.
EditorPageMakers& editorPageMakers();

// Points the toolkit's runEditorForm at the real editor window, and its URL-failure notice at the
// editor's dialog.
void installEditorForm();
