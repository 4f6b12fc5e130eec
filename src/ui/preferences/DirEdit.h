// The folder editor of the preferences' Folders tab: a line edit with a browse button. While no folder is
// entered and the field is idle it shows a red hint; the folder is kept with '/' as the only separator (a
// backslash is an ordinary file-name character here, so it is never converted). A static check, run when
// the preferences are accepted, makes sure every enabled editor names a folder that exists or can be
// created, creating the missing ones. GUI thread only.
#pragma once

#include <QColor>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

#include "ui/widgets/DPICapable.h"

class QToolButton;

// The folder editor's text field: reports focus changes, drags over it and double clicks (which replace
// the word selection).
class LineEditEx : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEditEx(QWidget* parent = nullptr);

    // Drags currently over the field.
    int dragEnterCnt = 0;

Q_SIGNALS:
    void focusChanged();
    void dragEnterCntChanged();
    void mouseDoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class DirEdit : public QWidget, public DPIReady {
    Q_OBJECT
public:
    explicit DirEdit(QWidget* parent = nullptr);

    // Sets the folder from outside (options, reset buttons): trimmed, one final '/' removed.
    void setDir(const QString& path);
    // The folder for use: trimmed, without one final '/'.
    QString dir() const;
    // The folder as held, untrimmed (what the user typed or browsed, or what setDir kept).
    const QString& heldDir() const { return dir_; }

    void setDialogCaption(const QString& caption) { dialogCaption = caption; }
    const QString& emptyText() const { return emptyDirText; }
    LineEditEx* lineEdit() const { return edit; }
    QToolButton* browseButton() const { return button; }

    // Empty when every enabled editor holds a usable folder (missing folders are created on the way);
    // otherwise the message to show. An editor's tool tip names its folder in the message.
    static QString validateDirs(const QList<DirEdit*>& dirEdits);

    // How the browse button asks for a folder: by default the toolkit's folder dialog. Tests install
    // their own; an empty runner restores the dialog. An empty answer means cancel.
    using FolderDialogRunner = std::function<QString(QWidget* parent, const QString& caption,
                                                     const QString& startDir, QFileDialog::Options options)>;
    static void setFolderDialogRunner(FolderDialogRunner runner);

Q_SIGNALS:
    // After every change of the folder (typing, browsing, setDir).
    void dirChanged();

public Q_SLOTS:
    void onButtonClicked();
    void onTextEdited(const QString& text);
    void onEditFocusChanged();
    void onEditDragEnterCntChanged();

private:
    void refreshEdit();

    QString dir_;
    QString dialogCaption;
    QString emptyDirText;
    LineEditEx* edit = nullptr;
    QToolButton* button = nullptr;
    QColor normalTextColor;
};
