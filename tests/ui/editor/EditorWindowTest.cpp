// The editor window: the roads out of it (Apply at once or from the menu after a delay, Cancel, Escape,
// the close button, a veto), frames it refuses, its title, which controls a running job leaves alive,
// the keys it keeps, the fit of the window to the frame, and the scan type and data type it hands to
// a busy page or to a window that closes meanwhile, and what it does about updates when it opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHostAddress>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoxCloser.h"
#include "EditorTestContext.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "app/ZITask.h"
#include "profile/FilterSettings.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/UpdateAvailableDialog.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/TabWidgets.h"

namespace {

// A task whose job thread the test starts and ends by hand (the thread never runs).
class JobTask : public ZITask {
public:
    // The kind passed is what the window reads to decide which controls to freeze; the tests end
    // each job with endFakeJob before starting one of another kind.
    void startFakeJob(ZEThread::Funcs code) { newThread(code); }
    void endFakeJob() { destroyThread(); }
};

// A page whose background calculation the test switches on and off, counting the questions.
class BusyPage : public CommonEditorPage {
public:
    using CommonEditorPage::CommonEditorPage;
    // Each call is counted and runs the hook before the answer is read, so a test can act at the
    // very moment the window asks whether the page is busy.
    bool isBackgroundCalculationRunning() override {
        ++busyQueries;
        if (onQuery) onQuery();
        return busy;
    }
    // What the next query reports; the tests set it after the window is shown.
    bool busy = false;
    // Reset to zero by a test just before the step it measures, since showing the window may
    // already have asked.
    int busyQueries = 0;
    // Runs inside the query, before `busy` is returned; a hook that should fire once has to clear
    // itself.
    std::function<void()> onQuery;
};

// The defaults give a frame the window accepts; one pixel less in either direction, as 47x48 or
// 64x47, is refused as too small.
struct FrameShape {
    int width = 64;
    int height = 48;
    int32_t depth = kDepth8u;
};

// The context is declared before the frames, the task and the window, so it is destroyed after
// them and the settings, options and page makers it restores outlive every window.
class EditorWindowTest : public testing::Test {
protected:
    // Four threads is only a starting value; the title test sets its own counts per case.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        options->numThreads = 4;
        // Each window built replaces the stored pointer, so profilePage and previewPage refer to
        // the latest window's pages and are used only while that window exists.
        editorPageMakers().profile = [this](QWidget* parent) { return profilePage = new BusyPage(parent); };
        editorPageMakers().preview = [this](QWidget* parent) { return previewPage = new BusyPage(parent); };
    }
    // The window goes before the task it was built on; the screen list and the plug-in flag are
    // globals that single tests change, so they are put back here.
    void TearDown() override {
        form.reset();
        task.reset();
        setScreenListSource({});
        pluginGloballyDisabled.store(false);
    }

    // Eleven frames of one shape; frame `odd` may have another.
    void makeTask(FrameShape shape = {}, int odd = -1, FrameShape oddShape = {}) {
        // Called again for each case of a looped test; the vector owns the pixels and must stay
        // alive as long as the task that is given pointers to them.
        frames.clear();
        for (int i = 0; i < ZITask::kFrames; ++i) {
            // With `odd` at -1 no slot matches, so all eleven frames share one shape.
            const FrameShape s = i == odd ? oddShape : shape;
            auto frame = std::make_unique<ImageIO>();
            frame->allocate(s.width, s.height, s.depth, false, false);
            for (int k = 0; k < 3; ++k)
                for (int64_t p = 0; p < int64_t(s.width) * s.height; ++p) {
                    // Each pixel depends on its index, plane and frame, so no two frames are
                    // alike: frame 2, plane 1, pixel 10 gives 70 + 50 + 6 = 126, which a float
                    // frame stores as 126 / 255.
                    const int value = int((p * 7 + k * 50 + i * 3) & 255);
                    if (s.depth == kDepth32f)
                        static_cast<float*>(frame->planes[k])[p] = value / 255.0f;
                    else
                        static_cast<uint8_t*>(frame->planes[k])[p] = uint8_t(value);
                }
            // Called only after all three planes are written, so it sees the final pixels.
            frame->updateSignature();
            frames.push_back(std::move(frame));
        }
        // The slot order of the array follows the order of the owned frames.
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<JobTask>();
        task->setSourceFrames(pointers);
    }

