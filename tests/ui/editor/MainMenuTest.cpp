// The main menu in a real editor window with both pages: which entries show once every handler is
// connected (and that the keys of hidden ones do nothing), the undo keys following the visible tab, the
// zoom texts and the second zoom-in key, beginner mode, the preferences keys, Return and Escape left to a
// focused field or an open popup, and the help, web and mail links.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EditorTestContext.h"
#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/ZITask.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preview/PreviewServices.h"
#include "ui/profile/ProfileServices.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/AddPresetVariantMenu.h"

// Takes the URLs the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QString> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url.toString()); }
};

namespace {

// Side in pixels of every square source frame the fixture builds, so each plane holds 96 × 96 =
// 9216 pixels.
constexpr int kFrameSide = 96;

// Collects the label of each visible ActionEx that is a direct QObject child of the menu. It cuts
// each label at the first tab so the key text after it is dropped: "&Apply\tReturn" becomes
// "&Apply". Being a set, two entries with one label count once.
std::set<std::string> visibleEntries(const MainMenu& menu) {
    std::set<std::string> texts;
    for (QObject* child : menu.children())
        if (auto* action = qobject_cast<ActionEx*>(child); action && action->isVisible())
            texts.insert(action->text().section(QLatin1Char('\t'), 0, 0).toStdString());
    return texts;
}

// Builds a real editor window over a task with generated frames and shows it active in mode 1 on
// view 1, then takes its menu. TearDown clears the static dialog runner and stops the task, then
// destroys the form before the task it was built over.
class MainMenuWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Both pages are installed before the form is constructed below, so the window is built
        // with them.
        installProfilePage();
        installPreviewPage();
        // Fills one frame per task slot with a pattern that differs by plane and frame. Pixel p of
        // plane k in frame i holds (p*7 + k*40 + i) & 255; for example p=1, k=2, i=0 gives 87.
        for (int i = 0; i < ZITask::kFrames; ++i) {
            auto frame = std::make_unique<ImageIO>();
            frame->allocate(kFrameSide, kFrameSide, kDepth8u, false, false);
            // Only the first three planes are written.
            for (int k = 0; k < 3; ++k)
                for (int p = 0; p < kFrameSide * kFrameSide; ++p)
                    static_cast<uint8_t*>(frame->planes[k])[p] = uint8_t((p * 7 + k * 40 + i) & 255);
            frame->updateSignature();
            frames.push_back(std::move(frame));
        }
        // setSourceFrames takes a raw array of pointers while the frames stay owned by the vector.
        // TearDown resets the task while that vector is still alive.
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        // An ASSERT in SetUp stops the test right here if the form did not build.
        ASSERT_TRUE(form->isBuilt());
        form->resize(900, 700);
        form->show();
        // Mode 1 shows the advanced entries, which the beginner-mode test hides with mode 0. View
        // 1 is the page whose undo entry holds Ctrl+Z at start.
        form->setEditorMode(1);
        form->showView(1);
        // Key clicks reach the menu's shortcuts only in the active window, so activation is
        // awaited before any test sends keys.
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QCoreApplication::sendPostedEvents(); // the menu refresh
        // Borrowed from the form, so it is valid only until TearDown resets the form.
        menu = form->menu();
    }
    void TearDown() override {
        // The runner is set through a static call, so a test lambda capturing its locals must be
        // cleared here or it would outlive them.
        MainMenu::setOptionsDialogRunner({});
        if (task) task->stopJob(true);
        form.reset();
        task.reset();
    }
    // Runs pending events after the click so that every effect of a triggered action, queued ones
    // included, is done before the test checks it.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(form.get(), Qt::Key(k), modifiers);
        QCoreApplication::processEvents();
    }

    // Declared first, so it is built before and destroyed after the frames, task and form.
    EditorTestContext context;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    MainMenu* menu = nullptr;
};

