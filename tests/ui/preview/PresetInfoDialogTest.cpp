// The preset description dialog offscreen: read-only against editable, the byte limit of the text's UTF-8
// form (cut at whole characters), the Apply button against the opening text, closing by the buttons and
// by Escape, and the remembered height against the fixed width.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/AppContext.h"
#include "ui/preview/PresetInfoDialog.h"

namespace {

class PresetInfoDialogTest : public testing::Test {
protected:
    // Points the global user settings at an INI file in a temporary folder, so the remembered
    // height is written there and not to the user's own settings. The destructor puts the old
    // pointer back before the members are destroyed.
    PresetInfoDialogTest() : saved_(userSettings) {
        store = std::make_unique<QSettings>(folder.filePath("user.ini"), QSettings::IniFormat);
        userSettings = store.get();
    }
    ~PresetInfoDialogTest() override { userSettings = saved_; }

    // Runs the dialog modally; `act` runs once it is shown.
    static int runModal(PresetInfoDialog& dialog, std::function<void()> act) {
        // With a zero delay, the action runs from the event loop that exec starts, once the dialog
        // is up. The action must close the dialog, or exec does not return.
        QTimer::singleShot(0, &dialog, act);
        return dialog.exec();
    }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> store;

private:
    QSettings* const saved_;
};

TEST_F(PresetInfoDialogTest, ReadOnlyShowsTheTextWithOkAndTheCheckBox) {
    // A true last argument gives the read-only form: only an Ok button, no Apply, and the
    // do-not-show check box.
    PresetInfoDialog dialog(nullptr, QStringLiteral("Soft grain\nfor night shots"), 2047, true);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("presetInfoDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Preset Description"));
    EXPECT_TRUE(dialog.commentTextEdit()->isReadOnly());
    EXPECT_EQ(dialog.description(), QStringLiteral("Soft grain\nfor night shots"));
    EXPECT_EQ(dialog.buttonBox()->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.applyButton(), nullptr);
    ASSERT_NE(dialog.doNotShowCheckBox(), nullptr);
    EXPECT_EQ(dialog.doNotShowCheckBox()->text(), QStringLiteral("Do not show this dialog on preset load"));
    EXPECT_EQ(dialog.doNotShowCheckBox()->toolTip(),
              QStringLiteral("Do not show description of loaded preset.\n"
                             "You can re-enable this option in Preferences > Folders."));

