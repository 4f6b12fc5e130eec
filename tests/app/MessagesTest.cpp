// Message texts, the system message from any thread, and the help links with their source tag and
// the dialog for an address the desktop cannot open.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "Recorders.h"
#include "app/AppContext.h"
#include "app/Messages.h"

namespace {

// Replaces the URL opener with a recorder that stores each address fully encoded and returns
// `succeed`, so no browser starts and a failed open can be simulated.
class Links : public ::testing::Test {
protected:
    void SetUp() override {
        setUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString(QUrl::FullyEncoded));
            return succeed;
        });
    }
    // Clears the recorder so that a later open cannot reach this fixture's members after they are
    // destroyed.
    void TearDown() override { setUrlOpener({}); }

    std::vector<QString> opened;
    bool succeed = true;
};

} // namespace

TEST(MessageTexts, FrameTooSmall) {
    // Width and height appear as WxH, so 48 and 1080 become "48x1080".
    EXPECT_EQ(frameTooSmallText(32, 32), "Frame is too small. It should be at least 32x32 pixels large.");
    EXPECT_EQ(frameTooSmallText(48, 1080), "Frame is too small. It should be at least 48x1080 pixels large.");
}

TEST(MessageTexts, SystemMessageFromAnyThreadGoesToTheConsoleWithoutWaiting) {
    ConsoleRecorder console;
    // The message is sent from a plain thread; after join, the console must already hold the text
    // with the product prefix.
    std::thread render(
        [] { showSystemMessage("The type of video data has not been specified by the video editor."); });
    render.join();
    EXPECT_NE(console.text().find("Zephra Video: The type of video data has not been specified by the video editor."),
              std::string::npos);
}

TEST_F(Links, WebLinksCarryTheSourceTagAfterTheirOwnQuery) {
    const QString site = productWebSite;
    openReportBugPage();
    openHowToUsePage();
    openHomePage();
    openForumPage();
    openSupportMail();
    openUrlFromString("https://example.org/download?v=4.9&os=linux", true);
    // Six calls give six openings. The forum and mail addresses carry no tag, and an address that
    // already has a query gets the tag after an "&".
    ASSERT_EQ(opened.size(), 6u);
    EXPECT_EQ(opened[0], site + "/support/report-bug?s=gfu93534");
    EXPECT_EQ(opened[1], site + "/support/how-to-use?s=gfu93534");
    EXPECT_EQ(opened[2], site + "?s=gfu93534");
    EXPECT_EQ(opened[3], site + "/zvforum/");
    EXPECT_EQ(opened[4], QString("mailto:") + supportMailAddress);
    EXPECT_EQ(opened[5], "https://example.org/download?v=4.9&os=linux&s=gfu93534");
    EXPECT_EQ(sourceTag(), "gfu93534");
}

TEST_F(Links, LocalFilesNextToTheInstallation) {
    AppPaths paths;
    paths.baseFolder = "/opt/zephra";
    // appPaths points at a stack object, so it is reset to null before the assertions and nothing
    // keeps a dangling pointer.
    appPaths = &paths;
    openReadMe();
    openWhatsNew();
    appPaths = nullptr;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "file:///opt/zephra/ReadMe.txt");
    EXPECT_EQ(opened[1], "file:///opt/zephra/WhatsNew.txt");
}

TEST_F(Links, AnAddressTheDesktopCannotOpenIsShownInADialog) {
    // The failing open shows a dialog, so a QApplication must exist.
    ScopedApplication app;
    succeed = false;
    QString shown;
    int dialogs = 0;
    // The dialog is modal: read it and close it from the event loop it runs.
    std::function<void()> closeDialog = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, closeDialog);
            return;
        }
        ++dialogs;
        if (auto* label = dialog->findChild<QLabel*>("address")) shown = label->text();
        dialog->accept();
    };
    QTimer::singleShot(0, closeDialog);
    // Returns only after closeDialog has accepted the dialog that this failed open shows.
    openSupportMail();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(shown, QString("mailto:") + supportMailAddress);
}

TEST(Paths, ExistingDirOrEmpty) {
    const QString existing = QString::fromStdString(sandbox().root().string());
    // When the flag is true, a missing folder gives an empty string; when it is false, the path
    // comes back unchanged.
    EXPECT_EQ(existingDirOrEmpty(existing, true), existing);
    EXPECT_EQ(existingDirOrEmpty(existing + "/nothing-here", true), QString());
    EXPECT_EQ(existingDirOrEmpty(existing + "/nothing-here", false), existing + "/nothing-here");
}
