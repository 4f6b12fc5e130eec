// The profile page's simple side panel on a real editor window: the byte limits of the device fields
// with multi-byte text, the fields following the profile and writing back through the task, what shows
// only while the profile is ready, and the hidden double-click triggers on the device caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <cstring>
#include <memory>
#include <vector>

#include "../../app/BoxCloser.h"
#include "../editor/EditorTestContext.h"
#include "app/RecentDirs.h"
#include "app/ZITask.h"
#include "imageio/ImageIO.h"
#include "profile/NoiseProfile.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageSimpleSidePanel.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"

#include "../widgets/ScopedStylist.h"

namespace {

// Opens the panel's task hooks to the test.
class Panel : public ProfilePageSimpleSidePanel {
public:
    using ProfilePageSimpleSidePanel::onAfterTaskChanged;
    using ProfilePageSimpleSidePanel::onTaskChanged;
    using ProfilePageSimpleSidePanel::ProfilePageSimpleSidePanel;
    using ProfilePageSimpleSidePanel::updateControlsState;
};

QString repeated(const QString& piece, int count) {
    QString text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// Text typed into a widget as an input method commits it (whole characters, any script).
void type(QWidget* widget, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

class ProfilePageSimpleSidePanelTest : public testing::Test {
protected:
    void SetUp() override {
        // The global recentDirs is saved and pointed at the test folder for both opening and
        // saving profiles. TearDown puts the saved pointer back.
        savedDirs = recentDirs;
        dirs = std::make_unique<RecentDirs>();
        dirs->profileOpenDir = dirs->profileSaveDir = context.folder.path();
        recentDirs = dirs.get();
        installProfilePage();
        ImageIO* pointers[ZITask::kFrames];
        for (auto& frame : frames) {
            frame = std::make_unique<ImageIO>();
            frame->allocate(64, 48, kDepth8u, false, false);
            // All three planes are filled with a flat 100.
            for (int k = 0; k < 3; ++k) std::memset(frame->planes[k], 100, 64 * 48);
            frame->updateSignature();
        }
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->show();
        page = form->findChild<ProfilePage*>();
        ASSERT_NE(page, nullptr);
        // The panel is parented to the page, so it is destroyed with the form in TearDown and is
        // never deleted here.
        panel = new Panel(page);
        panel->page = page;
        panel->connectFormSignals();
        panel->onTaskChanged(nullptr, task.get());
        panel->onAfterTaskChanged();
        panel->updateControlsState();
        panel->show();
    }
    void TearDown() override {
        // An empty runner hands file dialogs back from the stub used by one test.
        setFileDialogRunner({});
        form.reset();
        task.reset();
        recentDirs = savedDirs;
    }

    // A ready profile with device texts (and a camera block, when given), set on the task and shown as
    // after a task change.
    void setReadyProfile(const char* name, const char* mode, const char* cameraBlock = nullptr) {
        NoiseProfile p;
        p.ready = 1;
        // strncpy copies at most one byte less than each field's size.
        std::strncpy(p.deviceName, name, NoiseProfile::kNameBytes - 1);
        std::strncpy(p.description, mode, NoiseProfile::kDescriptionBytes - 1);
        if (cameraBlock) p.cameraMetadata.assign(cameraBlock, std::strlen(cameraBlock));
        // The file name Camcorder.dnp is what later appears as the profile label "Camcorder".
        task->setProfile(p, context.folder.filePath("Camcorder.dnp"));
        panel->onAfterTaskChanged();
        panel->updateControlsState();
    }

    EditorTestContext context;
    std::unique_ptr<RecentDirs> dirs;
    RecentDirs* savedDirs = nullptr;
    std::unique_ptr<ImageIO> frames[ZITask::kFrames];
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    ProfilePage* page = nullptr;
    Panel* panel = nullptr;
};

// The limit is 50 UTF-8 bytes. 25 é make 50 bytes and are kept, while a 26th would make 52. 16 €
// make 48 bytes and a 17th would make 51, and 12 emoji make 48 while a 13th would make 52. In the
// last case, "a" plus 16 € is 49 bytes, so an é at 2 bytes would reach 51 and is refused.
TEST_F(ProfilePageSimpleSidePanelTest, DeviceNameKeepsAtMost50BytesCutAtWholeCharacters) {
    const QString e2 = QString::fromUtf8("\xC3\xA9");         // é, 2 bytes
    const QString e3 = QString::fromUtf8("\xE2\x82\xAC");     // €, 3 bytes
    const QString e4 = QString::fromUtf8("\xF0\x9F\x98\x80"); // an emoji, 4 bytes (a surrogate pair)
    const struct {
        const char* what;
        QString typed;
        QString kept;
    } cases[] = {
        {"50 ASCII bytes, then one more", repeated("a", 50) + "b", repeated("a", 50)},
        {"25 two-byte characters", repeated(e2, 25), repeated(e2, 25)},
        {"a 26th two-byte character", repeated(e2, 26), repeated(e2, 25)},
        {"three-byte characters past the limit", repeated(e3, 17), repeated(e3, 16)},
        {"surrogate pairs past the limit", repeated(e4, 13), repeated(e4, 12)},
        {"one byte short of a two-byte character", "a" + repeated(e3, 16) + e2, "a" + repeated(e3, 16)},
    };
    setReadyProfile("", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel->ui.deviceNameEdit->clear();
        // A surrogate pair is sent as one commit, so the byte limit, not the input, decides
        // whether the character fits.
        for (const QChar* p = c.typed.begin(); p != c.typed.end();) {
            // One character at a time, a surrogate pair together.
            const int n = p->isHighSurrogate() ? 2 : 1;
            type(panel->ui.deviceNameEdit, QString(p, n));
            p += n;
        }
        EXPECT_EQ(panel->ui.deviceNameEdit->text(), c.kept);
        const NoiseProfile& profile = task->profile();
        EXPECT_EQ(QByteArray(profile.deviceName), c.kept.toUtf8());
        EXPECT_TRUE(task->profileModified());
    }
    // The field's own limit of 50 characters splits an emoji after 49 letters: the half is dropped.
    panel->ui.deviceNameEdit->clear();
    // Sent at once, 49 letters plus the two UTF-16 units of the emoji make 51 characters. The
    // field keeps 50, leaving a lone high surrogate that is not kept.
    type(panel->ui.deviceNameEdit, repeated("a", 49) + e4);
    EXPECT_EQ(panel->ui.deviceNameEdit->text(), repeated("a", 49));
    EXPECT_EQ(QByteArray(task->profile().deviceName), repeated("a", 49).toUtf8());
}

TEST_F(ProfilePageSimpleSidePanelTest, PastedDeviceModeKeepsAtMost500BytesWithTheCursorAtTheEnd) {
    const QString e2 = QString::fromUtf8("\xC3\xA9");
    const QString e3 = QString::fromUtf8("\xE2\x82\xAC");
    const QString e4 = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char* what;
        QString pasted;
        QString kept;
    } cases[] = {
        {"600 ASCII characters", repeated("x", 600), repeated("x", 500)},
        {"exactly 500 bytes", repeated(e2, 250), repeated(e2, 250)},
        {"three-byte characters", repeated(e3, 200), repeated(e3, 166)},
        {"surrogate pairs", repeated(e4, 130), repeated(e4, 125)},
        {"a whole log file", repeated("log line\n", 200000), repeated("log line\n", 55) + "log l"},
    };
    setReadyProfile("", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel->ui.deviceModeEdit->clear();
        panel->ui.deviceModeEdit->insertPlainText(c.pasted);
        EXPECT_EQ(panel->ui.deviceModeEdit->toPlainText(), c.kept);
        // The cursor ends at the end of the kept text, counted in UTF-16 units, which is 250 for
        // the 125 emoji.
        EXPECT_EQ(panel->ui.deviceModeEdit->textCursor().position(), c.kept.size());
        EXPECT_EQ(QByteArray(task->profile().description), c.kept.toUtf8());
    }
}

TEST_F(ProfilePageSimpleSidePanelTest, FieldsFollowTheProfileAndShowQualityOnlyWhenReady) {
    auto& ui = panel->ui;
    const auto enabledStates = [&] {
        // The order is open, name, save, info, caption, device name, device mode. Before a profile
        // only the first two are enabled.
        return std::vector<bool>{ui.profileOpenButton->isEnabled(),
                                 ui.profileNameEdit->isEnabled(),
                                 ui.profileSaveButton->isEnabled(),
                                 ui.profileInfoButton->isEnabled(),
                                 ui.deviceNameAndModeCaptionLabel->isEnabled(),
                                 ui.deviceNameEdit->isEnabled(),
                                 ui.deviceModeEdit->isEnabled()};
    };
    // Before any profile: placeholder, nothing to show, only loading possible.
    EXPECT_TRUE(ui.profileNameEdit->isPlaceholderShown());
    EXPECT_EQ(ui.profileNameEdit->label()->text(), QStringLiteral("profile not ready"));
    EXPECT_EQ(
        ui.profileNameEdit->label()->toolTip(),
        QStringLiteral("Build a noise profile by analysing a uniform area or load a ready-made profile."));
    EXPECT_FALSE(panel->statsWidget()->isVisibleTo(panel));
    EXPECT_FALSE(ui.modeCommentLabel->isVisibleTo(panel));
    EXPECT_EQ(enabledStates(), (std::vector<bool>{true, true, false, false, false, false, false}));

    setReadyProfile("DCR-HC42", "ISO 800\nsharpness +1");
    EXPECT_TRUE(panel->statsWidget()->isVisibleTo(panel));
    EXPECT_TRUE(ui.modeCommentLabel->isVisibleTo(panel));
    EXPECT_FALSE(ui.matchLabel->isVisibleTo(panel));
    EXPECT_EQ(ui.qualityLabel->percent(), qRound(task->profile().quality() * 100.0f));
    EXPECT_EQ(ui.profileNameEdit->label()->text(), QStringLiteral("Camcorder"));
    EXPECT_EQ(ui.deviceNameEdit->text(), QStringLiteral("DCR-HC42"));
    EXPECT_EQ(ui.deviceModeEdit->toPlainText(), QStringLiteral("ISO 800\nsharpness +1"));
    EXPECT_EQ(enabledStates(), std::vector<bool>(7, true));

    // An edit goes to the task, marks the profile modified and leaves the field as typed.
    ui.deviceNameEdit->setCursorPosition(3);
    type(ui.deviceNameEdit, QStringLiteral("X"));
    EXPECT_EQ(ui.deviceNameEdit->text(), QStringLiteral("DCRX-HC42"));
    EXPECT_EQ(ui.deviceNameEdit->cursorPosition(), 4);
    EXPECT_EQ(QByteArray(task->profile().deviceName), QByteArray("DCRX-HC42"));
    EXPECT_EQ(ui.profileNameEdit->label()->text(), QStringLiteral("Camcorder *"));

    // A text set by the program is not written back.
    task->setProfile(NoiseProfile(), QString());
    panel->onAfterTaskChanged();
    EXPECT_TRUE(ui.deviceNameEdit->text().isEmpty());
    EXPECT_TRUE(ui.deviceModeEdit->toPlainText().isEmpty());
    EXPECT_FALSE(task->profileModified());
    EXPECT_FALSE(panel->statsWidget()->isVisibleTo(panel));
    EXPECT_TRUE(ui.profileNameEdit->isPlaceholderShown());
}

// The window's beginner panel at full height: the spare room goes below the device fields, so the caption
// sits right on its field and the field keeps the profile field's height, in both themes.
TEST_F(ProfilePageSimpleSidePanelTest, DeviceCaptionSitsOnItsFieldOfFullHeightInATallWindow) {
    ScopedStylist stylist;
    form->setEditorMode(0);
    form->resize(form->width(), form->scaleY(1100));
    for (const bool reduced : {false, true}) {
        if (reduced)
            stylist.stylist->setReducedBrightnessTheme(0.2, form.get());
        else
            stylist.stylist->setNormalBrightnessTheme();
        QApplication::processEvents();
        // The panel checked here is the one the page embeds itself, not the test's own panel.
        auto* shown = dynamic_cast<ProfilePageSimpleSidePanel*>(page->embeddedSidePanel());
        ASSERT_NE(shown, nullptr);
        ASSERT_GT(shown->height(), shown->sizeHint().height() + form->scaleY(200)) << "not tall enough";
        const auto& ui = shown->ui;
        const QRect caption = ui.deviceNameAndModeCaptionLabel->geometry();
        const QRect field = ui.deviceNameEdit->geometry();
        EXPECT_EQ(caption.height(), ui.deviceNameAndModeCaptionLabel->sizeHint().height()) << reduced;
        // QRect::bottom() is top + height - 1, so subtracting one more gives the empty gap, which
        // must equal the layout spacing.
        EXPECT_EQ(field.top() - caption.bottom() - 1, ui.vboxLayout3->spacing()) << reduced;
        EXPECT_GE(field.height(), ui.profileNameEdit->height()) << reduced;
        EXPECT_GE(field.height(), QFontMetrics(ui.deviceNameEdit->font()).height() + 4) << reduced;
    }
}

TEST_F(ProfilePageSimpleSidePanelTest, ShiftDoubleClickOnTheDeviceCaptionRunsTheHiddenCommands) {
    struct Seen {
        int dialogs = 0;
        QString folder;
    } seen;
    // The stub counts file dialogs and records the proposed folder argument. It returns an empty
    // string, so every dialog counts as cancelled.
    setFileDialogRunner([&seen](FileDialogKind, QWidget*, const QString&, const QString& folder,
                                const QString&, QString*, QFileDialog::Options) {
        ++seen.dialogs;
        seen.folder = folder;
        return QString(); // cancelled
    });
    const struct {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        int dialogs;         // EXIF export asked for a file
        bool specialName;    // ... with the fixed name proposed
        bool deviceTextsRun; // the device texts generated again
    } cases[] = {
        {Qt::LeftButton, Qt::NoModifier, 0, false, false},
        {Qt::LeftButton, Qt::ControlModifier, 0, false, false},
        {Qt::RightButton, Qt::ShiftModifier, 0, false, false},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier, 0, false, false},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, 1, true, false},
        {Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, 1, false, false},
        {Qt::LeftButton, Qt::ShiftModifier, 0, false, true},
    };
    setReadyProfile("cam", "mode", "Exif");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.button) << " " << int(c.modifiers));
        seen = Seen();
        QSignalSpy changed(task.get(), &ZITask::profileChanged);
        QTest::mouseDClick(panel->ui.deviceNameAndModeCaptionLabel, c.button, c.modifiers);
        // The plain click after the double click leaves the caption with no modifiers held before
        // the next case.
        QTest::mouseClick(panel->ui.deviceNameAndModeCaptionLabel, Qt::LeftButton); // modifiers released
        EXPECT_EQ(seen.dialogs, c.dialogs);
        if (c.dialogs) {
            EXPECT_EQ(seen.folder.contains(QLatin1String(ProfilePage::kSpecialExifBaseName)), c.specialName);
        }
        bool deviceTexts = false;
        // The sixth argument of profileChanged is the device-texts flag, and any emission during
        // the case counts.
        for (const QList<QVariant>& args : changed) deviceTexts = deviceTexts || args.at(5).toBool();
        EXPECT_EQ(deviceTexts, c.deviceTextsRun);
    }
}

TEST_F(ProfilePageSimpleSidePanelTest, PopupListsTheProfileFolderAndPickedFilesLoadThroughThePage) {
    context.options->profileDir = context.folder.path();
    QString root = QStringLiteral(".");
    // Before the popup opens, the root is replaced by the options' profile folder, whatever it
    // held before.
    Q_EMIT panel->ui.profileNameEdit->beforeShowMenu(root);
    EXPECT_EQ(root, context.folder.path());
    EXPECT_EQ(panel->ui.profileNameEdit->fileExtension, QStringLiteral("dnp"));

    // A picked file that does not load leaves the empty profile (and says so in a box closed here).
    QSignalSpy changed(task.get(), &ZITask::profileChanged);
    BoxCloser boxes;
    // A file that is not there still makes one profileChanged, with the loaded-from-file flag as
    // its fourth argument. It also makes one message box, which BoxCloser closes, and the profile
    // stays not ready.
    Q_EMIT panel->ui.profileNameEdit->fileSelected(context.folder.filePath("missing.dnp"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.at(0).at(3).toBool()); // loaded from a file
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_FALSE(task->profile().ready);
}

} // namespace
