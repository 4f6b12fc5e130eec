// The Preferences dialog: the tab each open mode shows (and the optimizer half a second after mode 2),
// every option key through the controls and back into the settings file, the "specified without a file"
// fall-backs, the folder check on OK, a preset that does not load, the stored update status, "Check Now"
// with a live update checker and the help topics.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <map>

#include "../../app/BoxCloser.h"
#include "../editor/EditorTestContext.h"
#include "../editor/FeedServer.h"
#include "ScriptedBenchmark.h"
#include "app/RecentDirs.h"
#include "core/ProcessorTopology.h"
#include "profile/FilterSettings.h"
#include "profile/PresetFile.h"
#include "profile/PresetOptions.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/DirEdit.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/FileNameEditWithPopup.h"

namespace {

using Ini = std::map<QString, QString>;

class OptionsDialogTest : public ::testing::Test {
protected:
    // The member initialisers run before this body, so savedPaths, savedDefaults and
    // savedPresetOptions hold the values from before the test. Only then is the global appPaths
    // switched to this fixture's paths, whose profile and preset folders lie inside the context's
    // test folder.
    OptionsDialogTest() {
        paths.profilesFolder = path("appProfiles");
        paths.presetsFolder = path("appPresets");
        appPaths = &paths;
    }
    // Puts back every global the tests change, including an empty file dialog runner, so a later
    // test sees neither this fixture's paths nor a scripted file dialog.
    ~OptionsDialogTest() override {
        appPaths = savedPaths;
        DefaultFilterSettings = savedDefaults;
        presetOptions() = savedPresetOptions;
        setFileDialogRunner({});
    }

    // Every file and folder the tests touch lies under the context's folder, so nothing outside it
    // is read or written.
    QString path(const QString& name) const { return context.folder.filePath(name); }

    // Loads the options from these settings, then empties the store: whatever it holds after OK was
    // written by the dialog.
    void loadOptions(const Ini& ini) {
        // Each key is written into the store, and the options read all of them at once from there.
        for (const auto& [key, value] : ini) context.store->setValue(key, value);
        context.options->load(*context.store);
        // Clearing and syncing leaves the store empty, so a key found after OK can only have been
        // written by the dialog.
        context.store->clear();
        context.store->sync();
    }
    // What the settings file says, read afresh.
    QString stored(const QString& key) const {
        // A new QSettings on the file avoids any cached object. A key that is missing gives an
        // invalid value, which reads as an empty string.
        QSettings file(path("user.ini"), QSettings::IniFormat);
        return file.value(key).toString();
    }
    static void pressOk(OptionsDialog& dialog) {
        // A real click on the Ok button runs the dialog's whole accept path, including its folder
        // check, rather than calling accept directly.
        QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    EditorTestContext context;
    GlobalsSandbox globals{0, filterThreadCount.load()};
    AppPaths paths;
    // These three are captured in declaration order before the constructor body runs. The
    // destructor restores them.
    AppPaths* const savedPaths = appPaths;
    const FilterSettings savedDefaults = DefaultFilterSettings;
    const PresetOptions savedPresetOptions = presetOptions();
};

// Mode 3 lands on the same tab as mode 2, but it is the case that must not start the optimizer.
TEST_F(OptionsDialogTest, EachOpenModeShowsItsTab) {
    const struct {
        int mode;
        // A pointer to member lets each case name the tab it expects, which is read from the
        // dialog after it is built.
        QWidget* Ui::OptionsDialog::*tab;
    } cases[] = {{0, &Ui::OptionsDialog::generalTab},
                 {1, &Ui::OptionsDialog::defaultsTab},
                 {2, &Ui::OptionsDialog::performanceTab},
                 {3, &Ui::OptionsDialog::performanceTab}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Only mode 2 opens the optimizer, and not at once; it runs modally, so a timer closes it. The
        // events up to the check below are delivered without firing timers, so the optimizer's delay
        // cannot run out before it however slow the machine. (The flag is named for X11; the Unix event
        // loops, the windowless platform's too, honour it.)
        int optimizerRuns = 0;
        // Every 5 ms this closes an optimizer if one is the active modal widget, and counts it.
        // The dialog's own tab is never rejected.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* optimizer =
                    qobject_cast<DetectBestParametersDialog*>(QApplication::activeModalWidget())) {
                ++optimizerRuns;
                optimizer->reject();
            }
        });
        // The timer is started before the dialog exists, so it can also fire inside the
        // optimizer's modal loop and end it.
        closer.start(5);
        OptionsDialog dialog(nullptr, c.mode);
        dialog.show();
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
        // Checked after one pass of events, so the tab chosen by the mode is already in place.
        EXPECT_EQ(dialog.optionsPageControl->currentWidget(), dialog.*c.tab);
        EXPECT_EQ(dialog.size(), dialog.minimumSize()) << "fixed to its size hint";
        EXPECT_EQ(dialog.size(), dialog.maximumSize());
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
        // After two passes that fire no timer, no optimizer has run for any mode, including mode
        // 2.
        EXPECT_EQ(optimizerRuns, 0);
        if (c.mode == 2) {
            // waitFor lets timers fire. Exactly one run shows that mode 2 opens the optimizer
            // once, after its delay.
            EXPECT_TRUE(waitFor([&] { return optimizerRuns == 1; }));
            EXPECT_EQ(dialog.optionsPageControl->currentWidget(), dialog.performanceTab);
        }
    }
}

