// The editor window's menu bar: every menu and entry of the editor. The window connects the entries it
// drives (Apply, the navigator, zoom and viewer modes), the pages connect their Profile and Filter entries,
// and the menu serves the rest itself (processing skip, Cancel, beginner and advanced mode, preferences,
// help, web and mail links, About, the update download). Once every handler is connected, the entries
// nothing serves are hidden and their keys parked, so one menu definition fits any set of handlers. GUI
// thread only.
#pragma once

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMenuBar>

#include <functional>

#include "ui/widgets/DPICapable.h"

class ActionsMenu;
class AddPresetVariantMenu;
class QActionGroup;
class QMenu;
class QShortcut;

// The menu bar's own entries: their type tells them apart from separators and other actions.
class ActionEx : public QAction {
    Q_OBJECT
public:
    using QAction::QAction;
};

class MainMenu : public QMenuBar, public DPIReady {
    Q_OBJECT

public:
    explicit MainMenu(QWidget* parent);
    ~MainMenu() override;

    // An entry with its text, the icon of that image name (none for an empty name), its shortcuts and role.
    QAction* createAction(const QString& text, const QString& iconName, const QList<QKeySequence>& shortcuts,
                          QAction::MenuRole role = QAction::TextHeuristicRole);
    // Builds every action and its own connections, then fills the menus and the bar.
    void createActions();
    void arrangeMenus();
    // The menu's own menu action is shown exactly when available and one of its entries is visible.
    void setMenuAvailable(QMenu* menu, bool available);
    // Once every handler is connected: hides each entry of the bar that has none (its keys parked) and
    // every menu left without a visible entry.
    void hideUnconnectedActions();
    // Runs the preferences dialog in an open mode (0 general, 1 presets, 2 performance with the search
    // for the best combination started, 3 performance) over the editor window; when it is accepted the
    // window tells everyone that the options changed.
    void showOptionsDialog(int openMode);
    // How the preferences dialog runs: given the parent and open mode, returns the dialog's result. Empty
    // (the default until the dialog exists): nothing opens.
    using OptionsDialogRunner = std::function<int(QWidget* parent, int openMode)>;
    static void setOptionsDialogRunner(OptionsDialogRunner runner);

    QMenu* effectMenu = nullptr;
    QMenu* taskMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QMenu* updatesMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* navigatorMenu = nullptr;
    QMenu* modeMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenuBar* modeMenuBar = nullptr;
    ActionsMenu* zoomMenu = nullptr;
    ActionsMenu* viewerModeMenu = nullptr;

    QAction* pluginGlobalDisableAction = nullptr;
    QAction* applyAction = nullptr;
    QAction* cancelAction = nullptr;
    QAction* copyOutputImageAction = nullptr;
    QAction* pasteInputImageAction = nullptr;
    QAction* topLeftCornerAction = nullptr;
    QAction* bottomLeftCornerAction = nullptr;
    QAction* showNavigatorAction = nullptr;
    QAction* zoomToFitAction = nullptr;
    QAction* zoomInAction = nullptr;
    QAction* zoomOutAction = nullptr;
    QAction* nextSplitModeAction = nullptr;
    QAction* previousSplitModeAction = nullptr;
    QAction* beginnerModeAction = nullptr;
    QAction* advancedModeAction = nullptr;
    QAction* preferencesAction = nullptr;
    QAction* calibrationTargetAction = nullptr;
    QAction* batchProfilerAction = nullptr;
    QAction* profileConverterAction = nullptr;
    QAction* taskThumbsAction = nullptr;
    QAction* helpAction = nullptr;
    QAction* contentsAction = nullptr;
    QAction* readmeAction = nullptr;
    QAction* whatsNewAction = nullptr;
    QAction* howtoAction = nullptr;
    QAction* webPageAction = nullptr;
    QAction* forumAction = nullptr;
    QAction* reportBugAction = nullptr;
    QAction* emailSupportAction = nullptr;
    QAction* aboutAction = nullptr;
    // Its data holds the download address once a newer version is known.
    QAction* updateToAction = nullptr;
    // Entries in no menu: nothing serves them, so they stay hidden with their keys parked.
    QAction* openInputImageAction = nullptr;
    QAction* closeInputImageAction = nullptr;
    QAction* selectAllAction = nullptr;
    QAction* saveOutputImageAsAction = nullptr;
    // Keys without an entry: the performance tab of the preferences, the same with the search for the
    // best combination, and a second key for zooming in.
    QShortcut* performanceShortcut = nullptr;
    QShortcut* optimizerShortcut = nullptr;
    QShortcut* zoomInAliasShortcut = nullptr;

