// The small dialogs of the editor: the processing-skip switch with its notices, the About box and the
// dialog for an address the desktop could not open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "EditorTestContext.h"
#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "ui/editor/AboutDialog.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/PluginDisabledDialog.h"
#include "ui/editor/UnableToOpenURLDialog.h"
#include "ui/widgets/LabelWidgets.h"

namespace {

// Answers every modal dialog shown while it lives: `answer` looks at it and names the button to click
// (none: the window is closed).
class ModalAnswerer {
public:
    // Polls every 5 ms on the event loop, so it acts only while a modal exec or a wait spins
    // events. Because last_ turns null once a dialog is deleted, a new dialog at the same address
    // counts as new, while a dialog still alive is answered only once.
    explicit ModalAnswerer(std::function<QString(QDialog*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == last_.data()) return; // a new dialog may reuse a gone one's address
            last_ = dialog;
            // answer_ runs for each new dialog and may record it. A returned name that matches no
            // button, such as "closed", closes the dialog instead.
            auto* button = dialog->findChild<QPushButton*>(answer_(dialog));
            if (button)
                button->click();
            else
                dialog->close();
        });
        timer_.start();
    }

private:
    std::function<QString(QDialog*)> answer_;
    QTimer timer_;
    QPointer<QDialog> last_;
};

// What one processing-skip notice showed.
struct Notice {
    QString title;
    QString info;
    QString extra; // empty when the second label was hidden
    bool extraBold = false;
    QStringList buttons;
};

// Reads every part by object name and expects each named label and button to exist. isVisibleTo
// the dialog tells whether the dialog hides a child, whether or not the dialog itself is already
// on screen.
Notice readNotice(QDialog* dialog) {
    Notice n;
    n.title = dialog->windowTitle();
    n.info = dialog->findChild<QLabel*>("infoTextLabel")->text();
    auto* extra = dialog->findChild<QLabel*>("additionalInfoTextLabel");
    if (extra->isVisibleTo(dialog)) {
        n.extra = extra->text();
        n.extraBold = extra->font().bold();
    }
    // Buttons are listed in this fixed order, so tests compare them as ordered lists.
    for (const char* name : {"okButton", "keepDisabledButton", "reenableButton"})
        if (dialog->findChild<QPushButton*>(name)->isVisibleTo(dialog)) n.buttons << name;
    return n;
}

class ProcessingSkipTest : public testing::Test {
protected:
    void SetUp() override {
        // The host notes are saved and replaced by known texts, and put back in TearDown.
        savedOff = processingOffNote;
        savedOn = processingOnNote;
        processingOffNote = QStringLiteral("off note");
        processingOnNote = QStringLiteral("on note");
        // The flag is global, so every test starts and ends with it off.
        pluginGloballyDisabled.store(false);
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            frames.back()->allocate(64, 48, kDepth8u, false, false);
            frames.back()->updateSignature();
            pointers[i] = frames.back().get();
        }
        task.setSourceFrames(pointers);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task, 0);
        // Checkable so the toggle shows in its check mark; each trigger calls
        // togglePluginGlobalDisable with this action and the form's menu.
        skipAction.setCheckable(true);
        QObject::connect(&skipAction, &QAction::triggered,
                         [this] { togglePluginGlobalDisable(&skipAction, form->menu()); });
    }
    void TearDown() override {
        form.reset();
        pluginGloballyDisabled.store(false);
        processingOffNote = savedOff;
        processingOnNote = savedOn;
    }
    bool titleSaysSkipped() const { return form->windowTitle().endsWith("(processing skipped)"); }

    EditorTestContext context;
    std::vector<std::unique_ptr<ImageIO>> frames;
    ZITask task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    QAction skipAction;
    QString savedOff, savedOn;
    std::vector<Notice> notices;
    // Records the notice and answers OK.
    std::function<QString(QDialog*)> recordAndConfirm = [this](QDialog* d) {
        notices.push_back(readNotice(d));
        return QStringLiteral("okButton");
    };
};

