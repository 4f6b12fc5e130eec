// The editor window's menu bar: the entries the window itself drives (Apply, the navigator corners and
// its switch, the zoom steps, the viewer modes and split steps, beginner and advanced mode) and the pages'
// Profile and Filter entries. Help and updates join it later. GUI thread only.
#pragma once

#include <QAction>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMenuBar>

#include "ui/widgets/DPICapable.h"

class ActionsMenu;
class AddPresetVariantMenu;
class QActionGroup;
class QMenu;

class MainMenu : public QMenuBar, public DPICapable {
    Q_OBJECT

public:
    explicit MainMenu(QWidget* parent);
    ~MainMenu() override;

    // An entry with its text, the icon of that image name (none for an empty name) and its shortcuts.
    QAction* createAction(const QString& text, const QString& iconName, const QList<QKeySequence>& shortcuts);
    // Builds every action and its own connections, then fills the menus and the bar.
    void createActions();
    void arrangeMenus();
    // The menu's own menu action is shown exactly when available and one of its entries is visible.
    void setMenuAvailable(QMenu* menu, bool available);

    QMenu* effectMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* navigatorMenu = nullptr;
    QMenu* modeMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenuBar* modeMenuBar = nullptr;
    ActionsMenu* zoomMenu = nullptr;
    ActionsMenu* viewerModeMenu = nullptr;

    QAction* applyAction = nullptr;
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

    // Connects an entry's triggered(bool) to the functor and remembers that it has a receiver.
    template <typename Functor> void connectAction(QAction* action, const QObject* context, Functor f) {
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
    void updateItemsState();

Q_SIGNALS:
    void zoomIndexChanged(int zoomIndex);
    void viewerModeChanged(int viewerMode, int viewerLayout);

private Q_SLOTS:
    void onViewerModeChanged();
    void onChangeModeActionTriggered();

private:
    QActionGroup* cornerGroup_ = nullptr;
    QActionGroup* modeGroup_ = nullptr;
};
