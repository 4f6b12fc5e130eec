/*
 * Builds the editor window's menu bar and decides which of its entries stay reachable.
 * createActions makes every entry as an ActionEx child of the bar, builds the zoom and viewer mode
 * submenus, and wires the entries the bar serves itself through connectAction, which marks them.
 * arrangeMenus then places those entries into menus, and it must run second because a null pointer
 * there becomes a separator. Once the window and pages have connected their own handlers,
 * hideUnconnectedActions hides every unmarked entry. Hidden entries hand their keys to
 * parkedShortcuts and get them back when shown, and moveActionShortcuts lets one key set follow
 * whichever entry is visible.
 */
#include "ui/editor/MainMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVariant>

#include <utility>

#include "app/AppContext.h"
#include "app/Messages.h"
#include "ui/editor/AboutDialog.h"
#include "ui/editor/PluginDisabledDialog.h"
#include "ui/viewers/ViewerModes.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/AddPresetVariantMenu.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

// A function-local static, so every MainMenu shares one runner. It is built empty on first use,
// and showOptionsDialog opens nothing until setOptionsDialogRunner has stored a callable.
MainMenu::OptionsDialogRunner& optionsDialogRunner() {
    static MainMenu::OptionsDialogRunner runner;
    return runner;
}

} // namespace

MainMenu::MainMenu(QWidget* parent) : QMenuBar(parent), DPIReady(this) {
    setObjectName(QStringLiteral("mainMenu"));
}

MainMenu::~MainMenu() = default;

// Replaces the shared runner for all instances, including bars that already exist. An empty
// function turns the preferences dialog off again.
void MainMenu::setOptionsDialogRunner(OptionsDialogRunner runner) {
    optionsDialogRunner() = std::move(runner);
}

// The action is an ActionEx parented to the bar. That parenting is what lets
// hideUnconnectedActions find it among children(), so an entry made any other way escapes the
// hiding rule. An empty icon name or an empty key list leaves the action's default untouched.
QAction* MainMenu::createAction(const QString& text, const QString& iconName,
                                const QList<QKeySequence>& shortcuts, QAction::MenuRole role) {
    auto* action = new ActionEx(text, this);
    if (!iconName.isEmpty()) action->setIcon(icon(iconName));
    if (!shortcuts.isEmpty()) action->setShortcuts(shortcuts);
    action->setMenuRole(role);
    return action;
}

