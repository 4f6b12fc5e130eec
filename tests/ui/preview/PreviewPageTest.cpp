// The filter preview page in a real editor window with both pages, on small synthetic frames with a
// measured profile and real background previews: pending previews and tab changes, stale results, a
// start that meets the old worker's end, resets and their history, the variant limit, the press-and-hold
// comparison, the undo keys following the tab, the description (cut at whole UTF-8 characters, and
// read from records that lack the closing zero), and the question before a save replaces a file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../editor/EditorTestContext.h"
#include "../widgets/WaitFor.h"
#include "BoxCloser.h"
#include "EngineTestSupport.h"
#include "HeldJobThreads.h"
#include "app/RecentDirs.h"
#include "app/ZITask.h"
#include "profile/PresetFile.h"
#include "profile/PresetOptions.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preview/PresetInfoDialog.h"
#include "ui/preview/PreviewPage.h"
#include "ui/preview/PreviewPageSidePanel.h"
#include "ui/preview/PreviewPageToolbar.h"
#include "ui/preview/PreviewPageView.h"
#include "ui/preview/PreviewServices.h"
#include "ui/preview/ZIPreview.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/AddPresetVariantMenu.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

constexpr int kFrameW = 272;
constexpr int kFrameH = 264;

// Runs `onDialog` on the next modal preset information dialog, from a timer owned by `owner`; it must
// close the dialog.
void whenDialogOpens(QObject* owner, const std::function<void(PresetInfoDialog*)>& onDialog) {
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, onDialog] {
        auto* dialog = qobject_cast<PresetInfoDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        onDialog(dialog);
    });
    timer->start();
}

FilterSettings changedSettings(float overallNoiseLevel) {
    FilterSettings s = DefaultFilterSettings;
    s.overallNoiseLevel = overallNoiseLevel;
    s.sharpening = s.sharpening ? 0 : 1;
    return s;
}

class PreviewPageTest : public testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        savedDirs = recentDirs;
        dirs = std::make_unique<RecentDirs>();
        dirs->presetOpenDir = dirs->presetSaveDir = folder.path();
        recentDirs = dirs.get();
        installProfilePage();
        installPreviewPage();
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            makeImage(*frames.back(), kFrameW, kFrameH, kTestNoiseSigma, 90 + uint32_t(i),
                      [](int64_t x, int64_t y, int k) { return 50.0f + 0.4f * float(x + y) + 15.0f * k; });
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);
        NoiseProfile profile;
        profile = measuredProfile();
        profile.ready = 1;
        task->setProfile(profile, QStringLiteral("measured"));

        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->resize(900, 700);
        form->show();
        page = form->findChild<PreviewPage*>();
        ASSERT_NE(page, nullptr);
        view = page->previewView();
        ASSERT_NE(view, nullptr);
        preview = page->previewController();
        menu = form->menu();
    }
    void TearDown() override {
        form.reset();
        task.reset();
        recentDirs = savedDirs;
    }

    // The preview tab shown and its first preview on screen.
    void showPreviewTab() {
        form->showView(2);
        ASSERT_TRUE(waitFor([&] { return !page->isPreviewPending(); }));
        settle();
        ASSERT_TRUE(page->previewImage()->holdsPixels());
    }
    // No worker left and everything it queued delivered.
    void settle() {
        for (int quiet = 0; quiet < 3;) {
            QTest::qWait(10);
            quiet = preview->isRunning() ? 0 : quiet + 1;
        }
    }
    PresetVariant& current() { return task->currentVariant(); }
    QString savePreset(const char* name, const FilterSettings& s) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        EXPECT_EQ(savePresetFile(s, toNativeWidePath(path)), 0);
        return path;
    }

    ThreadCounts counts{2};
    EditorTestContext context;
    QTemporaryDir& folder = context.folder;
    std::unique_ptr<RecentDirs> dirs;
    RecentDirs* savedDirs = nullptr;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    PreviewPage* page = nullptr;
    PreviewPageView* view = nullptr;
    ZIPreview* preview = nullptr;
    MainMenu* menu = nullptr;
};

