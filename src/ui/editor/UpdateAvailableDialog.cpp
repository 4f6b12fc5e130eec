/*
 * Shows a newer version, its release notes and a download link in a modal dialog, then applies the
 * dialog's "do not show again" answer to the options. runNotice is the usual path: stamp the time,
 * build the dialog, fill it from the stored options with setUpdateInfo, run it, and call
 * applyDoNotShowAgain if the box is ticked. setUpdateInfo keeps its inputs so that
 * onStylistStyleChanged can rebuild the link in the new palette colour. showEvent sizes the window
 * to the notes once they are laid out. The notes are shown in ReleaseNotesBrowser, which answers
 * every resource request with empty data and passes only http and https links to openUrl.
 */
#include "ui/editor/UpdateAvailableDialog.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QSpacerItem>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

#include "app/Messages.h"
#include "app/Options.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/widgets/ApplicationStylist.h"

namespace {

// Looks up texts in the "UpdateAvailableDialog" translation context.
QString formText(const char* source) {
    return QCoreApplication::translate("UpdateAvailableDialog", source);
}

} // namespace

ReleaseNotesBrowser::ReleaseNotesBrowser(QWidget* parent) : QTextBrowser(parent) {
    setUndoRedoEnabled(false);
    setReadOnly(true);
    // Text and links can be reached by mouse and keyboard, but the view is read-only and keeps no
    // undo history.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Following a link inside the browser would load it as a document; links go to the system browser
    // instead, and only when activated.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &ReleaseNotesBrowser::onAnchorClicked);
}

// Both parameters are ignored: every resource type and every name gets the same empty byte array.
QVariant ReleaseNotesBrowser::loadResource(int, const QUrl&) {
    // Nothing the notes name is fetched: no remote images, no local files, no style sheets. An empty
    // answer rather than none, which would make the document read local files itself.
    return QVariant(QByteArray(""));
}

void ReleaseNotesBrowser::onAnchorClicked(const QUrl& link) {
    // The scheme is compared in lower case, so "HTTPS:" links work too. Links with mailto:, file:
    // or any other scheme do nothing when clicked, because setOpenLinks(false) stops the browser
    // from handling them itself.
    const QString scheme = link.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) openUrl(link, false);
}

