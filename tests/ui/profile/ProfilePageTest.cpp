// The profile page in a real editor window on a synthetic frame (a textured background with a flat noisy
// patch and a patch clipped in red and green): the size hints, the noise level and its percentage, the
// clipping warning, the Profile menu states, the real profile jobs with their questions answered from
// timers, the profile and EXIF files, and jobs started or the window closed while a question is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../editor/EditorTestContext.h"
#include "../widgets/WaitFor.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "app/ZITask.h"
#include "engine/FilterEngine.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageSimpleSidePanel.h"
#include "ui/profile/ProfilePageView.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

constexpr int kFrameW = 384;
constexpr int kFrameH = 288;
// The flat noisy patch and the clipped patch, in frame pixels.
const QRect kFlatPatch(160, 32, 200, 200);
const QRect kClippedPatch(8, 200, 80, 80);

// Answers every message box from a timer: records its text, may run an action first (from inside the
// box's loop), then presses Yes (or No) where offered, else accepts.
class BoxAnswerer {
public:
    explicit BoxAnswerer(bool yes = true) : yes_(yes) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == handling_) return;
            handling_ = box;
            texts.push_back(box->text());
            if (onBox) {
                auto action = std::move(onBox);
                onBox = nullptr;
                action();
            }
            if (QAbstractButton* b = box->button(yes_ ? QMessageBox::Yes : QMessageBox::No))
                b->click();
            else
                box->accept();
            handling_ = nullptr;
        });
        timer_.start();
    }
    std::vector<QString> texts;
    std::function<void()> onBox;

private:
    bool yes_;
    QMessageBox* handling_ = nullptr;
    QTimer timer_;
};

// The measured part of a profile, to tell whether a job's result was taken over.
std::string profileBytes(const NoiseProfile& p) {
    std::string bytes(reinterpret_cast<const char*>(p.statistics), sizeof p.statistics);
    bytes.append(reinterpret_cast<const char*>(p.equalizer.curves), sizeof p.equalizer.curves);
    return bytes;
}

// A task that lets the test reach each job thread before it starts.
class HookTask : public ZITask {
public:
    std::function<void(ZEThread*)> onThread;

protected:
    ZEThread* createThread(ZEThread::Funcs code) override {
        ZEThread* thread = ZITask::createThread(code);
        if (onThread) onThread(thread);
        return thread;
    }
};

class ProfilePageTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        options->numThreads = 2;
        savedDirs = recentDirs;
        dirs = std::make_unique<RecentDirs>();
        dirs->profileOpenDir = dirs->profileSaveDir = folder.path();
        recentDirs = dirs.get();
        installProfilePage();
        makeTask();
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->resize(900, 700);
        form->show();
        page = form->findChild<ProfilePage*>();
        ASSERT_NE(page, nullptr);
        form->showView(1);
        view = page->profileView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        setFileDialogRunner({});
        if (task) task->stopJob(true);
        form.reset();
        task.reset();
        recentDirs = savedDirs;
    }

    void makeTask() {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 3.0f);
        frames.clear();
        for (int i = 0; i < ZITask::kFrames; ++i) {
            auto frame = std::make_unique<ImageIO>();
            frame->allocate(kFrameW, kFrameH, kDepth8u, false, false);
            for (int y = 0; y < kFrameH; ++y)
                for (int x = 0; x < kFrameW; ++x) {
                    const int64_t p = int64_t(y) * kFrameW + x;
                    for (int k = 0; k < 3; ++k) {
                        int v = ((x * 13 + y * 29 + k * 50) ^ (x * y)) & 255;
                        if (kFlatPatch.contains(x, y)) v = 120 + k * 10 + int(std::lround(noise(random)));
                        if (kClippedPatch.contains(x, y))
                            v = k < 2 ? 255 : 100 + int(std::lround(noise(random)));
                        static_cast<uint8_t*>(frame->planes[k])[p] = uint8_t(std::clamp(v, 0, 255));
                    }
                }
            frame->updateSignature();
            frames.push_back(std::move(frame));
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<HookTask>();
        task->setSourceFrames(pointers);
    }

    // A settled selection, as a finished drag leaves it.
    void select(const QRect& r) {
        view->setSelection(r, false);
        view->onSelectionChanged(false);
        QApplication::processEvents();
    }
    void deselect() {
        view->resetSelection();
        QApplication::processEvents();
    }
    // A ready profile built from the flat patch by the real job.
    void buildReadyProfile() {
        select(QRect(kFlatPatch.topLeft(), QSize(160, 160)));
        QSignalSpy built(task.get(), &ZITask::finishedBuildProfile);
        page->autoBuildProfile();
        ASSERT_TRUE(waitFor([&] { return built.count() > 0; }));
        ASSERT_TRUE(task->profile().ready);
    }
    QString hint() const { return view->hintItem->hintVisible ? view->hintItem->hintText : QString(); }
    QString warning() const { return view->hintItem->textMode ? view->hintItem->text : QString(); }

    EditorTestContext context;
    QTemporaryDir& folder = context.folder;
    std::unique_ptr<ZephraVideoOptions>& options = context.options;
    std::unique_ptr<RecentDirs> dirs;
    RecentDirs* savedDirs = nullptr;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<HookTask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    ProfilePage* page = nullptr;
    ProfilePageView* view = nullptr;
};

