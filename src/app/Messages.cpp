/*
 * Shows the standard message boxes, sends system messages to the error log rather than to a box,
 * and opens web pages, mail and local files. Every box goes through showBox, which looks up its
 * caption in the "QMessageBox" translation context and parents it with dialogParent(nullptr).
 * Every open goes through openThroughDesktop, which copies the installed opener under gOpenerLock
 * and calls it outside the lock, using the desktop services when none is installed. A failed open
 * is reported through the toolkit services, except in openLocalFileQuietly, which ignores it.
 */
#include "Messages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrlQuery>

#include <mutex>

#include "AppContext.h"
#include "RecentDirs.h"
#include "ToolkitServices.h"
#include "core/ErrorReport.h"

namespace {

// Guards gOpener, which setUrlOpener may replace from another thread while a link is being opened.
std::mutex gOpenerLock;
UrlOpener gOpener;

QString title(const char* text) {
    return QCoreApplication::translate("QMessageBox", text);
}

// Runs the box's own event loop until it is answered and returns exec's result, the code of the
// pressed button; with NoButton the box keeps its own default button.
int showBox(QMessageBox::Icon icon, const char* caption, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title(caption), text, buttons, dialogParent(nullptr));
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    return box.exec();
}

// Copying first lets the opener run without the lock held, so an opener that itself calls
// setUrlOpener cannot deadlock.
bool openThroughDesktop(const QUrl& url) {
    UrlOpener opener;
    {
        std::lock_guard<std::mutex> guard(gOpenerLock);
        opener = gOpener;
    }
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

// Empty while no context exists, so openReadMe then asks for "/ReadMe.txt".
QString baseFolder() {
    return appPaths ? appPaths->baseFolder : QString();
}

} // namespace

int showError(const QString& text) {
    return showBox(QMessageBox::Critical, "Error", text, QMessageBox::Ok, QMessageBox::NoButton);
}

int showInformation(const QString& text) {
    return showBox(QMessageBox::Information, "Information", text, QMessageBox::Ok, QMessageBox::NoButton);
}

int showInformation(const std::u16string& text) {
    return showInformation(QString::fromStdU16String(text));
}

int showConfirmation(const QString& text) {
    return showBox(QMessageBox::Question, "Confirm", text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::NoButton);
}

int showConfirmation(const std::u16string& text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton) {
    return showBox(QMessageBox::Question, "Confirm", QString::fromStdU16String(text), buttons, defaultButton);
}

QString frameTooSmallText(int64_t width, int64_t height) {
    return "Frame is too small. It should be at least " + QString::number(width) + "x" +
           QString::number(height) + " pixels large.";
}

int showFrameTooSmall(int64_t width, int64_t height) {
    return showInformation(frameTooSmallText(width, height));
}

void showSystemMessage(const char* text) {
    // Render threads call this: a box would stop the host's render until someone answers it.
    const std::string message = std::string("Zephra Video: ") + (text ? text : "");
    LogError(message.c_str(), nullptr, -1);
}

void showSystemMessage(const QString& text) {
    // toStdString gives UTF-8 bytes, which the char overload logs as they are.
    showSystemMessage(text.toStdString().c_str());
}

QString sourceTag() {
    return QStringLiteral("gfu93534");
}

// The item is added after any existing ones; a URL with query "x=1" ends with "x=1&s=" and the
// tag.
void addUrlSourceTag(QUrl& url) {
    QUrlQuery query(url);
    query.addQueryItem("s", sourceTag());
    url.setQuery(query);
}

void openUrl(QUrl url, bool addSourceTag) {
    if (addSourceTag) addUrlSourceTag(url);
    if (openThroughDesktop(url)) return;
    // The failure notice shows the fully encoded URL, including the tag when one was added.
    toolkitServices().showUrlFailure(dialogParent(nullptr), url.toString(QUrl::FullyEncoded));
}

void openUrlFromString(const QString& text, bool addSourceTag) {
    openUrl(QUrl(text, QUrl::TolerantMode), addSourceTag);
}

void openWebPage(const QString& path) {
    openUrlFromString(QString(productWebSite) + path, true);
}

void openLocalFile(const QString& path) {
    if (openThroughDesktop(QUrl::fromLocalFile(path))) return;
    // For a local file the notice shows the plain path, not the file URL.
    toolkitServices().showUrlFailure(dialogParent(nullptr), path);
}

// Declared with the path helpers; here so that it goes through the same opener.
void openLocalFileQuietly(const QString& path) {
    openThroughDesktop(QUrl::fromLocalFile(path));
}

void openReportBugPage() {
    openWebPage("/support/report-bug");
}
void openHowToUsePage() {
    openWebPage("/support/how-to-use");
}
void openHomePage() {
    openWebPage(QString());
}
void openForumPage() {
    // Unlike the other site pages, the forum link carries no source tag.
    openUrlFromString(QString(productWebSite) + "/zvforum/", false);
}
void openSupportMail() {
    openUrl(QUrl(QString("mailto:") + supportMailAddress), false);
}
void openReadMe() {
    openLocalFile(baseFolder() + "/ReadMe.txt");
}
void openWhatsNew() {
    openLocalFile(baseFolder() + "/WhatsNew.txt");
}

QString existingDirOrEmpty(const QString& path, bool check) {
    // With check false the file system is not touched; exists is also true for a plain file, not
    // only for a folder.
    if (check && !QFileInfo::exists(path)) return QString();
    return path;
}

void setUrlOpener(UrlOpener opener) {
    // An empty opener makes openThroughDesktop fall back to the desktop services.
    std::lock_guard<std::mutex> guard(gOpenerLock);
    gOpener = std::move(opener);
}
