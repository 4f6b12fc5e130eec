/*
 * Tests PresetVariant, which holds a current and a saved FilterSettings record, a name, a number
 * and an undo history. The history is a doubly linked list of entries whose ids keep increasing.
 * The fixture resets the global DefaultFilterSettings to the built-in record and clears the global
 * preset options, then restores them afterwards, because variants read both when built and when
 * judging names. SignalLog records the presetChanged and presetHistoryChanged signals as short
 * strings in arrival order, so a test can assert exactly which notices an operation sends. The
 * cases cover construction, edits with undo and redo, history jumps, loading and saving through
 * preset files, partial resets, copies between variants and name formatting.
 */
#include "profile/PresetVariant.h"

#include "profile/FilterSettings.h"
#include "profile/PresetFile.h"
#include "profile/PresetOptions.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Records both signals of a variant in the order they arrive.
class SignalLog {
public:
    // Using context_ as the connection context drops both connections when the log is destroyed.
    // Logs can therefore be scoped inside a test while the variant lives on.
    explicit SignalLog(PresetVariant& variant) {
        QObject::connect(&variant, &PresetVariant::presetChanged, &context_,
                         [this](bool data, bool name, bool loaded, bool flag) {
                             // The four flags become digits. For example, data and name set with
                             // the other two clear gives "changed(1100)". In these tests the
                             // fourth digit is 1 exactly when the modified state flips.
                             events.push_back("changed(" + std::to_string(data) + std::to_string(name) +
                                              std::to_string(loaded) + std::to_string(flag) + ")");
                         });
        QObject::connect(&variant, &PresetVariant::presetHistoryChanged, &context_,
                         [this] { events.push_back("history"); });
    }
    // Returns everything recorded so far and leaves the log empty for the next step.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;

private:
    QObject context_;
};

using Events = std::vector<std::string>;

// The result differs from the built-in record only in overall noise level, so each edit is
// distinguishable by that one field.
FilterSettings withNoiseLevel(float level) {
    FilterSettings s = BuiltInFilterSettings;
    s.overallNoiseLevel = level;
    return s;
}

bool same(const FilterSettings& a, const FilterSettings& b) {
    return FilterSettings::equals(a, b);
}

class PresetVariantTest : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT inside SetUp stops the test before its body runs.
        ASSERT_TRUE(dir_.isValid());
        // The global default is saved here so TearDown can restore it for later tests.
        savedDefault_ = DefaultFilterSettings;
        DefaultFilterSettings = BuiltInFilterSettings;
        presetOptions() = PresetOptions{};
    }
    void TearDown() override {
        DefaultFilterSettings = savedDefault_;
        presetOptions() = PresetOptions{};
    }

    QString path(const QString& fileName) const { return dir_.filePath(fileName); }

    QString writePreset(const QString& fileName, const FilterSettings& settings) {
        const QString p = path(fileName);
        // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a
        // value.
        EXPECT_EQ(0, savePresetFile(settings, toNativeWidePath(p)));
        return p;
    }

    QTemporaryDir dir_;
    FilterSettings savedDefault_{};
};

TEST_F(PresetVariantTest, ConstructionCapsQualityAndTakesTheDefaultName) {
    // Quality mode 2 in the default is lowered to 1 in both of the new variant's records.
    DefaultFilterSettings.spatialQualityMode = 2;
    {
        PresetVariant v;
        EXPECT_EQ(1, v.currentSettings().spatialQualityMode);
        EXPECT_EQ(1, v.savedSettings().spatialQualityMode);
        FilterSettings expected = DefaultFilterSettings;
        expected.spatialQualityMode = 1;
        EXPECT_TRUE(same(expected, v.currentSettings()));
        EXPECT_EQ(u"default", v.name());
        EXPECT_EQ(1, v.number());
        // A fresh variant has issued no ids and has no history.
        EXPECT_EQ(0, v.nextHistoryId());
        EXPECT_EQ(nullptr, v.newestEntry());
        EXPECT_FALSE(v.isModified());
    }

    // The user's default preset names a new variant only when it is chosen and set.
    presetOptions().DefPresetMethod = 1;
    EXPECT_EQ(u"default", PresetVariant().name());
    presetOptions().DefaultPreset = "/presets/mine.nfp";
    EXPECT_EQ(u"/presets/mine.nfp", PresetVariant().name());
    presetOptions().DefPresetMethod = 0;
    EXPECT_EQ(u"default", PresetVariant().name());
}