    // The Profile menu; the profile page connects the entries it serves.
    QMenu* profileMenu = nullptr;
    QAction* newProfileAction = nullptr;
    QAction* loadProfileAction = nullptr;
    QAction* saveProfileAsAction = nullptr;
    QAction* autoProfileAction = nullptr;
    QAction* autoProfileWithTargetAction = nullptr;
    QAction* smartProfileAction = nullptr;
    QAction* autoMatchAction = nullptr;
    QAction* autoFineTuneAction = nullptr;
    QAction* fineTuneAction = nullptr;
    QAction* undoLastFineTuningAction = nullptr;
    QAction* autoCompleteAction = nullptr;
    QAction* resetFineTuningAction = nullptr;
    QAction* profileViewerAction = nullptr;

    // The Filter menu; the preview page connects its entries and the variant submenu's signals.
    QMenu* filterMenu = nullptr;
    QAction* undoLastChangeAction = nullptr;
    QAction* redoLastChangeAction = nullptr;
    QAction* resetFilterSettingsAction = nullptr;
    QAction* resetSharpeningSettingsAction = nullptr;
    QAction* resetAllFilterSettingsAction = nullptr;
    QAction* loadFilterPresetAction = nullptr;
    QAction* saveFilterPresetAction = nullptr;
    QAction* setAsDefaultPresetAction = nullptr;
    QAction* presetDescriptionAction = nullptr;
    AddPresetVariantMenu* newVariantMenu = nullptr;

    // Shortcuts taken from entries while they are hidden, given back when they are shown again.
    QHash<QAction*, QList<QKeySequence>> parkedShortcuts;

    // Connects an entry's triggered(bool) to the functor (or member function of the context) and remembers
    // that it has a handler: the hiding rule goes by that mark alone.
    template <typename Context, typename Functor>
    static void connectAction(QAction* action, const Context* context, Functor f) {
        if (!action) return;
        connect(action, &QAction::triggered, context, f);
        markConnected(action);
    }
    static void markConnected(QAction* action);
    static bool isConnected(const QAction* action);
    // Shows the entry only when visible is true and something is connected to it; a shown entry gets its
    // parked shortcuts back, a hidden one parks them.
    void setActionVisibleIfConnected(QAction* action, bool visible);
    // Hands the keys of `from` (its shortcuts, else its parked ones) to `to`: set when `to` is visible,
    // else parked for it. The undo keys follow the visible page this way.
    void moveActionShortcuts(QAction* from, QAction* to);
    void parkActionShortcuts(QAction* action);
    void restoreActionShortcuts(QAction* action);

public Q_SLOTS:
    // "&Help" and "&Contents" are enabled exactly when the help file exists.
    void updateItemsState();

Q_SIGNALS:
    void zoomIndexChanged(int zoomIndex);
    void viewerModeChanged(int viewerMode, int viewerLayout);

private Q_SLOTS:
    void exitProgramActionTriggered();
    void pluginGlobalDisableActionTriggered();
    void onViewerModeChanged();
    void calibrationTargetActionTriggered() {}
    void batchProfilerActionTriggered() {}
    void profileConverterActionTriggered() {}
    void onChangeModeActionTriggered();
    void optionsActionTriggered();
    void onPerformanceShortcutActivated();
    void onOptimizerShortcutActivated();
    void helpActionTriggered();
    void contentsActionTriggered();
    void readmeActionTriggered();
    void whatsNewActionTriggered();
    void howtoActionTriggered();
    void webPageActionTriggered();
    void forumActionTriggered();
    void reportBugActionTriggered();
    void emailSupportActionTriggered();
    void aboutActionTriggered();
    void updateToActionTriggered();

private:
    QActionGroup* cornerGroup_ = nullptr;
    QActionGroup* modeGroup_ = nullptr;
};