// The set must match exactly: one extra visible entry fails the test as much as one missing.
TEST_F(MainMenuWindowTest, OnlyServedEntriesShowAndHiddenKeysDoNothing) {
    const std::set<std::string> expected = {"&Skip Zephra Video Processing",
                                            "&Apply",
                                            "Cancel",
                                            "Top Left Corner",
                                            "Bottom Left Corner",
                                            "&Show Navigator",
                                            "&New",
                                            "&Load Profile...",
                                            "&Save As...",
                                            "Auto Prof&ile",
                                            "&Auto Fine-Tune",
                                            "&Fine-Tune Using Selected Area",
                                            "&Undo Last Fine-Tuning",
                                            "Auto Com&plete",
                                            "&Reset Fine-Tuning Results",
                                            "Profile &Viewer...",
                                            "&Undo Last Change",
                                            "&Redo Last Change",
                                            "Reset &Noise Filter Settings",
                                            "Reset S&harpening Settings",
                                            "Reset All &Filter Settings",
                                            "&Load Filter Preset...",
                                            "&Save Filter Preset...",
                                            "Set As Default &Preset...",
                                            "Preset &Description...",
                                            "&Beginner Mode",
                                            "&Advanced Mode",
                                            "&Preferences...",
                                            "&Help",
                                            "Read &Me",
                                            "What's &New",
                                            "H&ow to Use Zephra Video",
                                            "&Web Page",
                                            "Community &Forum",
                                            "Report a &Bug Online",
                                            "&Support via E-mail",
                                            "&About...",
                                            "&Update to ..."};
    EXPECT_EQ(visibleEntries(*menu), expected);

    // Top-level menus are the menu's own actions, compared with their whole text.
    std::set<std::string> shownMenus;
    for (QAction* action : menu->actions())
        if (action->isVisible()) shownMenus.insert(action->text().toStdString());
    EXPECT_EQ(shownMenus,
              (std::set<std::string>{"E&ffect", "&View", "&Profile", "Fil&ter", "T&ools", "&Help"}));
    EXPECT_TRUE(menu->newVariantMenu->menuAction()->isVisible());
    EXPECT_TRUE(menu->pluginGlobalDisableAction->isCheckable());
    // These roles let platforms that keep Quit and About in an application menu move those entries
    // there.
    EXPECT_EQ(menu->cancelAction->menuRole(), QAction::QuitRole);
    EXPECT_EQ(menu->aboutAction->menuRole(), QAction::AboutRole);

    struct Hidden {
        QAction* action;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    // For each hidden entry, three things must hold: it has no live shortcut, its keys wait in
    // parkedShortcuts, and pressing those keys fires nothing.
    const Hidden hidden[] = {{menu->copyOutputImageAction, Qt::Key_C, Qt::ControlModifier},
                             {menu->pasteInputImageAction, Qt::Key_V, Qt::ControlModifier},
                             {menu->autoMatchAction, Qt::Key_M, Qt::ControlModifier},
                             {menu->autoProfileWithTargetAction, Qt::Key_F3, Qt::NoModifier},
                             {menu->smartProfileAction, Qt::Key_F5, Qt::NoModifier},
                             {menu->selectAllAction, Qt::Key_A, Qt::ControlModifier},
                             {menu->saveOutputImageAsAction, Qt::Key_S, Qt::ControlModifier}};
    for (const Hidden& h : hidden) {
        SCOPED_TRACE(h.action->text().toStdString());
        EXPECT_TRUE(h.action->shortcuts().isEmpty());
        EXPECT_FALSE(menu->parkedShortcuts.value(h.action).isEmpty());
        // A fresh spy per entry, so each count covers only its own key press.
        QSignalSpy triggered(h.action, &QAction::triggered);
        key(h.key, h.modifiers);
        EXPECT_EQ(triggered.count(), 0);
    }
}

// Ctrl+Z and Ctrl+Alt+Z move between the profile undo and the filter undo as views 1, 2, 1 are
// shown in turn.
TEST_F(MainMenuWindowTest, UndoKeysFollowTheVisibleTabAndBeginnerModeHidesTheAdvancedEntries) {
    QAction* profileUndo = menu->undoLastFineTuningAction;
    QAction* filterUndo = menu->undoLastChangeAction;
    for (int view : {1, 2, 1}) {
        SCOPED_TRACE(view);
        form->showView(view);
        QCoreApplication::processEvents();
        QSignalSpy profileSpy(profileUndo, &QAction::triggered);
        QSignalSpy filterSpy(filterUndo, &QAction::triggered);
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::AltModifier}) {
            // An undo with nothing to undo switches its entry off again.
            profileUndo->setEnabled(true);
            filterUndo->setEnabled(true);
            key(Qt::Key_Z, modifiers);
        }
        // Two key presses per view: the shown page's undo counts 2 and the other counts 0.
        EXPECT_EQ(profileSpy.count(), view == 1 ? 2 : 0);
        EXPECT_EQ(filterSpy.count(), view == 2 ? 2 : 0);
        // Redo keeps both of its keys whatever the view.
        EXPECT_EQ(menu->redoLastChangeAction->shortcuts(),
                  (QList<QKeySequence>{QKeySequence("Shift+Ctrl+Z"), QKeySequence("Ctrl+Y")}));
    }

    QAction* const advanced[] = {menu->fineTuneAction, menu->undoLastFineTuningAction,
                                 menu->autoCompleteAction, menu->resetFineTuningAction};
    // Mode 0 hides the four advanced entries and parks Ctrl+T, so pressing it triggers nothing.
    form->setEditorMode(0);
    for (QAction* action : advanced) EXPECT_FALSE(action->isVisible()) << action->text().toStdString();
    EXPECT_TRUE(menu->fineTuneAction->shortcuts().isEmpty());
    QSignalSpy fineTune(menu->fineTuneAction, &QAction::triggered);
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(fineTune.count(), 0);
    EXPECT_EQ(menu->modeMenu->title(), "&Beginner Mode");

    // Back in mode 1, the entries show again and Ctrl+T is live once more as fine-tune's only key.
    form->setEditorMode(1);
    for (QAction* action : advanced) EXPECT_TRUE(action->isVisible()) << action->text().toStdString();
    EXPECT_EQ(menu->fineTuneAction->shortcuts(), QList<QKeySequence>{QKeySequence("Ctrl+T")});
    EXPECT_EQ(visibleEntries(*menu).count("&Fine-Tune Using Selected Area"), 1u);
}