TEST_F(ProfilePageTest, SizeHintsFollowTheBoundariesInBothModes) {
    const struct {
        int side;
        const char* advanced;
        const char* beginner;
    } cases[] = {
        {15, "", ""},
        {16, "Size: Fine-tuning only", "Size: Too small to profile"},
        {31, "Size: Fine-tuning only", "Size: Too small to profile"},
        {32, "Size: Small (High Freq)", "Size: Small"},
        {64, "Size: Small (Mid Freq)", "Size: Small"},
        {127, "Size: Small (Mid Freq)", "Size: Small"},
        {128, "Size: Good (Low Freq)", "Size: Good"},
        {192, "Size: Good (Very Low Freq)", "Size: Good"},
        {320, "Size: Good (Ultra Low Freq)", "Size: Good"},
        {511, "Size: Good (Ultra Low Freq)", "Size: Good"},
        {512, "Size: Best (Ultra Low Freq)", "Size: Best"},
    };
    for (int mode : {1, 0}) {
        form->setEditorMode(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " side " << c.side);
            // The smaller side decides, whichever it is.
            view->selection = QRect(0, 0, 600, c.side);
            view->selected = view->sizing = true;
            page->onSelectionChanged(true);
            EXPECT_EQ(hint().toStdString(), mode ? c.advanced : c.beginner);
        }
    }
    // Moving the selection hides the hint.
    view->sizing = false;
    page->onSelectionChanged(true);
    EXPECT_FALSE(view->hintItem->hintVisible);
}

TEST_F(ProfilePageTest, NoiseLevelPercentageAndClippingWarning) {
    const QRect flat(kFlatPatch.topLeft() + QPoint(10, 10), QSize(100, 100));
    select(flat);
    // No ready profile: the level alone, no warning on a flat patch.
    EXPECT_TRUE(hint().startsWith("Noise Level: ")) << hint().toStdString();
    EXPECT_FALSE(hint().contains('%'));
    EXPECT_TRUE(warning().isEmpty());
    EXPECT_NE(page->measurementIndexOf(0), -1);

    buildReadyProfile();
    // The selection the profile was built from shows no percentage; another one does.
    EXPECT_EQ(page->mainSampleRect(), view->selection);
    page->updateSelectionHint();
    EXPECT_FALSE(hint().contains('%')) << hint().toStdString();
    select(flat);
    EXPECT_TRUE(hint().contains(QRegularExpression(R"(^Noise Level: \d+\.\d \([+-]\d+%\)$)")))
        << hint().toStdString();

    // Red and green clipped: the plural warning, whatever else is unusable.
    select(QRect(kClippedPatch.topLeft(), QSize(64, 64)));
    EXPECT_EQ(warning().toStdString(), " clipping in \n R, G channels ");
    options->showProfilingWarnings = false;
    page->onOptionsChanged();
    EXPECT_TRUE(warning().isEmpty());

    // Below 16 on a side: no level at all; no selection: the indices go.
    select(QRect(kFlatPatch.topLeft(), QSize(15, 100)));
    EXPECT_FALSE(view->hintItem->hintVisible);
    deselect();
    EXPECT_EQ(page->measurementIndexOf(0), -1);
}

