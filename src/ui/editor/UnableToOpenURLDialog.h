// Shown when the desktop cannot open a web page, a mail message or a local file: says what could not
// be opened and copies the address or location to the clipboard so the user can open it by hand.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

class UnableToOpenURLDialog : public QDialog {
    Q_OBJECT

public:
    enum Kind { Web = 0, Mail = 1, File = 2 };

    // target: a URL ("http:", "https:", "mailto:") or a local path; anything else counts as a path.
    UnableToOpenURLDialog(QWidget* parent, const QString& target);
    ~UnableToOpenURLDialog() override;

    static Kind classify(const QString& target);
    Kind kind() const { return kind_; }
    // The address or location the copy button puts on the clipboard.
    const QString& textToCopy() const { return textToCopy_; }

    QLabel* textLabel = nullptr;
    QPushButton* copyToClipboardButton = nullptr;
    QPushButton* okButton = nullptr;

public Q_SLOTS:
    void copyToClipboard();

private:
    void setupUi();

    QString textToCopy_;
    Kind kind_ = File;
};

// Runs the dialog modally over parent and destroys it; the application layer's URL and file openers
// call it when the desktop refuses.
void showUnableToOpenURLDialog(QWidget* parent, const QString& target);