TEST_F(MainMenuWindowTest, ZoomStepsTheirTextsAndTheSecondZoomInKey) {
    std::vector<std::string> texts;
    // Only checkable entries are zoom steps; any other entry in the zoom menu is skipped.
    for (QAction* action : menu->zoomMenu->actions())
        if (action->isCheckable()) texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"5%", "10%", "12.5%", "16.7%", "20%", "25%", "33.3%", "50%",
                                               "100%", "200%", "300%", "400%", "800%"}));

    ZoomView* view = form->currentZoomView();
    ASSERT_NE(view, nullptr);
    // Step 3, then Ctrl+Plus and Ctrl+= each move one step: 3 → 4 → 5.
    view->changeZoom(3);
    key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(view->zoomIndex, 4);
    key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->zoomIndex, 5);
    // Ctrl+Alt+0 jumps to the step whose factor is exactly 1.0, whatever its index.
    key(Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ZoomView::zoomFactorAt(view->zoomIndex), 1.0);
    // At the last step zooming in is off, and so is its second key.
    view->changeZoom(ZoomView::zoomStepCount() - 1);
    // Lets the menu refresh switch zoom-in off at the last step before the key is sent.
    QCoreApplication::processEvents();
    QSignalSpy zoomIns(form->menu()->zoomInAction, &QAction::triggered);
    key(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->zoomIndex, ZoomView::zoomStepCount() - 1);
    EXPECT_EQ(zoomIns.count(), 0);
}

