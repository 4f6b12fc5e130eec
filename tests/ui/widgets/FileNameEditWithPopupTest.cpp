/*
 * Tests FolderMenuManager and FileNameEditWithPopup against real files made in a temporary folder.
 * menuTexts turns a menu into the strings a user would read, so whole menus compare as one list,
 * and findAction picks an entry by its text. runWithPopup polls for the active popup while the
 * widget's click handler blocks in its menu. That lets a test read the menu and then click or
 * close it, or delete the field while the menu is open. The cases cover the flattened folder
 * layout and its lazily filled submenus, and the folder-entry ordering. They also cover the
 * field's label and placeholder, picking a file, the empty-folder message, and deleting the field
 * during its menu.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWidgetAction>

#include <functional>
#include <vector>

#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FolderMenuManager.h"

namespace {

// A menu as the user reads it: title rows in brackets, entries with a submenu marked ">".
QStringList menuTexts(const QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        // Title rows are widget actions whose widget holds a QLabel; a row without one shows as
        // "[]".
        if (auto* row = qobject_cast<QWidgetAction*>(action)) {
            const QLabel* label = row->defaultWidget()->findChild<QLabel*>();
            texts << "[" + (label ? label->text() : QString()) + "]";
        } else {
            // The " >" suffix marks an entry that owns a submenu, whether or not that submenu is
            // filled yet.
            texts << action->text() + (action->menu() ? " >" : "");
        }
    }
    return texts;
}

QAction* findAction(const QMenu* menu, const QString& text) {
    // Returns the first entry whose text matches exactly, or nullptr so callers can assert on it.
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class FolderFixture : public testing::Test {
protected:
    // Stops the test before any file is made if the temporary folder could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Creates the file (and its folders); a path ending in '/' makes a folder only.
    QString make(const QString& relative) {
        const QString path = dir.filePath(relative);
        if (relative.endsWith('/')) {
            QDir().mkpath(path);
        } else {
            // Parent folders are made first, so the file can be opened in a nested folder.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            // Opening for writing creates an empty file; the QFile destructor closes it.
            file.open(QIODevice::WriteOnly);
        }
        // Cleaned so it compares equal to the cleaned paths that tests read from fileSelected.
        return QDir::cleanPath(path);
    }

    QTemporaryDir dir;
};

// Runs act; once a popup menu is up, hands it to onPopup (which must close it or let it close).
// Returns whether a popup came up.
bool runWithPopup(const std::function<void()>& act, const std::function<void(QMenu*)>& onPopup) {
    bool seen = false;
    int looks = 0;
    // act() blocks inside the menu's own event loop, and this timer keeps firing there every 5 ms.
    // After 200 misses, about one second, it stops polling, so a click that opens no menu still
    // lets the test go on.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (++looks > 200) timer.stop();
            return;
        }
        timer.stop();
        seen = true;
        // onPopup must close the menu or let a click close it; otherwise act() never returns.
        onPopup(menu);
    });
    timer.start();
    act();
    // Stops the timer when act() returned without a popup ever appearing.
    timer.stop();
    return seen;
}

using FolderMenuManagerTest = FolderFixture;

TEST_F(FolderMenuManagerTest, FlattenedFolderListsFilesThenOneSectionPerSubfolder) {
    make("b.nfp");
    make("A.nfp");
    make("readme.txt");
    make("Zeta/z.nfp");
    make("Zeta/Deep/d.nfp");
    make("Zeta/Texts/t.txt");
    make("Advanced/adv.nfp");
    make("General/gen.nfp");
    // Making an existing file again just returns its cleaned path.
    const QString picked = make("Zeta/Deep/d.nfp");

    FolderMenuManager manager("*.nfp", dir.path());
    QSignalSpy selected(&manager, &FolderMenuManager::fileSelected);
    ActionsMenu menu;
    // The flattened layout puts the top folder's matching files under the title row, with
    // extensions dropped and readme.txt filtered out. Each subfolder then gets its own section,
    // titled with two leading spaces and ordered by folderEntryLessThan, so General and Advanced
    // come before Zeta. Inside Zeta, Deep gets a submenu because it holds a match; Texts holds
    // only a .txt file and gets none.
    manager.fillMenu(&menu, true, folderEntryLessThan, "Preset Folder");
    EXPECT_EQ(menuTexts(&menu), QStringList({"[Preset Folder]", "A", "b", "[  General]", "gen",
                                             "[  Advanced]", "adv", "[  Zeta]", "Deep >", "Texts", "z"}));

    // A submenu is filled when first hovered, and only then.
    QAction* deep = findAction(&menu, "Deep");
    ASSERT_NE(deep, nullptr);
    // The submenu exists but is empty until its entry is first hovered.
    EXPECT_TRUE(deep->menu()->actions().isEmpty());
    deep->hover();
    EXPECT_EQ(menuTexts(deep->menu()), QStringList({"d"}));
    QAction* entry = findAction(deep->menu(), "d");
    deep->hover();
    // The second hover must leave the very same single action in place.
    EXPECT_EQ(deep->menu()->actions(), QList<QAction*>({entry})) << "not refilled";

    entry->trigger();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(QDir::cleanPath(selected[0][0].toString()), picked);
    // Texts has no matching file, so triggering it selects nothing.
    findAction(&menu, "Texts")->trigger(); // a folder entry reports nothing
    EXPECT_EQ(selected.count(), 1);

    // Refilling a menu that has entries changes nothing; a missing folder leaves a new menu empty.
    manager.fillMenu(&menu, true, folderEntryLessThan, "Preset Folder");
    // A second fill into a filled menu adds nothing, so the count stays at 11.
    EXPECT_EQ(menuTexts(&menu).size(), 11);
    // Emptied and refilled as at every opening: the old submenus go with their entries.
    for (int opening = 0; opening < 3; ++opening) {
        menu.clear();
        manager.fillMenu(&menu, true, folderEntryLessThan, "Preset Folder");
    }
    // The old submenus are deleted later, so posted deletions are run before counting what
    // remains.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the submenu from the last fill (Deep's) remains as a direct child.
    EXPECT_EQ(menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    ActionsMenu other;
    // The manager is a temporary with no ordering function, pointed at a folder that does not
    // exist.
    FolderMenuManager(QStringLiteral("*.nfp"), dir.filePath("missing"))
        .fillMenu(&other, true, nullptr, "Title");
    EXPECT_TRUE(other.actions().isEmpty());
}

TEST_F(FolderMenuManagerTest, EntryOrderPutsFoldersFirstAndTheStandardFoldersOnTop) {
    for (const char* folder : {"General/", "Advanced/", "Zeta/", "alpha/", "Beta/"}) make(folder);
    for (const char* file : {"a.nfp", "B.nfp"}) make(file);
    struct OrderCase {
        const char* a;
        const char* b;
        bool less;
    };
    // Folders come before files, and General and Advanced come before every other folder. Other
    // entries sort by name, ignoring case. Equal names give false, as a strict ordering needs, and
    // "missing" is not a folder, so it does not go before Zeta.
    const std::vector<OrderCase> cases = {
        {"Zeta", "a.nfp", true},        {"a.nfp", "Zeta", false},    {"General", "Advanced", true},
        {"Advanced", "General", false}, {"Advanced", "alpha", true}, {"alpha", "General", false},
        {"alpha", "Beta", true},        {"Beta", "alpha", false},    {"a.nfp", "B.nfp", true},
        {"B.nfp", "a.nfp", false},      {"a.nfp", "a.nfp", false},   {"missing", "Zeta", false},
    };
    for (const OrderCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " < " << k.b);
        const QString a = dir.filePath(k.a), b = dir.filePath(k.b);
        EXPECT_EQ(folderEntryLessThan(a, b), k.less);
        // The path overload and the QFileInfo overload must agree in every case.
        EXPECT_EQ(folderEntryLessThan(QFileInfo(a), QFileInfo(b)), k.less);
    }
}

class FileNameEditTest : public FolderFixture {
protected:
    // The extension is given without a dot; the menu cases below change it per case.
    FileNameEditTest() { field.fileExtension = "dnp"; }

    void setRoot(const QString& root) {
        // The folder arrives by reference as "."; the receiver replaces it with the real root
        // before the menu is built.
        QObject::connect(&field, &FileNameEditWithPopup::beforeShowMenu, [root](QString& folder) {
            EXPECT_EQ(folder, ".");
            folder = root;
        });
    }

    FileNameEditWithPopup field;
};

TEST_F(FileNameEditTest, ShowsThePlaceholderOrTheFileWithItsModifiedMark) {
    EXPECT_TRUE(field.isPlaceholderShown());
    EXPECT_EQ(field.label()->text(), "");
    EXPECT_EQ(field.button()->toolTip(), "Click to see all available items");
    // The button's size is 20×20 passed through the field's own scaling.
    EXPECT_EQ(field.button()->size(), field.scaledSize(QSize(20, 20)));
    EXPECT_EQ(field.frame()->objectName(), "fileNameFrame");
    EXPECT_EQ(field.button()->objectName(), "navigateButton");

    field.setPlaceholderText("No profile is ready");
    field.setPlaceholderToolTip("Build or load a profile");
    EXPECT_EQ(field.label()->text(), "No profile is ready");
    EXPECT_EQ(field.label()->toolTip(), "Build or load a profile");

    struct NameCase {
        QString path;
        bool modified;
        QString shown;
        QString tip;
    };
    // A matching extension is dropped from both the label and the tip, ignoring case, and a
    // modified file gets " *". Any other extension stays, a relative path stays as given, and the
    // tip uses native separators.
    const std::vector<NameCase> cases = {
        {"/data/profiles/Night.DNP", false, "Night", "/data/profiles/Night"},
        {"/data/profiles/Night.dnp", true, "Night *", "/data/profiles/Night *"},
        {"/data/profiles/Night.nfp", false, "Night.nfp", "/data/profiles/Night.nfp"},
        {"plain.dnp", false, "plain", "plain"},
        {"/data/no extension", false, "no extension", "/data/no extension"},
    };
    for (const NameCase& k : cases) {
        SCOPED_TRACE(k.path.toStdString());
        // With the second argument false the file is shown rather than the placeholder.
        field.setFileName(k.path, false, k.modified);
        EXPECT_FALSE(field.isPlaceholderShown());
        EXPECT_EQ(field.label()->text(), k.shown);
        EXPECT_EQ(field.label()->toolTip(), QDir::toNativeSeparators(k.tip));
    }

    // Back to the placeholder: the file's texts wait for a later switch back.
    field.setFileName("/elsewhere/Other.dnp", true, true);
    EXPECT_EQ(field.label()->text(), "No profile is ready");
    // The display text still holds the last file shown, "no extension", not the new Other.
    EXPECT_EQ(field.currentDisplayText(), "no extension");
}

TEST_F(FileNameEditTest, MenuListsTheFolderAndReportsThePickedFile) {
    make("b.dnp");
    make("A.dnp");
    make("notes.txt");
    make("sub/x.dnp");
    make("onlytext/y.txt");
    setRoot(dir.path());
    field.menuTitle = "Profiles";
    field.show();
    QSignalSpy selected(&field, &FileNameEditWithPopup::fileSelected);

    struct MenuCase {
        const char* extension;
        bool customOrder;
        QStringList texts;
    };
    // With "dnp" only folders are listed above the files: sub has a submenu because it holds
    // x.dnp, and onlytext has none. With no extension every file counts, so onlytext gets a
    // submenu and notes appears. The custom order gives the manager's flattened layout with
    // section rows.
    const std::vector<MenuCase> cases = {
        {"dnp", false, {"[Profiles]", "onlytext", "sub >", "A", "b"}},
        {"", false, {"[Profiles]", "onlytext >", "sub >", "A", "b", "notes"}},
        {"dnp", true, {"[Profiles]", "A", "b", "[  onlytext]", "[  sub]", "x"}},
    };
    for (const MenuCase& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "extension '" << k.extension << "'" << (k.customOrder ? ", custom" : ""));
        field.fileExtension = k.extension;
        field.useCustomOrder = k.customOrder;
        field.lessThan = folderEntryLessThan;
        QStringList shown;
        const bool opened =
            runWithPopup([&] { QTest::mouseClick(field.button(), Qt::LeftButton); },
                         [&](QMenu* menu) {
                             shown = menuTexts(menu);
                             QAction* b = findAction(menu, "b");
                             ASSERT_NE(b, nullptr);
                             // Clicking at the centre of b's row picks it, and the menu closes.
                             QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(b).center());
                         });
        ASSERT_TRUE(opened);
        EXPECT_EQ(shown, k.texts);
        // The navigate button must not be left drawn as pressed after the menu closes.
        EXPECT_FALSE(field.button()->isDown());
        ASSERT_EQ(selected.count(), 1);
        // takeFirst empties the spy, so each case expects exactly one selection.
        EXPECT_EQ(QDir::cleanPath(selected.takeFirst()[0].toString()), QDir(dir.path()).filePath("b.dnp"));
        EXPECT_TRUE(field.findChildren<QMenu*>().isEmpty()) << "the menu goes when it closes";
    }
}

// An empty folder shows the message as the button's tool tip at once instead of a menu.
TEST_F(FileNameEditTest, EmptyFolderShowsItsMessageOrNothing) {
    const QString empty = make("empty/");
    // The folder holds only a .txt file, so with "dnp" it has nothing to list.
    make("empty/other.txt");
    setRoot(empty);
    field.show();
    QSignalSpy selected(&field, &FileNameEditWithPopup::fileSelected);

    // Records the tool-tip events that reach the button: the button's tip at that moment, the
    // event position and whether it was spontaneous. It returns false so each event still goes
    // through.
    struct TipRecorder : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ToolTip) {
                tips << static_cast<QWidget*>(watched)->toolTip();
                positions << static_cast<QHelpEvent*>(event)->pos();
                spontaneous = event->spontaneous();
            }
            return false;
        }
        QStringList tips;
        QList<QPoint> positions;
        bool spontaneous = true;
    } recorder;
    field.button()->installEventFilter(&recorder);

    // An empty message must show nothing; otherwise "%1" is replaced by the folder's native path.
    for (const QString& message : {QString(), QString("No profiles in %1")}) {
        SCOPED_TRACE(message.toStdString());
        recorder.tips.clear();
        field.emptyFolderMessage = message;
        const bool opened =
            runWithPopup([&] { field.button()->click(); }, [](QMenu* menu) { menu->close(); });
        EXPECT_FALSE(opened);
        EXPECT_EQ(selected.count(), 0);
        if (message.isEmpty()) {
            EXPECT_TRUE(recorder.tips.isEmpty());
            EXPECT_EQ(field.button()->toolTip(), "Click to see all available items");
        } else {
            EXPECT_EQ(recorder.tips, QStringList({"No profiles in " + QDir::toNativeSeparators(empty)}));
            EXPECT_EQ(recorder.positions, QList<QPoint>({QPoint(0, 0)}));
            // A non-spontaneous event at (0, 0) shows the tip came from code at once, not from the
            // mouse resting on the button.
            EXPECT_FALSE(recorder.spontaneous);
            // The button's own tip is empty afterwards, so hovering it later does not show the
            // message again.
            EXPECT_EQ(field.button()->toolTip(), "") << "the message is not left behind";
        }
    }
    // Hides the shown tip so it does not carry into later tests.
    QToolTip::hideText();
}

// The owner may close the editor, deleting the field, while the field waits for its menu or for the
// owner's choice of folder.
using FileNameEditClosingTest = FolderFixture;

TEST_F(FileNameEditClosingTest, FieldSurvivesBeingClosedDuringItsMenu) {
    make("a.dnp");
    enum class During { MenuClosed, FieldDeletedInMenu, FieldDeletedChoosingFolder };
    for (const During during :
         {During::MenuClosed, During::FieldDeletedInMenu, During::FieldDeletedChoosingFolder}) {
        SCOPED_TRACE(int(during));
        // QPointer becomes null when the field is deleted, so the test can tell whether it
        // survived.
        QPointer<FileNameEditWithPopup> field = new FileNameEditWithPopup(nullptr);
        field->fileExtension = "dnp";
        QObject::connect(field, &FileNameEditWithPopup::beforeShowMenu,
                         [&, root = dir.path()](QString& folder) {
                             folder = root;
                             // Deleting the field here happens before any menu is built, so no
                             // popup should appear in this case.
                             if (during == During::FieldDeletedChoosingFolder) delete field.data();
                         });
        QSignalSpy selected(field.data(), &FileNameEditWithPopup::fileSelected);
        field->show();
        const bool opened = runWithPopup([&] { QTest::mouseClick(field->button(), Qt::LeftButton); },
                                         [&](QMenu* menu) {
                                             if (during == During::MenuClosed)
                                                 menu->close();
                                             else
                                                 delete field.data();
                                         });
        // Only the deletion while the folder is being chosen prevents the menu from opening.
        EXPECT_EQ(opened, during != During::FieldDeletedChoosingFolder);
        EXPECT_EQ(selected.count(), 0);
        // No popup may be left active after any of the three cases.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        if (during == During::MenuClosed) {
            ASSERT_FALSE(field.isNull());
            EXPECT_FALSE(field->button()->isDown());
            // The field has no parent, so the surviving one is deleted here.
            delete field.data();
        } else {
            EXPECT_TRUE(field.isNull());
        }
    }
}

} // namespace
