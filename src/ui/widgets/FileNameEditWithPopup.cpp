/*
 * Builds a read-only file-name field: a sunken frame that holds a label and, after it, a flat push
 * button, all laid out without spacing. setFileName and the placeholder setters only store texts,
 * and refresh() chooses which text and tool-tip pair the label shows. A click on the button lets
 * the owner choose the root folder through beforeShowMenu, fills a new menu through
 * FolderMenuManager and opens it below the button; a file picked there is passed on as
 * fileSelected. When the stylist applies a style, the button is built again and the label
 * refreshed.
 */
#include "ui/widgets/FileNameEditWithPopup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/FolderMenuManager.h"
#include "ui/widgets/QForceToolTipEvent.h"

FileNameEditWithPopup::FileNameEditWithPopup(QWidget* parent)
    : QWidget(parent), DPIReady(this), navigateButtonToolTip(QCoreApplication::translate(
                                           "fileNameEditWithPopup", "Click to see all available items")) {
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    fileNameFrame = new QFrame(this);
    fileNameFrame->setObjectName(QStringLiteral("fileNameFrame"));
    fileNameFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileNameFrame->setAutoFillBackground(true);
    fileNameFrame->setFrameShape(QFrame::Panel);
    fileNameFrame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QHBoxLayout(fileNameFrame);
    frameLayout->setSpacing(0);
    // Four pixels on the left keep the text off the frame; there is no right margin, so the button
    // ends at the frame's right edge.
    frameLayout->setContentsMargins(4, 0, 0, 0);
    horizontalLayout->addWidget(fileNameFrame);

    fileNameLabel = new QLabel(fileNameFrame);
    fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    frameLayout->addWidget(fileNameLabel, 0);

    // Created after the label, so the button sits to the label's right in the frame layout.
    createNavigateButton();
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &FileNameEditWithPopup::onStylistStyleChanged);
    // placeholderShown starts true, so the label first shows placeholderText, which is empty until
    // it is set.
    refresh();
}

void FileNameEditWithPopup::createNavigateButton() {
    // On the first call the pointer is null and delete does nothing; on a restyle the old button
    // and its clicked connection go, and the new button has no icon.
    delete navigateButton;
    navigateButton = new QPushButton(fileNameFrame);
    navigateButton->setAutoDefault(false);
    navigateButton->setDefault(false);
    navigateButton->setObjectName(QStringLiteral("navigateButton"));
    navigateButton->setFixedSize(scaledSize(QSize(kButtonSize, kButtonSize)));
    navigateButton->setFlat(true);
    navigateButton->setToolTip(navigateButtonToolTip);
    fileNameFrame->layout()->addWidget(navigateButton);
    navigateButton->updateGeometry();
    connect(navigateButton, &QPushButton::clicked, this, &FileNameEditWithPopup::onNavigateButtonClicked);
}

void FileNameEditWithPopup::setNavigateButtonIcon(const QString& imageName) {
    navigateButton->setIcon(icon(imageName));
    if (isScalingOn()) navigateButton->setIconSize(scaledSize(QSize(9, 5)));
}

void FileNameEditWithPopup::setNavigateButtonToolTip(const QString& toolTip) {
    navigateButtonToolTip = toolTip;
    navigateButton->setToolTip(toolTip);
}

void FileNameEditWithPopup::setPlaceholderText(const QString& text) {
    placeholderText = text;
    refresh();
}

void FileNameEditWithPopup::setPlaceholderToolTip(const QString& toolTip) {
    placeholderToolTip = toolTip;
    refresh();
}

// Example with fileExtension "preset": "/data/Soft.PRESET" matches in any case, loses ".PRESET"
// and shows "Soft" with tool-tip "/data/Soft" in native separators; modified adds " *" to both.
// With no slash, lastIndexOf gives -1 and the whole name is shown.
void FileNameEditWithPopup::setFileName(const QString& path, bool placeholder, bool modified) {
    if (!placeholder) {
        QString shown = path;
        const int dot = shown.lastIndexOf(QLatin1Char('.'));
        // With an empty fileExtension only a trailing dot matches, and chop(1) removes just that
        // dot.
        if (dot >= 0 && shown.mid(dot + 1).compare(fileExtension, Qt::CaseInsensitive) == 0)
            shown.chop(fileExtension.size() + 1);
        const int slash = std::max(shown.lastIndexOf(QLatin1Char('/')), shown.lastIndexOf(QLatin1Char('\\')));
        displayText = shown.mid(slash + 1);
        displayToolTip = QDir::toNativeSeparators(shown);
        if (modified) {
            displayText += QStringLiteral(" *");
            displayToolTip += QStringLiteral(" *");
        }
    }
    placeholderShown = placeholder;
    refresh();
}

void FileNameEditWithPopup::refresh() {
    fileNameLabel->setText(placeholderShown ? placeholderText : displayText);
    fileNameLabel->setToolTip(placeholderShown ? placeholderToolTip : displayToolTip);
    if (const ApplicationStylist* stylist = applicationStylist())
        stylist->styleLabelByState(fileNameLabel, false, placeholderShown);
}

void FileNameEditWithPopup::onStylistStyleChanged() {
    createNavigateButton();
    refresh();
}

void FileNameEditWithPopup::onNavigateButtonClicked() {
    // The owner may close the editor while the menu runs (or while it chooses the folder), which deletes
    // this field and the menu with it: nothing of the field is touched once the guard is null.
    const QPointer<FileNameEditWithPopup> self(this);
    // The point is the button's bottom-left pixel row, so the menu opens over the button's last
    // row.
    const QPoint popupPoint = navigateButton->mapToGlobal(QPoint(0, navigateButton->height() - 1));

    QString rootFolder = QStringLiteral(".");
    Q_EMIT beforeShowMenu(rootFolder);
    // A slot of beforeShowMenu may have deleted the field; nothing below runs then.
    if (!self) return;

    QString nameFilter = QStringLiteral("*");
    // For fileExtension "preset" the filter is "*.preset"; with none it is "*", which lists every
    // file.
    if (!fileExtension.isEmpty()) nameFilter += QLatin1Char('.') + fileExtension;
    FolderMenuManager manager(nameFilter, rootFolder);
    // The menu is parented to the field, so deleting the field deletes the menu and the guard
    // becomes null.
    const QPointer<ActionsMenu> menu = new ActionsMenu(this);
    manager.fillMenu(menu, useCustomOrder, lessThan, menuTitle);

    if (!menu->actions().isEmpty()) {
        // manager is a local, so this forwarding connection lasts only while the menu runs.
        connect(&manager, &FolderMenuManager::fileSelected, this, &FileNameEditWithPopup::fileSelected);
        menu->setNoReplayFor(navigateButton); // a click on the button while the menu is up only closes it
        menu->exec(popupPoint);
        if (self && navigateButton) navigateButton->setDown(false);
    } else if (!emptyFolderMessage.isEmpty()) {
        navigateButton->setToolTip(emptyFolderMessage.arg(QDir::toNativeSeparators(rootFolder)));
        QForceToolTipEvent showTip(QPoint(0, 0), navigateButton->mapToGlobal(QPoint(0, 0)));
        QCoreApplication::sendEvent(navigateButton, &showTip);
        if (self && navigateButton) navigateButton->setToolTip(QString());
    }
    delete menu.data(); // already gone when the field went
}