// The processing-skip entry starts in the state the process is in.
TEST(MainMenuSkipTest, SkipEntryStartsFromTheProcessFlag) {
    for (const bool skipped : {true, false}) {
        pluginGloballyDisabled = skipped;
        MainMenu menu(nullptr);
        menu.createActions();
        EXPECT_EQ(menu.pluginGlobalDisableAction->isChecked(), skipped);
    }
}

// The runner replaces the real dialog: it records each requested mode and returns answer as the
// dialog's result. F10, Shift+Ctrl+P and Shift+Ctrl+O ask for modes 0, 3 and 2; rejected runs
// never emit optionsChanged, while one accepted run emits it once.
TEST_F(MainMenuWindowTest, PreferencesKeysOpenTheirModesAndOnlyAcceptingTellsTheWindow) {
    std::vector<int> modes;
    int answer = QDialog::Rejected;
    MainMenu::setOptionsDialogRunner([&](QWidget* parent, int mode) {
        EXPECT_EQ(parent, form.get());
        modes.push_back(mode);
        return answer;
    });
    QSignalSpy changed(form.get(), &BaseFiltrationTaskEditorForm::optionsChanged);
    key(Qt::Key_F10);
    key(Qt::Key_P, Qt::ShiftModifier | Qt::ControlModifier);
    key(Qt::Key_O, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(modes, (std::vector<int>{0, 3, 2}));
    EXPECT_EQ(changed.count(), 0);
    answer = QDialog::Accepted;
    menu->preferencesAction->trigger();
    EXPECT_EQ(changed.count(), 1);
}

// Return and Escape belong to the window only after a focused field or an open popup had them.
TEST_F(MainMenuWindowTest, ReturnAndEscapeReachAFocusedFieldAndAnOpenPopupFirst) {
    // Apply shows Return after a tab in its text, yet the rest of the test checks that Return
    // typed into a focused field does not apply.
    EXPECT_TRUE(menu->applyAction->text().endsWith(
        QStringLiteral("\t") + QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)));
    QSignalSpy applied(menu->applyAction, &QAction::triggered);
    QSignalSpy cancelled(menu->cancelAction, &QAction::triggered);

    menu->effectMenu->popup(form->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu->effectMenu; }, 30000));
    // Escape inside the open popup closes only the popup, and the window stays shown.
    QTest::keyClick(menu->effectMenu, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->effectMenu->isVisible());
    EXPECT_TRUE(form->isVisible());

    // Parented to the central widget, so the form's destruction deletes it.
    auto* field = new QLineEdit(form->centralWidget());
    field->show();
    // The window is activated again before focusing, since focus only lands in an active window.
    QApplication::setActiveWindow(form.get());
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 30000));
    QSignalSpy returned(field, &QLineEdit::returnPressed);
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(returned.count(), 1);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_TRUE(form->isVisible());

    // Cancel from the menu closes a moment later and accepts nothing.
    menu->cancelAction->trigger();
    // Right after the trigger the window is still shown; the close comes later, so it is awaited
    // for up to 30 seconds.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 30000));
    EXPECT_FALSE(task->accepted);
}