// Must run before arrangeMenus and before anything calls connectAction on these fields, since
// every field starts as nullptr. The entries wired here through serve count as connected. The rest
// wait for the window or the pages to connect them.
void MainMenu::createActions() {
    // Shortcut texts are translatable, with the entry's name to tell them apart.
    const auto keys = [](const char* entry, std::initializer_list<const char*> texts) {
        QList<QKeySequence> list;
        for (const char* text : texts) list.append(QKeySequence(tr(text, entry)));
        return list;
    };
    // Every self-served entry goes through connectAction so that it carries the connected mark. A
    // plain connect would leave it to be hidden by hideUnconnectedActions.
    const auto serve = [this](QAction* action, void (MainMenu::*slot)()) {
        connectAction(action, this, slot);
    };

    pluginGlobalDisableAction = createAction(tr("&Skip Zephra Video Processing"), QString(), {});
    pluginGlobalDisableAction->setCheckable(true);
    // The check state starts from the shared disable flag at build time. It is not bound to it
    // afterwards.
    pluginGlobalDisableAction->setChecked(pluginGloballyDisabled.load());
    serve(pluginGlobalDisableAction, &MainMenu::pluginGlobalDisableActionTriggered);
    // Return and Escape are the window's own keys (Apply and Cancel): it acts on them only after a focused
    // field, an open popup or a dialog had them. As menu shortcuts they would take them from those first,
    // so the entries only show them.
    const auto withKey = [](const QString& text, Qt::Key key) {
        return text + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
    };
    applyAction = createAction(withKey(tr("&Apply"), Qt::Key_Return), QString(), {});
    // QuitRole lets Qt move Cancel to the application menu on platforms that have one. Triggering
    // it runs the same close path as exitProgramActionTriggered.
    cancelAction = createAction(withKey(tr("Cancel"), Qt::Key_Escape), QString(), {}, QAction::QuitRole);
    serve(cancelAction, &MainMenu::exitProgramActionTriggered);

    copyOutputImageAction =
        createAction(tr("&Copy Output Image"), QString(), keys("&Copy Output Image", {"Ctrl+C"}));
    pasteInputImageAction =
        createAction(tr("&Paste Input Image"), QString(), keys("&Paste Input Image", {"Ctrl+V"}));
    // Open, Select All and Save take the platform's standard bindings, which may be several
    // sequences or none, rather than fixed key texts.
    openInputImageAction =
        createAction(tr("&Open Input Image..."), QString(), QKeySequence::keyBindings(QKeySequence::Open));
    closeInputImageAction = createAction(tr("&Close Input Image"), QString(), {});
    selectAllAction =
        createAction(tr("Select All"), QString(), QKeySequence::keyBindings(QKeySequence::SelectAll));
    saveOutputImageAsAction = createAction(tr("Save Output Image &As..."), QString(),
                                           QKeySequence::keyBindings(QKeySequence::Save));

    newProfileAction = createAction(tr("&New"), QString(), {});
    loadProfileAction = createAction(tr("&Load Profile..."), QStringLiteral("ProfileOpen.png"), {});
    autoMatchAction =
        createAction(tr("Auto &Match"), QStringLiteral("AutoMatch.png"), keys("Auto &Match", {"Ctrl+M"}));
    saveProfileAsAction = createAction(tr("&Save As..."), QStringLiteral("ProfileSave.png"), {});
    // The shipped English wording, the one the user sees.
    autoProfileAction =
        createAction(tr("Auto Prof&ile"), QStringLiteral("AutoProfile.png"), keys("Auto Prof&ile", {"F2"}));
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
    newVariantMenu->setTitle(tr("New &Variant"));

    // A QActionGroup is exclusive by default, so at most one corner can be checked. Neither is
    // checked here, and that is left to whoever connects them.
    cornerGroup_ = new QActionGroup(this);
    topLeftCornerAction = createAction(tr("Top Left Corner"), QString(), {});
    bottomLeftCornerAction = createAction(tr("Bottom Left Corner"), QString(), {});
    for (QAction* action : {topLeftCornerAction, bottomLeftCornerAction}) {
        action->setCheckable(true);
        cornerGroup_->addAction(action);
    }
    showNavigatorAction = createAction(tr("&Show Navigator"), QString(), keys("&Show Navigator", {"F8"}));
    showNavigatorAction->setCheckable(true);
    // Starts checked. The state only drives the navigator once a handler reads or connects it.
    showNavigatorAction->setChecked(true);

    zoomMenu = new ActionsMenu(this);
    zoomMenu->setTitle(tr("&Zoom"));
    zoomMenu->addGroup(0, true);
    zoomMenu->addSection(0, 0, QString());
    // One entry per zoom step, coded by its index. Only the step whose factor is exactly 1.0 gets
    // Ctrl+Alt+0; for example, with steps 0.5, 1.0 and 2.0 only the middle one, code 1, carries
    // the key.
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
    // Only picks from the step group (group 0) become zoomIndexChanged with the step's index. Fit,
    // in and out sit in group 1 and are not forwarded here, so their own handlers must be
    // connected to those actions.
    connect(zoomMenu, &ActionsMenu::currentChanged, this, [this](int code, int group) {
        if (group <= 0) Q_EMIT zoomIndexChanged(code);
    });
    // Many keyboards have '=' where '+' needs Shift.
    zoomInAliasShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+=")), this);
    zoomInAliasShortcut->setContext(Qt::WindowShortcut);
    // Fires only while zoom in is enabled, so the alias never bypasses a disabled zoom in. It
    // reuses that action's handlers rather than having its own.
    connect(zoomInAliasShortcut, &QShortcut::activated, this, [this] {
        if (zoomInAction->isEnabled()) zoomInAction->trigger();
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
    // Icon names come from viewerModeGroupKeys by code. A list shorter than seven or an empty key
    // leaves that mode without an icon, and the loop still adds all seven entries from the table
    // above.
    const QStringList& modeKeys = viewerModeGroupKeys();
    for (int code = 0; code < 7; ++code) {
        const QString iconName = code < modeKeys.size() && !modeKeys[code].isEmpty()
                                     ? modeKeys[code] + QStringLiteral(".png")
                                     : QString();
        viewerModeMenu->addAction(nullptr, code, tr(modes[code].text), false, false, iconName, 0,
                                  modes[code].section,
                                  QKeySequence(QString::fromLatin1(modes[code].shortcut)));
    }
    viewerModeMenu->addGroup(1, true);
    viewerModeMenu->addSection(1, 0, tr("Viewer Split"));
    const QStringList& layoutNames = viewerLayoutNames();
    const QStringList& layoutKeys = viewerLayoutKeys();
    // The split layouts are driven by viewerLayoutNames, so their count follows that list. A
    // missing or empty key in viewerLayoutKeys gives no icon. A present one gives "Mode" plus the
    // key plus ".png".
    for (int code = 0; code < layoutNames.size(); ++code) {
        const QString iconName = code < layoutKeys.size() && !layoutKeys[code].isEmpty()
                                     ? QStringLiteral("Mode") + layoutKeys[code] + QStringLiteral(".png")
                                     : QString();
        viewerModeMenu->addAction(nullptr, code, tr(layoutNames[code].toUtf8().constData()), false, false,
                                  iconName, 1, 0);
    }
    viewerModeMenu->addGroup(2, false);
    viewerModeMenu->addSection(2, 0, QString());
    nextSplitModeAction = viewerModeMenu->addAction(nullptr, 0, tr("Next Split Mode"), true, false, QString(),
                                                    2, 0, QKeySequence(QStringLiteral("Ctrl+]")));
    previousSplitModeAction =
        viewerModeMenu->addAction(nullptr, 1, tr("Previous Split Mode"), false, false, QString(), 2, 0,
                                  QKeySequence(QStringLiteral("Ctrl+[")));
    // A pick in the mode group (0) or the split group (1) re-reads both current codes and emits
    // them together. Next and previous split sit in group 2 and are not forwarded here.
    connect(viewerModeMenu, &ActionsMenu::currentChanged, this, [this](int, int group) {
        if (group <= 1) onViewerModeChanged();
    });

    calibrationTargetAction = createAction(tr("Calibration &Target..."), QString(), {});
    batchProfilerAction = createAction(tr("&Batch Profiler..."), QString(), {});
    profileConverterAction = createAction(tr("&Profile Converter..."), QString(), {});
    // Beginner and advanced are exclusive through this group, and both go to one handler that
    // tells them apart by sender(). Advanced starts checked, which matches the corner menu's
    // initial title.
    modeGroup_ = new QActionGroup(this);
    beginnerModeAction = createAction(tr("&Beginner Mode"), QString(), {});
    advancedModeAction = createAction(tr("&Advanced Mode"), QString(), {});
    for (QAction* action : {beginnerModeAction, advancedModeAction}) {
        action->setCheckable(true);
        modeGroup_->addAction(action);
        serve(action, &MainMenu::onChangeModeActionTriggered);
    }
    advancedModeAction->setChecked(true);
    taskThumbsAction = createAction(tr("Tas&k Thumbs"), QString(), {});
    taskThumbsAction->setCheckable(true);
    taskThumbsAction->setChecked(true);
    preferencesAction = createAction(tr("&Preferences..."), QString(), keys("&Preferences...", {"F10"}),
                                     QAction::PreferencesRole);
    serve(preferencesAction, &MainMenu::optionsActionTriggered);
    // Both keys work window-wide without a visible entry. They open the preferences in open modes
    // 3 and 2 respectively.
    performanceShortcut = new QShortcut(QKeySequence(QStringLiteral("Shift+Ctrl+P")), this);
    optimizerShortcut = new QShortcut(QKeySequence(QStringLiteral("Shift+Ctrl+O")), this);
    for (QShortcut* shortcut : {performanceShortcut, optimizerShortcut})
        shortcut->setContext(Qt::WindowShortcut);
    connect(performanceShortcut, &QShortcut::activated, this, &MainMenu::onPerformanceShortcutActivated);
    connect(optimizerShortcut, &QShortcut::activated, this, &MainMenu::onOptimizerShortcutActivated);

    helpAction = createAction(tr("&Help"), QString(), keys("&Help", {"F1"}));
    serve(helpAction, &MainMenu::helpActionTriggered);
    contentsAction = createAction(tr("&Contents"), QString(), {});
    serve(contentsAction, &MainMenu::contentsActionTriggered);
    readmeAction = createAction(tr("Read &Me"), QString(), {});
    serve(readmeAction, &MainMenu::readmeActionTriggered);
    whatsNewAction = createAction(tr("What's &New"), QString(), {});
    serve(whatsNewAction, &MainMenu::whatsNewActionTriggered);
    // The shipped English wording, the one the user sees.
    howtoAction = createAction(tr("H&ow to Use Zephra Video"), QString(), {});
    serve(howtoAction, &MainMenu::howtoActionTriggered);
    webPageAction = createAction(tr("&Web Page"), QString(), {});
    serve(webPageAction, &MainMenu::webPageActionTriggered);
    forumAction = createAction(tr("Community &Forum"), QString(), {});
    serve(forumAction, &MainMenu::forumActionTriggered);
    reportBugAction = createAction(tr("Report a &Bug Online"), QString(), {});
    serve(reportBugAction, &MainMenu::reportBugActionTriggered);
    emailSupportAction = createAction(tr("&Support via E-mail"), QString(), {});
    serve(emailSupportAction, &MainMenu::emailSupportActionTriggered);
    aboutAction = createAction(tr("&About..."), QString(), keys("&About...", {"Alt+F1"}), QAction::AboutRole);
    serve(aboutAction, &MainMenu::aboutActionTriggered);
    // Its data is read on trigger. Until an address is stored there, triggering it opens nothing.
    updateToAction = createAction(tr("&Update to ..."), QString(), {});
    serve(updateToAction, &MainMenu::updateToActionTriggered);
}

// Must follow createActions. Every null pointer in a fill list is added as a separator, so an
// action not yet created would silently turn into a separator.
void MainMenu::arrangeMenus() {
    const auto fill = [](QMenu* menu, std::initializer_list<QAction*> entries) {
        for (QAction* action : entries) {
            if (action)
                menu->addAction(action);
            else
                menu->addSeparator();
        }
    };
    effectMenu = addMenu(tr("E&ffect"));
    fill(effectMenu, {pluginGlobalDisableAction, nullptr, applyAction, cancelAction});
    // Kept for its place in the bar; nothing fills it, so it never shows.
    taskMenu = addMenu(tr("&Task"));
    editMenu = addMenu(tr("&Edit"));
    fill(editMenu, {copyOutputImageAction, pasteInputImageAction});

    viewMenu = addMenu(tr("&View"));
    viewMenu->addMenu(zoomMenu);
    viewMenu->addMenu(viewerModeMenu);
    navigatorMenu = viewMenu->addMenu(tr("&Navigator"));
    fill(navigatorMenu, {topLeftCornerAction, bottomLeftCornerAction, nullptr, showNavigatorAction});

    profileMenu = addMenu(tr("&Profile"));
    fill(profileMenu, {newProfileAction, loadProfileAction, autoMatchAction, saveProfileAsAction, nullptr,
                       autoProfileAction, autoProfileWithTargetAction, nullptr, smartProfileAction, nullptr,
                       autoFineTuneAction, nullptr, fineTuneAction, undoLastFineTuningAction,
                       autoCompleteAction, nullptr, resetFineTuningAction, nullptr, profileViewerAction});

    filterMenu = addMenu(tr("Fil&ter"));
    // The list ends with a separator so the variant submenu appended next sits apart from the
    // preset entries.
    fill(filterMenu,
         {undoLastChangeAction, redoLastChangeAction, resetFilterSettingsAction,
          resetSharpeningSettingsAction, resetAllFilterSettingsAction, nullptr, loadFilterPresetAction,
          saveFilterPresetAction, setAsDefaultPresetAction, nullptr, presetDescriptionAction, nullptr});
    filterMenu->addMenu(newVariantMenu);

    toolsMenu = addMenu(tr("T&ools"));
    fill(toolsMenu,
         {calibrationTargetAction, batchProfilerAction, profileConverterAction, nullptr, beginnerModeAction,
          advancedModeAction, nullptr, taskThumbsAction, nullptr, preferencesAction});

    helpMenu = addMenu(tr("&Help"));
    fill(helpMenu, {helpAction, contentsAction, nullptr, readmeAction, whatsNewAction, howtoAction, nullptr,
                    webPageAction, forumAction, reportBugAction, emailSupportAction, nullptr, aboutAction});
    // The enabled state is refreshed each time Help opens, so a help file that appears or
    // disappears while the window is open is picked up.
    connect(helpMenu, &QMenu::aboutToShow, this, &MainMenu::updateItemsState);

    updatesMenu = addMenu(tr("&Updates"));
    updatesMenu->addAction(updateToAction);
    // Shown once a newer version is known.
    updatesMenu->menuAction()->setVisible(false);

    // The mode menu sits alone in a bold bar in the top-right corner.
    modeMenuBar = new QMenuBar(this);
    QFont bold = modeMenuBar->font();
    bold.setWeight(QFont::Bold);
    modeMenuBar->setFont(bold);
    modeMenu = modeMenuBar->addMenu(tr("&Advanced Mode"));
    modeMenu->addAction(beginnerModeAction);
    modeMenu->addAction(advancedModeAction);
    setCornerWidget(modeMenuBar, Qt::TopRightCorner);
    // Sets Help and Contents once right away, so their state is correct even before Help is first
    // opened.
    updateItemsState();
}

// Call only after the window and every page have connected their handlers, because an entry
// connected later stays hidden and its keys parked. Contents is hidden and parked whatever its
// mark.
void MainMenu::hideUnconnectedActions() {
    contentsAction->setVisible(false);
    parkActionShortcuts(contentsAction);
    for (QObject* child : children()) {
        // Only ActionEx children are judged. Separators and actions made by the submenus are not
        // ActionEx and so are never hidden here.
        auto* action = qobject_cast<ActionEx*>(child);
        if (!action || isConnected(action)) continue;
        action->setVisible(false);
        parkActionShortcuts(action);
    }
    // A menu left without a visible entry goes too; one hidden on purpose (an unavailable viewer mode
    // menu, the updates menu until an update is known) is not brought back here.
    for (QMenu* menu : findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        bool anyVisible = false;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isVisible()) anyVisible = true;
        if (!anyVisible) menu->menuAction()->setVisible(false);
    }
}

void MainMenu::showOptionsDialog(int openMode) {
    // The runner is copied first, so a call to setOptionsDialogRunner while the dialog is open
    // cannot destroy the function that is still running.
    const OptionsDialogRunner runner = optionsDialogRunner();
    if (!runner) return;
    // The window may be deleted while the dialog runs. The QPointer becomes null in that case, so
    // the accepted branch is skipped instead of touching a dead form.
    QPointer<QWidget> owner(window());
    const int result = runner(owner, openMode);
    if (result != QDialog::Accepted || !owner) return;
    if (auto* form = qobject_cast<BaseFiltrationTaskEditorForm*>(owner.data())) form->emitOptionsChanged();
}

// When unavailable, every non-separator entry parks its keys, including visible ones, so a hidden
// menu's keys cannot fire. When available, visible entries get their parked keys back and hidden
// ones park theirs. For example, available with only hidden entries still hides the menu.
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

void MainMenu::updateItemsState() {
    // Null checks let this run before createActions, or on a bar where those entries were never
    // created.
    const bool available = helpFileAvailable();
    if (helpAction) helpAction->setEnabled(available);
    if (contentsAction) contentsAction->setEnabled(available);
}

namespace {
// A dynamic property on the action holds the mark. Reading it on an unmarked action gives an
// invalid QVariant, which toBool turns into false.
constexpr const char* kConnectedProperty = "zcConnected";
}

void MainMenu::markConnected(QAction* action) {
    if (action) action->setProperty(kConnectedProperty, true);
}

bool MainMenu::isConnected(const QAction* action) {
    return action && action->property(kConnectedProperty).toBool();
}

// Both conditions must hold. For example, visible true on an action never passed to connectAction
// still hides it and parks its keys.
void MainMenu::setActionVisibleIfConnected(QAction* action, bool visible) {
    if (!action) return;
    const bool shown = visible && isConnected(action);
    action->setVisible(shown);
    if (shown)
        restoreActionShortcuts(action);
    else
        parkActionShortcuts(action);
}

// The live shortcuts of from win. Only when from has none are its parked keys taken, and that
// removes them from the hash. For example, undo keys Ctrl+Z and Alt+Ctrl+Z moved to a hidden
// page's undo entry are parked under it and come back through restoreActionShortcuts when it is
// shown.
void MainMenu::moveActionShortcuts(QAction* from, QAction* to) {
    if (!from || !to || from == to) return;
    QList<QKeySequence> keys = from->shortcuts();
    if (keys.isEmpty()) keys = parkedShortcuts.take(from);
    if (keys.isEmpty()) return;
    // Clearing from first ensures no sequence is bound to two actions at once.
    from->setShortcuts({});
    if (to->isVisible())
        to->setShortcuts(keys);
    else
        parkedShortcuts.insert(to, keys);
}

void MainMenu::parkActionShortcuts(QAction* action) {
    // An action with no live keys is skipped, so parking twice in a row does not overwrite the
    // stored keys with an empty list.
    if (!action || action->shortcuts().isEmpty()) return;
    parkedShortcuts.insert(action, action->shortcuts());
    action->setShortcuts({});
}

// With nothing parked for the action, its current shortcuts are left as they are.
void MainMenu::restoreActionShortcuts(QAction* action) {
    const auto it = parkedShortcuts.find(action);
    if (it == parkedShortcuts.end()) return;
    action->setShortcuts(it.value());
    parkedShortcuts.erase(it);
}

void MainMenu::onViewerModeChanged() {
    // Group 0 holds the primary and component modes, and group 1 holds the split layouts. Both
    // codes go out together, whichever group changed.
    Q_EMIT viewerModeChanged(viewerModeMenu->currentActionCode(0), viewerModeMenu->currentActionCode(1));
}

void MainMenu::exitProgramActionTriggered() {
    // Closes the window through its ordinary road, which writes nothing back to the host.
    QTimer::singleShot(200, window(), &QWidget::close);
}

void MainMenu::pluginGlobalDisableActionTriggered() {
    togglePluginGlobalDisable(pluginGlobalDisableAction, this);
}

void MainMenu::optionsActionTriggered() {
    // Open mode 0 is the general tab. Shortcuts elsewhere reach the other modes.
    showOptionsDialog(0);
}
void MainMenu::onPerformanceShortcutActivated() {
    showOptionsDialog(3);
}
void MainMenu::onOptimizerShortcutActivated() {
    showOptionsDialog(2);
}

void MainMenu::helpActionTriggered() {
    openHelpFile();
}
// Contents does the same as Help, opening the help file.
void MainMenu::contentsActionTriggered() {
    openHelpFile();
}
void MainMenu::readmeActionTriggered() {
    openReadMe();
}
void MainMenu::whatsNewActionTriggered() {
    openWhatsNew();
}
void MainMenu::howtoActionTriggered() {
    openHowToUsePage();
}
void MainMenu::webPageActionTriggered() {
    openHomePage();
}
void MainMenu::forumActionTriggered() {
    openForumPage();
}
void MainMenu::reportBugActionTriggered() {
    openReportBugPage();
}
void MainMenu::emailSupportActionTriggered() {
    openSupportMail();
}
void MainMenu::updateToActionTriggered() {
    // An empty address, the state before a newer version is known, makes the trigger do nothing.
    const QString address = updateToAction->data().toString();
    if (!address.isEmpty()) openUrlFromString(address, true);
}

void MainMenu::aboutActionTriggered() {
    // Without a parent: the box picks its own.
    AboutDialog box(nullptr);
    box.exec();
}

// Does nothing unless the window is the editor form. Both mode entries share this slot, so
// sender() picks the mode: beginner maps to 0 and advanced to 1.
void MainMenu::onChangeModeActionTriggered() {
    auto* form = qobject_cast<BaseFiltrationTaskEditorForm*>(window());
    if (!form) return;
    if (sender() == beginnerModeAction)
        form->setEditorMode(0);
    else if (sender() == advancedModeAction)
        form->setEditorMode(1);
}
