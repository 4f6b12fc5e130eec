// The newer-version notice: its size limits, the texts it fills, what the untrusted notes may do, and
// what the editor-start road stores after it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopWidget>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>

#include "EditorTestContext.h"
#include "app/Messages.h"
#include "ui/editor/UpdateAvailableDialog.h"

namespace {

// maximumSizeFor takes two thirds of each side, rounded to the nearest pixel. 800×600 gives
// 533.3×400, so 533×400. 1000×1001 gives 666.7×667.3, so 667 on both sides. A 0×1 desktop gives
// 0×0.67, so 0×1.
TEST(UpdateAvailableDialogTest, SizeStaysWithinTwoThirdsOfTheDesktop) {
    struct Case {
        QSize desktop, limit;
    };
    for (const Case& c : {Case{{800, 600}, {533, 400}}, Case{{1000, 1001}, {667, 667}},
                          Case{{1920, 1080}, {1280, 720}}, Case{{0, 1}, {0, 1}}})
        EXPECT_EQ(UpdateAvailableDialog::maximumSizeFor(c.desktop), c.limit) << c.desktop.width();

    // The limit for the live desktop, so the dialogs below are checked against the screen the test
    // really runs on.
    const QSize limit = UpdateAvailableDialog::maximumSizeFor(QApplication::desktop()->geometry().size());
    QString longNotes;
    // Three hundred paragraphs make the notes taller than any desktop limit, so the dialog has to
    // stop growing at its cap and scroll the rest.
    for (int i = 0; i < 300; ++i)
        longNotes += QStringLiteral("<p>Change number %1 of this release.</p>").arg(i);
    UpdateAvailableDialog longDialog;
    longDialog.setUpdateInfo("4.9.0", longNotes, "https://www.zephraclarifier.com/download");
    longDialog.show();
    EXPECT_EQ(longDialog.maximumSize(), limit);
    // Only the controls' own minimum (a small desktop at a high DPI) goes past the limit.
    EXPECT_EQ(longDialog.height(), limit.height());
    // The width may exceed the limit only when the controls' minimumSizeHint is wider than it;
    // otherwise it sits exactly at the limit.
    EXPECT_EQ(longDialog.width(), std::max(limit.width(), longDialog.minimumSizeHint().width()));
    EXPECT_GT(longDialog.releaseNotesText->verticalScrollBar()->maximum(), 0); // the rest scrolls

    UpdateAvailableDialog shortDialog;
    shortDialog.setUpdateInfo("4.9.0", "<p>One fix.</p>", "https://www.zephraclarifier.com/download");
    shortDialog.show();
    EXPECT_LE(shortDialog.height(), limit.height());
    // A short dialog keeps at least a 4:3 shape unless the width limit stops it. For example, a
    // dialog 300 pixels high is at least 400 wide.
    EXPECT_GE(shortDialog.width(), std::min(shortDialog.height() * 4 / 3, limit.width()));
    // Strictly below the limit: with one paragraph the dialog sizes itself to its content instead
    // of filling the cap.
    EXPECT_LT(shortDialog.height(), limit.height());
}

TEST(UpdateAvailableDialogTest, FillsTextsWithoutReadingMarkupFromTheFeed) {
    UpdateAvailableDialog dialog;
    // The ampersand in the address checks that the link is escaped when it is put into the label's
    // markup.
    dialog.setUpdateInfo("4.9.0", "<p>notes</p>", "https://www.zephraclarifier.com/get?a=1&b=2");
    EXPECT_EQ(dialog.updateTextLabel->text(),
              "A new version of Zephra Video is available\nfor download: Zephra Video 4.9.0");
    // The href carries the address with & turned into &amp;, followed by a colour style whose
    // value is not checked here.
    EXPECT_TRUE(dialog.urlLabel->text().startsWith(
        "<a href=\"https://www.zephraclarifier.com/get?a=1&amp;b=2\" style=\"color: #"));
    EXPECT_TRUE(dialog.urlLabel->text().endsWith("\">Click here to visit the download area</a>"));
    // The notes are shown as rich text, so their tags disappear and only the words remain.
    EXPECT_EQ(dialog.releaseNotesText->toPlainText(), "notes");

    // A stored address outside our download area leads to the home page; a version is plain text.
    dialog.setUpdateInfo("<img src=x>", "", "https://example.org/\"><b>x</b>");
    // The version label is plain text, so a version such as <img src=x> is displayed literally
    // instead of being rendered.
    EXPECT_EQ(dialog.updateTextLabel->textFormat(), Qt::PlainText);
    // The address holds a quote and markup and lies outside the download area, so the link falls
    // back to productWebSite.
    EXPECT_TRUE(dialog.urlLabel->text().startsWith(QString("<a href=\"") + productWebSite + "\""));

    // A theme change fills the texts again from the stored values.
    dialog.updateTextLabel->clear();
    // Clearing the label first proves that the refill comes from the values stored by the last
    // setUpdateInfo, not from the label's old text.
    dialog.onStylistStyleChanged();
    EXPECT_TRUE(dialog.updateTextLabel->text().endsWith("Zephra Video <img src=x>"));
}

TEST(UpdateAvailableDialogTest, NotesLoadNothingAndOpenOnlyWebLinksWhenClicked) {
    // A real 4×4 image is saved on disk, so a failed load below comes from the dialog refusing it,
    // not from a missing file.
    QTemporaryDir folder;
    const QString imagePath = folder.filePath("pixel.png");
    QImage(4, 4, QImage::Format_RGB32).save(imagePath);
    std::vector<QUrl> opened;
    // Links are recorded instead of launched, and the opener reports success for each one.
    setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });

    UpdateAvailableDialog dialog;
    const QUrl local = QUrl::fromLocalFile(imagePath);
    // The notes hold a local image, an image on a loopback port, and one link on the download
    // domain.
    dialog.setUpdateInfo("4.9.0",
                         "<img src=\"" + local.toString() + "\"><img src=\"http://127.0.0.1:9/a.png\">" +
                             "<a href=\"https://www.zephraclarifier.com/notes\">more</a>",
                         "https://www.zephraclarifier.com/download");
    dialog.show();
    // The local image is tried both as a file URL and as a bare path.
    for (const QUrl& url : {local, QUrl("http://127.0.0.1:9/a.png"), QUrl(imagePath)}) {
        const QVariant loaded =
            dialog.releaseNotesText->document()->resource(QTextDocument::ImageResource, url);
        // For each of the three addresses, neither bytes nor a decoded image may come back.
        EXPECT_TRUE(loaded.toByteArray().isEmpty() && loaded.value<QImage>().isNull())
            << url.toString().toStdString();
    }
    EXPECT_TRUE(opened.empty()); // nothing opens by itself

    // Of the three clicks, only the https link on the product domain reaches the opener; the local
    // file and the relative link are dropped.
    Q_EMIT dialog.releaseNotesText->anchorClicked(QUrl("https://www.zephraclarifier.com/notes"));
    Q_EMIT dialog.releaseNotesText->anchorClicked(local);
    Q_EMIT dialog.releaseNotesText->anchorClicked(QUrl("other.html"));
    // Resetting the opener before the ASSERT means an early return cannot leave the global opener
    // holding a reference to this local vector.
    setUrlOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://www.zephraclarifier.com/notes"));
    EXPECT_TRUE(dialog.releaseNotesText->source().isEmpty()); // never navigated inside the browser
    EXPECT_TRUE(dialog.releaseNotesText->toPlainText().contains("more"));
}