    EXPECT_FALSE(dialog.doNotShowOnLoad());
    const int result = runModal(dialog, [&] {
        QCheckBox* box = dialog.doNotShowCheckBox();
        // Half the box's height, so the click lands in the middle of the indicator's row.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2)); // on the indicator
        QTest::mouseClick(dialog.buttonBox()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // The check box state can be read after the dialog is accepted.
    EXPECT_TRUE(dialog.doNotShowOnLoad());
}

TEST_F(PresetInfoDialogTest, ApplyFollowsWhetherTheTextDiffersFromTheOpeningText) {
    PresetInfoDialog dialog(nullptr, QStringLiteral("abc"), 2047, false);
    EXPECT_FALSE(dialog.commentTextEdit()->isReadOnly());
    EXPECT_EQ(dialog.doNotShowCheckBox(), nullptr);
    EXPECT_FALSE(dialog.doNotShowOnLoad());
    ASSERT_NE(dialog.applyButton(), nullptr);
    EXPECT_EQ(dialog.applyButton()->text(), QStringLiteral("&Apply"));
    EXPECT_NE(dialog.buttonBox()->button(QDialogButtonBox::Cancel), nullptr);
    // Apply starts disabled because the text still equals the opening text.
    EXPECT_FALSE(dialog.applyButton()->isEnabled());

    int result = runModal(dialog, [&] {
        QPlainTextEdit* edit = dialog.commentTextEdit();
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_D);
        EXPECT_TRUE(dialog.applyButton()->isEnabled());
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Apply depends on comparing the text with the opening text, not on whether any edit has
        // happened.
        EXPECT_FALSE(dialog.applyButton()->isEnabled()); // typed back to the opening text
        QTest::keyClick(edit, Qt::Key_E);
        QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
    });
    // Apply both keeps the text and accepts the dialog.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.description(), QStringLiteral("abce"));

    // Cancel and Escape in the text both reject, Escape once although it arrives twice (override, press).
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    result = runModal(dialog, [&] {
        QTest::mouseClick(dialog.buttonBox()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    result = runModal(dialog, [&] {
        dialog.commentTextEdit()->setFocus();
        QTest::keyClick(dialog.commentTextEdit(), Qt::Key_Escape);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // Two rejections in all, one for Cancel and one for Escape.
    EXPECT_EQ(rejected.count(), 2);
}

TEST_F(PresetInfoDialogTest, TextIsCutToTheByteLimitAtWholeCharacters) {
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // four bytes, two UTF-16 units
    struct Case {
        int limit;
        QString typed;
        QString kept;
    };
    // The byte limit applies to the UTF-8 form and never splits a character. "a", "é" and "€" take
    // 1, 2 and 3 bytes, so limit 5 keeps "aé" and limit 6 keeps all three. The four-byte clef
    // after "ab" needs limit 6, and its two UTF-16 units are never split. Limit 2047 keeps 1023
    // "é" characters (2046 bytes), since one more would make 2048.
    const Case cases[] = {
        {5, QStringLiteral("abcdefg"), QStringLiteral("abcde")},
        {5, QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"), QString::fromUtf8("a\xC3\xA9")}, // 1 + 2 + 3 bytes
        {6, QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"), QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC")},
        {5, QStringLiteral("ab") + clef + clef, QStringLiteral("ab")},
        {6, QStringLiteral("ab") + clef + clef, QStringLiteral("ab") + clef},
        {0, QStringLiteral("x"), QString()},
        {2047, QString(3000, QChar(0x00E9)), QString(1023, QChar(0x00E9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        PresetInfoDialog dialog(nullptr, QString(), c.limit, false);
        dialog.commentTextEdit()->insertPlainText(c.typed); // as a paste
        EXPECT_EQ(dialog.description(), c.kept);
        EXPECT_LE(dialog.description().toUtf8().size(), c.limit);
        const QTextCursor cursor = dialog.commentTextEdit()->textCursor();
        // After a cut, the cursor stays at the end with nothing selected.
        EXPECT_TRUE(cursor.atEnd());
        EXPECT_FALSE(cursor.hasSelection());
        // The opening text is empty, so Apply is enabled exactly when something was kept.
        EXPECT_EQ(dialog.applyButton()->isEnabled(), !c.kept.isEmpty());
    }
}

TEST_F(PresetInfoDialogTest, HeightIsRememberedWidthIsFixed) {
    int width = 0;
    {
        PresetInfoDialog dialog(nullptr, QString(), 2047, true);
        width = dialog.width();
        // The width is fixed to what the contents need: the minimum and maximum widths both equal
        // it.
        EXPECT_EQ(width, dialog.fixedWidthForContents());
        EXPECT_EQ(dialog.minimumWidth(), width);
        EXPECT_EQ(dialog.maximumWidth(), width);
        // The extra 50 pixels of width are ignored; only the height is remembered, and it is
        // stored by the time the dialog is gone.
        dialog.resize(width + 50, 523);
    }
    EXPECT_EQ(store->value(QString::fromLatin1(PresetInfoDialog::kHeightKey)).toInt(), 523);
    {
        PresetInfoDialog dialog(nullptr, QString(), 2047, false);
        // The height is remembered across both forms: an editable dialog opens with the height
        // stored by a read-only one.
        EXPECT_EQ(dialog.height(), 523);
        EXPECT_EQ(dialog.width(), width);
    }
    // A stored height out of all proportion (a damaged settings file) opens within the screen.
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    // A huge and a negative stored height must both end up between the minimum size hint and the
    // larger of the screen height and that hint.
    for (const int stored : {2000000000, -5}) {
        store->setValue(QString::fromLatin1(PresetInfoDialog::kHeightKey), stored);
        PresetInfoDialog dialog(nullptr, QString(), 2047, false);
        EXPECT_LE(dialog.height(), std::max(screenHeight, dialog.minimumSizeHint().height())) << stored;
        EXPECT_GE(dialog.height(), dialog.minimumSizeHint().height()) << stored;
    }
}

} // namespace
