/*
 * Fills ActionsMenu menus with the files that match one name filter in a folder tree and reports
 * the file picked. fillFolder lists a folder and adds one action per file. A subfolder becomes
 * either an entry whose submenu is filled on first hover (onFileActionHovered) or, when
 * flattening, a titled section with its files inline, one level deep. Each action holds its full
 * path in data(), and triggering a file action emits fileSelected with that path.
 * folderEntryLessThan orders folders before files, "General" and "Advanced" first, then by name
 * ignoring case.
 */
#include "ui/widgets/FolderMenuManager.h"

#include <QAction>
#include <QDir>
#include <QFileInfoList>
#include <QStringList>

#include <algorithm>

#include "ui/widgets/ActionsMenu.h"

namespace {

// Folders of this list come first, in this order.
int preferredFolderRank(const QString& name) {
    // "General" ranks 0, "Advanced" 1, every other name 2, so the other names tie and are ordered
    // by name.
    static const QStringList preferred = {QStringLiteral("General"), QStringLiteral("Advanced")};
    const int rank = preferred.indexOf(name);
    return rank < 0 ? preferred.size() : rank;
}

} // namespace

// Example: folders "Zed", "General" and "alpha" and file "b.txt" sort as General, alpha, Zed,
// b.txt.
bool folderEntryLessThan(const QFileInfo& a, const QFileInfo& b) {
    const bool aIsFolder = a.isDir(), bIsFolder = b.isDir();
    if (aIsFolder != bIsFolder) return aIsFolder;
    if (aIsFolder) {
        const int rankA = preferredFolderRank(a.fileName()), rankB = preferredFolderRank(b.fileName());
        if (rankA != rankB) return rankA < rankB;
    }
    return a.fileName().toLower() < b.fileName().toLower();
}

// isDir asks the file system, so a path that does not exist sorts as a file.
bool folderEntryLessThan(const QString& a, const QString& b) {
    return folderEntryLessThan(QFileInfo(a), QFileInfo(b));
}

FolderMenuManager::FolderMenuManager(const QString& nameFilter, const QString& rootFolder)
    : nameFilter_(nameFilter), rootFolder_(rootFolder) {}

void FolderMenuManager::fillMenu(ActionsMenu* menu, bool flatten,
                                 bool (*lessThan)(const QString&, const QString&), const QString& title) {
    fillFolder(rootFolder_, menu, flatten, false, -1, lessThan, title);
}

void FolderMenuManager::fillFolder(const QString& folder, ActionsMenu* menu, bool flatten, bool nested,
                                   int section, bool (*lessThan)(const QString&, const QString&),
                                   const QString& title) {
    if (!menu) return;
    if (!nested) {
        // Each menu is filled once: a submenu hovered again keeps what it has.
        if (!menu->actions().isEmpty()) return;
        menu->clear();
        menu->addGroup(0, false);
        menu->addSection(0, 0, QString());
        // UniqueConnection because an empty menu that is filled again would otherwise connect the
        // slot a second time.
        connect(menu, &QMenu::hovered, this, &FolderMenuManager::onFileActionHovered, Qt::UniqueConnection);
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;

    const QDir dir(folder);
    const QStringList nameFilters{nameFilter_};
    const QDir::Filters filters = QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot;
    // The caller's order applies only when flattening with a comparator; stable_sort keeps the
    // directory's order for entries the comparator ties.
    const bool customOrder = flatten && lessThan;
    QFileInfoList entries =
        dir.entryInfoList(nameFilters, filters,
                          customOrder ? QDir::SortFlags(QDir::NoSort) : QDir::DirsFirst | QDir::IgnoreCase);
    if (customOrder)
        std::stable_sort(entries.begin(), entries.end(), [lessThan](const QFileInfo& a, const QFileInfo& b) {
            return lessThan(a.filePath(), b.filePath());
        });

    // Without a title, files go to the section passed in (-1 at the root, the subfolder's own
    // section when nested); with a title and entries, files go to section 1 and the flattened
    // folders are numbered from 2.
    int fileSection = section;
    int nextFolderSection = 1;
    if (!title.isEmpty() && !entries.isEmpty()) {
        menu->addSection(0, 1, title);
        fileSection = 1;
        nextFolderSection = 2;
    }

    QFileInfoList flattenedFolders;
    for (const QFileInfo& entry : qAsConst(entries)) {
        if (!entry.isDir()) {
            // completeBaseName drops only the last suffix: "Soft.v2.preset" shows as "Soft.v2".
            auto* action = new QAction(entry.completeBaseName(), menu);
            action->setData(entry.filePath());
            menu->addExistingAction(nullptr, action, false, false, 0, fileSection);
            connect(action, &QAction::triggered, this, &FolderMenuManager::onFileActionTriggered);
        } else if (flatten) {
            flattenedFolders.append(entry);
        } else {
            auto* action = new QAction(entry.fileName(), menu);
            action->setData(entry.filePath());
            menu->addExistingAction(nullptr, action, false, false, 0, fileSection);
            // Only a folder with something to show opens a submenu; it is filled when first hovered.
            if (!QDir(entry.filePath()).entryList(nameFilters, filters).isEmpty()) {
                auto* submenu = new ActionsMenu(menu);
                action->setMenu(submenu);
                // Menus are emptied and refilled at every opening: the submenu goes with its entry.
                connect(action, &QObject::destroyed, submenu, &QObject::deleteLater);
            }
        }
    }

    const QString indent = title.isEmpty() ? QString() : QStringLiteral("  ");
    for (const QFileInfo& subfolder : qAsConst(flattenedFolders)) {
        const int folderSection = nextFolderSection++;
        menu->addSection(0, folderSection, indent + subfolder.fileName());
        // flatten is false here, so folders inside a flattened folder become submenu entries
        // within its section.
        fillFolder(subfolder.filePath(), menu, false, true, folderSection, nullptr, QString());
    }
}

void FolderMenuManager::onFileActionHovered(QAction* action) {
    if (!action) return;
    auto* submenu = qobject_cast<ActionsMenu*>(action->menu());
    // File actions have no submenu and are skipped; a submenu already filled is left alone by
    // fillFolder's early return.
    if (!submenu || !action->data().isValid()) return;
    fillFolder(action->data().toString(), submenu, false, false, -1, nullptr, QString());
}

void FolderMenuManager::onFileActionTriggered() {
    const auto* action = qobject_cast<const QAction*>(sender());
    if (!action || !action->data().isValid()) return;
    Q_EMIT fileSelected(action->data().toString());
}
