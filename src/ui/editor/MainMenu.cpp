#include "ui/editor/MainMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QFont>

#include "ui/viewers/ViewerToolbar.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/AddPresetVariantMenu.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

MainMenu::MainMenu(QWidget* parent) : QMenuBar(parent), DPICapable(this) {
    setObjectName(QStringLiteral("mainMenu"));
}

MainMenu::~MainMenu() = default;

QAction* MainMenu::createAction(const QString& text, const QString& iconName,
                                const QList<QKeySequence>& shortcuts) {
    auto* action = new QAction(text, this);
    if (!iconName.isEmpty()) action->setIcon(icon(iconName));
    if (!shortcuts.isEmpty()) action->setShortcuts(shortcuts);
    return action;
}

void MainMenu::createActions() {
    applyAction = new QAction(tr("&Apply"), this);
    preferencesAction = new QAction(tr("&Preferences..."), this);
    preferencesAction->setMenuRole(QAction::PreferencesRole);
    preferencesAction->setShortcut(QKeySequence(tr("F10", "&Preferences...")));

    // Shortcut texts are translatable, with the entry's name to tell them apart.
    const auto keys = [](const char* entry, std::initializer_list<const char*> texts) {
        QList<QKeySequence> list;
        for (const char* text : texts) list.append(QKeySequence(tr(text, entry)));
        return list;
    };
    newProfileAction = createAction(tr("&New"), QString(), {});
    loadProfileAction = createAction(tr("&Load Profile..."), QStringLiteral("ProfileOpen.png"), {});
    autoMatchAction =
        createAction(tr("Auto &Match"), QStringLiteral("AutoMatch.png"), keys("Auto &Match", {"Ctrl+M"}));
    saveProfileAsAction = createAction(tr("&Save As..."), QStringLiteral("ProfileSave.png"), {});
    autoProfileAction =
        createAction(tr("Auto Profile with Regular &Image"), QStringLiteral("AutoProfile.png"),
                     keys("Auto Profile with Regular &Image", {"F2"}));
    autoProfileWithTargetAction = createAction(tr("Auto Profile with Calibration &Target"), QString(),
                                               keys("Auto Profile with Calibration &Target", {"F3"}));
    smartProfileAction = createAction(tr("Smart Profile"), QString(), keys("Smart Profile", {"F5"}));
    autoFineTuneAction = createAction(tr("&Auto Fine-Tune"), QStringLiteral("AutoFineTune.png"),
                                      keys("&Auto Fine-Tune", {"Ctrl+F"}));
    fineTuneAction = createAction(tr("&Fine-Tune Using Selected Area"), QStringLiteral("ManualFineTune.png"),
                                  keys("&Fine-Tune Using Selected Area", {"Ctrl+T"}));
    // The undo keys start here; the pages move them to the undo entry of the visible page.
    undoLastFineTuningAction = createAction(tr("&Undo Last Fine-Tuning"), QStringLiteral("Undo.png"),
                                            keys("&Undo Last Fine-Tuning", {"Ctrl+Z", "Alt+Ctrl+Z"}));
    autoCompleteAction = createAction(tr("Auto Com&plete"), QStringLiteral("AutoComplete.png"), {});
    resetFineTuningAction = createAction(tr("&Reset Fine-Tuning Results"), QStringLiteral("Trash.png"), {});
    profileViewerAction = createAction(tr("Profile &Viewer..."), QStringLiteral("Info.png"),
                                       keys("Profile &Viewer...", {"Ctrl+I"}));

    undoLastChangeAction = createAction(tr("&Undo Last Change"), QStringLiteral("Undo.png"), {});
    redoLastChangeAction = createAction(tr("&Redo Last Change"), QStringLiteral("Redo.png"),
                                        keys("&Redo Last Change", {"Shift+Ctrl+Z", "Ctrl+Y"}));
    resetFilterSettingsAction = createAction(tr("Reset &Noise Filter Settings"), QString(), {});
    resetSharpeningSettingsAction = createAction(tr("Reset S&harpening Settings"), QString(), {});
    resetAllFilterSettingsAction =
        createAction(tr("Reset All &Filter Settings"), QStringLiteral("Trash.png"), {});
    loadFilterPresetAction = createAction(tr("&Load Filter Preset..."), QStringLiteral("PresetOpen.png"), {});
    saveFilterPresetAction = createAction(tr("&Save Filter Preset..."), QStringLiteral("PresetSave.png"), {});
    setAsDefaultPresetAction = createAction(tr("Set As Default &Preset..."), QString(), {});
    presetDescriptionAction =
        createAction(tr("Preset &Description..."), QStringLiteral("InfoPreset.png"), {});
    newVariantMenu = new AddPresetVariantMenu(false, this);
    // Entries nothing serves stay hidden, their keys parked so that they never fire.
    for (QAction* action : {autoProfileWithTargetAction, smartProfileAction, autoMatchAction}) {
        action->setVisible(false);
        parkActionShortcuts(action);
    }

    cornerGroup_ = new QActionGroup(this);
    topLeftCornerAction = new QAction(tr("Top Left Corner"), this);
    bottomLeftCornerAction = new QAction(tr("Bottom Left Corner"), this);
    for (QAction* action : {topLeftCornerAction, bottomLeftCornerAction}) {
        action->setCheckable(true);
        cornerGroup_->addAction(action);
    }
    showNavigatorAction = new QAction(tr("&Show Navigator"), this);
    showNavigatorAction->setCheckable(true);
    showNavigatorAction->setChecked(true);
    showNavigatorAction->setShortcut(QKeySequence(QStringLiteral("F8")));

    zoomMenu = new ActionsMenu(this);
    zoomMenu->setTitle(tr("&Zoom"));
    zoomMenu->addGroup(0, true);
    zoomMenu->addSection(0, 0, QString());
    for (int i = 0; i < ZoomView::zoomStepCount(); ++i) {
        const double factor = ZoomView::zoomFactorAt(i);
        const bool unit = factor == 1.0;
        zoomMenu->addAction(nullptr, i, ViewerToolbar::zoomStepText(factor), unit, unit, QString(), 0, 0,
                            unit ? QKeySequence(QStringLiteral("Ctrl+Alt+0")) : QKeySequence());
    }
    zoomMenu->addGroup(1, false);
    zoomMenu->addSection(1, 0, QString());
    zoomToFitAction = zoomMenu->addAction(nullptr, 0, tr("Zoom to fit"), true, false, QString(), 1, 0,
                                          QKeySequence(QStringLiteral("Ctrl+0")));
    zoomInAction = zoomMenu->addAction(nullptr, 1, tr("Zoom in"), false, false, QString(), 1, 0,
                                       QKeySequence(QStringLiteral("Ctrl++")));
    zoomOutAction = zoomMenu->addAction(nullptr, 2, tr("Zoom out"), false, false, QString(), 1, 0,
                                        QKeySequence(QStringLiteral("Ctrl+-")));
    connect(zoomMenu, &ActionsMenu::currentChanged, this, [this](int code, int group) {
        if (group <= 0) Q_EMIT zoomIndexChanged(code);
    });

    viewerModeMenu = new ActionsMenu(this);
    viewerModeMenu->setTitle(tr("&Viewer Mode"));
    viewerModeMenu->addGroup(0, true);
    viewerModeMenu->addSection(0, 0, tr("Primary Modes"));
    viewerModeMenu->addSection(0, 1, tr("Channel Components"));
    viewerModeMenu->addSection(0, 2, tr("Frequency Components"));
    const struct {
        int section;
        const char* text;
        const char* shortcut;
    } modes[] = {{0, "Normal", "Ctrl+1"},
                 {0, "Profile Assist (default)", "Ctrl+2"},
                 {1, "RGB - Red, Green, Blue", "Ctrl+3"},
                 {1, "YCrCb - Luminance, Chrominance", "Ctrl+4"},
                 {2, "Y Channel Frequencies", "Ctrl+5"},
                 {2, "Cr Channel Frequencies", "Ctrl+6"},
                 {2, "Cb Channel Frequencies", "Ctrl+7"}};
    for (int code = 0; code < 7; ++code)
        viewerModeMenu->addAction(nullptr, code, tr(modes[code].text), false, false, QString(), 0,
                                  modes[code].section,
                                  QKeySequence(QString::fromLatin1(modes[code].shortcut)));
    viewerModeMenu->addGroup(1, true);
    viewerModeMenu->addSection(1, 0, tr("Viewer Split"));
    const char* layouts[] = {"2 x 2", "1+3 Bottom", "1+3 Right"};
    for (int code = 0; code < 3; ++code)
        viewerModeMenu->addAction(nullptr, code, tr(layouts[code]), false, false, QString(), 1, 0);
    viewerModeMenu->addGroup(2, false);
    viewerModeMenu->addSection(2, 0, QString());
    nextSplitModeAction = viewerModeMenu->addAction(nullptr, 0, tr("Next Split Mode"), true, false, QString(),
                                                    2, 0, QKeySequence(QStringLiteral("Ctrl+]")));
    previousSplitModeAction =
        viewerModeMenu->addAction(nullptr, 1, tr("Previous Split Mode"), false, false, QString(), 2, 0,
                                  QKeySequence(QStringLiteral("Ctrl+[")));
    connect(viewerModeMenu, &ActionsMenu::currentChanged, this, [this](int, int group) {
        if (group <= 1) onViewerModeChanged();
    });

    modeGroup_ = new QActionGroup(this);
    beginnerModeAction = new QAction(tr("&Beginner Mode"), this);
    advancedModeAction = new QAction(tr("&Advanced Mode"), this);
    for (QAction* action : {beginnerModeAction, advancedModeAction}) {
        action->setCheckable(true);
        modeGroup_->addAction(action);
        connect(action, &QAction::triggered, this, &MainMenu::onChangeModeActionTriggered);
    }
    advancedModeAction->setChecked(true);
}