TEST(UpdateAvailableDialogTest, EscapeWithTheBoxTickedSuppressesTheseNotes) {
    // Runs once with the box ticked and once unticked, each round with a fresh context and fresh
    // options.
    for (const bool tick : {true, false}) {
        EditorTestContext context;
        BaseOptions& options = *context.options;
        options.nextAvailableUpdateVer = "4.9.0";
        options.nextAvailableUpdateUrl = "https://www.zephraclarifier.com/download";
        options.nextAvailableReleaseNotesVer = "n3";
        options.nextAvailableReleaseNotes = "<p>notes</p>";
        bool seen = false;
        // runNotice blocks in a modal loop, so a 5 ms timer answers the dialog from inside that
        // loop.
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<UpdateAvailableDialog*>(QApplication::activeModalWidget());
            // Until the notice is the active modal widget, the tick does nothing and the timer
            // tries again.
            if (!dialog) return;
            seen = true;
            dialog->doNotShowAganCheckBox->setChecked(tick);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        answer.start();
        // The last argument is the current time that runNotice records.
        UpdateAvailableDialog::runNotice(nullptr, options, 1'900'000'000);
        EXPECT_TRUE(seen);
        // The shown time is written whether or not the box was ticked.
        EXPECT_EQ(options.lastReleaseNotesShownTime, 1'900'000'000);
        // Ticking records the notes version as skipped and clears the pending notes; unticked,
        // both are kept for a later start.
        EXPECT_EQ(options.lastSkippedReleaseNotesVer, tick ? "n3" : "");
        EXPECT_EQ(options.nextAvailableReleaseNotesVer, tick ? "" : "n3");
        EXPECT_EQ(options.nextAvailableReleaseNotes.isEmpty(), tick);
        EXPECT_EQ(options.nextAvailableUpdateVer, "4.9.0"); // the update entry stays either way
    }
}

} // namespace
