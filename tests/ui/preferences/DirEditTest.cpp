// The folder editor: the red hint and when it gives way, the folder as typed, set and browsed ('/' the
// only separator, backslashes kept), the double click that browses, and the check of the folders with its
// messages and the folders it creates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "ui/preferences/DirEdit.h"

namespace {

// The hint is shown in red, so the Text colour tells whether the field shows the hint.
QColor textColor(const QLineEdit* edit) {
    return edit->palette().color(QPalette::Text);
}

// Records the folder dialog's requests and answers with a set folder.
struct FolderDialogDouble {
    // Swaps the real folder dialog for a recorder that returns answer. The destructor installs an
    // empty runner again so that later tests do not call into a destroyed object.
    FolderDialogDouble() {
        DirEdit::setFolderDialogRunner([this](QWidget* parent, const QString& caption,
                                              const QString& startDir, QFileDialog::Options options) {
            ++calls;
            lastParent = parent;
            lastCaption = caption;
            lastStartDir = startDir;
            lastOptions = options;
            return answer;
        });
    }
    ~FolderDialogDouble() { DirEdit::setFolderDialogRunner({}); }

    QString answer;
    int calls = 0;
    QWidget* lastParent = nullptr;
    QString lastCaption;
    QString lastStartDir;
    QFileDialog::Options lastOptions;
};

// The window must be active before focus changes deliver focus events; otherwise the hint checks
// would not see them.
TEST(DirEdit, HintGivesWayToFocusAndDrags) {
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* dirEdit = new DirEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(dirEdit);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();

    LineEditEx* edit = dirEdit->lineEdit();
    const QColor red(Qt::red);
    EXPECT_EQ(edit->text(), "Please specify a valid folder");
    EXPECT_EQ(textColor(edit), red);

    // Focus replaces the hint with an empty field in the normal colour; losing focus while empty
    // brings the hint back.
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->text(), "");
    EXPECT_NE(textColor(edit), red);

    other->setFocus();
    EXPECT_EQ(edit->text(), dirEdit->emptyText());
    EXPECT_EQ(textColor(edit), red);

    // Something dragged over the empty field hides the hint until it leaves or drops.
    QMimeData mime;
    mime.setText("/data");
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    // dragEnterCnt counts drags still over the field; the leave brings it back to 0 and restores
    // the hint.
    EXPECT_EQ(edit->dragEnterCnt, 1);
    EXPECT_EQ(edit->text(), "");
    QDragLeaveEvent leave;
    QApplication::sendEvent(edit, &leave);
    EXPECT_EQ(edit->dragEnterCnt, 0);
    EXPECT_EQ(edit->text(), dirEdit->emptyText());
    EXPECT_EQ(textColor(edit), red);
}

