// The menu from which the user adds a preset variant: a duplicate of the current one, the default preset,
// a preset picked from the preset folder tree, or a preset file chosen in a dialog. The main menu's Filter
// menu and the preview toolbar's add button each hold one; the preview page connects the four signals.
#pragma once

#include <QString>

#include "ui/widgets/ActionsMenu.h"

class FolderMenuManager;
class QAction;

class AddPresetVariantMenu : public ActionsMenu {
    Q_OBJECT

public:
    // With the section title the menu opens under "Add New Variant" (the toolbar's); without, untitled.
    AddPresetVariantMenu(bool withSectionTitle, QWidget* parent);
    ~AddPresetVariantMenu() override;

    QAction* duplicateAction() const { return duplicateAction_; }
    QAction* defaultPresetAction() const { return defaultPresetAction_; }
    QAction* loadPresetAction() const { return loadPresetAction_; }
    ActionsMenu* selectPresetMenu() const { return selectPresetMenu_; }

Q_SIGNALS:
    void presetVariantFileQuicklySelected(const QString& fileName);
    void addDefaultPresetVariantTriggered();
    void addPresetVariantTriggered();
    void addPresetVariantFromFileTriggered();

private Q_SLOTS:
    void onAddPresetVariantMenuAboutToShow();
    void onQuickLoadPresetMenuAboutToShow();

private:
    QAction* duplicateAction_ = nullptr;
    QAction* defaultPresetAction_ = nullptr;
    QAction* loadPresetAction_ = nullptr;
    ActionsMenu* selectPresetMenu_ = nullptr;
    FolderMenuManager* folderMenuManager_ = nullptr;
};