UpdateAvailableDialog::UpdateAvailableDialog(QWidget* parent) : QDialog(parent, Qt::WindowTitleHint) {
    // Keeps only the title hint and removes the context-help button.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (objectName().isEmpty()) setObjectName(QStringLiteral("UpdateAvailableDialog"));
    resize(800, 600);
    setWindowIcon(QIcon(QStringLiteral(":/icons/small/032x032.png")));
    setWindowTitle(formText("Software Update"));

    auto* layout = new QVBoxLayout(this);

    auto* headerWidget = new QWidget(this);
    headerWidget->setObjectName(QStringLiteral("headerWidget"));
    auto* headerLayout = new QHBoxLayout(headerWidget);
    headerLayout->setSpacing(20);
    QMargins margins = headerLayout->contentsMargins();
    margins.setBottom(0);
    headerLayout->setContentsMargins(margins);
    label = new QLabel(headerWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setPixmap(QPixmap(QStringLiteral(":/icons/small/064x064.png")));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerLayout->addWidget(label);
    updateTextLabel = new QLabel(headerWidget);
    updateTextLabel->setObjectName(QStringLiteral("updateTextLabel"));
    QFont bold = updateTextLabel->font();
    bold.setWeight(75);
    updateTextLabel->setFont(bold);
    updateTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The version comes from the network: never read as markup.
    updateTextLabel->setTextFormat(Qt::PlainText);
    // setUpdateInfo overwrites this heading with the version it is given.
    updateTextLabel->setText(
        formText("A new version of Zephra Video is available\nfor download: Zephra Video v5.0"));
    headerLayout->addWidget(updateTextLabel, 1);
    layout->addWidget(headerWidget);

    releaseNotesText = new ReleaseNotesBrowser(this);
    releaseNotesText->setObjectName(QStringLiteral("releaseNotesText"));
    releaseNotesText->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    layout->addWidget(releaseNotesText, 1);

    auto* footerWidget = new QWidget(this);
    footerWidget->setObjectName(QStringLiteral("footerWidget"));
    auto* footerLayout = new QHBoxLayout(footerWidget);
    urlLabel = new QLabel(footerWidget);
    urlLabel->setObjectName(QStringLiteral("urlLabel"));
    urlLabel->setAlignment(Qt::AlignCenter);
    // Rich text whose links open externally through the desktop. The text set here carries no link
    // until setUpdateInfo builds the anchor.
    urlLabel->setTextFormat(Qt::RichText);
    urlLabel->setOpenExternalLinks(true);
    urlLabel->setText(formText("Click here to visit the download area"));
    footerLayout->addWidget(urlLabel);
    footerLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    doNotShowAganCheckBox = new QCheckBox(formText("Do not show this message again"), footerWidget);
    doNotShowAganCheckBox->setObjectName(QStringLiteral("doNotShowAganCheckBox"));
    footerLayout->addWidget(doNotShowAganCheckBox);
    layout->addWidget(footerWidget);

    // The single OK button accepts. runNotice does not read the dialog's result, only the check
    // box.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Caps the window at two thirds of the desktop. QWidget::resize clamps to the maximum size, so
    // the resize in showEvent cannot go past this cap.
    setMaximumSize(maximumSizeFor(QApplication::desktop()->geometry().size()));

    // Without a stylist, style changes are not followed. With one, each applied style rebuilds the
    // texts so that the link colour matches the new palette.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &UpdateAvailableDialog::onStylistStyleChanged);
}

QSize UpdateAvailableDialog::maximumSizeFor(const QSize& desktop) {
    // w * 2 / 3 rounded half up: (4w + 3) / 6 in integers.
    const auto twoThirds = [](int v) { return static_cast<int>((4 * static_cast<int64_t>(v) + 3) / 6); };
    return QSize(twoThirds(desktop.width()), twoThirds(desktop.height()));
}

void UpdateAvailableDialog::setUpdateInfo(const QString& version, const QString& releaseNotes,
                                          const QString& downloadUrl) {
    // Stored for onStylistStyleChanged, which calls back into this method with the same values.
    version_ = version;
    releaseNotes_ = releaseNotes;
    downloadUrl_ = downloadUrl;

    updateTextLabel->setText(
        QStringLiteral("A new version of Zephra Video is available\nfor download: Zephra Video %1")
            .arg(version));

    // The link colour is the label's active text colour after the stylist has adjusted the
    // palette. It is written as a QColor name of the form "#rrggbb" into the anchor's style.
    QPalette notePalette = updateTextLabel->palette();
    if (ApplicationStylist* stylist = applicationStylist()) stylist->applyNoteLabelPalette(notePalette);
    const QString color = notePalette.color(QPalette::Active, QPalette::WindowText).name();
    // A stored address that is not our download area (an edited settings file) leads to the home page.
    const QString target = isTrustedDownloadLink(downloadUrl) ? downloadUrl : QString(productWebSite);
    // The href is HTML-escaped, so quotes or angle brackets in the address cannot break out of the
    // attribute. The colour is a hex name and needs no escaping.
    urlLabel->setText(
        QStringLiteral("<a href=\"%1\" style=\"color: %2; \">%3</a>")
            .arg(target.toHtmlEscaped(), color, QStringLiteral("Click here to visit the download area")));

    // The notes are parsed as HTML. Any images or style sheets they name resolve through
    // ReleaseNotesBrowser::loadResource to empty data.
    releaseNotesText->setHtml(releaseNotes);
}

bool UpdateAvailableDialog::doNotShowAgain() const {
    return doNotShowAganCheckBox->isChecked();
}

void UpdateAvailableDialog::onStylistStyleChanged() {
    setUpdateInfo(version_, releaseNotes_, downloadUrl_);
}

void UpdateAvailableDialog::showEvent(QShowEvent* event) {
    // The base event runs first, so the widget is shown and the notes are laid out at the current
    // width before their size is read.
    QDialog::showEvent(event);
    updateTextLabel->adjustSize();
    urlLabel->adjustSize();
    // The window is sized to the notes plus everything around the browser. Example: notes of
    // 500x300, a window of 800x600 and a browser of 760x400 give height 300 + 200 = 500. The width
    // is then max(500 + 40, 500 * 4 / 3 = 666) = 666, and resize clamps the result to the maximum
    // set in the constructor.
    const QSizeF documentSize = releaseNotesText->document()->size();
    const int height =
        static_cast<int>(std::lround(documentSize.height())) + this->height() - releaseNotesText->height();
    const int widthSum =
        static_cast<int>(std::lround(documentSize.width())) + this->width() - releaseNotesText->width();
    const int width = std::max(widthSum, height * 4 / 3);
    resize(width, height);
}

void UpdateAvailableDialog::applyDoNotShowAgain(BaseOptions& options) {
    // Marks the notes version as skipped and clears the notes. decideUpdateOnEditorStart shows a
    // notice only for non-empty notes whose version differs from the skipped one, so either change
    // alone stops the notice. The update version and URL are kept, so the update menu still
    // appears.
    options.lastSkippedReleaseNotesVer = options.nextAvailableReleaseNotesVer;
    options.nextAvailableReleaseNotesVer.clear();
    options.nextAvailableReleaseNotes.clear();
}

void UpdateAvailableDialog::runNotice(QWidget* parent, BaseOptions& options, int64_t nowSeconds) {
    // Stamped before the dialog runs, so the two-day notice interval counts from when the notes
    // were shown, whatever the user answers.
    options.lastReleaseNotesShownTime = nowSeconds;
    UpdateAvailableDialog dialog(parent);
    dialog.setUpdateInfo(options.nextAvailableUpdateVer, options.nextAvailableReleaseNotes,
                         options.nextAvailableUpdateUrl);
    dialog.exec();
    if (dialog.doNotShowAgain()) applyDoNotShowAgain(options);
}
