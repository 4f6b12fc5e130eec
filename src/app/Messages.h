// The standard message boxes, the system message for places where the toolkit may not run, and the
// help links of the editor.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

#include "SystemMessage.h"

inline constexpr const char* productWebSite = "https://www.zephraclarifier.com";
inline constexpr const char* supportMailAddress = "support@zephraclarifier.com";

int showError(const QString& text);
int showInformation(const QString& text);
int showInformation(const std::u16string& text);
int showConfirmation(const QString& text);
int showConfirmation(const std::u16string& text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton);
QString frameTooSmallText(int64_t width, int64_t height);
int showFrameTooSmall(int64_t width, int64_t height);

// From any thread, with or without a toolkit application, never waiting for anyone: the message goes
// to the error console (standard error) with the product's caption.
void showSystemMessage(const QString& text);

QString sourceTag();
// Appends the query item s=<source tag> after the URL's own items.
void addUrlSourceTag(QUrl& url);

void openWebPage(const QString& path);
void openUrl(QUrl url, bool addSourceTag);
void openUrlFromString(const QString& text, bool addSourceTag);
void openLocalFile(const QString& path);
void openReportBugPage();
void openHowToUsePage();
void openHomePage();
void openForumPage();
void openSupportMail();
void openReadMe();
void openWhatsNew();
// The path, or empty when check is set and nothing of that name exists.
QString existingDirOrEmpty(const QString& path, bool check);

// How URLs reach the desktop: by default the toolkit's desktop services. Tests install their own.
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpener(UrlOpener opener); // empty: the desktop services again
