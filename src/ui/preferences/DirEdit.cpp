/*
 * Implements the folder editor and its text field. LineEditEx turns focus changes, drags and
 * double clicks into signals. DirEdit keeps the folder in dir_, and refreshEdit redraws the field
 * from dir_, the focus and the drag count. Typing stores the text exactly as entered. Browsing and
 * setDir store it without one final '/', and every change ends with refreshEdit and dirChanged.
 * validateDirs checks a list of editors, creates missing folders and builds the message. A single
 * runner for the whole process can replace the folder dialog.
 */
#include "DirEdit.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPalette>
#include <QStringList>
#include <QToolButton>

namespace {

// Inserted unchanged into the translated messages.
constexpr const char* kProductName = "Zephra Video";

// Built on first use and shared by every DirEdit. While the std::function is empty, the browse
// button uses QFileDialog.
DirEdit::FolderDialogRunner& folderDialogRunner() {
    static DirEdit::FolderDialogRunner runner;
    return runner;
}

// A lone "/" is the root folder, not a trailing separator.
QString withoutFinalSlash(QString path) {
    // For example, "/a/b/" becomes "/a/b" and "/" stays "/". Only one slash is removed, so "/a//"
    // becomes "/a/".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

} // namespace

LineEditEx::LineEditEx(QWidget* parent) : QLineEdit(parent) {}

void LineEditEx::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    // Takes focus if the base handler left the field without it, so focusChanged fires and the
    // hint gives way to the real text.
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
}

void LineEditEx::mouseDoubleClickEvent(QMouseEvent* event) {
    // The double click browses instead of selecting a word.
    event->accept();
    // DirEdit connects this signal to onButtonClicked, so a double click opens the folder dialog.
    Q_EMIT mouseDoubleClicked();
}

void LineEditEx::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    Q_EMIT focusChanged();
}

void LineEditEx::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    Q_EMIT focusChanged();
}

void LineEditEx::dragEnterEvent(QDragEnterEvent* event) {
    QLineEdit::dragEnterEvent(event);
    // A counter rather than a flag. refreshEdit hides the hint while the count is above 0, so a
    // drag over the field sees the held folder and not the hint text.
    ++dragEnterCnt;
    Q_EMIT dragEnterCntChanged();
}

void LineEditEx::dragLeaveEvent(QDragLeaveEvent* event) {
    QLineEdit::dragLeaveEvent(event);
    --dragEnterCnt;
    Q_EMIT dragEnterCntChanged();
}

void LineEditEx::dropEvent(QDropEvent* event) {
    QLineEdit::dropEvent(event);
    // A drop ends the drag without a leave event, so the count also drops here: one enter followed
    // by a drop brings it back to 0.
    --dragEnterCnt;
    Q_EMIT dragEnterCntChanged();
}

DirEdit::DirEdit(QWidget* parent) : QWidget(parent), DPIReady(this) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);

    // Shown in red in place of an empty folder.
    emptyDirText = tr("Please specify a valid folder");

    edit = new LineEditEx(this);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Taken before any red is applied, so refreshEdit can restore it when the hint goes away.
    normalTextColor = edit->palette().color(QPalette::Text);

    button = new QToolButton(this);
    button->setText(QStringLiteral("..."));
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    connect(edit, &QLineEdit::textEdited, this, &DirEdit::onTextEdited);
    connect(edit, &LineEditEx::focusChanged, this, &DirEdit::onEditFocusChanged);
    connect(edit, &LineEditEx::dragEnterCntChanged, this, &DirEdit::onEditDragEnterCntChanged);
    connect(edit, &LineEditEx::mouseDoubleClicked, this, &DirEdit::onButtonClicked);
    connect(button, &QToolButton::clicked, this, &DirEdit::onButtonClicked);

    layout->addWidget(edit);
    layout->addWidget(button);
    // Giving focus to the DirEdit focuses the text field.
    setFocusProxy(edit);
    setTabOrder(edit, button);
    updateGeometry();
    // At this point dir_ is empty and the field has no focus, so the red hint shows at once.
    refreshEdit();
}

void DirEdit::setFolderDialogRunner(FolderDialogRunner runner) {
    // Applies to every editor. An empty runner brings back the toolkit dialog.
    folderDialogRunner() = std::move(runner);
}