TEST_F(ProcessingSkipTest, TheSwitchFlipsTheFlagTheCheckMarkAndTheTitleWithTheMatchingNotice) {
    ModalAnswerer answerer(recordAndConfirm);
    // trigger runs the toggle right away. Its modal notice is answered during the call, so the
    // flag, check mark and title are final when it returns.
    skipAction.trigger();
    EXPECT_TRUE(pluginGloballyDisabled.load());
    EXPECT_TRUE(skipAction.isChecked());
    EXPECT_TRUE(titleSaysSkipped());

    skipAction.trigger();
    EXPECT_FALSE(pluginGloballyDisabled.load());
    EXPECT_FALSE(skipAction.isChecked());
    EXPECT_FALSE(titleSaysSkipped());

    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].title, "Zephra Video Processing Skipped");
    EXPECT_TRUE(notices[0].info.startsWith("Zephra Video processing in the host application is currently"));
    EXPECT_EQ(notices[0].extra, "off note");
    EXPECT_TRUE(notices[0].extraBold);
    EXPECT_EQ(notices[0].buttons, QStringList{"okButton"});
    EXPECT_EQ(notices[1].title, "Zephra Video Processing Re-Enabled");
    EXPECT_EQ(notices[1].info, "on note");
    EXPECT_EQ(notices[1].extra, QString());
    EXPECT_EQ(notices[1].buttons, QStringList{"okButton"});

    // Without host notes: switching off hides the second label, switching on shows nothing.
    processingOffNote = QString();
    processingOnNote = QString();
    skipAction.trigger();
    skipAction.trigger();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2].extra, QString());
    EXPECT_FALSE(pluginGloballyDisabled.load());
}

TEST_F(ProcessingSkipTest, OpeningWhileSkippedAsksAndOnlyReEnableSwitchesBack) {
    struct Case {
        const char* button;
        bool skippedAfter;
        size_t notices;
    };
    // Keeping or closing leaves processing skipped after the single question. Re-enabling turns it
    // back on and is followed by the re-enabled notice, answered with OK.
    for (const Case& c :
         {Case{"keepDisabledButton", true, 1}, Case{"closed", true, 1}, Case{"reenableButton", false, 2}}) {
        SCOPED_TRACE(c.button);
        notices.clear();
        pluginGloballyDisabled.store(true);
        skipAction.setChecked(true);
        // The question is answered with the case's button, the re-enabled notice that may follow with OK.
        ModalAnswerer answerer([&](QDialog* d) {
            recordAndConfirm(d);
            // The notice is recorded before the count is read, so a size of 1 means the dialog is
            // the question.
            return notices.size() == 1 ? QString(c.button) : QStringLiteral("okButton");
        });
        askToReenablePluginProcessing(form.get(), &skipAction);
        EXPECT_EQ(pluginGloballyDisabled.load(), c.skippedAfter);
        EXPECT_EQ(skipAction.isChecked(), c.skippedAfter);
        ASSERT_EQ(notices.size(), c.notices);
        EXPECT_EQ(notices[0].buttons, (QStringList{"keepDisabledButton", "reenableButton"}));
        EXPECT_EQ(notices[0].extra, "Do you want to re-enable Zephra Video processing now?");
        EXPECT_FALSE(notices[0].extraBold);
        if (c.notices > 1) {
            EXPECT_EQ(notices[1].title, "Zephra Video Processing Re-Enabled");
        }
    }
    // Not skipped: nothing is asked.
    notices.clear();
    ModalAnswerer answerer(recordAndConfirm);
    askToReenablePluginProcessing(form.get(), &skipAction);
    EXPECT_TRUE(notices.empty());
}

TEST(AboutDialogTest, ToolTipAndFixedSizeOfLogoAndPanelAtTheScreensDpi) {
    AboutDialog about(nullptr);
    EXPECT_EQ(about.toolTip(), "Build 4.8.7.0, 64-bit");
    EXPECT_EQ(about.howToUseLabel->text(), "How to use Zephra Video");
    // The size is fixed: minimum and maximum both equal the scaled width by the scaled logo height
    // plus the scaled panel height.
    const QSize expected(about.scaleX(AboutDialog::kWidth),
                         about.scaleY(AboutDialog::kLogoHeight) + about.scaleY(AboutDialog::kPanelHeight));
    EXPECT_EQ(about.minimumSize(), expected);
    EXPECT_EQ(about.maximumSize(), expected);
    // The logo pixmap is sized to fill its label exactly.
    EXPECT_EQ(about.logoLabel->pixmap(Qt::ReturnByValue).size(), about.logoLabel->size());
}