TEST(ProfilePageLevelPercentTest, LevelAgainstTheMainSample) {
    const struct {
        double level, mainLevel;
        const char* text;
    } cases[] = {
        {3.4, 3.0, " (+13%)"},  {3.0, 3.0, " (+0%)"}, {1.5, 3.0, " (-50%)"}, {2.99, 3.0, " (+0%)"},
        {9.0, 3.0, " (+200%)"}, {3.0, 0.0, ""},       {0.0, 0.0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfilePage::levelPercentText(c.level, c.mainLevel).toStdString(), c.text)
            << c.level << " against " << c.mainLevel;
}

// The entries of the view's context menu: the page's jobs unless the click is on the image off the
// selection, then the put-selection entry carrying the click position.
TEST_F(ProfilePageTest, ContextMenuEntries) {
    form->setEditorMode(1);
    buildReadyProfile();
    using Entries = std::vector<std::pair<std::string, bool>>;
    const auto menuEntries = [&](int zone, QPoint pos) {
        view->hitZone = zone;
        Entries entries;
        QVariant data;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                entries.emplace_back(a->text().toStdString(), a->isEnabled());
                data = a->data();
            }
            menu->close();
        });
        Q_EMIT view->customContextMenuRequested(pos);
        EXPECT_EQ(data.toPoint(), pos);
        return entries;
    };
    const std::pair<std::string, bool> put{"&Select Area Here\tDouble Click", true};
    select(QRect(kFlatPatch.topLeft(), QSize(20, 20)));
    EXPECT_EQ(menuEntries(ZoomSelectView::kZoneInside, QPoint(5, 6)),
              (Entries{{"&Fine-Tune Using Selected Area", true},
                       {"&Auto Profile Using Selected Area", false},
                       put}));
    EXPECT_EQ(menuEntries(ZoomSelectView::kZoneImage, QPoint(7, 8)), Entries{put});
    form->setEditorMode(0);
    deselect();
    EXPECT_EQ(menuEntries(-1, QPoint(1, 2)), (Entries{{"&Auto Profile Using Selected Area", true}, put}));
}

TEST_F(ProfilePageTest, ProfileMenuStates) {
    MainMenu* menu = form->menu();
    ASSERT_NE(menu, nullptr);
    buildReadyProfile();
    const struct {
        const char* name;
        QRect selection; // empty: none
        bool autoProfile;
        bool fineTune;
    } cases[] = {
        {"31x280", QRect(0, 0, 31, 280), false, true},
        {"16x16", QRect(0, 0, 16, 16), false, true},
        {"15x16", QRect(0, 0, 15, 16), false, false},
        {"none", QRect(), true, false},
    };
    for (int mode : {1, 0}) {
        form->setEditorMode(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            if (c.selection.isEmpty())
                deselect();
            else
                select(c.selection);
            page->updateMenuItemsState();
            EXPECT_EQ(menu->autoProfileAction->isEnabled(), c.autoProfile);
            // A hidden action also reads as disabled.
            EXPECT_EQ(menu->fineTuneAction->isEnabled(), c.fineTune && mode == 1);
            EXPECT_EQ(menu->fineTuneAction->isVisible(), mode == 1);
            EXPECT_EQ(menu->resetFineTuningAction->isVisible(), mode == 1);
            EXPECT_TRUE(menu->saveProfileAsAction->isEnabled());
            EXPECT_TRUE(menu->autoFineTuneAction->isVisible());
            // Entries the page does not serve stay hidden.
            EXPECT_FALSE(menu->smartProfileAction->isVisible());
        }
    }
    task->newProfile();
    page->updateMenuItemsState();
    EXPECT_FALSE(menu->saveProfileAsAction->isEnabled());
    EXPECT_FALSE(menu->autoCompleteAction->isEnabled());
    EXPECT_TRUE(menu->newProfileAction->isEnabled());
}

// An entry hidden in beginner mode keeps its keys parked: Ctrl+T starts fine-tuning only in advanced mode.
TEST_F(ProfilePageTest, KeysOfHiddenEntriesDoNothing) {
    buildReadyProfile();
    select(QRect(kFlatPatch.topLeft() + QPoint(20, 20), QSize(40, 40)));
    QApplication::setActiveWindow(form.get());
    QSignalSpy tuned(task.get(), &ZITask::finishedFineTune);
    form->setEditorMode(0);
    page->updateMenuItemsState();
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    QTest::qWait(50);
    EXPECT_EQ(task->jobThread(), nullptr);
    EXPECT_EQ(tuned.count(), 0);
    form->setEditorMode(1);
    page->updateMenuItemsState();
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return tuned.count() > 0; }));
}

