// The notice shown when the editor opens and a newer version is known: the version, its release notes
// and a link to the download area, with a box to stop showing these notes. The notes come from the
// network, so the browser that shows them loads no resources at all and opens only http(s) links, and
// only when the user clicks one.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QTextBrowser>

#include <cstdint>

class BaseOptions;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QWidget;

// Shows rich text without fetching anything it names (images, style sheets, linked documents).
class ReleaseNotesBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReleaseNotesBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

private Q_SLOTS:
    void onAnchorClicked(const QUrl& link);
};

class UpdateAvailableDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateAvailableDialog(QWidget* parent = nullptr);

    void setUpdateInfo(const QString& version, const QString& releaseNotes, const QString& downloadUrl);
    bool doNotShowAgain() const;

    // Two thirds of the given desktop size in each direction, rounded half up.
    static QSize maximumSizeFor(const QSize& desktop);

    // The editor-start road: stamps "LastReleaseNotesShownTime", runs the dialog modally over parent and,
    // when the box was ticked (whatever closed the dialog), suppresses these release notes.
    static void runNotice(QWidget* parent, BaseOptions& options, int64_t nowSeconds);
    static void applyDoNotShowAgain(BaseOptions& options);

    QLabel* label = nullptr;
    QLabel* updateTextLabel = nullptr;
    ReleaseNotesBrowser* releaseNotesText = nullptr;
    QLabel* urlLabel = nullptr;
    QCheckBox* doNotShowAganCheckBox = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public Q_SLOTS:
    void onStylistStyleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString version_;
    QString releaseNotes_;
    QString downloadUrl_;
};