TEST_F(PreviewPageTest, PresetLoadedOnTheProfileTabWaitsForThePreviewTab) {
    showPreviewTab();
    const uint32_t shown = page->previewImage()->signature;
    form->showView(1);
    settle();

    QSignalSpy finished(preview, &ZIPreview::finishedFilterPreview);
    page->loadPreset(savePreset("strong.nfp", changedSettings(0.9f)));
    EXPECT_EQ(current().currentSettings().overallNoiseLevel, 0.9f);
    settle();
    EXPECT_TRUE(page->isPreviewPending());
    EXPECT_EQ(finished.count(), 0);

    form->showView(2);
    ASSERT_TRUE(waitFor([&] { return !page->isPreviewPending(); }));
    EXPECT_GE(finished.count(), 1);
    EXPECT_NE(page->previewImage()->signature, shown);
}

// A result is shown only for the frame and the rectangle it was computed for.
TEST_F(PreviewPageTest, StaleResultIsDropped) {
    const struct {
        const char* name;
        std::function<void(PreviewPageTest&)> change;
    } cases[] = {
        {"other frame content", [](PreviewPageTest& t) { t.task->workingImage().signature ^= 0x5A5A; }},
        {"other rectangle", [](PreviewPageTest& t) { t.view->previewRect = QRect(0, 0, 60, 60); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showPreviewTab();
        const QRect shownArea = page->shownPreviewArea();
        const uint32_t shown = page->previewImage()->signature;
        preview->spatialCache().clear();
        preview->temporalCache().clear();

        QSignalSpy finished(preview, &ZIPreview::finishedFilterPreview);
        HeldJobThreads held;
        view->setPreviewRect(QRect(20, 24, 100, 90)); // starts a preview of that rectangle
        ASSERT_TRUE(preview->isRunning());
        c.change(*this);
        held.letGo();
        ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
        settle();
        EXPECT_TRUE(finished.first().at(0).toBool());
        EXPECT_FALSE(page->isPreviewPending());
        EXPECT_EQ(page->shownPreviewArea(), shownArea);
        EXPECT_EQ(page->previewImage()->signature, shown);
        // Back to a consistent state for the next case.
        task->workingImage().updateSignature();
        view->requestPreviewUpdate();
        settle();
    }
}

// Starting waits for the old worker and delivers its end meanwhile. A request that reaches the page from
// there is not started inside the running start, which would stop and throw that nested start away.
TEST_F(PreviewPageTest, RequestDuringTheOldWorkersEndDoesNotNestAStart) {
    showPreviewTab();
    preview->spatialCache().clear();
    preview->temporalCache().clear();
    QSignalSpy finished(preview, &ZIPreview::finishedFilterPreview);
    HeldJobThreads held;
    view->setPreviewRect(QRect(16, 16, 120, 120));
    ASSERT_TRUE(preview->isRunning());
    QMetaObject::Connection again;
    again = QObject::connect(preview, &ZIPreview::finishedFilterPreview, [&](bool ok) {
        if (ok) return;
        QObject::disconnect(again);
        Q_EMIT preview->readyToStartPreview();
    });
    const int sequence = preview->sequenceNumber();
    Q_EMIT preview->readyToStartPreview(); // a start while the worker runs
    EXPECT_EQ(preview->sequenceNumber(), sequence + 1);
    EXPECT_TRUE(preview->isRunning());
    held.letGo();
    ASSERT_TRUE(waitFor([&] { return finished.count() >= 2; }));
    settle();
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_TRUE(finished.last().at(0).toBool());
    EXPECT_FALSE(page->isPreviewPending());
    EXPECT_EQ(page->shownPreviewArea(), QRect(16, 16, 120, 120));
}

// The window changes the frames (scan type, gamma) only while the page is idle. The page stays busy until
// its worker's end has arrived, not only while the worker's thread runs: a change in between would stop
// the finished stage, and the preview would be lost.
TEST_F(PreviewPageTest, BusyUntilTheWorkersEndArrives) {
    showPreviewTab();
    preview->spatialCache().clear();
    preview->temporalCache().clear();
    QSignalSpy finished(preview, &ZIPreview::finishedFilterPreview);
    HeldJobThreads held;
    view->setPreviewRect(QRect(8, 8, 100, 100));
    ASSERT_TRUE(preview->isRunning());
    held.letGo();
    QElapsedTimer clock;
    clock.start();
    while (preview->isRunning() && clock.elapsed() < 60000) std::this_thread::yield(); // no events delivered
    ASSERT_FALSE(preview->isRunning());
    EXPECT_TRUE(page->isBackgroundCalculationRunning());
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    settle();
    EXPECT_FALSE(page->isBackgroundCalculationRunning());
    EXPECT_FALSE(page->isPreviewPending());
}

TEST_F(PreviewPageTest, ResetsRecordHistoryOnlyWhenTheyChangeSomething) {
    const struct {
        std::function<void(PreviewPage&)> reset;
        const char* undoText;
        const char* redoText;
    } cases[] = {
        {[](PreviewPage& p) { p.resetFilter(); }, "Undo reset All Settings", "Redo reset All Settings"},
        {[](PreviewPage& p) { p.resetFilterSettings(); }, "Undo reset Filter Settings",
         "Redo reset Filter Settings"},
        {[](PreviewPage& p) { p.resetSharpeningSettings(); }, "Undo reset Sharpening Settings",
         "Redo reset Sharpening Settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.undoText);
        current().resetTo(DefaultFilterSettings, QStringLiteral("default"));
        c.reset(*page);
        EXPECT_EQ(current().newestEntry(), nullptr);

        const FilterSettings changed = changedSettings(0.77f);
        current().setSettings(changed, false);
        c.reset(*page);
        ASSERT_NE(current().newestEntry(), nullptr);
        EXPECT_EQ(current().newestEntry()->undoText.toStdString(), c.undoText);
        EXPECT_EQ(current().newestEntry()->redoText.toStdString(), c.redoText);
        EXPECT_FALSE(FilterSettings::equals(current().currentSettings(), changed));
        page->undo();
        EXPECT_TRUE(FilterSettings::equals(current().currentSettings(), changed));
    }
}

TEST_F(PreviewPageTest, FourVariantsAreTheLimit) {
    showPreviewTab();
    const QString file = savePreset("other.nfp", changedSettings(0.3f));
    page->addPresetVariant();
    menu->newVariantMenu->presetVariantFileQuicklySelected(file);
    EXPECT_EQ(task->variantCount(), 3);
    EXPECT_TRUE(menu->newVariantMenu->isEnabled());
    EXPECT_EQ(page->previewCaption().toStdString(), "#3");

    menu->newVariantMenu->addDefaultPresetVariantTriggered();
    EXPECT_EQ(task->variantCount(), 4);
    EXPECT_FALSE(menu->newVariantMenu->isEnabled());
    page->addPresetVariant();
    page->addPresetVariantFromFile(file);
    menu->newVariantMenu->addDefaultPresetVariantTriggered();
    EXPECT_EQ(task->variantCount(), 4);

    page->removePresetVariant(0);
    EXPECT_EQ(task->variantCount(), 3);
    EXPECT_TRUE(menu->newVariantMenu->isEnabled());
}

// Saving under the proposed name (without its extension) twice with a change between: the second save asks
// about the file that the name with its extension replaces; No keeps the file's bytes and opens the
// dialog again on the same name, Yes replaces the file. A preset, a profile and a profile's EXIF alike.
TEST_F(PreviewPageTest, SavingAgainUnderTheProposedNameAsksBeforeReplacing) {
    auto* profilePage = form->findChild<ProfilePage*>();
    ASSERT_NE(profilePage, nullptr);
    dirs->profileOpenDir = dirs->profileSaveDir = folder.path();
    NoiseProfile profile;
    profile = task->profile();
    const auto takeProfile = [&](int n, const char* name, bool exif) {
        std::snprintf(profile.description, sizeof profile.description, "take %d", n);
        if (exif) {
            const std::string block = "Exif" + std::string(2, '\0') + "take " + std::to_string(n);
            profile.cameraMetadata.assign(block.data(), block.size());
        }
        task->setProfile(profile, QString::fromUtf8(name));
    };
    const struct {
        const char* proposed;
        const char* written;
        std::function<void(int)> take; // the state of the n-th save
        std::function<void()> save;
    } cases[] = {
        {"Mine", "Mine.nfp",
         [&](int n) {
             if (n == 0)
                 current().resetTo(changedSettings(0.3f), QStringLiteral("Mine"));
             else
                 current().setSettings(changedSettings(0.3f + 0.2f * float(n)), false);
         },
         [&] { page->savePreset(); }},
        {"clip profile", "clip profile.dnp", [&](int n) { takeProfile(n, "clip profile", false); },
         [&] { profilePage->saveProfile(); }},
        {"clip profile", "clip profile.dnp.tif", [&](int n) { takeProfile(n, "clip profile.dnp", true); },
         [&] { profilePage->saveProfileEXIFToFile(false); }},
    };

    // The user presses Return on what the dialog proposes, or cancels it.
    std::vector<std::string> proposals;
    std::deque<bool> returns;
    setFileDialogRunner([&](FileDialogKind, QWidget*, const QString&, const QString& proposal, const QString&,
                            QString*, QFileDialog::Options) {
        proposals.push_back(proposal.toStdString());
        const bool accept = !returns.empty() && returns.front();
        if (!returns.empty()) returns.pop_front();
        return accept ? proposal : QString();
    });
    const auto restore = qScopeGuard([] { setFileDialogRunner({}); });
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString written = folder.filePath(QString::fromUtf8(c.written));
        const QString question =
            QString::fromUtf8(c.written) + " already exists.\nDo you want to replace it?";

        c.take(0);
        proposals.clear();
        returns = {true};
        {
            BoxCloser boxes;
            c.save();
            EXPECT_TRUE(boxes.texts.empty());
        }
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_EQ(proposals[0], folder.filePath(QString::fromUtf8(c.proposed)).toStdString());
        const QByteArray first = bytesOf(written);
        ASSERT_FALSE(first.isEmpty());

        c.take(1);
        proposals.clear();
        returns = {true, false};
        {
            BoxCloser no(QMessageBox::No);
            c.save();
            EXPECT_EQ(no.texts, std::vector<std::string>{question.toStdString()});
        }
        ASSERT_FALSE(proposals.empty());
        EXPECT_EQ(proposals, std::vector<std::string>(2, proposals[0]));
        EXPECT_TRUE(bytesOf(written) == first) << "No replaced the file";

        c.take(2);
        proposals.clear();
        returns = {true};
        {
            BoxCloser yes(QMessageBox::Yes);
            c.save();
            EXPECT_EQ(yes.texts.size(), 1u);
        }
        EXPECT_EQ(proposals.size(), 1u);
        const QByteArray replaced = bytesOf(written);
        EXPECT_FALSE(replaced.isEmpty());
        EXPECT_TRUE(replaced != first) << "Yes kept the file";
    }
}

// Holding another variant's button with the right button shows its settings in the current variant, with
// no history entry, until the release; a left click activates it.
TEST_F(PreviewPageTest, RightHoldComparesWithoutHistory) {
    showPreviewTab();
    current().setSettings(changedSettings(0.2f), false);
    page->addPresetVariant(); // variant #2, current, a copy with #1's history
    const FilterSettings own = changedSettings(0.6f);
    current().setSettings(own, false);
    const PresetHistoryEntry* history = current().newestEntry();
    auto* toolbar = static_cast<PreviewPageToolbar*>(page->pageToolbar());
    ASSERT_EQ(toolbar->variantButtons().size(), 2);
    QWidget* first = toolbar->variantButtons()[0].switchButton;

    QTest::mousePress(first, Qt::RightButton);
    EXPECT_EQ(task->currentVariantIndex(), 1);
    EXPECT_EQ(current().currentSettings().overallNoiseLevel, 0.2f);
    EXPECT_EQ(current().newestEntry(), history);
    EXPECT_EQ(page->previewCaption().toStdString(), "#1");
    QTest::mouseRelease(first, Qt::RightButton);
    EXPECT_TRUE(FilterSettings::equals(current().currentSettings(), own));
    EXPECT_EQ(current().newestEntry(), history);
    EXPECT_EQ(page->previewCaption().toStdString(), "#2");

    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(task->currentVariantIndex(), 0);
    EXPECT_EQ(page->previewCaption().toStdString(), "#1");

    // Switching to the held variant during the comparison gives the compared one its own settings back,
    // and the release ends the comparison all the same.
    QWidget* second = toolbar->variantButtons()[1].switchButton;
    QTest::mousePress(second, Qt::RightButton);
    EXPECT_TRUE(page->isComparing());
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(task->currentVariantIndex(), 1);
    QTest::mouseRelease(second, Qt::RightButton);
    EXPECT_FALSE(page->isComparing());
    EXPECT_EQ(task->variant(0).currentSettings().overallNoiseLevel, 0.2f);
    EXPECT_TRUE(FilterSettings::equals(task->variant(1).currentSettings(), own));

    // The window closing while a variant is held hands back the current variant's own settings.
    QTest::mousePress(first, Qt::RightButton);
    EXPECT_EQ(current().currentSettings().overallNoiseLevel, 0.2f);
    form->close();
    EXPECT_FALSE(page->isComparing());
    EXPECT_TRUE(FilterSettings::equals(current().currentSettings(), own));
}

TEST_F(PreviewPageTest, UndoKeysFollowTheVisibleTab) {
    const QKeySequence ctrlZ(QStringLiteral("Ctrl+Z"));
    showPreviewTab();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(menu->undoLastChangeAction->shortcuts().contains(ctrlZ));
    EXPECT_TRUE(menu->undoLastFineTuningAction->shortcuts().isEmpty());

    const FilterSettings changed = changedSettings(0.4f);
    current().setSettings(changed, false);
    page->resetFilterSettings();
    ASSERT_FALSE(FilterSettings::equals(current().currentSettings(), changed));
    ASSERT_TRUE(menu->undoLastChangeAction->isEnabled());
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(FilterSettings::equals(current().currentSettings(), changed));

    // On the profile tab the keys belong to the profile entry: the filter change stays.
    page->redo();
    form->showView(1);
    settle();
    EXPECT_TRUE(menu->undoLastChangeAction->shortcuts().isEmpty());
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(FilterSettings::equals(current().currentSettings(), changed));
}

// Both filter panels' "Change default preset options..." open the preferences on the Defaults tab.
TEST_F(PreviewPageTest, PresetOptionsOpenThePreferencesOnTheDefaultsTab) {
    const auto panels = form->findChildren<PreviewPageSidePanel*>();
    ASSERT_EQ(panels.size(), 2); // the simple and the advanced one
    std::vector<int> modes;
    MainMenu::setOptionsDialogRunner([&](QWidget*, int mode) {
        modes.push_back(mode);
        return int(QDialog::Rejected);
    });
    const auto restore = qScopeGuard([] { MainMenu::setOptionsDialogRunner({}); });
    for (PreviewPageSidePanel* panel : panels) {
        SCOPED_TRACE(panel->metaObject()->className());
        modes.clear();
        const auto areas = panel->findChildren<SidePanelScrollArea*>();
        ASSERT_FALSE(areas.isEmpty());
        for (SidePanelScrollArea* area : areas) Q_EMIT area->changePresetOptionsRequested();
        EXPECT_EQ(modes, std::vector<int>(size_t(areas.size()), 1));
    }
}

TEST_F(PreviewPageTest, DescriptionIsCutAtAWholeUtf8Character) {
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");      // 3 bytes
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes
    const QString cafe = QString::fromUtf8("caf\xC3\xA9");       // a final two-byte character
    const struct {
        QString text;
        int limit;
        QByteArray expected;
    } cases[] = {
        {"abc", 2, "ab"},         {"a" + euro, 3, "a"}, {"a" + euro, 4, ("a" + euro).toUtf8()},
        {smile, 3, ""},           {"x", -1, ""},        {"abc", 3, "abc"},
        {cafe, 5, cafe.toUtf8()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewPage::descriptionBytes(c.text, c.limit), c.expected) << c.limit;

    // A stored text shows whole, up to its last character, whatever that character's length.
    for (const QString& text : {QStringLiteral("abc"), cafe, "a" + euro, "a" + smile}) {
        FilterSettings s = DefaultFilterSettings;
        std::memset(s.presetInfo, 0, sizeof s.presetInfo);
        const QByteArray bytes = text.toUtf8();
        std::memcpy(s.presetInfo, bytes.constData(), size_t(bytes.size()));
        EXPECT_EQ(PreviewPage::presetDescription(s).toStdString(), text.toStdString());
    }

    // Through the editor: a text one byte over the limit loses its last (two-byte) character.
    const QString text = QString(PreviewPage::kDescriptionLimit - 1, 'a') + QString::fromUtf8("\xC3\xA9");
    whenDialogOpens(form.get(), [&](PresetInfoDialog* d) {
        d->commentTextEdit()->setPlainText(text);
        d->accept();
    });
    page->showPresetInfoEditDialog();
    const FilterSettings& s = current().currentSettings();
    EXPECT_EQ(strnlen(s.presetInfo, sizeof s.presetInfo), size_t(PreviewPage::kDescriptionLimit - 1));
    ASSERT_NE(current().newestEntry(), nullptr);
    EXPECT_EQ(current().newestEntry()->undoText.toStdString(), "Undo Edit Preset Description");

    // Accepting the same text changes nothing.
    const PresetHistoryEntry* entry = current().newestEntry();
    whenDialogOpens(form.get(), [](PresetInfoDialog* d) { d->accept(); });
    page->showPresetInfoEditDialog();
    EXPECT_EQ(current().newestEntry(), entry);
}

// Records from files and projects are outside input: the description is read within its field.
TEST_F(PreviewPageTest, DescriptionWithoutTerminatingZeroStaysInItsField) {
    FilterSettings s = DefaultFilterSettings;
    std::memset(s.presetInfo, 'A', sizeof s.presetInfo);
    // A two-byte character across the text's last byte.
    s.presetInfo[PreviewPage::kDescriptionLimit - 1] = char(0xC3);
    s.presetInfo[PreviewPage::kDescriptionLimit] = char(0xA9);
    const QString expected(PreviewPage::kDescriptionLimit - 1, 'A');
    EXPECT_EQ(PreviewPage::presetDescription(s), expected);

    // Loaded from a file with the information shown on load.
    context.options->showPresetInfoOnLoad = true;
    QString shown;
    bool opened = false;
    whenDialogOpens(form.get(), [&](PresetInfoDialog* d) {
        opened = true;
        shown = d->commentTextEdit()->toPlainText();
        d->accept();
    });
    page->loadPreset(savePreset("long.nfp", s));
    ASSERT_TRUE(waitFor([&] { return opened; }));
    EXPECT_EQ(shown, expected);

    // Taken as it is (no loader in between): the editor opens with the bounded text.
    current().setSettings(s, true);
    whenDialogOpens(form.get(), [&](PresetInfoDialog* d) {
        shown = d->commentTextEdit()->toPlainText();
        d->reject();
    });
    page->showPresetInfoEditDialog();
    EXPECT_EQ(shown, expected);
}

} // namespace