TEST_F(ProfilePageTest, AutoProfileRunsToAReadyProfileAndFineTuneFollows) {
    BoxAnswerer boxes(true);
    QSignalSpy built(task.get(), &ZITask::finishedBuildProfile);
    deselect();
    page->autoBuildProfile();
    ASSERT_TRUE(waitFor([&] { return built.count() > 0; }));
    EXPECT_TRUE(built.at(0).at(1).toBool());
    EXPECT_TRUE(task->profile().ready);
    // The found area became a selection of kind 1 and the area the profile came from.
    EXPECT_TRUE(view->selected);
    EXPECT_TRUE(view->externallySet);
    EXPECT_EQ(page->mainSampleRect(), view->selection);
    EXPECT_FALSE(form->windowTitle().contains("Profiling"));

    QSignalSpy tuned(task.get(), &ZITask::finishedFineTune);
    select(QRect(kFlatPatch.topLeft() + QPoint(20, 20), QSize(40, 40)));
    form->menu()->fineTuneAction->trigger();
    ASSERT_TRUE(waitFor([&] { return tuned.count() > 0; }));
    EXPECT_TRUE(tuned.at(0).at(1).toBool());

    // Too small areas are refused with the thresholds named, and start nothing.
    const size_t before = boxes.texts.size();
    select(QRect(0, 0, 31, 280));
    page->autoBuildProfile();
    select(QRect(0, 0, 15, 280));
    page->fineTune();
    QTest::qWait(50);
    ASSERT_EQ(boxes.texts.size(), before + 2);
    EXPECT_TRUE(boxes.texts[before].contains("at least 32x32 pixels"));
    EXPECT_TRUE(boxes.texts[before + 1].contains("at least 16x16 pixels"));
    EXPECT_EQ(task->jobThread(), nullptr);
}

TEST_F(ProfilePageTest, SmallAreaQuestionOnlyWithWarningsOn) {
    const struct {
        QSize size;
        bool warnings;
        bool asks;
    } cases[] = {{{32, 32}, true, true}, {{32, 32}, false, false}, {{128, 128}, true, false}};
    for (const auto& c : cases) {
        options->showProfilingWarnings = c.warnings;
        BoxAnswerer no(false);
        EXPECT_EQ(page->confirmProfileAreaSize(c.size.width(), c.size.height()), !c.asks);
        EXPECT_EQ(no.texts.size(), c.asks ? 1u : 0u);
    }
}