void MainMenu::arrangeMenus() {
    effectMenu = addMenu(tr("E&ffect"));
    effectMenu->addAction(applyAction);

    viewMenu = addMenu(tr("&View"));
    viewMenu->addMenu(zoomMenu);
    viewMenu->addMenu(viewerModeMenu);
    navigatorMenu = viewMenu->addMenu(tr("&Navigator"));
    navigatorMenu->addAction(topLeftCornerAction);
    navigatorMenu->addAction(bottomLeftCornerAction);
    navigatorMenu->addSeparator();
    navigatorMenu->addAction(showNavigatorAction);

    profileMenu = addMenu(tr("&Profile"));
    const std::initializer_list<QAction*> profileEntries = {newProfileAction,
                                                            loadProfileAction,
                                                            autoMatchAction,
                                                            saveProfileAsAction,
                                                            nullptr,
                                                            autoProfileAction,
                                                            autoProfileWithTargetAction,
                                                            nullptr,
                                                            smartProfileAction,
                                                            nullptr,
                                                            autoFineTuneAction,
                                                            nullptr,
                                                            fineTuneAction,
                                                            undoLastFineTuningAction,
                                                            autoCompleteAction,
                                                            nullptr,
                                                            resetFineTuningAction,
                                                            nullptr,
                                                            profileViewerAction};
    for (QAction* action : profileEntries) {
        if (action)
            profileMenu->addAction(action);
        else
            profileMenu->addSeparator();
    }

    filterMenu = addMenu(tr("Fil&ter"));
    for (QAction* action : {undoLastChangeAction, redoLastChangeAction, resetFilterSettingsAction,
                            resetSharpeningSettingsAction, resetAllFilterSettingsAction})
        filterMenu->addAction(action);
    filterMenu->addSeparator();
    for (QAction* action : {loadFilterPresetAction, saveFilterPresetAction, setAsDefaultPresetAction})
        filterMenu->addAction(action);
    filterMenu->addSeparator();
    filterMenu->addAction(presetDescriptionAction);
    filterMenu->addSeparator();
    filterMenu->addMenu(newVariantMenu);

    toolsMenu = addMenu(tr("T&ools"));
    toolsMenu->addAction(preferencesAction);

    // The mode menu sits alone in a bold bar in the top-right corner.
    modeMenuBar = new QMenuBar(this);
    QFont bold = modeMenuBar->font();
    bold.setWeight(QFont::Bold);
    modeMenuBar->setFont(bold);
    modeMenu = modeMenuBar->addMenu(tr("&Advanced Mode"));
    modeMenu->addAction(beginnerModeAction);
    modeMenu->addAction(advancedModeAction);
    setCornerWidget(modeMenuBar, Qt::TopRightCorner);
}

