// The editor window's menu bar: the entries the window itself drives (Apply, the navigator corners and
// its switch, the zoom steps, the viewer modes and split steps, beginner and advanced mode). The pages'
// Profile and Filter entries, help and updates join it later. GUI thread only.
#pragma once

#include <QMenuBar>

class ActionsMenu;
class QAction;
class QActionGroup;
class QMenu;

class MainMenu : public QMenuBar {
    Q_OBJECT

public:
    explicit MainMenu(QWidget* parent);
    ~MainMenu() override;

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