void DirEdit::setDir(const QString& path) {
    // For example, "  /data/ " is held as "/data".
    dir_ = withoutFinalSlash(path.trimmed());
    refreshEdit();
    Q_EMIT dirChanged();
}

QString DirEdit::dir() const {
    // dir_ can hold typed text with blanks around it. For example, " /x/" typed gives "/x" here.
    return withoutFinalSlash(dir_.trimmed());
}

void DirEdit::refreshEdit() {
    // The hint shows only when nothing is held, the field has no focus and no drag is over it.
    const bool hint = dir_.isEmpty() && !edit->hasFocus() && edit->dragEnterCnt == 0;

    const QColor wanted = hint ? QColor(Qt::red) : normalTextColor;
    QPalette palette = edit->palette();
    // The palette is replaced only when the colour differs. All three colour groups are set, so
    // the hint stays red in an inactive window or a disabled field.
    if (palette.color(QPalette::Text) != wanted) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Text, wanted);
        edit->setPalette(palette);
    }

    // '/' is the only separator, so the folder is shown exactly as held.
    const QString& text = hint ? emptyDirText : dir_;
    // setText would reset the cursor and the undo history. While the user types, the text already
    // equals dir_, so it is left alone.
    if (edit->text() != text) edit->setText(text);
}

void DirEdit::onButtonClicked() {
    const QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    const QString chosen = folderDialogRunner()
                               ? folderDialogRunner()(this, dialogCaption, dir_, options)
                               : QFileDialog::getExistingDirectory(this, dialogCaption, dir_, options);
    // An empty answer is a cancel: the held folder stays as it was and no signal is sent.
    if (chosen.isEmpty()) return;
    dir_ = withoutFinalSlash(chosen);
    refreshEdit();
    Q_EMIT dirChanged();
}

void DirEdit::onTextEdited(const QString& text) {
    // Kept as typed: a backslash is part of a file name, not a separator.
    dir_ = text;
    refreshEdit();
    Q_EMIT dirChanged();
}

void DirEdit::onEditFocusChanged() {
    refreshEdit();
}

void DirEdit::onEditDragEnterCntChanged() {
    refreshEdit();
}

QString DirEdit::validateDirs(const QList<DirEdit*>& dirEdits) {
    QStringList missing;
    QStringList failed;
    for (DirEdit* dirEdit : dirEdits) {
        // Null editors and disabled fields are skipped. An editor left empty is listed by its tool
        // tip.
        if (!dirEdit || !dirEdit->edit->isEnabled()) continue;
        if (dirEdit->dir_.isEmpty()) {
            missing << dirEdit->toolTip();
            continue;
        }
        // Blanks only count as entered; their trimmed form names no folder and cannot be created (an
        // empty path would otherwise stand for the current folder).
        const QString path = dirEdit->dir();
        // A folder that exists passes. Otherwise mkpath tries to create it along with any missing
        // parent folders, and the path is listed if that fails.
        if (!path.isEmpty() && QDir(path).exists()) continue;
        if (path.isEmpty() || !QDir().mkpath(path)) failed << path;
    }

    QStringList lines;
    if (missing.size() == 1) {
        lines << tr("Please specify the following folder:") << QStringLiteral("* ") + missing.front();
    } else if (missing.size() > 1) {
        lines << tr("Please specify the following folders:");
        for (const QString& name : missing) lines << QStringLiteral("* ") + name;
    }
    const QString product = QLatin1String(kProductName);
    if (failed.size() == 1) {
        // Joined with '\n', this entry leaves a blank line between the two sections.
        if (!lines.isEmpty()) lines << QStringLiteral("\n");
        lines << tr("The folder: ") + failed.front();
        lines << tr("does not exist and ") + product + tr(" has failed to create it.\n");
        lines << tr("Please specify a valid folder.");
    } else if (failed.size() > 1) {
        if (!lines.isEmpty()) lines << QStringLiteral("\n");
        lines << tr("The following folders:");
        for (const QString& path : failed) lines << QStringLiteral("* ") + path;
        lines << tr("do not exist and ") + product + tr(" has failed to create them.\n");
        lines << tr("Please specify valid directories.");
    }
    // With nothing missing and nothing failed, the list is empty and the result is an empty
    // string.
    return lines.join(QLatin1Char('\n'));
}