void MainMenu::setMenuAvailable(QMenu* menu, bool available) {
    if (!menu) return;
    bool anyVisible = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        // An unavailable menu's keys must not fire either.
        if (available && action->isVisible())
            restoreActionShortcuts(action);
        else
            parkActionShortcuts(action);
        if (action->isVisible()) anyVisible = true;
    }
    menu->menuAction()->setVisible(available && anyVisible);
}

void MainMenu::updateItemsState() {}

namespace {
constexpr const char* kConnectedProperty = "zcConnected";
}

void MainMenu::markConnected(QAction* action) {
    if (action) action->setProperty(kConnectedProperty, true);
}

bool MainMenu::isConnected(const QAction* action) {
    return action && action->property(kConnectedProperty).toBool();
}

void MainMenu::setActionVisibleIfConnected(QAction* action, bool visible) {
    if (!action) return;
    const bool shown = visible && isConnected(action);
    action->setVisible(shown);
    if (shown)
        restoreActionShortcuts(action);
    else
        parkActionShortcuts(action);
}

void MainMenu::moveActionShortcuts(QAction* from, QAction* to) {
    if (!from || !to || from == to) return;
    QList<QKeySequence> keys = from->shortcuts();
    if (keys.isEmpty()) keys = parkedShortcuts.take(from);
    if (keys.isEmpty()) return;
    from->setShortcuts({});
    if (to->isVisible())
        to->setShortcuts(keys);
    else
        parkedShortcuts.insert(to, keys);
}

void MainMenu::parkActionShortcuts(QAction* action) {
    if (!action || action->shortcuts().isEmpty()) return;
    parkedShortcuts.insert(action, action->shortcuts());
    action->setShortcuts({});
}

void MainMenu::restoreActionShortcuts(QAction* action) {
    const auto it = parkedShortcuts.find(action);
    if (it == parkedShortcuts.end()) return;
    action->setShortcuts(it.value());
    parkedShortcuts.erase(it);
}

void MainMenu::onViewerModeChanged() {
    Q_EMIT viewerModeChanged(viewerModeMenu->currentActionCode(0), viewerModeMenu->currentActionCode(1));
}

void MainMenu::onChangeModeActionTriggered() {
    auto* form = qobject_cast<BaseFiltrationTaskEditorForm*>(parentWidget());
    if (!form) return;
    if (sender() == beginnerModeAction)
        form->setEditorMode(0);
    else if (sender() == advancedModeAction)
        form->setEditorMode(1);
}