TEST_F(ProfilePageTest, SaveLoadRoundTripAndExifNames) {
    buildReadyProfile();
    struct Dialog {
        FileDialogKind kind;
        QString caption;
        QString proposal;
    };
    std::vector<Dialog> dialogs;
    QString answer;
    setFileDialogRunner([&](FileDialogKind kind, QWidget*, const QString& caption, const QString& folder,
                            const QString& filter, QString*, QFileDialog::Options) {
        EXPECT_EQ(filter, "Device Noise Profile (*.dnp)");
        dialogs.push_back({kind, caption, folder});
        return answer;
    });
    const QString saved = folder.filePath("camera");
    answer = saved;
    page->saveProfile();
    ASSERT_TRUE(QFileInfo::exists(saved + ".dnp"));
    const std::string before = profileBytes(task->profile());

    // Cancelling changes nothing; loading brings the profile back and forgets the main area.
    task->newProfile();
    answer.clear();
    page->loadProfile();
    EXPECT_FALSE(task->profile().ready);
    answer = saved + ".dnp";
    page->loadProfile();
    EXPECT_TRUE(task->profile().ready);
    EXPECT_TRUE(profileBytes(task->profile()) == before);
    EXPECT_EQ(page->mainSampleRect(), QRect(QPoint(0, 0), QPoint(-2, -2)));
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].caption, "Save Device Noise Profile As");
    EXPECT_EQ(dialogs[1].kind, FileDialogKind::Open);

    // The EXIF export: proposals by name, x and x.dnp both give x.dnp.tif, a failed write is reported.
    NoiseProfile withExif;
    withExif = task->profile();
    const char block[] = "Exif\0\0metadata";
    withExif.cameraMetadata.assign(block, sizeof block);
    task->setProfile(withExif, folder.filePath("a.b.dnp"));
    BoxAnswerer boxes;
    dialogs.clear();
    const struct {
        bool special;
        QString chosen;
        QString proposalName;
        QString written; // empty: the write fails
    } cases[] = {
        {false, folder.filePath("report"), "a.b", folder.filePath("report.dnp.tif")},
        {true, folder.filePath("x.dnp"), "110777769", folder.filePath("x.dnp.tif")},
        {false, folder.filePath("missing/report"), "a.b", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        answer = c.chosen;
        boxes.texts.clear();
        page->saveProfileEXIFToFile(c.special);
        QTest::qWait(20);
        EXPECT_EQ(QFileInfo(dialogs.back().proposal).fileName(), c.proposalName);
        EXPECT_EQ(dialogs.back().caption, "Save EXIF From Device Noise Profile As");
        if (c.written.isEmpty()) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_TRUE(boxes.texts[0].contains("missing")) << boxes.texts[0].toStdString();
        } else {
            EXPECT_EQ(QFileInfo(c.written).size(), qint64(sizeof block));
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
}

// A profile without camera data (as every profile measured on a video frame is) has no EXIF to export:
// the page says so instead of asking for a file, also when the profile loses its block while the dialog
// is open, and writes nothing.
TEST_F(ProfilePageTest, ExifExportWithoutCameraDataSaysSoInsteadOfWritingNothing) {
    NoiseProfile measured;
    measured.ready = 1;
    NoiseProfile withExif;
    withExif = measured;
    const char block[] = "Exif\0\0metadata";
    withExif.cameraMetadata.assign(block, sizeof block);
    int dialogs = 0;
    bool dropBlockInDialog = false;
    setFileDialogRunner([&](FileDialogKind, QWidget*, const QString&, const QString&, const QString&,
                            QString*, QFileDialog::Options) {
        ++dialogs;
        if (dropBlockInDialog) task->setProfile(measured, folder.filePath("measured.dnp"));
        return folder.filePath("report");
    });
    const struct {
        const char* name;
        bool blockAtStart;
        bool special;
        int dialogs;
    } cases[] = {
        {"no block", false, false, 0},
        {"no block, special name", false, true, 0},
        {"block dropped while the dialog is open", true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        task->setProfile(c.blockAtStart ? withExif : measured, folder.filePath("measured.dnp"));
        dialogs = 0;
        dropBlockInDialog = c.blockAtStart;
        BoxAnswerer boxes;
        page->saveProfileEXIFToFile(c.special);
        EXPECT_EQ(dialogs, c.dialogs);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "This noise profile holds no camera data (EXIF) to save.");
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("report.dnp.tif")));
    }
}

// Job 7 whose search reports only a small, clipped area: the page asks whether to go on.
void forceSmallFoundArea(HookTask* task, const QRect& area) {
    task->onThread = [area](ZEThread* thread) {
        if (thread->code() != ZEThread::FindBuildAndTune) return;
        QObject::connect(
            thread, &QThread::finished, thread,
            [thread, area] {
                thread->findResult = kFlatAreaClipped;
                thread->foundArea[0] = area.left();
                thread->foundArea[1] = area.top();
                thread->foundArea[2] = area.right();
                thread->foundArea[3] = area.bottom();
            },
            Qt::DirectConnection);
    };
}

