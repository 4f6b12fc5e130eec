// Fills a coded menu with the entries of a folder tree: the matching files as entries, subfolders as
// submenus filled when first hovered (or, when flattening, as sections of the same menu), and reports
// the file the user picks. One manager serves one menu while it runs. GUI thread only.
#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>

class ActionsMenu;
class QAction;

// Orders folder entries: folders before files; the folders "General" and "Advanced" first, in that
// order; everything else by lower-cased name. The string form is the one a menu takes as its custom
// order: the menu hands it the entries' paths, and it asks the file system which of them are folders
// (a path that names nothing counts as a file).
bool folderEntryLessThan(const QFileInfo& a, const QFileInfo& b);
bool folderEntryLessThan(const QString& a, const QString& b);

class FolderMenuManager : public QObject {
    Q_OBJECT
public:
    // nameFilter is "*" or "*." followed by an extension.
    FolderMenuManager(const QString& nameFilter, const QString& rootFolder);

    // Fills the root folder into the menu. lessThan orders the root's entries only when flattening;
    // title, when given and the folder has entries, heads them as a section.
    void fillMenu(ActionsMenu* menu, bool flatten, bool (*lessThan)(const QString&, const QString&),
                  const QString& title);

    const QString& nameFilter() const { return nameFilter_; }
    const QString& rootFolder() const { return rootFolder_; }

Q_SIGNALS:
    void fileSelected(QString fileName);

private Q_SLOTS:
    void onFileActionTriggered();
    void onFileActionHovered(QAction* action);

private:
    void fillFolder(const QString& folder, ActionsMenu* menu, bool flatten, bool nested, int section,
                    bool (*lessThan)(const QString&, const QString&), const QString& title);

    QString nameFilter_;
    QString rootFolder_;
};