TEST_F(PresetVariantTest, SignalsAreRegisteredUnderTheirSignatures) {
    PresetVariant v;
    const QMetaObject* meta = v.metaObject();
    // String-based lookups must use the registered signature, spelled with Bool, or the spy would
    // be invalid.
    ASSERT_GE(meta->indexOfSignal("presetChanged(Bool,Bool,Bool,Bool)"), 0);
    ASSERT_GE(meta->indexOfSignal("presetHistoryChanged()"), 0);

    QSignalSpy changed(&v, SIGNAL(presetChanged(Bool, Bool, Bool, Bool)));
    QSignalSpy history(&v, SIGNAL(presetHistoryChanged()));
    ASSERT_TRUE(changed.isValid());
    // Resetting to new settings under a new name sends one change notice and one history notice.
    v.resetTo(withNoiseLevel(2.0f), "clip preset");
    ASSERT_EQ(1, changed.count());
    const QList<QVariant> args = changed.takeFirst();
    ASSERT_EQ(4, args.size());
    EXPECT_EQ(QVariant(true), args[0]);  // data
    EXPECT_EQ(QVariant(true), args[1]);  // name: "default" -> "clip preset"
    EXPECT_EQ(QVariant(false), args[2]); // loaded
    EXPECT_EQ(QVariant(false), args[3]); // modified before and after
    EXPECT_EQ(1, history.count());
}

// Applies a distinct change through the history as the pages do.
void edit(PresetVariant& v, float level, const QString& what) {
    // The entry is added after the change and stores the state from before it.
    const FilterSettings before = v.currentSettings();
    v.setSettings(withNoiseLevel(level), false);
    v.addHistoryEntry(before, "Undo " + what, "Redo " + what);
}

std::vector<int64_t> historyIds(const PresetVariant& v) {
    std::vector<int64_t> ids;
    // Walks from newest to oldest through the older links.
    for (const PresetHistoryEntry* e = v.newestEntry(); e; e = e->older) ids.push_back(e->id);
    // The backward links must agree with the forward ones.
    std::vector<int64_t> backwards;
    // Walks from oldest through the newer links and prepends each id, so both lists come out
    // newest first.
    for (const PresetHistoryEntry* e = v.oldestEntry(); e; e = e->newer)
        backwards.insert(backwards.begin(), e->id);
    EXPECT_EQ(ids, backwards);
    return ids;
}

