#include "ui/preferences/PreferencesServices.h"

#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/OptionsDialog.h"

void installPreferences() {
    MainMenu::setOptionsDialogRunner([](QWidget* parent, int openMode) {
        OptionsDialog dialog(parent, openMode);
        return dialog.exec();
    });
    // Each editor window's clip gives the test format anew (the preferences take it when they open).
    FiltrationTaskEditorForm::setConstructionHook([] { Benchmark::lastTestFormat.initialised = false; });
}
