// One editable filter preset of an editing task: the settings being edited, the settings as last loaded or
// saved, the preset's name and an unlimited undo/redo history of whole settings records. Lives on the GUI
// thread; every change is reported through presetChanged and presetHistoryChanged.
#pragma once

#include "profile/FilterSettings.h"

#include <QObject>
#include <QString>

#include <cstdint>

// One undoable action. While the action is in effect the entry holds the state before it; while it is
// undone it holds the state after it (undo and redo swap it with the variant's state).
struct PresetHistoryEntry {
    int64_t id = 0;
    QString undoText;
    QString redoText;
    QString name;
    FilterSettings settings{};
    PresetHistoryEntry* older = nullptr;
    PresetHistoryEntry* newer = nullptr;
};

class PresetVariant : public QObject {
    Q_OBJECT

public:
    // The signal parameters are registered under this name.
    typedef bool Bool;

    PresetVariant();
    ~PresetVariant() override;

    // Starts the variant from a record under a name; the history is emptied.
    void resetTo(const FilterSettings& settings, const QString& name);
    void setSettings(const FilterSettings& settings, bool silent);
    // Takes the record but keeps this variant's collapsed groups and selected settings-panel tab.
    void setSettingsKeepShared(const FilterSettings& settings, bool silent);
    // Copies the view state of the other variant's settings into this one's; no signal.
    void copySharedSettings(const PresetVariant& other);
    // Takes the other's settings, number, name and history; the saved settings stay this variant's own.
    void copyFrom(const PresetVariant& other, bool notify);

    bool isModified() const;
    static bool isDefaultPresetName(const QString& name);
    void setName(const QString& name);
    void setDefaultName();

    // Both return the preset file functions' result code; 0 is success and anything else changes nothing.
    int loadFromFile(const QString& path);
    int saveToFile(const QString& path);

    // Callers copy the settings, change them, and call this with the copy only when they now differ.
    void addHistoryEntry(const FilterSettings& settingsBefore, const QString& undoText,
                         const QString& redoText);
    void undo();
    void redo();
    void jumpToHistoryEntry(int64_t id);

    void resetToDefault(bool alsoSaved);
    void resetFilterSettings();
    void resetSharpeningSettings();

    QString numberTag() const;
    QString caption(bool capitalised) const;
    QString variantTitle() const;
    QString displayName() const;

    int64_t number() const { return number_; }
    void setNumber(int64_t number) { number_ = number; }
    const FilterSettings& currentSettings() const { return currentSettings_; }
    const FilterSettings& savedSettings() const { return savedSettings_; }
    const QString& name() const { return name_; }
    int64_t nextHistoryId() const { return nextHistoryId_; }
    // The history, newest to oldest through PresetHistoryEntry::older. The current entry is the newest
    // action still in effect; null when every action is undone or the list is empty.
    const PresetHistoryEntry* newestEntry() const { return newestEntry_; }
    const PresetHistoryEntry* oldestEntry() const { return oldestEntry_; }
    const PresetHistoryEntry* currentEntry() const { return currentEntry_; }

Q_SIGNALS:
    void presetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
    void presetHistoryChanged();

private:
    void emitPresetChanged(bool dataChanged, const QString& oldName, bool loadedFromFile, bool oldModified);
    void refreshSavedSettings();
    void clearHistory();
    // Takes the entry's state into the variant and leaves the variant's previous state in the entry.
    void swapWithEntry(PresetHistoryEntry& entry);

    int64_t number_ = 1;
    FilterSettings currentSettings_{};
    FilterSettings savedSettings_{};
    QString name_;
    int64_t nextHistoryId_ = 0;
    PresetHistoryEntry* newestEntry_ = nullptr;
    PresetHistoryEntry* oldestEntry_ = nullptr;
    PresetHistoryEntry* currentEntry_ = nullptr;
};