// What is typed is held exactly. dir() drops blanks and trailing '/' but keeps a lone "/". setDir
// drops blanks and the doubled slash yet keeps one trailing '/'. A trailing backslash stays
// because it is not a separator.
TEST(DirEdit, FolderKeepsSlashesAndBackslashes) {
    struct Case {
        bool typed; // typed into the field, else given to setDir
        QString input;
        QString held;
        QString forUse;
    };
    const Case cases[] = {
        {true, "/data/clips/", "/data/clips/", "/data/clips"},
        // A backslash is a file-name character: never turned into a separator.
        {true, "/data/a\\b", "/data/a\\b", "/data/a\\b"},
        {true, "  /data/x/  ", "  /data/x/  ", "/data/x"},
        {true, "/", "/", "/"},
        {false, "C:\\Data\\", "C:\\Data\\", "C:\\Data\\"},
        {false, " /srv/presets// ", "/srv/presets/", "/srv/presets"},
        {false, "/", "/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        QWidget window;
        auto* dirEdit = new DirEdit(&window);
        window.show();
        QSignalSpy changed(dirEdit, &DirEdit::dirChanged);
        if (c.typed) {
            dirEdit->lineEdit()->setFocus();
            dirEdit->lineEdit()->clear();
            QTest::keyClicks(dirEdit->lineEdit(), c.input);
            // dirChanged fires once per typed character; setDir fires it once.
            EXPECT_EQ(changed.count(), c.input.size());
        } else {
            dirEdit->setDir(c.input);
            EXPECT_EQ(changed.count(), 1);
        }
        EXPECT_EQ(dirEdit->heldDir(), c.held);
        EXPECT_EQ(dirEdit->dir(), c.forUse);
        EXPECT_EQ(dirEdit->lineEdit()->text(), c.held);
    }
}

// The dialog gets the DirEdit as parent, its caption, the current folder as start, and
// folders-only mode. The answer is held without its trailing '/'.
TEST(DirEdit, BrowseButtonAndDoubleClickOpenTheFolderDialog) {
    FolderDialogDouble dialog;
    QWidget window;
    auto* dirEdit = new DirEdit(&window);
    dirEdit->setDialogCaption("Select folder with filter presets");
    dirEdit->setDir("/srv/presets");
    window.show();
    QSignalSpy changed(dirEdit, &DirEdit::dirChanged);

    dialog.answer = "/srv/other\\dir/";
    dirEdit->browseButton()->click();
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(dialog.lastParent, dirEdit);
    EXPECT_EQ(dialog.lastCaption, "Select folder with filter presets");
    EXPECT_EQ(dialog.lastStartDir, "/srv/presets");
    EXPECT_TRUE(dialog.lastOptions.testFlag(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(dirEdit->heldDir(), "/srv/other\\dir");
    EXPECT_EQ(dirEdit->lineEdit()->text(), "/srv/other\\dir");
    EXPECT_EQ(changed.count(), 1);

    // Cancel changes nothing; a double click browses instead of selecting a word.
    dialog.answer.clear();
    // An empty answer stands for Cancel: the folder and the signal count stay as they were, and no
    // word is left selected.
    QTest::mouseDClick(dirEdit->lineEdit(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    EXPECT_EQ(dialog.calls, 2);
    EXPECT_EQ(dirEdit->lineEdit()->selectedText(), "");
    EXPECT_EQ(dirEdit->heldDir(), "/srv/other\\dir");
    EXPECT_EQ(changed.count(), 1);
}

class DirEditValidation : public ::testing::Test {
protected:
    // A plain file in the temporary root makes blocked a path that can never be created.
    DirEditValidation() {
        QFile file(root.filePath("file"));
        file.open(QIODevice::WriteOnly);
        // No folder can be made below a file.
        blocked = root.filePath("file/sub");
    }

    // The tool tip serves as the folder's name in messages. A null path means nothing was entered,
    // and onTextEdited stands for typing. Each editor is added to the list that validateDirs
    // checks.
    DirEdit* editor(const QString& toolTip, const QString& path, bool enabled = true) {
        auto* dirEdit = new DirEdit(&owner);
        dirEdit->setToolTip(toolTip);
        if (!path.isNull()) dirEdit->onTextEdited(path); // as if typed
        dirEdit->setEnabled(enabled);
        editors.push_back(dirEdit);
        return dirEdit;
    }

    QTemporaryDir root;
    QString blocked;
    QWidget owner;
    QList<DirEdit*> editors;
};

// A missing nested folder is created with its parents, and a null entry in the list is skipped.
TEST_F(DirEditValidation, ExistingAndCreatableFoldersPass) {
    const QString missing = root.filePath("a/b/c");
    editor("Profiles", root.path());
    editor("Presets", missing + "/");
    editors.push_back(nullptr);
    EXPECT_EQ(DirEdit::validateDirs(editors), "");
    EXPECT_TRUE(QDir(missing).exists());
}

TEST_F(DirEditValidation, Messages) {
    const QString blocked2 = root.filePath("file/other");
    struct Case {
        const char* name;
        std::vector<QString> paths; // null: nothing entered
        QString expected;
    };
    // Empty entries are named by tool tip, in singular or plural. Blanks alone count as a path
    // that could not be created and show as empty. Creation failures come after the missing list,
    // separated by blank lines, and a trailing '/' is dropped from the reported path.
    const Case cases[] = {
        {"one missing", {QString(), root.path()}, "Please specify the following folder:\n* Folder 0"},
        {"two missing",
         {QString(), QString()},
         "Please specify the following folders:\n* Folder 0\n* Folder 1"},
        {"blanks",
         {"   "},
         "The folder: \ndoes not exist and Zephra Video has failed to create it.\n\nPlease specify a valid "
         "folder."},
        {"missing and failed",
         {QString(), blocked},
         "Please specify the following folder:\n* Folder 0\n\n\nThe folder: " + blocked +
             "\ndoes not exist and Zephra Video has failed to create it.\n\nPlease specify a valid folder."},
        {"two failed",
         {blocked, blocked2 + "/"},
         "The following folders:\n* " + blocked + "\n* " + blocked2 +
             "\ndo not exist and Zephra Video has failed to create them.\n\nPlease specify valid "
             "directories."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editors.clear();
        for (size_t i = 0; i < c.paths.size(); ++i) editor(QString("Folder %1").arg(i), c.paths[i]);
        EXPECT_EQ(DirEdit::validateDirs(editors), c.expected);
    }
}

// Disabled editors are skipped entirely: no message, and the missing folder is not created.
TEST_F(DirEditValidation, DisabledEditorsAreNeitherReportedNorCreated) {
    const QString missing = root.filePath("never");
    editor("Empty", QString(), false);
    editor("Blocked", blocked, false);
    editor("Missing", missing, false);
    EXPECT_EQ(DirEdit::validateDirs(editors), "");
    EXPECT_FALSE(QDir(missing).exists());
}

} // namespace
