/*
 * Explains that a web address, mail address or file location could not be opened, and offers to
 * copy it. The constructor classifies the target in its initializer list, before setupUi runs. It
 * then builds the widgets and picks the message and the copy text by kind. copyToClipboard later
 * puts that same text on the system clipboard. showUnableToOpenURLDialog wraps all of this in one
 * modal call.
 */
#include "ui/editor/UnableToOpenURLDialog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Reads from the "unableToOpenURLDialog" context, which holds the texts that setupUi sets.
QString formText(const char* text) {
    return QCoreApplication::translate("unableToOpenURLDialog", text);
}

// Reads from the "UnableToOpenURLDialog" context, which holds the copy-button labels that the
// constructor chooses by kind.
QString text(const char* source) {
    return QCoreApplication::translate("UnableToOpenURLDialog", source);
}

} // namespace

UnableToOpenURLDialog::UnableToOpenURLDialog(QWidget* parent, const QString& target)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint), kind_(classify(target)) {
    setupUi();
    QString message;
    switch (kind_) {
    case Web:
        textToCopy_ = target;
        message = QStringLiteral("Zephra Video cannot open default web browser to display\n%1.\nPlease use "
                                 "this URL to display the content manually.");
        copyToClipboardButton->setText(text(" Copy address to clipboard "));
        break;
    case Mail:
        // For mail, only the part after the scheme's colon is kept: "mailto:name@host" gives
        // "name@host".
        textToCopy_ = target.split(QLatin1Char(':')).value(1);
        message = QStringLiteral("Zephra Video cannot open default email client to create message to "
                                 "%1.\nPlease use this address to send message manually.");
        copyToClipboardButton->setText(text(" Copy address to clipboard "));
        break;
    case File:
        textToCopy_ = target;
        message = QStringLiteral("Zephra Video cannot open default application to display\n%1.\nPlease "
                                 "navigate to this location to open the file manually.");
        copyToClipboardButton->setText(text(" Copy location to clipboard "));
        break;
    }
    // The %1 in the chosen message is replaced by the copy text, so the dialog shows exactly what
    // the button copies.
    textLabel->setText(message.arg(textToCopy_));
    // Close rejects. Copying does not close the dialog, so the user can copy the text and still
    // read the message.
    connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(copyToClipboardButton, &QPushButton::clicked, this, &UnableToOpenURLDialog::copyToClipboard);
}

UnableToOpenURLDialog::~UnableToOpenURLDialog() = default;

UnableToOpenURLDialog::Kind UnableToOpenURLDialog::classify(const QString& target) {
    if (target.startsWith(QLatin1String("http:")) || target.startsWith(QLatin1String("https:"))) return Web;
    if (target.startsWith(QLatin1String("mailto:"))) return Mail;
    return File;
}

void UnableToOpenURLDialog::copyToClipboard() {
    // clipboard() is checked against null before use. The text goes to the main clipboard, not to
    // the selection clipboard.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(textToCopy_, QClipboard::Clipboard);
}

void UnableToOpenURLDialog::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("unableToOpenURLDialog"));
    // This size is only a starting point. The SetFixedSize constraint below makes the dialog take
    // its layout's size hint and stops the user from resizing it, so the dialog fits a message of
    // any length.
    resize(338, 127);
    setWindowIcon(QIcon(QStringLiteral(":/icons/small/032x032.png")));
    setWindowTitle(formText("Warning"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* contentWidget = new QWidget(this);
    contentWidget->setObjectName(QStringLiteral("contentWidget"));
    auto* contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    textLabel = new QLabel(contentWidget);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    contentLayout->addWidget(textLabel);
    layout->addWidget(contentWidget);

    auto* buttonsWidget = new QWidget(this);
    buttonsWidget->setObjectName(QStringLiteral("buttonsWidget"));
    auto* buttonsLayout = new QHBoxLayout(buttonsWidget);
    QMargins margins = buttonsLayout->contentsMargins();
    margins.setTop(0);
    margins.setBottom(0);
    buttonsLayout->setContentsMargins(margins);
    buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The constructor replaces this label with its per-kind text right after setupUi returns.
    copyToClipboardButton = new QPushButton(formText("Copy address to clipboard"), buttonsWidget);
    copyToClipboardButton->setObjectName(QStringLiteral("copyToClipboardButton"));
    buttonsLayout->addWidget(copyToClipboardButton);
    okButton = new QPushButton(formText("Close"), buttonsWidget);
    okButton->setObjectName(QStringLiteral("okButton"));
    buttonsLayout->addWidget(okButton);
    buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(buttonsWidget);
}

// The dialog lives on the stack, so it is destroyed when exec() returns; its result is not used.
void showUnableToOpenURLDialog(QWidget* parent, const QString& target) {
    UnableToOpenURLDialog dialog(parent, target);
    dialog.exec();
}