TEST(AboutDialogTest, AHowToUseLinkTheDesktopRefusesShowsTheAddressDialog) {
    // Saved before installEditorForm and restored at the end.
    const ToolkitServices savedServices = toolkitServices();
    installEditorForm();
    std::vector<QUrl> asked;
    // The opener records the address and returns false, so the link fails and the address dialog
    // follows.
    setUrlOpener([&](const QUrl& url) {
        asked.push_back(url);
        return false;
    });
    QString shown;
    {
        AboutDialog about(nullptr);
        ModalAnswerer answerer([&](QDialog* d) {
            if (auto* failure = qobject_cast<UnableToOpenURLDialog*>(d)) shown = failure->textToCopy();
            return QStringLiteral("okButton");
        });
        Q_EMIT about.howToUseLabel->linkActivated(QString());
    }
    setUrlOpener({});
    toolkitServices() = savedServices;
    ASSERT_EQ(asked.size(), 1u);
    // Only the path of the requested address is checked; the full address with its tag is read
    // from the dialog.
    EXPECT_EQ(asked[0].path(), "/support/how-to-use");
    EXPECT_TRUE(shown.startsWith("https://www.zephraclarifier.com/support/how-to-use?s="))
        << shown.toStdString();
}

TEST(UnableToOpenURLDialogTest, TargetsAreClassifiedByTheirBeginningAndTheCopyTakesTheShownText) {
    struct Case {
        QString target;
        UnableToOpenURLDialog::Kind kind;
        QString copied;
        QString button;
        QString message;
    };
    const QString address = " Copy address to clipboard ";
    const QString location = " Copy location to clipboard ";
    const Case cases[] = {
        {"https://www.example.com/support/how-to-use?s=abc", UnableToOpenURLDialog::Web,
         "https://www.example.com/support/how-to-use?s=abc", address,
         "Zephra Video cannot open default web browser to display\n"
         "https://www.example.com/support/how-to-use?s=abc.\n"
         "Please use this URL to display the content manually."},
        {"http://example.com", UnableToOpenURLDialog::Web, "http://example.com", address, {}},
        {"mailto:help@example.com", UnableToOpenURLDialog::Mail, "help@example.com", address,
         "Zephra Video cannot open default email client to create message to help@example.com.\n"
         "Please use this address to send message manually."},
        {"mailto:help@example.com:extra", UnableToOpenURLDialog::Mail, "help@example.com", address, {}},
        {"mailto:", UnableToOpenURLDialog::Mail, "", address, {}},
        {"/home/user/Read Me.txt", UnableToOpenURLDialog::File, "/home/user/Read Me.txt", location,
         "Zephra Video cannot open default application to display\n/home/user/Read Me.txt.\n"
         "Please navigate to this location to open the file manually."},
        {"HTTPS://EXAMPLE.COM", UnableToOpenURLDialog::File, "HTTPS://EXAMPLE.COM", location, {}},
        {"", UnableToOpenURLDialog::File, "", location, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        UnableToOpenURLDialog dialog(nullptr, c.target);
        EXPECT_EQ(dialog.kind(), c.kind);
        EXPECT_EQ(dialog.copyToClipboardButton->text(), c.button);
        // An empty message in a case skips the text check.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(dialog.textLabel->text(), c.message);
        }
        // The clipboard is set first, so an empty copy is seen to overwrite it.
        QApplication::clipboard()->setText("before");
        dialog.copyToClipboardButton->click();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
    }
    // Close and the window's close both reject.
    for (bool closeButton : {true, false}) {
        UnableToOpenURLDialog dialog(nullptr, "/tmp/x");
        // singleShot(0) fires once exec has started its loop, so the click or close reaches a
        // running dialog.
        QTimer::singleShot(0, [&] { closeButton ? dialog.okButton->click() : (void)dialog.close(); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
}

} // namespace