TEST_F(MainMenuWindowTest, HelpWebAndMailEntriesOpenTheirAddresses) {
    UrlRecorder recorder;
    // Sends opens for all four schemes to the recorder instead of the desktop; the handlers are
    // unset at the end.
    for (const char* scheme : {"https", "http", "mailto", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    const QString site = QString::fromLatin1(productWebSite);
    const QString tag = QStringLiteral("s=") + sourceTag();
    // Update takes its target from the action's data, and the source tag is appended to it after a
    // question mark.
    menu->updateToAction->setData(QStringLiteral("https://downloads.example/zv.exe"));
    const struct {
        QAction* action;
        QString url;
    } cases[] = {
        {menu->howtoAction, site + "/support/how-to-use?" + tag},
        {menu->webPageAction, site + "?" + tag},
        {menu->forumAction, site + "/zvforum/"},
        {menu->reportBugAction, site + "/support/report-bug?" + tag},
        {menu->emailSupportAction, QStringLiteral("mailto:") + supportMailAddress},
        {menu->updateToAction, "https://downloads.example/zv.exe?" + tag},
    };
    // Forum and mail get no tag; every other link carries it.
    for (const auto& c : cases) {
        recorder.urls.clear();
        c.action->trigger();
        EXPECT_EQ(recorder.urls, std::vector<QString>{c.url}) << c.action->text().toStdString();
    }
    // ReadMe and WhatsNew open local files, so only the scheme and the file name are checked, not
    // the directory.
    for (QAction* local : {menu->readmeAction, menu->whatsNewAction}) {
        recorder.urls.clear();
        local->trigger();
        ASSERT_EQ(recorder.urls.size(), 1u);
        EXPECT_TRUE(recorder.urls[0].startsWith("file:"));
        EXPECT_TRUE(recorder.urls[0].endsWith(local == menu->readmeAction ? "/ReadMe.txt" : "/WhatsNew.txt"));
    }
    for (const char* scheme : {"https", "http", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace

// The undo keys follow the visible page's undo entry; a hidden entry keeps them parked, never live.
TEST(MainMenuTest, UndoKeysMoveBetweenEntriesAndParkWhileHidden) {
    // A bare menu with no window: after createActions and arrangeMenus, the profile undo holds
    // both undo keys and the filter undo holds none.
    MainMenu menu(nullptr);
    menu.createActions();
    menu.arrangeMenus();
    QAction* profileUndo = menu.undoLastFineTuningAction;
    QAction* filterUndo = menu.undoLastChangeAction;
    const QList<QKeySequence> keys{QKeySequence(QStringLiteral("Ctrl+Z")),
                                   QKeySequence(QStringLiteral("Alt+Ctrl+Z"))};
    ASSERT_EQ(profileUndo->shortcuts(), keys);
    EXPECT_TRUE(filterUndo->shortcuts().isEmpty());
    // Entries are connected first, since setActionVisibleIfConnected shows only connected entries,
    // as autoMatchAction at the end confirms.
    menu.connectAction(profileUndo, &menu, [] {});
    menu.connectAction(filterUndo, &menu, [] {});

    // Beginner mode hides the profile entry: its keys are parked.
    menu.setActionVisibleIfConnected(profileUndo, false);
    EXPECT_FALSE(profileUndo->isVisible());
    EXPECT_TRUE(profileUndo->shortcuts().isEmpty());
    // The preview page takes them from the parking place.
    menu.moveActionShortcuts(profileUndo, filterUndo);
    EXPECT_EQ(filterUndo->shortcuts(), keys);
    EXPECT_FALSE(menu.parkedShortcuts.contains(profileUndo));
    // Back to the profile page: the hidden entry gets them parked, and live once it is shown.
    menu.moveActionShortcuts(filterUndo, profileUndo);
    EXPECT_TRUE(filterUndo->shortcuts().isEmpty());
    EXPECT_TRUE(profileUndo->shortcuts().isEmpty());
    menu.setActionVisibleIfConnected(profileUndo, true);
    EXPECT_EQ(profileUndo->shortcuts(), keys);
    // An entry with no keys at all moves nothing.
    menu.moveActionShortcuts(filterUndo, profileUndo);
    EXPECT_EQ(profileUndo->shortcuts(), keys);

    // An entry nothing serves stays hidden, whatever the mode asks.
    menu.setActionVisibleIfConnected(menu.autoMatchAction, true);
    EXPECT_FALSE(menu.autoMatchAction->isVisible());
}

#include "MainMenuTest.moc"
