/*
 * Tests the add-preset-variant menu: its fixed entries and the signals they emit, and the "Select
 * Preset" submenu built from the preset folder. Each test points the preset-folder option at a
 * temporary directory through ScopedOptions and writes empty files there. It then drives the menu
 * by emitting aboutToShow the way opening it would, and reads the entries back as text through
 * menuTexts. The expected quick submenu lists root presets first, then one titled section per
 * folder, with deeper folders as submenus filled on hover.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidgetAction>

#include "ScopedOptions.h"
#include "ui/widgets/AddPresetVariantMenu.h"

namespace {

// A menu as the user reads it: title rows in brackets, entries with a submenu marked ">", disabled ones
// "(off)".
QStringList menuTexts(const QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        // Separators and hidden actions are dropped, so the expected lists hold only what the user
        // sees.
        if (action->isSeparator() || !action->isVisible()) continue;
        // Title rows are widget actions holding a label; if no label is found the row reads "[]".
        if (auto* row = qobject_cast<QWidgetAction*>(action)) {
            const QLabel* label = row->defaultWidget()->findChild<QLabel*>();
            texts << "[" + (label ? label->text() : QString()) + "]";
        } else {
            texts << action->text() + (action->menu() ? " >" : "") + (action->isEnabled() ? "" : " (off)");
        }
    }
    return texts;
}

// Returns the first action whose text matches exactly, or nullptr when none does.
QAction* findAction(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class AddPresetVariantMenuTest : public testing::Test {
protected:
    void SetUp() override {
        // Fails the test before it runs if the temporary folder could not be made; the option then
        // points every menu at that folder.
        ASSERT_TRUE(dir.isValid());
        scoped.options.presetDir = dir.path();
    }

    // Creates the file and its folders.
    QString make(const QString& relative) {
        const QString path = dir.filePath(relative);
        // mkpath creates every missing folder on the way, so nested paths such as
        // "General/Deep/d.nfp" work.
        QDir().mkpath(QFileInfo(path).path());
        // The temporary QFile closes when the statement ends, leaving an empty file.
        QFile(path).open(QIODevice::WriteOnly);
        // Cleaned so it compares equal to the cleaned path the menu reports.
        return QDir::cleanPath(path);
    }

    // What opening the menu and then its "Select Preset" submenu does.
    void openQuickMenu(AddPresetVariantMenu& menu) {
        // The parent's signal goes first because the tests expect a reopening to rebuild the
        // submenu, while showing the submenu alone keeps it.
        Q_EMIT menu.aboutToShow();
        Q_EMIT menu.selectPresetMenu()->aboutToShow();
    }

    QTemporaryDir dir;
    ScopedOptions scoped;
};

TEST_F(AddPresetVariantMenuTest, EntriesAndCommandSignals) {
    // With true the menu starts with an "Add New Variant" title row; with false it has none, as
    // the two expected lists show.
    AddPresetVariantMenu toolbarMenu(true, nullptr);
    AddPresetVariantMenu mainMenuEntry(false, nullptr);
    EXPECT_EQ(toolbarMenu.menuAction()->text(), "New &Variant");
    EXPECT_EQ(menuTexts(&toolbarMenu), QStringList({"[Add New Variant]", "Duplicate", "Default Preset",
                                                    "Select Preset >", "Load Preset..."}));
    EXPECT_EQ(menuTexts(&mainMenuEntry),
              QStringList({"Duplicate", "Default Preset", "Select Preset >", "Load Preset..."}));
    // The duplicate entry is drawn bold.
    EXPECT_TRUE(toolbarMenu.duplicateAction()->font().bold());

    QSignalSpy duplicate(&toolbarMenu, &AddPresetVariantMenu::addPresetVariantTriggered);
    QSignalSpy byDefault(&toolbarMenu, &AddPresetVariantMenu::addDefaultPresetVariantTriggered);
    QSignalSpy fromFile(&toolbarMenu, &AddPresetVariantMenu::addPresetVariantFromFileTriggered);
    toolbarMenu.duplicateAction()->trigger();
    toolbarMenu.defaultPresetAction()->trigger();
    // Triggered twice to check that each trigger emits exactly once, giving a count of 2.
    toolbarMenu.defaultPresetAction()->trigger();
    toolbarMenu.loadPresetAction()->trigger();
    EXPECT_EQ(duplicate.count(), 1);
    EXPECT_EQ(byDefault.count(), 2);
    EXPECT_EQ(fromFile.count(), 1);
}

TEST_F(AddPresetVariantMenuTest, QuickMenuOrdersThePresetTreeFillsSubmenusOnHoverAndReportsAPick) {
    make("b.nfp");
    make("A.nfp");
    // Not a .nfp file, so it must not appear in the menu.
    make("notes.txt");
    make("Zeta/z.nfp");
    make("Advanced/adv.nfp");
    make("General/gen.nfp");
    const QString deep = make("General/Deep/d.nfp");

    AddPresetVariantMenu menu(true, nullptr);
    QSignalSpy picked(&menu, &AddPresetVariantMenu::presetVariantFileQuicklySelected);
    openQuickMenu(menu);
    ActionsMenu* quick = menu.selectPresetMenu();
    // Names lose their extension and sort ignoring case ("A" before "b"); section titles are
    // indented by two spaces.
    EXPECT_EQ(menuTexts(quick), QStringList({"[Preset Folder]", "A", "b", "[  General]", "Deep >", "gen",
                                             "[  Advanced]", "adv", "[  Zeta]", "z"}));

    // The subfolder's submenu stays empty until its entry is hovered, and is filled once.
    QAction* deepEntry = findAction(quick, "Deep");
    ASSERT_NE(deepEntry, nullptr);
    // The submenu exists but has no entries before the first hover.
    EXPECT_TRUE(deepEntry->menu()->actions().isEmpty());
    deepEntry->hover();
    ASSERT_EQ(menuTexts(deepEntry->menu()), QStringList({"d"}));
    QAction* file = deepEntry->menu()->actions().first();
    // A second hover must not add a copy: the list is still the one action read before.
    deepEntry->hover();
    EXPECT_EQ(deepEntry->menu()->actions(), QList<QAction*>({file}));

    file->trigger();
    ASSERT_EQ(picked.count(), 1);
    // The signal carries the file's full path; both sides are cleaned before comparing.
    EXPECT_EQ(QDir::cleanPath(picked[0][0].toString()), deep);

    // Showing the submenu again without reopening the menu keeps it; reopening reads the folder anew.
    Q_EMIT quick->aboutToShow();
    // Still ten rows: showing the submenu alone does not rebuild it.
    EXPECT_EQ(menuTexts(quick).size(), 10);
    make("C.nfp");
    openQuickMenu(menu);
    // "C" sorts after "b" ignoring case.
    EXPECT_EQ(menuTexts(quick).mid(0, 4), QStringList({"[Preset Folder]", "A", "b", "C"}));
    findAction(quick, "A")->trigger();
    // The count goes from 1 to 2, not higher, so a rebuild leaves no earlier connection to fire
    // again.
    EXPECT_EQ(picked.count(), 2) << "one report per pick after a rebuild";
}

TEST_F(AddPresetVariantMenuTest, NoPresetsFoundForAnEmptyOrMissingFolder) {
    make("Empty/readme.txt");
    make("Hollow/General/readme.txt"); // only section titles, nothing to pick
    const QString missing = dir.filePath("missing");
    // Four cases: a folder without presets, one whose only subfolder has none, a folder that does
    // not exist, and an empty option.
    for (const QString& folder : {dir.filePath("Empty"), dir.filePath("Hollow"), missing, QString()}) {
        SCOPED_TRACE(folder.toStdString());
        scoped.options.presetDir = folder;
        AddPresetVariantMenu menu(true, nullptr);
        // Two openings, each with an extra show, so neither a rebuild nor a repeated show may add
        // rows.
        for (int opening = 0; opening < 2; ++opening) {
            openQuickMenu(menu);
            Q_EMIT menu.selectPresetMenu()->aboutToShow(); // shown twice in one opening
            EXPECT_EQ(menuTexts(menu.selectPresetMenu()), QStringList({"No Presets Found (off)"}));
        }
    }
    // Each opening reads the option and the folder anew.
    scoped.options.presetDir = missing;
    // The menu is made while the folder is missing; the file is added between two openings.
    AddPresetVariantMenu menu(false, nullptr);
    openQuickMenu(menu);
    make("missing/p.nfp");
    openQuickMenu(menu);
    EXPECT_EQ(menuTexts(menu.selectPresetMenu()), QStringList({"[Preset Folder]", "p"}));
    scoped.options.presetDir = dir.filePath("Empty");
    openQuickMenu(menu);
    // Pointing the option back at a folder without presets gives the disabled placeholder again.
    EXPECT_EQ(menuTexts(menu.selectPresetMenu()), QStringList({"No Presets Found (off)"}));
}

} // namespace