TEST_F(OptionsDialogTest, EveryKeyRoundTripsThroughTheControls) {
    const QString preset = path("default.nfp");
    // Saving the built-in settings gives DefaultPreset a file that really loads, so the dialog
    // keeps it. A result of 0 is the success the assert requires.
    ASSERT_EQ(savePresetFile(BuiltInFilterSettings, std::filesystem::path(preset.toStdString())), 0);
    // All four folders exist, so OK's folder check passes for both sets.
    for (const char* folder : {"profA", "presA", "profB", "presB"}) ASSERT_TRUE(QDir().mkpath(path(folder)));
    // The opposite set uses the largest thread count the combo offers, the number of logical
    // processors, while the first set uses 1.
    const QString cores = QString::number(processorTopology().logicalProcessorCount);

    // Two sets that differ in every key, so a control that neither loads nor stores its key shows up.
    const Ini nonDefault = {{"AutoZoomToFit", "1"},
                            {"FitWindowToFrame", "0"},
                            {"ColorTheme", "0"},
                            {"CheckForUpdates", "0"},
                            {"ShowToolHints", "0"},
                            {"DefProfileMethod", "3"},
                            {"DefaultNoiseProfile", path("camera.dnp")},
                            {"DefAutoFineTine", "1"},
                            {"DefPresetMethod", "1"},
                            {"DefaultPreset", preset},
                            {"ShowScanTypeDialog", "0"},
                            {"StoreNModelImage", "0"},
                            {"ShowProfilingWarnings", "0"},
                            {"ProfileDir", path("profA")},
                            {"PresetDir", path("presA")},
                            {"ShowPresetInfoOnLoad", "0"},
                            {"IndependentOpenSaveDir", "1"},
                            {"IndependentImProfPresDir", "0"},
                            {"NumThreads", "1"}};
    // Both file keys are empty here, so a control that leaves a previous file name in place fails
    // the comparison.
    Ini opposite = {
        {"AutoZoomToFit", "0"},         {"FitWindowToFrame", "1"},       {"ColorTheme", "1"},
        {"CheckForUpdates", "1"},       {"ShowToolHints", "1"},          {"DefProfileMethod", "0"},
        {"DefaultNoiseProfile", ""},    {"DefAutoFineTine", "0"},        {"DefPresetMethod", "0"},
        {"DefaultPreset", ""},          {"ShowScanTypeDialog", "1"},     {"StoreNModelImage", "1"},
        {"ShowProfilingWarnings", "1"}, {"ProfileDir", path("profB")},   {"PresetDir", path("presB")},
        {"ShowPresetInfoOnLoad", "1"},  {"IndependentOpenSaveDir", "0"}, {"IndependentImProfPresDir", "1"},
        {"NumThreads", cores}};
    // The two fit keys are 1/0 and 0/1 in the first two sets; this third set covers 0/0.
    Ini neitherFit = opposite;
    neitherFit["FitWindowToFrame"] = "0";

    // For each set, the options are loaded, a dialog is opened, OK is pressed, and every key is
    // compared in the file.
    for (const Ini* ini : std::initializer_list<const Ini*>{&nonDefault, &opposite, &neitherFit}) {
        SCOPED_TRACE(ini == &nonDefault ? "non-default" : ini == &opposite ? "opposite" : "neither fit");
        loadOptions(*ini);
        OptionsDialog dialog(nullptr, 0);
        dialog.show();
        pressOk(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The comparison is between strings, so a boolean must come back exactly as "1" or "0".
        for (const auto& [key, value] : *ini) EXPECT_EQ(stored(key), value) << key.toStdString();
    }
}

TEST_F(OptionsDialogTest, SpecifiedWithoutAFileFallsBackToNone) {
    // Method 3 has no DefaultNoiseProfile, and preset method 2 is not a file method. Both folders
    // name the existing test folder, so OK accepts.
    loadOptions({{"DefProfileMethod", "3"},
                 {"DefPresetMethod", "2"},
                 {"ProfileDir", context.folder.path()},
                 {"PresetDir", context.folder.path()}});
    OptionsDialog dialog(nullptr, 1);
    dialog.show();
    EXPECT_TRUE(dialog.useSpecifiedProfileRB->isChecked());
    EXPECT_TRUE(dialog.profileLoadBtn->isEnabled());
    EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled()) << "no profile chosen yet";
    EXPECT_TRUE(dialog.doNotLoadPresetRB->isChecked()) << "only 1 means a preset file";
    EXPECT_FALSE(dialog.presetLoadBtn->isEnabled());
    // Besides being unchecked, the last-used preset choice is not shown at all.
    EXPECT_FALSE(dialog.loadLastUsedPresetRB->isVisible());

    // Choosing a profile file is what enables auto fine-tune. Going back to "do not load" disables
    // it again.
    dialog.selectProfile(path("camera.dnp"));
    EXPECT_TRUE(dialog.autoFineTuneChBx->isEnabled());
    QTest::mouseClick(dialog.doNotLoadProfileRB, Qt::LeftButton);
    EXPECT_FALSE(dialog.autoFineTuneChBx->isEnabled());
    // With the specified choice back on but its file name cleared, and the preset switched to
    // specified with no file picked, OK must turn both choices into "none" with empty file keys.
    QTest::mouseClick(dialog.useSpecifiedProfileRB, Qt::LeftButton);
    dialog.profileFileName.clear();
    QTest::mouseClick(dialog.useSpecifiedPresetRB, Qt::LeftButton);

    pressOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored("DefProfileMethod"), "0");
    EXPECT_EQ(stored("DefaultNoiseProfile"), "");
    EXPECT_EQ(stored("DefPresetMethod"), "0");
    EXPECT_EQ(stored("DefaultPreset"), "");
}