    // The task's current profile is copied, marked ready and stored back under the name "ready";
    // the window then enables Apply and the filter tab on its next state update.
    void makeProfileReady() {
        NoiseProfile profile;
        profile = task->profile();
        profile.ready = 1;
        task->setProfile(profile, QStringLiteral("ready"));
    }

    // The tests pass 0, except the scan-type test, which passes ShowScanTypeControl.
    void makeForm(int flags = 0) {
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), flags);
    }

    // Runs the window modally; `action` runs from its loop once the window is up.
    void runModal(const std::function<void()>& action) {
        // The timer is queued before showModal enters its loop, so the action runs inside that
        // loop; showModal returns only once the window closes, so the action, or the case itself,
        // has to close it.
        QTimer::singleShot(0, form.get(), action);
        form->showModal();
    }

    // Only the context owns the folder and the options; the two references below are shorter names
    // for them.
    EditorTestContext context;
    QTemporaryDir& folder = context.folder;
    std::unique_ptr<ZephraVideoOptions>& options = context.options;
    BusyPage* profilePage = nullptr;
    BusyPage* previewPage = nullptr;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<JobTask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
};

TEST_F(EditorWindowTest, OnlyApplyAcceptsAndTheMenuApplyWaits) {
    struct Case {
        const char* name;
        std::function<void(FiltrationTaskEditorForm&)> act;
        bool accepted;
        bool closesAtOnce;
    };
    // The columns are the way out, whether the task ends up accepted, and whether the window is
    // already hidden right after the action.
    const Case cases[] = {
        {"Apply button", [](FiltrationTaskEditorForm& f) { f.applyButton()->click(); }, true, true},
        {"Return", [](FiltrationTaskEditorForm& f) { QTest::keyClick(&f, Qt::Key_Return); }, true, true},
        {"Enter", [](FiltrationTaskEditorForm& f) { QTest::keyClick(&f, Qt::Key_Enter); }, true, true},
        {"menu Apply", [](FiltrationTaskEditorForm& f) { f.menu()->applyAction->trigger(); }, true, false},
        {"Cancel button", [](FiltrationTaskEditorForm& f) { f.cancelButton()->click(); }, false, true},
        {"Escape", [](FiltrationTaskEditorForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, false, true},
        {"close button", [](FiltrationTaskEditorForm& f) { f.close(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh task, a ready profile and a new window for each case, so no accepted flag or
        // closing state carries over.
        makeTask();
        makeProfileReady();
        makeForm();
        ASSERT_TRUE(form->isBuilt());
        // Apply needs a ready profile; without makeProfileReady the three accepting cases could
        // not close the window.
        ASSERT_TRUE(form->applyButton()->isEnabled());
        bool openRightAfter = false;
        runModal([&] {
            c.act(*form);
            // Posted events only: the menu's delay cannot run out here however slow the machine. (The flag
            // is named for X11; the Unix event loops, the windowless platform's too, honour it.)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
            // Read once the posted events have run: the cases that close at once have hidden the
            // window by now, while the menu's Apply still waits on its timer.
            openRightAfter = form->isVisible();
        });
        EXPECT_EQ(task->accepted, c.accepted);
        EXPECT_EQ(openRightAfter, !c.closesAtOnce);
        // The window goes before the next case's makeTask replaces the task it was built on.
        form.reset();
    }
}

TEST_F(EditorWindowTest, AVetoKeepsTheWindowAndTheFlagFalseUntilAnUnvetoedClose) {
    makeTask();
    makeProfileReady();
    makeForm();
    bool veto = true;
    // The slot fills the bool passed by reference; while `veto` is true every attempt to close is
    // refused.
    QObject::connect(form.get(), &BaseFiltrationTaskEditorForm::formClosing,
                     [&](bool& allow) { allow = !veto; });
    bool stillOpen = false;
    bool acceptedWhileOpen = true;
    runModal([&] {
        // The vetoed Return must leave the window open and the accepted flag false.
        QTest::keyClick(form.get(), Qt::Key_Return);
        stillOpen = form->isVisible();
        acceptedWhileOpen = task->accepted;
        veto = false;
        // With the veto lifted, Escape closes without accepting, which ends the modal loop.
        QTest::keyClick(form.get(), Qt::Key_Escape);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(acceptedWhileOpen);
    EXPECT_FALSE(task->accepted);
}

TEST_F(EditorWindowTest, FramesItCannotWorkOnCloseTheWindowAtItsFirstShow) {
    struct Case {
        const char* name;
        FrameShape working;
        bool tooSmallBox;
    };
    const Case cases[] = {
        {"a frame of another size", {80, 48, kDepth8u}, false},
        {"a frame of another depth", {64, 48, kDepth16u}, false},
        {"47 pixels wide", {47, 48, kDepth8u}, true},
        {"47 pixels high", {64, 47, kDepth8u}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Too small: all frames alike; mismatched: only frame 5 differs.
        if (c.tooSmallBox)
            makeTask(c.working);
        else
            makeTask({}, ZITask::kWorkingFrame, c.working);
        // Created before the window, because the refusal box comes up while the window is being
        // built.
        BoxCloser boxes;
        makeForm();
        EXPECT_FALSE(form->isBuilt());
        // A frame of another size or depth closes the window without any box; only the too-small
        // case shows text.
        ASSERT_EQ(boxes.texts.size(), c.tooSmallBox ? 1u : 0u);
        if (c.tooSmallBox) {
            EXPECT_EQ(boxes.texts[0], "Frame is too small. It should be at least 48x48 pixels large.");
        }
        // The refused window quits at its first show, so no action is queued to close it.
        form->showModal(); // returns by itself
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(task->accepted);
        form.reset();
    }
}

TEST_F(EditorWindowTest, TheTitleTellsTheSourceTheProcessorsTheSuffixAndTheSkip) {
    struct Case {
        const char* name;
        int threads;
        int gpus;
        bool onlyGpu;
        QString suffix;
        int suffixValue;
        bool skipped;
        QString ending;
    };
    const Case cases[] = {
        {"one core", 1, 0, false, {}, -1, false, "plug-in (64-bit; using 1 CPU core)"},
        {"cores and a GPU", 8, 1, false, {}, -1, false, "(64-bit; using 8 CPU cores and 1 GPU)"},
        {"GPUs only", 8, 2, true, {}, -1, false, "(64-bit; using 2 GPUs)"},
        {"a suffix", 2, 0, false, "Profiling: 40%", -1, false, "using 2 CPU cores) - Profiling: 40%"},
        {"a suffix with a value", 2, 0, false, "Profiling: 40%", 3, false, "using 2 CPU cores)"},
        {"processing skipped", 2, 0, false, {}, -1, true, "using 2 CPU cores) (processing skipped)"},
    };
    // One window serves every case; the options and the plug-in flag change between calls.
    makeTask();
    task->sourcePath = QStringLiteral("/clips/harbour.mov");
    makeForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options->numThreads = c.threads;
        options->gpuSettings.enabledDeviceCount = uint8_t(c.gpus);
        options->gpuSettings.useOnlyGPU = c.onlyGpu;
        // Shared with other tests and put back in TearDown.
        pluginGloballyDisabled.store(c.skipped);
        // The title is rebuilt on this call, so the option values set just before it take effect;
        // a suffix given with the value 3 does not appear, while -1 lets it through.
        form->setTitleSuffix(c.suffix, c.suffixValue);
        const QString title = form->windowTitle();
        // Only the file name of sourcePath starts the title, not its folders.
        EXPECT_TRUE(title.startsWith("harbour.mov - Zephra Video 4.8.7 plug-in (")) << title.toStdString();
        EXPECT_TRUE(title.endsWith(c.ending)) << title.toStdString();
    }
}

TEST_F(EditorWindowTest, ALongJobOtherThanFilteringFreezesTabsMenuApplyAndCancel) {
    makeTask();
    makeForm();
    LockableTabWidget* tabs = form->modeTabs();
    struct State {
        bool tabs, profileTab, previewTab, menu, apply, cancel;
    };
    // All six flags are read at once, so each step compares the whole set.
    const auto state = [&] {
        return State{tabs->isEnabled(),
                     tabs->isTabEnabled(0),
                     tabs->isTabEnabled(1),
                     form->menu()->isEnabled(),
                     form->applyButton()->isEnabled(),
                     form->cancelButton()->isEnabled()};
    };
    const auto expectState = [&](const char* step, State want) {
        SCOPED_TRACE(step);
        const State got = state();
        EXPECT_EQ(got.tabs, want.tabs);
        EXPECT_EQ(got.profileTab, want.profileTab);
        EXPECT_EQ(got.previewTab, want.previewTab);
        EXPECT_EQ(got.menu, want.menu);
        EXPECT_EQ(got.apply, want.apply);
        EXPECT_EQ(got.cancel, want.cancel);
        // The menu's Apply action must follow the Apply button in every state.
        EXPECT_EQ(form->menu()->applyAction->isEnabled(), want.apply);
    };
    // Without a profile the second tab and Apply are off, while the first tab and Cancel stay on.
    expectState("no profile", {true, true, false, true, false, true});
    makeProfileReady();
    form->updateControlsState();
    expectState("a ready profile", {true, true, true, true, true, true});

    // Filtering runs on the shown preview area, and a job of that kind must leave every control
    // on.
    form->showView(2);
    ASSERT_EQ(form->currentViewIndex(), 2);
    task->startFakeJob(ZEThread::Filter);
    expectState("filtering the preview area", {true, true, true, true, true, true});
    task->endFakeJob();
    // Building a profile freezes the tab widget, the menu, Apply and Cancel as a whole, while each
    // tab still reports itself as enabled.
    task->startFakeJob(ZEThread::BuildProfile);
    expectState("building a profile", {false, true, true, false, false, false});
    task->endFakeJob(); // threadDestroyed brings the controls back
    expectState("the job ended", {true, true, true, true, true, true});

    // A profile that is no longer ready takes the filter tab away and moves to the profile tab.
    task->newProfile();
    form->updateControlsState();
    expectState("the profile reset", {true, true, false, true, false, true});
    // The view moves from 2 to 1 when the profile is reset.
    EXPECT_EQ(form->currentViewIndex(), 1);

    // The frame gone while the profile is ready: both tabs go off and the first stays current.
    makeProfileReady();
    form->updateControlsState();
    // The profile is made ready first, so the tabs go off only because the frame is gone.
    task->closeSourceImage();
    form->updateControlsState();
    expectState("no frame", {true, false, false, true, false, true});
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(EditorWindowTest, TheModeAndGeometryAreKeptForTheNextWindow) {
    makeTask();
    makeForm();
    // Nothing is in the fresh settings file yet, so the mode starts at 0.
    EXPECT_EQ(form->editorMode(), 0); // nothing stored yet: beginner
    form->setEditorMode(1);
    EXPECT_EQ(form->menu()->modeMenu->title(), "&Advanced Mode");
    EXPECT_TRUE(form->menu()->advancedModeAction->isChecked());
    form->show();
    QCoreApplication::processEvents();
    // The size is read back rather than taken from these numbers, since the window may adjust what
    // it is given.
    form->setGeometry(120, 90, 1100, 700);
    const QSize size = form->size();
    // The mode and the geometry are written when the window is destroyed; sync then makes the file
    // show them.
    form.reset();
    context.store->sync();
    EXPECT_EQ(context.store->value("AdvancedControlsMode").toInt(), 1);
    EXPECT_TRUE(context.store->contains("JobWin"));

    // The second window reads the same settings file, so it must start in mode 1 and at the stored
    // size.
    makeForm();
    EXPECT_EQ(form->editorMode(), 1);
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), size);
    form->setEditorMode(0);
    EXPECT_EQ(form->menu()->modeMenu->title(), "&Beginner Mode");
    EXPECT_TRUE(form->menu()->beginnerModeAction->isChecked());
}

TEST_F(EditorWindowTest, TheFirstShowFitsTheWindowToAFullHdFrameOnTheScreen) {
    struct Case {
        const char* name;
        QRect screen; // at 96 DPI
        QRect available;
        double atLeast; // the part of the frame the views must hold
    };
    const Case cases[] = {
        {"1280 x 1024", {0, 0, 1280, 1024}, {0, 0, 1280, 984}, 0.5},
        {"3840 x 2160", {0, 0, 3840, 2160}, {0, 0, 3840, 2120}, 1.0},
    };
    // The context switches fitting off for every other test.
    options->fitWindowToFrame = true;
    // One frame shared by all eleven slots keeps the test small.
    makeTask({1920, 1080, kDepth8u});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeForm();
        // Screens at the test's DPI: the window's own minimum size grows with it.
        const auto scaled = [&](QRect r) {
            // The test's rectangles are at 96 DPI; scaling them the same way the window scales its
            // own minimum size keeps their proportions at the DPI the test runs at.
            return QRect(form->scaleX(r.x()), form->scaleY(r.y()), form->scaleX(r.width()),
                         form->scaleY(r.height()));
        };
        const QRect available = scaled(c.available);
        // The window asks this source for its screens; TearDown empties it again.
        setScreenListSource([&] { return QList<ScreenArea>{{scaled(c.screen), available}}; });
        form->show();
        QCoreApplication::processEvents();
        const QRect frame = form->frameGeometry();
        // The whole frame, decoration included, must lie inside the available area.
        EXPECT_TRUE(available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        CommonEditorPage* page = form->currentPage();
        ASSERT_NE(page, nullptr);
        QGridLayout* grid = page->viewerFrame()->findChild<QGridLayout*>();
        // The views' grid is measured when the frame has one; otherwise the frame's own contents
        // are measured.
        const QRect views = grid ? grid->contentsRect() : page->viewerFrame()->contentsRect();
        // One pixel is allowed for rounding: the small screen needs at least 960x540 and the 4K
        // screen the whole 1920x1080.
        EXPECT_GE(views.width() + 1, int(1920 * c.atLeast)) << views.width();
        EXPECT_GE(views.height() + 1, int(1080 * c.atLeast)) << views.height();
        form.reset();
        // Without this the next case's window would take back the stored geometry instead of
        // fitting itself.
        context.store->remove("JobWin");
    }
}

TEST_F(EditorWindowTest, ABusyPageGetsTheFormatLaterWithoutSpinning) {
    // An 8-bit frame exercises the scan-type path, a 32-bit float frame the data-type path.
    for (const bool gamma : {false, true}) {
        SCOPED_TRACE(gamma ? "data type" : "scan type");
        makeTask({64, 48, gamma ? kDepth32f : kDepth8u});
        makeForm();
        form->show();
        QCoreApplication::processEvents();
        // Set only after the window has shown and settled, so that only the posted event's
        // question is counted.
        profilePage->busy = true;
        profilePage->busyQueries = 0;
        MenuButton* button = gamma ? form->gammaButton() : form->scanTypeButton();
        {
            // Blocking the button's signals changes its choice without starting the apply path, so
            // the event posted below is the only thing that applies it.
            const QSignalBlocker blocker(button);
            button->setCurrentAction(1, 0);
        }
        QSignalSpy applied(task.get(), gamma ? &ZITask::gammaChanged : &ZITask::scanTypeChanged);
        const int type = gamma ? FiltrationTaskEditorForm::applyGammaEventType()
                               : FiltrationTaskEditorForm::applyScanTypeEventType();
        QCoreApplication::postEvent(form.get(), new QEvent(QEvent::Type(type)));
        // Five rounds of delivery: a handler that reposted itself while the page is busy would ask
        // again in each round, and the count of one shows it waits for a timer instead.
        for (int round = 0; round < 5; ++round) QCoreApplication::sendPostedEvents(form.get(), type);
        EXPECT_EQ(profilePage->busyQueries, 1); // asked once, then waits for the timer
        EXPECT_EQ(applied.count(), 0);
        profilePage->busy = false;
        // Once the page is no longer busy, the timer's retry must apply the type exactly once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return applied.count() == 1; }, 30000));
        form.reset();
    }
}

TEST_F(EditorWindowTest, ClosingTheWindowWhileTheDataTypeWaitsStopsTheHandler) {
    makeTask({64, 48, kDepth32f});
    makeForm();
    // Events posted while the window was built are delivered now, so the only apply event left is
    // the one posted below.
    QCoreApplication::sendPostedEvents(form.get()); // the format the frames gave at construction
    QSignalSpy applied(task.get(), &ZITask::gammaChanged);
    bool closedInsideHandler = false;
    runModal([&] {
        {
            const QSignalBlocker blocker(form->gammaButton());
            form->gammaButton()->setCurrentAction(1, 0);
        }
        // The handler asks the page, then lets pending events run: the close queued at the question
        // runs inside the handler.
        profilePage->onQuery = [&] {
            profilePage->onQuery = nullptr;
            QMetaObject::invokeMethod(
                form.get(),
                [&] {
                    // True only if the window was asked exactly once before it closed.
                    closedInsideHandler = profilePage->busyQueries == 1;
                    form->close();
                },
                Qt::QueuedConnection);
        };
        profilePage->busyQueries = 0;
        QCoreApplication::postEvent(
            form.get(), new QEvent(QEvent::Type(FiltrationTaskEditorForm::applyGammaEventType())));
    });
    EXPECT_TRUE(closedInsideHandler);
    EXPECT_FALSE(form->isVisible());
    // Closed during its wait, the handler must apply nothing and must not accept the task.
    EXPECT_EQ(applied.count(), 0);
    EXPECT_FALSE(task->accepted);
}

// After the first show: the scan-type question when the clip's scan type is unknown and no profile
// says it, then the check of the default preset file.
TEST_F(EditorWindowTest, AfterTheFirstShowTheScanTypeIsAskedAndABrokenDefaultPresetReported) {
    makeTask();
    // The question is enabled, the default preset method points at a file that does not exist, and
    // the default radius is moved off the built-in one so that resetting it can be seen.
    options->showScanTypeDialog = true;
    options->defPresetMethod = 1;
    options->defaultPreset = folder.filePath("missing.nfp");
    DefaultFilterSettings.radius = BuiltInFilterSettings.radius + 1;
    makeForm(FiltrationTaskEditorForm::ShowScanTypeControl);
    QSignalSpy preferences(form->menu()->preferencesAction, &QAction::triggered);
    std::vector<QString> texts;
    // Polls for a modal message box every 5 ms and answers it; the scan-type box is told apart by
    // its check box.
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        texts.push_back(box->text());
        if (box->checkBox()) { // the scan-type question: Interlaced, and never again
            box->checkBox()->setChecked(true);
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QStringLiteral("Interlaced")) button->click();
        } else {
            box->button(QMessageBox::Yes)->click();
        }
    });
    answerer.start();
    runModal([&] {
        (void)QTest::qWaitFor([&] { return texts.size() >= 2; }, 30000);
        form->close();
    });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("Please specify the scan type of the current video clip."));
    // The Interlaced answer shows up as code 1 on the scan-type button.
    EXPECT_EQ(form->scanTypeButton()->currentActionCode(0), 1);
    // The ticked check box turns the question off for later windows.
    EXPECT_FALSE(options->showScanTypeDialog);
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Selected default preset cannot be loaded.\n\n")));
    EXPECT_TRUE(texts[1].endsWith(
        QStringLiteral("\n\nWould you like to open Preferences window and select a different preset?")));
    // Answering Yes to the broken preset resets the method, empties the path, restores the
    // built-in radius and opens Preferences once.
    EXPECT_EQ(options->defPresetMethod, 0);
    EXPECT_TRUE(options->defaultPreset.isEmpty());
    EXPECT_EQ(DefaultFilterSettings.radius, BuiltInFilterSettings.radius);
    EXPECT_EQ(preferences.count(), 1);
}

TEST_F(EditorWindowTest, TheFirstShowOffersAKnownUpdateOrStartsACheck) {
    const QUrl savedEndpoint = UpdateChecker::editorEndpointBase();
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    // Every case's last check is set eight days back: the cases that start a check must move it
    // forward, the others must leave it.
    const int64_t eightDaysAgo = now - 8 * 86400;
    makeTask();

    struct Case {
        const char* name;
        bool checkForUpdates;
        const char* storedVersion;
        int64_t notesShownAt;
        bool menuShown, noticeShown, checkStarted;
        const char* url = "https://www.zephraclarifier.com/download";
        const char* offered = "https://www.zephraclarifier.com/download";
    };
    // A version equal to the current one, or a malformed one, counts as nothing newer: the menu
    // stays hidden and a check starts instead.
    const Case cases[] = {
        {"a newer version with notes not shown for three days", true, "4.9.0", now - 3 * 86400, true, true,
         false},
        {"a newer version whose notes were shown yesterday", true, "4.10.0", now - 86400, true, false, false},
        {"updates switched off", false, "4.9.0", 0, false, false, false},
        {"nothing newer known and the last check is old", true, "4.8.7", 0, false, false, true},
        {"a malformed stored version", true, "4.9", 0, false, false, true},
        // An address from an edited settings file outside the product's download area is not offered.
        {"a newer version with a foreign link", true, "4.9.0", now, true, false, false, "file:///tmp/run.sh",
         "https://www.zephraclarifier.com"},
    };
    for (const Case& c : cases) {
        // Each window's check goes to a listener of its own on the loopback address.
        QTcpServer endpoint;
        ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost, 0));
        UpdateChecker::setEditorEndpointBase(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(endpoint.serverPort())));
        options->checkForUpdates = c.checkForUpdates;
        options->nextAvailableUpdateVer = QLatin1String(c.storedVersion);
        options->nextAvailableUpdateUrl = QLatin1String(c.url);
        options->nextAvailableReleaseNotesVer = QStringLiteral("n2");
        options->nextAvailableReleaseNotes = QStringLiteral("<p>notes</p>");
        options->lastSkippedReleaseNotesVer.clear();
        options->lastReleaseNotesShownTime = c.notesShownAt;
        options->lastUpdateCheckTime = eightDaysAgo;
        // Any checker left by an earlier case would make the pointer taken below meaningless.
        ASSERT_EQ(UpdateChecker::instance(), nullptr) << "each window here makes its own checker";
        makeForm();
        UpdateChecker* checker = nullptr;
        int notices = 0;
        QTimer answerer;
        answerer.setInterval(5);
        // Ticks the box against showing these notes again and dismisses the notice, counting how
        // many times it came up.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (auto* notice = qobject_cast<UpdateAvailableDialog*>(QApplication::activeModalWidget())) {
                ++notices;
                notice->doNotShowAganCheckBox->setChecked(true);
                notice->reject();
            }
        });
        answerer.start();
        runModal([&] {
            // Read while the window is open, since destroying the window takes its checker with
            // it.
            checker = UpdateChecker::instance();
            // The update step runs from an event the first show posts.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isFirstShowPending(); }, 30000));
            // An event type of 0 delivers every event posted to the window, the update step among
            // them.
            QCoreApplication::sendPostedEvents(form.get(), 0);
            if (c.checkStarted)
                (void)QTest::qWaitFor([&] { return endpoint.hasPendingConnections(); }, 30000);
            form->close();
        });
        answerer.stop();

        EXPECT_NE(checker, nullptr) << c.name;
        QAction* updatesMenu = form->menu()->updatesMenu->menuAction();
        EXPECT_EQ(updatesMenu->isVisible(), c.menuShown) << c.name;
        if (c.menuShown) {
            EXPECT_EQ(form->menu()->updateToAction->text(),
                      QStringLiteral("Update to version %1...").arg(QLatin1String(c.storedVersion)))
                << c.name;
            EXPECT_EQ(form->menu()->updateToAction->data().toString(), QLatin1String(c.offered)) << c.name;
        }
        EXPECT_EQ(notices, c.noticeShown ? 1 : 0) << c.name;
        // Dismissing with the box ticked stores the time it was shown and the skipped notes name,
        // and empties the stored notes.
        if (c.noticeShown) { // stamped, and the ticked box suppressed these notes
            EXPECT_GE(options->lastReleaseNotesShownTime, now) << c.name;
            EXPECT_EQ(options->lastSkippedReleaseNotesVer, "n2") << c.name;
            EXPECT_TRUE(options->nextAvailableReleaseNotes.isEmpty()) << c.name;
        }
        // The last check time moves forward only when a check was started.
        EXPECT_EQ(options->lastUpdateCheckTime > eightDaysAgo, c.checkStarted) << c.name;
        EXPECT_EQ(endpoint.hasPendingConnections(), c.checkStarted) << c.name;

        form.reset(); // the window deletes its checker
        EXPECT_EQ(UpdateChecker::instance(), nullptr) << c.name;
    }
    // Set back here so that later tests reach the endpoint they had before.
    UpdateChecker::setEditorEndpointBase(savedEndpoint);
}

} // namespace