TEST_F(PresetVariantTest, AddingAfterUndosDropsTheRedoPart) {
    PresetVariant v;
    edit(v, 1.1f, "a");
    edit(v, 1.2f, "b");
    edit(v, 1.3f, "c");
    // After three edits with ids 1 to 3, two undos leave entry 1 in effect.
    v.undo();
    v.undo();
    EXPECT_EQ(1, v.currentEntry()->id);

    SignalLog log(v);
    // The new edit discards entries 2 and 3 but takes id 4, because ids are never reused.
    edit(v, 1.4f, "d");
    EXPECT_EQ((std::vector<int64_t>{4, 1}), historyIds(v));
    EXPECT_EQ(v.newestEntry(), v.currentEntry());
    EXPECT_EQ(u"Undo d", v.currentEntry()->undoText);
    EXPECT_EQ(u"Redo d", v.currentEntry()->redoText);
    // The new entry holds the state before edit d, which is edit a's level.
    EXPECT_EQ(1.1f, v.currentEntry()->settings.overallNoiseLevel);
    // The default name is always reported; the variant stays modified.
    EXPECT_EQ((Events{"changed(1100)", "history"}), log.take());

    // Nothing left to redo: no change, no signal.
    v.redo();
    EXPECT_EQ(1.4f, v.currentSettings().overallNoiseLevel);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(PresetVariantTest, UndoAllThenRedoReappliesTheOldestFirst) {
    PresetVariant v;
    const FilterSettings start = v.currentSettings();
    edit(v, 1.1f, "a");
    edit(v, 1.2f, "b");
    edit(v, 1.3f, "c");

    SignalLog log(v);
    v.undo();
    v.undo();
    v.undo();
    EXPECT_EQ(nullptr, v.currentEntry());
    EXPECT_TRUE(same(start, v.currentSettings()));
    // Each of the three undos sends one change notice and one history notice.
    EXPECT_EQ(6u, log.take().size());
    v.undo(); // nothing to undo
    EXPECT_TRUE(log.take().empty());

    // Undone entries hold the state after their action.
    EXPECT_EQ(1.1f, v.oldestEntry()->settings.overallNoiseLevel);

    const float levels[] = {1.1f, 1.2f, 1.3f};
    for (int64_t id = 1; id <= 3; ++id) {
        v.redo();
        EXPECT_EQ(id, v.currentEntry()->id);
        EXPECT_EQ(levels[id - 1], v.currentSettings().overallNoiseLevel);
        // Only the first redo changes the modified state.
        EXPECT_EQ((Events{id == 1 ? "changed(1101)" : "changed(1100)", "history"}), log.take());
    }
    EXPECT_EQ(v.newestEntry(), v.currentEntry());
}

TEST_F(PresetVariantTest, UndoKeepsTheSharedViewState) {
    PresetVariant v;
    edit(v, 1.1f, "a");
    FilterSettings s = v.currentSettings();
    // Collapsed flags are view state. They are set silently after the edit and must survive the
    // undo.
    s.noiseLevelCollapsed = 0;
    s.dustAndScratchesCollapsed = 0;
    v.setSettings(s, true);
    v.undo();
    // Only the edited field goes back.
    EXPECT_EQ(1.0f, v.currentSettings().overallNoiseLevel);
    EXPECT_EQ(0, v.currentSettings().noiseLevelCollapsed);
    EXPECT_EQ(0, v.currentSettings().dustAndScratchesCollapsed);
}

// Three loads give three entries, each with its own name: default -> a -> b -> c.
class PresetVariantHistoryTest : public PresetVariantTest {
protected:
    // Three preset files with noise levels 1.1, 1.2 and 1.3 are loaded in turn. Each load records
    // an entry whose name is the name before that load, with ids 1 to 3.
    void SetUp() override {
        PresetVariantTest::SetUp();
        start = v.currentSettings();
        for (int i = 0; i < 3; ++i) {
            settings[i] = withNoiseLevel(1.1f + 0.1f * static_cast<float>(i));
            names[i] = writePreset(QString("preset %1.v1.nfp").arg(char('a' + i)), settings[i]);
            ASSERT_EQ(0, v.loadFromFile(names[i]));
        }
    }

    void expectState(const FilterSettings& s, const QString& name) {
        EXPECT_TRUE(same(s, v.currentSettings()));
        EXPECT_EQ(name, v.name());
        EXPECT_FALSE(v.isModified()); // the saved settings follow the name
    }

    PresetVariant v;
    FilterSettings start{};
    FilterSettings settings[3]{};
    QString names[3];
};

TEST_F(PresetVariantHistoryTest, LoadsRecordTheOldNameAndTheFileTitle) {
    EXPECT_EQ((std::vector<int64_t>{3, 2, 1}), historyIds(v));
    const PresetHistoryEntry* first = v.oldestEntry();
    // The texts use the file title without its folder or final .nfp extension.
    EXPECT_EQ(u"Undo Load Preset: preset a.v1", first->undoText);
    EXPECT_EQ(u"Redo Load Preset: preset a.v1", first->redoText);
    // The oldest entry remembers the name and settings from before the first load.
    EXPECT_EQ(u"default", first->name);
    EXPECT_TRUE(same(start, first->settings));
    EXPECT_EQ(names[1], v.newestEntry()->name);

    SignalLog log(v);
    v.undo();
    expectState(settings[1], names[1]);
    v.undo();
    v.undo();
    expectState(start, "default");
    // Each load-undo swaps in a name, so every notice has its name digit set.
    EXPECT_EQ((Events{"changed(1100)", "history", "changed(1100)", "history", "changed(1100)", "history"}),
              log.take());
    v.redo();
    expectState(settings[0], names[0]);
}

TEST_F(PresetVariantHistoryTest, JumpsUndoDownToAndRedoUpToTheTarget) {
    SignalLog log(v);

    // The current entry's own id undoes that entry.
    v.jumpToHistoryEntry(3);
    expectState(settings[1], names[1]);
    EXPECT_EQ(2, v.currentEntry()->id);
    EXPECT_EQ((Events{"changed(1100)", "history"}), log.take());

    // Below the current entry: every entry down to and including the target is undone.
    v.jumpToHistoryEntry(1);
    expectState(start, "default");
    EXPECT_EQ(nullptr, v.currentEntry());
    EXPECT_EQ((Events{"changed(1100)", "history"}), log.take());

    // With nothing in effect, the newest id redoes everything, in one notice.
    v.jumpToHistoryEntry(3);
    expectState(settings[2], names[2]);
    EXPECT_EQ(v.newestEntry(), v.currentEntry());
    EXPECT_EQ((Events{"changed(1100)", "history"}), log.take());

    // The entries hold the states before their actions again: step back through them.
    v.undo();
    expectState(settings[1], names[1]);
    v.undo();
    expectState(settings[0], names[0]);
    v.undo();
    expectState(start, "default");

    // From an older position up to the newest.
    v.redo();
    // Discards the redo's notices so the next check sees only the jump's.
    log.take();
    v.jumpToHistoryEntry(3);
    expectState(settings[2], names[2]);
    EXPECT_EQ((Events{"changed(1100)", "history"}), log.take());

    // An id that no entry has is ignored and sends no signal.
    v.jumpToHistoryEntry(99);
    expectState(settings[2], names[2]);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(PresetVariantHistoryTest, UndoToADeletedFileTakesTheDefaultAsSaved) {
    DefaultFilterSettings = withNoiseLevel(2.0f);
    // The file behind entry 2's name is gone before the undo reaches it.
    ASSERT_TRUE(QFile::remove(names[1]));
    v.undo();
    EXPECT_EQ(names[1], v.name());
    // The saved record cannot be re-read from the missing file, so the global default stands in.
    // The restored settings then differ from it, making the variant modified.
    EXPECT_TRUE(same(DefaultFilterSettings, v.savedSettings()));
    EXPECT_TRUE(v.isModified());
}

TEST_F(PresetVariantHistoryTest, ResetToTheStartEmptiesTheHistoryButKeepsCountingIds) {
    SignalLog log(v);
    // Here the history notice comes before the change notice, the reverse of the other operations.
    v.resetTo(withNoiseLevel(0.5f), "clip preset");
    EXPECT_EQ(nullptr, v.newestEntry());
    EXPECT_EQ(nullptr, v.oldestEntry());
    EXPECT_EQ(nullptr, v.currentEntry());
    EXPECT_EQ(u"clip preset", v.name());
    EXPECT_FALSE(v.isModified());
    EXPECT_EQ((Events{"history", "changed(1100)"}), log.take());
    edit(v, 0.6f, "x");
    // The cleared history keeps counting: after ids 1 to 3, the next entry is 4.
    EXPECT_EQ(4, v.currentEntry()->id);
}

TEST_F(PresetVariantTest, LoadingEqualSettingsRenamesWithoutAHistoryEntry) {
    const FilterSettings s = withNoiseLevel(1.7f);
    const QString p = writePreset("same.nfp", s);
    PresetVariant v;
    // A silent set that differs from the saved default makes the variant modified.
    v.setSettings(s, true);
    ASSERT_TRUE(v.isModified());

    SignalLog log(v);
    // The file holds the same settings as the current ones, so loading adds no entry. It still
    // takes the path as the name and the file as the saved state.
    ASSERT_EQ(0, v.loadFromFile(p));
    EXPECT_EQ(nullptr, v.newestEntry());
    EXPECT_EQ(p, v.name());
    EXPECT_TRUE(same(s, v.savedSettings()));
    EXPECT_FALSE(v.isModified());
    EXPECT_EQ((Events{"changed(1111)"}), log.take());
}

TEST_F(PresetVariantTest, LoadingHighestQualityLeavesHighInBothRecords) {
    FilterSettings s = BuiltInFilterSettings;
    s.spatialQualityMode = 2;
    const QString p = writePreset("highest.nfp", s);
    PresetVariant v;
    ASSERT_EQ(0, v.loadFromFile(p));
    // The file's quality mode 2 is lowered to 1 in both records, so the variant is not modified.
    EXPECT_EQ(1, v.currentSettings().spatialQualityMode);
    EXPECT_EQ(1, v.savedSettings().spatialQualityMode);
    EXPECT_FALSE(v.isModified());
}

TEST_F(PresetVariantTest, FailedLoadsAndSavesChangeNothing) {
    QFile shortFile(path("short.nfp"));
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    // The six bytes are shorter than the 14-byte header, so the load reports 2.
    shortFile.write("805\0\xFA\x2D", 6);
    shortFile.close();

    PresetVariant v;
    v.setSettings(withNoiseLevel(1.5f), true);
    const FilterSettings current = v.currentSettings();
    SignalLog log(v);
    EXPECT_EQ(1, v.loadFromFile(path("missing.nfp")));
    EXPECT_EQ(2, v.loadFromFile(path("short.nfp")));
    // Saving into a folder that does not exist gives 1 and leaves the name unchanged.
    EXPECT_EQ(1, v.saveToFile(path("no folder/x.nfp")));
    EXPECT_TRUE(same(current, v.currentSettings()));
    EXPECT_TRUE(same(DefaultFilterSettings, v.savedSettings()));
    EXPECT_EQ(u"default", v.name());
    EXPECT_EQ(nullptr, v.newestEntry());
    EXPECT_TRUE(log.events.empty());
}

TEST_F(PresetVariantTest, SavingMakesTheFileTheSavedState) {
    PresetVariant v;
    v.setSettings(withNoiseLevel(1.5f), true);
    SignalLog log(v);
    // A file name with non-ASCII characters, one of them outside the Basic Multilingual Plane.
    const QString p = path(QString::fromUtf8("r\u00e9glage \u20ac\U0001D11E.nfp"));
    ASSERT_EQ(0, v.saveToFile(p));
    EXPECT_EQ(p, v.name());
    EXPECT_FALSE(v.isModified());
    // Saving changes the name and clears the modified state, but not the data.
    EXPECT_EQ((Events{"changed(0101)"}), log.take());

    // The non-ASCII name reached the file system intact.
    FilterSettings loaded{};
    // The reload uses a path built from the UTF-8 bytes of the name.
    ASSERT_EQ(0, loadPresetFile(loaded, std::filesystem::path(p.toStdString())));
    EXPECT_TRUE(same(v.currentSettings(), loaded));
}

TEST_F(PresetVariantTest, TheDescriptionKeepsItsLastCharacterThroughSaveAndLoad) {
    // Each full case fills the field up to this many bytes, so a multi-byte sequence ends at the
    // last byte before the terminator.
    const size_t room = sizeof(FilterSettings::presetInfo) - 1; // the last byte is the terminator
    const struct {
        const char* what;
        std::string text;
    } cases[] = {{"ASCII", "abc"},
                 {"final two-byte character", "caf\xC3\xA9"},
                 {"field full, final two-byte character", std::string(room - 2, 'a') + "\xC3\xA9"},
                 {"field full, final three-byte character", std::string(room - 3, 'a') + "\xE2\x82\xAC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilterSettings s = withNoiseLevel(1.1f);
        std::memcpy(s.presetInfo, c.text.data(), c.text.size());
        PresetVariant saving;
        saving.setSettings(s, true);
        const QString p = path(QStringLiteral("described.nfp"));
        ASSERT_EQ(0, saving.saveToFile(p));

        PresetVariant loading;
        ASSERT_EQ(0, loading.loadFromFile(p));
        // A multi-byte sequence at the end of the text must come back whole in both records.
        EXPECT_EQ(std::string(loading.currentSettings().presetInfo), c.text);
        EXPECT_EQ(std::string(loading.savedSettings().presetInfo), c.text);
        EXPECT_FALSE(loading.isModified());
    }
}

TEST_F(PresetVariantTest, ModifiedIgnoresViewStateAndTheLastTextByte) {
    struct Case {
        const char* what;
        std::function<void(FilterSettings&)> change;
        bool modified;
    };
    // The byte at index 2047 and the view fields are left out of the modified test; bytes 0 and
    // 2046 and real settings count.
    const Case cases[] = {
        {"last information byte", [](FilterSettings& s) { s.presetInfo[2047] = 'x'; }, false},
        {"settings tab", [](FilterSettings& s) { s.settingsTab = 2; }, false},
        {"collapsed group", [](FilterSettings& s) { s.noiseLevelCollapsed ^= 1; }, false},
        {"first information byte", [](FilterSettings& s) { s.presetInfo[0] = 'x'; }, true},
        {"second-to-last information byte", [](FilterSettings& s) { s.presetInfo[2046] = 'x'; }, true},
        {"Mix with Original collapsed", [](FilterSettings& s) { s.mixWithOriginalCollapsed ^= 1; }, false},
        {"noise level", [](FilterSettings& s) { s.overallNoiseLevel = 2.0f; }, true},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh variant, so earlier cases cannot make it modified.
        PresetVariant v;
        FilterSettings s = v.currentSettings();
        c.change(s);
        SignalLog log(v);
        v.setSettings(s, false);
        EXPECT_EQ(c.modified, v.isModified()) << c.what;
        // A non-silent set always reports data. The modified digit is set only when the change
        // counts.
        EXPECT_EQ((Events{c.modified ? "changed(1101)" : "changed(1100)"}), log.take()) << c.what;
    }
}

TEST_F(PresetVariantTest, SilentAndKeepSharedSettings) {
    PresetVariant v;
    SignalLog log(v);
    // The second argument set to true suppresses all signals.
    v.setSettings(withNoiseLevel(1.2f), true);
    EXPECT_TRUE(log.take().empty());

    FilterSettings mine = v.currentSettings();
    mine.settingsTab = 2;
    v.setSettings(mine, true);
    FilterSettings other = withNoiseLevel(1.3f);
    other.settingsTab = 1;
    other.noiseLevelCollapsed = 0;
    other.mixWithOriginalCollapsed = 0;
    // Takes the other record's settings but keeps this variant's tab and collapsed flags, and
    // sends one change notice.
    v.setSettingsKeepShared(other, false);
    EXPECT_EQ(1.3f, v.currentSettings().overallNoiseLevel);
    EXPECT_EQ(2, v.currentSettings().settingsTab);
    EXPECT_EQ(1, v.currentSettings().noiseLevelCollapsed);
    EXPECT_EQ(1, v.currentSettings().mixWithOriginalCollapsed);
    EXPECT_EQ((Events{"changed(1100)"}), log.take());
}

// A record whose every byte differs from the built-in default.
FilterSettings pattern() {
    FilterSettings s;
    // Fills every byte, padding included, with 0xA5.
    std::memset(&s, 0xA5, sizeof s);
    return s;
}

// Byte i of result comes from `from` inside the ranges and from `rest` outside them.
void expectBytes(const FilterSettings& result, const FilterSettings& from, const FilterSettings& rest,
                 const std::vector<std::pair<int, int>>& ranges, const char* what) {
    for (int i = 0; i < static_cast<int>(sizeof(FilterSettings)); ++i) {
        bool inside = false;
        // Both ends of each range are inclusive.
        for (const auto& [first, last] : ranges) inside = inside || (i >= first && i <= last);
        const uint8_t expected = inside ? from.bytes()[i] : rest.bytes()[i];
        // ASSERT stops at the first wrong byte, so one failure is reported per call.
        ASSERT_EQ(expected, result.bytes()[i]) << what << ": byte " << i;
    }
}

TEST_F(PresetVariantTest, CopySharedSettingsTakesTheViewState) {
    PresetVariant a;
    PresetVariant b;
    b.setSettings(pattern(), true);
    const FilterSettings before = a.currentSettings();
    SignalLog log(a);
    // Only the listed byte ranges come from b. The copy sends no signal.
    a.copySharedSettings(b);
    expectBytes(a.currentSettings(), pattern(), before, {{172, 204}, {240, 256}, {264, 267}, {288, 295}},
                "view state");
    EXPECT_TRUE(log.events.empty());
}

TEST_F(PresetVariantTest, PartialResetsCopyTheirFieldsFromTheDefault) {
    // The default differs from the built-in record, so copied bytes can be traced to it.
    DefaultFilterSettings = withNoiseLevel(0.7f); // not the built-in one
    struct Case {
        const char* what;
        void (PresetVariant::*reset)();
        std::vector<std::pair<int, int>> ranges;
    };
    const Case cases[] = {
        {"filter", &PresetVariant::resetFilterSettings, {{4, 143}, {260, 263}, {304, 307}}},
        {"sharpening", &PresetVariant::resetSharpeningSettings, {{144, 145}, {148, 171}}},
    };
    for (const Case& c : cases) {
        PresetVariant v;
        v.setSettings(pattern(), true);
        SignalLog log(v);
        (v.*c.reset)();
        // Bytes inside the reset's ranges must match the default; all others keep the pattern.
        expectBytes(v.currentSettings(), DefaultFilterSettings, pattern(), c.ranges, c.what);
        EXPECT_EQ((Events{"changed(1100)"}), log.take()) << c.what;
    }
}

TEST_F(PresetVariantTest, ResetToDefaultKeepsTheTabAndRenames) {
    const FilterSettings s = withNoiseLevel(1.4f);
    const QString p = writePreset("mine.nfp", s);
    for (const bool alsoSaved : {false, true}) {
        PresetVariant v;
        ASSERT_EQ(0, v.loadFromFile(p));
        FilterSettings withTab = v.currentSettings();
        withTab.settingsTab = 2;
        v.setSettings(withTab, true);

        SignalLog log(v);
        // The settings tab survives the reset. alsoSaved also resets the saved record, so the
        // variant is left unmodified only when it is true.
        v.resetToDefault(alsoSaved);
        FilterSettings expected = DefaultFilterSettings;
        expected.settingsTab = 2;
        EXPECT_TRUE(same(expected, v.currentSettings()));
        EXPECT_EQ(u"default", v.name());
        EXPECT_EQ(!alsoSaved, v.isModified());
        // The rename reports first, then the reset itself.
        EXPECT_EQ((Events{"changed(0100)", alsoSaved ? "changed(1100)" : "changed(1101)"}), log.take());
    }
}

TEST_F(PresetVariantTest, DefaultNamesAlwaysReportANameChange) {
    PresetVariant v;
    SignalLog log(v);
    // The default name reports a name change every time, even when it is unchanged.
    v.setName("default");
    v.setName("default");
    EXPECT_EQ((Events{"changed(0100)", "changed(0100)"}), log.take());

    v.setName("/p/a.nfp");
    // Any other name reports only when it actually changes.
    v.setName("/p/a.nfp");
    EXPECT_EQ((Events{"changed(0100)"}), log.take());

    presetOptions().DefPresetMethod = 1;
    presetOptions().DefaultPreset = "/p/a.nfp";
    // Once the path is the chosen default preset, repeating it reports again, as "default" does.
    v.setName("/p/a.nfp");
    EXPECT_EQ((Events{"changed(0100)"}), log.take());
}

TEST_F(PresetVariantTest, DefaultPresetNames) {
    struct Case {
        int32_t method;
        const char* defaultPreset;
        const char* name;
        bool isDefault;
    };
    const Case cases[] = {
        {0, "", "default", true},
        {0, "/p/user.nfp", "/p/user.nfp", false},
        {1, "/p/user.nfp", "/p/user.nfp", true},
        {1, "/p/user.nfp", "default", true},
        {1, "/p/user.nfp", "/p/other.nfp", false},
        {2, "/p/user.nfp", "/p/user.nfp", false},
        {0, "", "Default", false},
    };
    for (const Case& c : cases) {
        presetOptions().DefPresetMethod = c.method;
        presetOptions().DefaultPreset = c.defaultPreset;
        EXPECT_EQ(c.isDefault, PresetVariant::isDefaultPresetName(c.name)) << c.method << " " << c.name;
    }
}

TEST_F(PresetVariantTest, Texts) {
    PresetVariant v;
    v.setNumber(2);
    EXPECT_EQ(u"#2", v.numberTag());
    EXPECT_EQ(u"Variant #2", v.caption(true));
    EXPECT_EQ(u"variant #2", v.caption(false));
    EXPECT_EQ(u"Variant #2", v.variantTitle());

    EXPECT_EQ(u"default", v.displayName());
    // The display name drops the folder and only the final extension.
    v.setName("/p/my.preset.nfp");
    EXPECT_EQ(u"my.preset", v.displayName());
    presetOptions().DefaultPreset = "/p/my.preset.nfp";
    EXPECT_EQ(u"my.preset", v.displayName());
    presetOptions().DefPresetMethod = 1;
    // With method 1 and a matching path, the display name puts the file title in brackets after
    // "default".
    EXPECT_EQ(u"default (my.preset)", v.displayName());
    v.setName("default");
    EXPECT_EQ(u"default", v.displayName());
}

TEST_F(PresetVariantHistoryTest, CopyFromTakesEverythingButTheSavedSettings) {
    // Leaves entry 2 in effect with entry 3 still to redo, and gives a number to copy.
    v.undo(); // current entry 2, one entry to redo
    v.setNumber(3);

    PresetVariant copy;
    copy.resetTo(withNoiseLevel(0.3f), "/p/own.nfp");
    edit(copy, 0.4f, "own");
    const FilterSettings ownSaved = copy.savedSettings();
    {
        SignalLog log(copy);
        // Without notify, copyFrom sends nothing. It takes the settings, number, name, next id,
        // history and position, and keeps the copy's own saved record.
        copy.copyFrom(v, false);
        EXPECT_TRUE(log.events.empty());
    }
    EXPECT_TRUE(same(v.currentSettings(), copy.currentSettings()));
    EXPECT_TRUE(same(ownSaved, copy.savedSettings()));
    EXPECT_EQ(3, copy.number());
    EXPECT_EQ(names[1], copy.name());
    EXPECT_EQ(3, copy.nextHistoryId());
    EXPECT_EQ(historyIds(v), historyIds(copy));
    for (const PresetHistoryEntry *a = v.newestEntry(), *b = copy.newestEntry(); a && b;
         a = a->older, b = b->older) {
        // The history is copied entry by entry into new objects, not shared.
        EXPECT_NE(a, b);
        EXPECT_EQ(a->undoText, b->undoText);
        EXPECT_EQ(a->redoText, b->redoText);
        EXPECT_EQ(a->name, b->name);
        EXPECT_TRUE(same(a->settings, b->settings));
    }
    EXPECT_EQ(2, copy.currentEntry()->id);

    // The copy lives on its own.
    v.undo();
    copy.redo();
    EXPECT_EQ(1, v.currentEntry()->id);
    EXPECT_EQ(3, copy.currentEntry()->id);
    EXPECT_EQ(names[2], copy.name());

    // With notify: the notice, then the history. Equal settings report no data change.
    PresetVariant other;
    SignalLog log(other);
    other.copyFrom(copy, true);
    EXPECT_EQ((Events{"changed(1101)", "history"}), log.take());
    // The second copy brings equal settings, so only the history notice is sent.
    other.copyFrom(copy, true);
    EXPECT_EQ((Events{"history"}), log.take());

    // Copying onto itself changes nothing.
    other.copyFrom(other, true);
    EXPECT_EQ(historyIds(copy), historyIds(other));
    EXPECT_EQ(3, other.currentEntry()->id);
}

TEST(PresetOptionsTest, NativePathKeepsSlashesAndUnicode) {
    const QString p = QString::fromUtf8("/tmp/d\u00e9j\u00e0/\u20ac\U0001D11E.nfp");
    // Here the native path is the UTF-8 bytes with forward slashes kept.
    EXPECT_EQ(std::string("/tmp/d\u00e9j\u00e0/\u20ac\U0001D11E.nfp"), toNativeWidePath(p).native());
    // presetOptions always returns the same object.
    EXPECT_EQ(&presetOptions(), &presetOptions());
}

} // namespace