TEST_F(OptionsDialogTest, OkCreatesAMissingFolderAndStaysOpenOnOneItCannotMake) {
    // A plain file named blocker means that no folder can be made beneath it.
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Neither folder exists yet, so the first OK has to create both.
    loadOptions({{"ProfileDir", path("profiles")}, {"PresetDir", path("presets")}});

    {
        OptionsDialog dialog(nullptr, 0);
        dialog.show();
        // Two levels that do not exist, so OK must create the whole chain.
        dialog.profileEdit->setDir(path("new/deeper"));
        pressOk(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(QDir(path("new/deeper")).exists());
        EXPECT_TRUE(QDir(path("presets")).exists());
        EXPECT_EQ(stored("ProfileDir"), path("new/deeper"));
    }
    // The store is emptied between the two dialogs, so the refused OK can be seen to write
    // nothing.
    context.store->clear();
    context.store->sync();
    {
        OptionsDialog dialog(nullptr, 0);
        dialog.show();
        dialog.presetEdit->setDir(path("blocker/sub"));
        // boxes gathers the message box raised during the click, so OK does not wait on it.
        BoxCloser boxes;
        pressOk(dialog);
        ASSERT_EQ(boxes.count(), 1u);
        // The message names the path that could not be made.
        EXPECT_NE(boxes.texts[0].find("blocker/sub"), std::string::npos) << boxes.texts[0];
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        // The refused OK switches the dialog to the folders tab, where the bad path is edited.
        EXPECT_EQ(dialog.optionsPageControl->currentWidget(), dialog.foldersTab);
        EXPECT_EQ(dialog.presetEdit->dir(), path("blocker/sub")) << "edits are kept";
        // contains is used rather than value, because the store was cleared and any PresetDir
        // would have come from this OK.
        EXPECT_FALSE(QSettings(path("user.ini"), QSettings::IniFormat).contains("PresetDir"))
            << "nothing stored";
    }
}

TEST_F(OptionsDialogTest, APresetThatDoesNotLoadKeepsTheChoice) {
    const QString good = path("good.nfp");
    ASSERT_EQ(savePresetFile(BuiltInFilterSettings, std::filesystem::path(good.toStdString())), 0);
    QFile bad(path("bad.nfp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The bytes are not a preset, so loading this file must fail.
    bad.write("not a preset");
    bad.close();
    loadOptions({{"DefPresetMethod", "1"}, {"DefaultPreset", good}});
    OptionsDialog dialog(nullptr, 1);
    dialog.show();
    // Load asks this runner instead of a real file dialog; every kind of dialog answers with the
    // bad file.
    setFileDialogRunner([&](FileDialogKind, QWidget*, const QString&, const QString&, const QString&,
                            QString*, QFileDialog::Options) { return path("bad.nfp"); });
    BoxCloser boxes;
    QTest::mouseClick(dialog.presetLoadBtn, Qt::LeftButton);
    // The failed load raises one box. Both the previous file and the specified choice are left
    // unchanged.
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(dialog.presetFileName, good);
    EXPECT_TRUE(dialog.useSpecifiedPresetRB->isChecked());
}

TEST_F(OptionsDialogTest, StoredUpdateStatus) {
    const struct {
        const char* version;
        const char* url;
        const char* shown;
        bool link;
    } cases[] = {
        {"9.0.0", "https://www.zephraclarifier.com/download", "9.0.0", true},
        {"9.0.0", "http://www.zephraclarifier.com/download", "9.0.0", false},
        {"9.0.0", "https://zephraclarifier.com.example.org/x", "9.0.0", false},
        {"4.8.7", "", "4.8.7", false},
        {"1.0.0", "https://www.zephraclarifier.com/download", "", false},
        {"garbage", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + std::string(" ") + c.url);
        loadOptions({{"NextAvailableUpdateVer", c.version}, {"NextAvailableUpdateUrl", c.url}});
        OptionsDialog dialog(nullptr, 0);
        EXPECT_EQ(dialog.newVersionLabel->text(), c.shown);
        const QString link = dialog.downloadUpdateLabel->text();
        // A link counts only if the label holds the URL and an "s=" part, so a label that merely
        // repeats the URL as plain text fails.
        EXPECT_EQ(link.contains(c.url) && link.contains("s="), c.link) << link.toStdString();
        EXPECT_EQ(dialog.curVersionLabel->text(), "4.8.7");
        // Without an update checker "Check Now" changes nothing.
        QTest::mouseClick(dialog.checkForUpdatesButton, Qt::LeftButton);
        EXPECT_EQ(dialog.newVersionLabel->text(), c.shown);
    }
}

TEST_F(OptionsDialogTest, CheckNowAsksTheLiveCheckerAndShowsItsAnswer) {
    FeedServer server;
    QByteArray answer;
    // answer is read at each request, so the test can change the reply between checks.
    server.respond = [&](const FeedServer::Request&) { return answer; };
    UpdateChecker checker(server.base());
    // The dialog finds the checker through this instance, and the static manualCheckPending starts
    // false so earlier tests cannot leak into this one.
    UpdateChecker::setInstance(&checker);
    UpdateChecker::manualCheckPending = false;
    loadOptions({{"NextAvailableUpdateVer", "4.8.7"}});

    {
        OptionsDialog dialog(nullptr, 0);
        EXPECT_EQ(dialog.newVersionLabel->text(), "4.8.7");
        ASSERT_TRUE(dialog.checkForUpdatesButton->isEnabled());
        // The feed offers 4.9.0, which is newer than the 4.8.7 already stored.
        answer = FeedServer::response(
            200, "<rss><channel><item><link>https://www.zephraclarifier.com/download</link>"
                 "<enclosure url=\"z.run\" version=\"4.9.0\"/></item></channel></rss>");
        QTest::mouseClick(dialog.checkForUpdatesButton, Qt::LeftButton);
        // The click changes the label and disables the button at once, before any reply arrives.
        EXPECT_EQ(dialog.newVersionLabel->text(), "checking...");
        EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.newVersionLabel->text() == "4.9.0"; }, 30000));
        EXPECT_TRUE(dialog.downloadUpdateLabel->text().contains("https://www.zephraclarifier.com/download"));
        EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled()); // a successful manual check: once a run
        // Besides the label, the answer is written into the options.
        EXPECT_EQ(context.options->nextAvailableUpdateVer, "4.9.0");
        // The check ends after its answer is shown; a dialog opened before that shows it running.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checker.isCheckFinished(); }, 30000));
    }
    {
        OptionsDialog dialog(nullptr, 0); // the stored answer, and still no second manual check
        EXPECT_EQ(dialog.newVersionLabel->text(), "4.9.0");
        EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
    }
    // A check in flight when the dialog opens shows as running; its failure re-enables "Check Now".
    answer = FeedServer::response(404, "missing");
    // This check is started on the checker directly, before any dialog exists, and it will meet
    // the 404.
    checker.checkForUpdates(false);
    {
        OptionsDialog dialog(nullptr, 0);
        EXPECT_EQ(dialog.newVersionLabel->text(), "checking...");
        EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dialog.newVersionLabel->text() == "connection error"; }, 30000));
        EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
        EXPECT_FALSE(UpdateChecker::manualCheckPending);
        // The failed check clears the stored version that the successful one had set.
        EXPECT_TRUE(context.options->nextAvailableUpdateVer.isEmpty());
    }
    // The statics are reset, so later tests see no checker and no pending manual check.
    UpdateChecker::setInstance(nullptr);
    UpdateChecker::manualCheckPending = false;
}

TEST_F(OptionsDialogTest, HelpTopicByTab) {
    OptionsDialog dialog(nullptr, 0);
    const struct {
        QWidget* tab;
        int topic;
    } cases[] = {{dialog.generalTab, 1310},
                 {dialog.defaultsTab, 0},
                 {dialog.profilingTab, 1330},
                 {dialog.performanceTab, 1370},
                 {dialog.foldersTab, 1360}};
    for (const auto& c : cases) {
        dialog.optionsPageControl->setCurrentWidget(c.tab);
        EXPECT_EQ(dialog.helpTopicForCurrentTab(), c.topic) << c.tab->objectName().toStdString();
    }
}

} // namespace