// A profile that F2 builds describes the frame it was built on, in the task and in both side panels, and
// keeps nothing of the texts of the profile before it (here one that a host measured and named). A build
// the user does not go on with leaves the profile before it as it was.
TEST_F(ProfilePageTest, F2GivesTheBuiltProfileTheDeviceTextsOfItsFrame) {
    const struct {
        const char* name;
        QRect selection; // empty: the area is found automatically
        bool goOn;       // false: only a small area is found, and the user does not go on
    } cases[] = {
        {"found area", QRect(), true},
        {"selected area", QRect(kFlatPatch.topLeft(), QSize(160, 160)), true},
        {"small found area, not taken", QRect(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer boxes(c.goOn);
        task->onThread = nullptr;
        if (!c.goOn) forceSmallFoundArea(task.get(), QRect(kFlatPatch.topLeft(), QSize(140, 140)));
        NoiseProfile previous;
        std::strcpy(previous.deviceName, "zephra-host");
        std::strcpy(previous.description, "Measured on the area (10, 10) of 64 x 64");
        task->setProfile(previous, QStringLiteral("clip profile"));
        if (c.selection.isEmpty())
            deselect();
        else
            select(c.selection);
        QSignalSpy built(task.get(), &ZITask::finishedBuildProfile);
        QApplication::setActiveWindow(form.get());
        page->updateMenuItemsState();
        QTest::keyClick(form.get(), Qt::Key_F2);
        ASSERT_TRUE(waitFor([&] { return built.count() > 0; }));
        ASSERT_TRUE(built.at(0).at(1).toBool());
        const NoiseProfile& profile = task->profile();
        if (!c.goOn) {
            EXPECT_EQ(boxes.texts.size(), 1u);
            EXPECT_STREQ(profile.deviceName, previous.deviceName);
            EXPECT_STREQ(profile.description, previous.description);
            continue;
        }
        EXPECT_STREQ(profile.deviceName, "Unspecified device");
        EXPECT_EQ(QString::fromUtf8(profile.description).section('\n', 0, 0).toStdString(),
                  QStringLiteral("Frame size:\t%1x%2 p").arg(kFrameW).arg(kFrameH).toStdString());
        const auto panels = form->findChildren<ProfilePageSimpleSidePanel*>();
        ASSERT_EQ(panels.size(), 2); // the beginner's and the advanced one
        for (ProfilePageSimpleSidePanel* panel : panels) {
            EXPECT_EQ(panel->ui.deviceNameEdit->text().toStdString(), profile.deviceName);
            EXPECT_EQ(panel->ui.deviceModeEdit->toPlainText().toStdString(), profile.description);
        }
    }
}

TEST_F(ProfilePageTest, AJobStartedFromInsideTheQuestionRunsToItsEnd) {
    buildReadyProfile();
    deselect();
    QSignalSpy built(task.get(), &ZITask::finishedBuildProfile);
    QSignalSpy tuned(task.get(), &ZITask::finishedAutoFineTune);
    BoxAnswerer boxes(true);
    boxes.onBox = [&] {
        page->autoFineTune();
        page->onTaskProgressUpdated();
    };
    // The dropped search leaves the title to the running job's progress.
    QString titleAtDroppedEnd;
    QObject::connect(task.get(), &ZITask::finishedBuildProfile, form.get(),
                     [&] { titleAtDroppedEnd = form->windowTitle(); });
    forceSmallFoundArea(task.get(), QRect(kFlatPatch.topLeft(), QSize(140, 140)));
    page->startAutoProfile();
    ASSERT_TRUE(waitFor([&] { return built.count() > 0 && tuned.count() > 0; }));
    EXPECT_TRUE(titleAtDroppedEnd.contains("Profiling: ")) << titleAtDroppedEnd.toStdString();
    // The search's result is dropped for the later job, which ends on its own.
    EXPECT_FALSE(built.at(0).at(1).toBool());
    EXPECT_TRUE(tuned.at(0).at(1).toBool());
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(task->jobThread(), nullptr);
}

TEST_F(ProfilePageTest, AProfileResetFromInsideTheQuestionIsKept) {
    buildReadyProfile();
    deselect();
    QSignalSpy built(task.get(), &ZITask::finishedBuildProfile);
    BoxAnswerer boxes(true);
    boxes.onBox = [&] { task->newProfile(); }; // stops the search's job; the answer is still Yes
    forceSmallFoundArea(task.get(), QRect(kFlatPatch.topLeft(), QSize(140, 140)));
    page->startAutoProfile();
    ASSERT_TRUE(waitFor([&] { return built.count() > 0; }));
    EXPECT_FALSE(built.at(0).at(1).toBool());
    EXPECT_FALSE(task->profile().ready);
}

TEST_F(ProfilePageTest, TheWindowClosedFromInsideTheQuestionAppliesNothing) {
    buildReadyProfile();
    const std::string before = profileBytes(task->profile());
    deselect();
    QSignalSpy built(task.get(), &ZITask::finishedBuildProfile);
    BoxAnswerer boxes(true);
    boxes.onBox = [&] { form->close(); };
    forceSmallFoundArea(task.get(), QRect(kFlatPatch.topLeft(), QSize(40, 40)));
    QTimer::singleShot(0, form.get(), [&] { page->startAutoProfile(); });
    form->showModal();
    ASSERT_TRUE(waitFor([&] { return built.count() > 0; }));
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(profileBytes(task->profile()) == before);
    form.reset();
    QTest::qWait(20);
}

} // namespace
