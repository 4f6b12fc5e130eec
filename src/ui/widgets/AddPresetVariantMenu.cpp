/*
 * Builds the New Variant menu: four fixed entries, three of them actions each connected to its own
 * member of this menu, the fourth a submenu listing preset files. Each opening of the main menu
 * makes a new FolderMenuManager for the preset folder, whose file selections go to
 * presetVariantFileQuicklySelected; the submenu's opening fills it from that manager and falls
 * back to a disabled placeholder when the result offers nothing to pick.
 */
#include "ui/widgets/AddPresetVariantMenu.h"

#include <QAction>
#include <QFont>

#include <algorithm>

#include "app/Options.h"
#include "ui/widgets/FolderMenuManager.h"

namespace {

// An empty folder path when the application options are not available.
QString presetFolder() {
    return appOptions ? appOptions->presetDir : QString();
}

} // namespace

AddPresetVariantMenu::AddPresetVariantMenu(bool withSectionTitle, QWidget* parent) : ActionsMenu(parent) {
    menuAction()->setText(tr("New &Variant"));
    // One non-exclusive group with one section, titled only on request; the four actions below are
    // filed in order under automatic codes -1 to -4.
    addGroup(0, false);
    addSection(0, 0, withSectionTitle ? tr("Add New Variant") : QString());

    duplicateAction_ = new QAction(tr("Duplicate"), this);
    QFont bold = duplicateAction_->font();
    bold.setWeight(QFont::Bold); // 75
    duplicateAction_->setFont(bold);
    defaultPresetAction_ = new QAction(tr("Default Preset"), this);
    selectPresetMenu_ = new ActionsMenu(this);
    selectPresetMenu_->menuAction()->setText(tr("Select Preset"));
    loadPresetAction_ = new QAction(tr("Load Preset..."), this);
    for (QAction* action :
         {duplicateAction_, defaultPresetAction_, selectPresetMenu_->menuAction(), loadPresetAction_})
        addExistingAction(nullptr, action);

    connect(this, &QMenu::aboutToShow, this, &AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow);
    connect(selectPresetMenu_, &QMenu::aboutToShow, this,
            &AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow);
    connect(defaultPresetAction_, &QAction::triggered, this,
            &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
    connect(duplicateAction_, &QAction::triggered, this, &AddPresetVariantMenu::addPresetVariantTriggered);
    connect(loadPresetAction_, &QAction::triggered, this,
            &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
}

AddPresetVariantMenu::~AddPresetVariantMenu() = default;

void AddPresetVariantMenu::onAddPresetVariantMenuAboutToShow() {
    selectPresetMenu_->menuAction()->setVisible(true);
    // Clearing forgets the submenu's groups and sections too, so whatever fills it must declare
    // them again; the old manager is disconnected and deleted before a new one, parented to this
    // menu, takes its place.
    selectPresetMenu_->clear();
    // A fresh manager reads the preset folder anew at every opening (the option may have changed).
    if (folderMenuManager_) {
        disconnect(folderMenuManager_, &FolderMenuManager::fileSelected, this,
                   &AddPresetVariantMenu::presetVariantFileQuicklySelected);
        delete folderMenuManager_;
    }
    folderMenuManager_ = new FolderMenuManager(QStringLiteral("*.nfp"), presetFolder());
    folderMenuManager_->setParent(this);
    connect(folderMenuManager_, &FolderMenuManager::fileSelected, this,
            &AddPresetVariantMenu::presetVariantFileQuicklySelected);
}

void AddPresetVariantMenu::onQuickLoadPresetMenuAboutToShow() {
    // The submenu can be opened on its own (a keyboard path that skips this menu's opening).
    if (!folderMenuManager_) onAddPresetVariantMenuAboutToShow();
    folderMenuManager_->fillMenu(selectPresetMenu_, true, folderEntryLessThan, tr("Preset Folder"));
    // Section titles alone (a tree of empty folders) offer nothing to pick: file and folder entries carry
    // their paths.
    const QList<QAction*> entries = selectPresetMenu_->actions();
    const bool offersSomething = std::any_of(entries.begin(), entries.end(), [](const QAction* a) {
        return a->data().isValid() || a->objectName() == QLatin1String("noPresetsFound");
    });
    if (offersSomething) return;
    // Entries made only of titles are cleared, and group 0 with its section declared again, since
    // addExistingAction files nothing without them.
    if (!entries.isEmpty()) {
        selectPresetMenu_->clear();
        selectPresetMenu_->addGroup(0, false);
        selectPresetMenu_->addSection(0, 0, QString());
    }
    // Disabled so it cannot be picked; its object name is what the check above counts as offering
    // something, and it belongs to the submenu, whose clear() deletes it.
    auto* none = new QAction(tr("No Presets Found"), selectPresetMenu_);
    none->setObjectName(QStringLiteral("noPresetsFound"));
    none->setEnabled(false);
    selectPresetMenu_->addExistingAction(nullptr, none);
}
