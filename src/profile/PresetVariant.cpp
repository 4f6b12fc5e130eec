/*
 * Keeps one editable preset: the record being edited, the record last loaded or saved, a name, and
 * a doubly linked undo list of whole records. Edits replace currentSettings_; callers pass the
 * earlier record to addHistoryEntry, and undo, redo and jumpToHistoryEntry swap entry state with
 * the variant's. Loading and saving go through the preset file functions and then make the saved
 * record equal the current one. Most mutators first note isModified() and the old name, then
 * finish with emitPresetChanged, which works out the signal flags from them. The default name
 * comes from the process-wide PresetOptions.
 */
#include "profile/PresetVariant.h"

#include "core/NameTables.h"
#include "profile/PresetFile.h"
#include "profile/PresetOptions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaType>

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

QString defaultPresetName() {
    return QString::fromUtf16(DefaultPresetName.data(), static_cast<int>(DefaultPresetName.size()));
}

// The file name without its folder and its last extension.
QString fileTitle(const QString& path) {
    // For "dir/clip.v2.nfp" this gives "clip.v2".
    return QFileInfo(path).completeBaseName();
}

// Both ends are inclusive: first 172 and last 204 copy 33 bytes.
void copyBytes(FilterSettings& target, const FilterSettings& source, size_t first, size_t last) {
    std::memcpy(target.bytes() + first, source.bytes() + first, last - first + 1);
}

// A variant holds Spatial Quality Mode "High" (1) at most; a record asking for "Highest" (2) is taken as
// "High".
void capSpatialQualityMode(FilterSettings& settings) {
    if (settings.spatialQualityMode > 1) settings.spatialQualityMode = 1;
}

} // namespace

// Both records start capped. setDefaultName emits presetChanged, but no connection can exist
// during construction.
PresetVariant::PresetVariant() {
    // Queued connections and QSignalSpy look the parameter type up by the name in the signature.
    static const int boolTypeId = qRegisterMetaType<Bool>("Bool");
    (void)boolTypeId;

    currentSettings_ = DefaultFilterSettings;
    savedSettings_ = DefaultFilterSettings;
    capSpatialQualityMode(currentSettings_);
    capSpatialQualityMode(savedSettings_);
    setDefaultName();
}

PresetVariant::~PresetVariant() {
    clearHistory();
}

// nextHistoryId_ is left alone, so ids stay unique across clears.
void PresetVariant::clearHistory() {
    PresetHistoryEntry* entry = newestEntry_;
    while (entry) {
        PresetHistoryEntry* older = entry->older;
        delete entry;
        entry = older;
    }
    newestEntry_ = oldestEntry_ = currentEntry_ = nullptr;
}

// Saved and current become equal, so the variant is unmodified afterwards. The history signal goes
// out before presetChanged.
void PresetVariant::resetTo(const FilterSettings& settings, const QString& name) {
    const bool oldModified = isModified();
    const QString oldName = name_;
    savedSettings_ = settings;
    currentSettings_ = settings;
    name_ = name;
    clearHistory();
    Q_EMIT presetHistoryChanged();
    emitPresetChanged(true, oldName, false, oldModified);
}

// No history entry is added. A silent call also skips the spatial quality cap, which only
// emitPresetChanged applies.
void PresetVariant::setSettings(const FilterSettings& settings, bool silent) {
    const bool oldModified = isModified();
    currentSettings_ = settings;
    if (!silent) emitPresetChanged(true, name_, false, oldModified);
}

void PresetVariant::setSettingsKeepShared(const FilterSettings& settings, bool silent) {
    const bool oldModified = isModified();
    // The tab is put back explicitly after the assignment, whatever assignKeepingShared does with
    // it.
    const int32_t tab = currentSettings_.settingsTab;
    FilterSettings::assignKeepingShared(currentSettings_, settings);
    currentSettings_.settingsTab = tab;
    if (!silent) emitPresetChanged(true, name_, false, oldModified);
}

void PresetVariant::copySharedSettings(const PresetVariant& other) {
    const FilterSettings& source = other.currentSettings_;
    // Inclusive byte ranges of 33, 17, 4 and 8 bytes. The modified flag is not checked and nothing
    // is emitted.
    copyBytes(currentSettings_, source, 172, 204);
    copyBytes(currentSettings_, source, 240, 256);
    copyBytes(currentSettings_, source, 264, 267);
    copyBytes(currentSettings_, source, 288, 295);
}

void PresetVariant::copyFrom(const PresetVariant& other, bool notify) {
    const bool oldModified = isModified();
    const QString oldName = name_;
    // dataChanged is reported only when the checksum differs, so copying identical settings gives
    // a name or flag signal only.
    const uint32_t oldChecksum = FilterSettings::checksum(currentSettings_);

    // The copy is built before the old list goes, so copying a variant onto itself is harmless.
    PresetHistoryEntry* newest = nullptr;
    PresetHistoryEntry* oldest = nullptr;
    PresetHistoryEntry* current = nullptr;
    for (const PresetHistoryEntry* source = other.newestEntry_; source; source = source->older) {
        auto* entry = new PresetHistoryEntry;
        entry->id = source->id;
        entry->undoText = source->undoText;
        entry->redoText = source->redoText;
        entry->name = source->name;
        entry->settings = source->settings;
        // Each copy is appended as the new oldest, so the order matches the source. The first copy
        // becomes newest.
        entry->newer = oldest;
        if (oldest)
            oldest->older = entry;
        else
            newest = entry;
        oldest = entry;
        // The current entry is matched by identity, so the copy keeps the same undo position.
        if (source == other.currentEntry_) current = entry;
    }

    currentSettings_ = other.currentSettings_;
    number_ = other.number_;
    name_ = other.name_;
    nextHistoryId_ = other.nextHistoryId_;
    // Cleared only after the copy exists; when other is this, the old list was read first.
    clearHistory();
    newestEntry_ = newest;
    oldestEntry_ = oldest;
    currentEntry_ = current;

    if (notify) {
        emitPresetChanged(FilterSettings::checksum(currentSettings_) != oldChecksum, oldName, false,
                          oldModified);
        Q_EMIT presetHistoryChanged();
    }
}

bool PresetVariant::isModified() const {
    if (FilterSettings::digest(currentSettings_) != FilterSettings::digest(savedSettings_)) return true;
    // The digest ignores the information text; its last byte is always the terminating zero.
    return std::memcmp(currentSettings_.presetInfo, savedSettings_.presetInfo,
                       sizeof(currentSettings_.presetInfo) - 1) != 0;
}

// Either the configured default file (method 1 only) or the built-in name counts.
bool PresetVariant::isDefaultPresetName(const QString& name) {
    const PresetOptions& options = presetOptions();
    return (options.DefPresetMethod == 1 && name == options.DefaultPreset) || name == defaultPresetName();
}

void PresetVariant::setName(const QString& name) {
    // A default preset name is always reported, since what it stands for may have changed.
    if (name == name_ && !isDefaultPresetName(name)) return;
    const QString oldName = name_;
    name_ = name;
    emitPresetChanged(false, oldName, false, isModified());
}

void PresetVariant::setDefaultName() {
    const PresetOptions& options = presetOptions();
    // Method 1 with an empty path falls back to the built-in name.
    setName(options.DefPresetMethod == 1 && !options.DefaultPreset.isEmpty() ? options.DefaultPreset
                                                                             : defaultPresetName());
}

int PresetVariant::loadFromFile(const QString& path) {
    const bool oldModified = isModified();
    const QString oldName = name_;
    const FilterSettings before = currentSettings_;

    // On failure currentSettings_ is untouched, because loadPresetFile writes out only on success.
    const int result = loadPresetFile(currentSettings_, toNativeWidePath(path));
    if (result != 0) return result;

    if (!FilterSettings::equals(currentSettings_, before)) {
        const QString title = fileTitle(path);
        // Called while name_ is still the old name, so the entry remembers it. Undo then restores
        // that name and refreshSavedSettings reloads its baseline.
        addHistoryEntry(before, QStringLiteral("Undo Load Preset: ") + title,
                        QStringLiteral("Redo Load Preset: ") + title);
    }
    name_ = path;
    savedSettings_ = currentSettings_;
    emitPresetChanged(true, oldName, true, oldModified);
    return 0;
}

int PresetVariant::saveToFile(const QString& path) {
    // A failed save changes nothing and emits nothing.
    const int result = savePresetFile(currentSettings_, toNativeWidePath(path));
    if (result != 0) return result;

    const bool oldModified = isModified();
    const QString oldName = name_;
    savedSettings_ = currentSettings_;
    name_ = path;
    emitPresetChanged(false, oldName, false, oldModified);
    return 0;
}

// Example: ids 1..3 with current 1 after two undos; this drops 3 then 2, and the new entry gets id
// 4, newer than 1. When current is null, every entry is dropped.
void PresetVariant::addHistoryEntry(const FilterSettings& settingsBefore, const QString& undoText,
                                    const QString& redoText) {
    // A new action drops the undone ones.
    while (newestEntry_ != currentEntry_) {
        PresetHistoryEntry* dropped = newestEntry_;
        newestEntry_ = dropped->older;
        if (newestEntry_)
            newestEntry_->newer = nullptr;
        else
            oldestEntry_ = nullptr;
        delete dropped;
    }

    auto* entry = new PresetHistoryEntry;
    entry->id = ++nextHistoryId_;
    entry->undoText = undoText;
    entry->redoText = redoText;
    entry->name = name_;
    entry->settings = settingsBefore;
    entry->older = newestEntry_;
    if (newestEntry_)
        newestEntry_->newer = entry;
    else
        oldestEntry_ = entry;
    newestEntry_ = entry;
    currentEntry_ = entry;
    Q_EMIT presetHistoryChanged();
}

// Only the shared view state of the variant survives. The entry receives the full previous record.
void PresetVariant::swapWithEntry(PresetHistoryEntry& entry) {
    const FilterSettings previous = currentSettings_;
    const QString previousName = name_;
    FilterSettings::assignKeepingShared(currentSettings_, entry.settings);
    name_ = entry.name;
    // A new name means another baseline, so isModified compares against that name's file or the
    // defaults.
    if (name_ != previousName) refreshSavedSettings();
    entry.settings = previous;
    entry.name = previousName;
}

void PresetVariant::undo() {
    PresetHistoryEntry* entry = currentEntry_;
    if (!entry) return;
    const bool oldModified = isModified();
    const QString oldName = name_;
    swapWithEntry(*entry);
    // May become null when the oldest action is undone.
    currentEntry_ = entry->older;
    emitPresetChanged(true, oldName, false, oldModified);
    Q_EMIT presetHistoryChanged();
}

void PresetVariant::redo() {
    if (currentEntry_ == newestEntry_) return;
    // The guard ensures a target exists: the entry just newer than current, or the oldest when all
    // actions are undone.
    PresetHistoryEntry* target = currentEntry_ ? currentEntry_->newer : oldestEntry_;
    const bool oldModified = isModified();
    const QString oldName = name_;
    swapWithEntry(*target);
    currentEntry_ = target;
    emitPresetChanged(true, oldName, false, oldModified);
    Q_EMIT presetHistoryChanged();
}

// Example with ids 1..5 and current 3: jumping to 2 undoes 3 and 2, leaving current at 1. Jumping
// to 4 redoes 4 and makes it current. Jumping to 3 itself undoes 3. An unknown id does nothing.
void PresetVariant::jumpToHistoryEntry(int64_t id) {
    // Meeting the current entry on the way down from the newest (or finding it) means the target's
    // action is in effect and the jump undoes; otherwise it redoes.
    PresetHistoryEntry* target = nullptr;
    bool down = false;
    for (PresetHistoryEntry* entry = newestEntry_; entry; entry = entry->older) {
        if (entry == currentEntry_) down = true;
        if (entry->id == id) {
            target = entry;
            break;
        }
    }
    if (!target) return;

    const bool oldModified = isModified();
    // The carried state is swapped through each entry in turn. Every passed entry ends in its
    // proper undone or redone form, and only the final state reaches the variant.
    FilterSettings settings = currentSettings_;
    QString name = name_;
    PresetHistoryEntry* entry = nullptr;
    if (down) {
        do {
            entry = currentEntry_;
            std::swap(settings, entry->settings);
            std::swap(name, entry->name);
            currentEntry_ = entry->older;
        } while (entry != target);
    } else {
        do {
            entry = currentEntry_ ? currentEntry_->newer : oldestEntry_;
            std::swap(settings, entry->settings);
            std::swap(name, entry->name);
            currentEntry_ = entry;
        } while (entry != target);
    }

    const QString oldName = name_;
    FilterSettings::assignKeepingShared(currentSettings_, settings);
    name_ = name;
    if (name_ != oldName) refreshSavedSettings();
    emitPresetChanged(true, oldName, false, oldModified);
    Q_EMIT presetHistoryChanged();
}

void PresetVariant::refreshSavedSettings() {
    // The built-in name needs no file read.
    if (name_ == defaultPresetName()) {
        savedSettings_ = DefaultFilterSettings;
        return;
    }
    // A file that has gone or cannot be read any more is replaced silently by the default preset.
    FilterSettings loaded{};
    savedSettings_ = loadPresetFile(loaded, toNativeWidePath(name_)) == 0 ? loaded : DefaultFilterSettings;
}

// The tab survives. setDefaultName always emits its own name signal, because a default name is
// always reported, and this happens before the data signal.
void PresetVariant::resetToDefault(bool alsoSaved) {
    const bool oldModified = isModified();
    const int32_t tab = currentSettings_.settingsTab;
    currentSettings_ = DefaultFilterSettings;
    currentSettings_.settingsTab = tab;
    if (alsoSaved) savedSettings_ = currentSettings_;
    setDefaultName();
    emitPresetChanged(true, name_, false, oldModified);
}

void PresetVariant::resetFilterSettings() {
    const bool oldModified = isModified();
    // Bytes 4 to 143 inclusive, 140 bytes, plus the two quality modes.
    copyBytes(currentSettings_, DefaultFilterSettings, 4, 143);
    currentSettings_.spatialQualityMode = DefaultFilterSettings.spatialQualityMode;
    currentSettings_.temporalQualityMode = DefaultFilterSettings.temporalQualityMode;
    emitPresetChanged(true, name_, false, oldModified);
}

void PresetVariant::resetSharpeningSettings() {
    const bool oldModified = isModified();
    currentSettings_.sharpening = DefaultFilterSettings.sharpening;
    currentSettings_.preventOverSharpening = DefaultFilterSettings.preventOverSharpening;
    // Bytes 148 to 171 inclusive, 24 bytes.
    copyBytes(currentSettings_, DefaultFilterSettings, 148, 171);
    emitPresetChanged(true, name_, false, oldModified);
}

QString PresetVariant::numberTag() const {
    return QStringLiteral("#") + QString::number(number_);
}

// Number 3 gives "Variant #3", or "variant #3" when capitalised is false.
QString PresetVariant::caption(bool capitalised) const {
    return (capitalised ? QStringLiteral("Variant ") : QStringLiteral("variant ")) + numberTag();
}

QString PresetVariant::variantTitle() const {
    return QCoreApplication::translate("PresetVariant", "Variant #") + QString::number(number_);
}

QString PresetVariant::displayName() const {
    const QString title = fileTitle(name_);
    const PresetOptions& options = presetOptions();
    // Only a configured default file that is not the built-in name gets the "default (...)" form.
    if (options.DefPresetMethod == 1 && name_ == options.DefaultPreset && name_ != defaultPresetName())
        return QStringLiteral("default (") + title + QStringLiteral(")");
    return title;
}

void PresetVariant::emitPresetChanged(bool dataChanged, const QString& oldName, bool loadedFromFile,
                                      bool oldModified) {
    // A default name on either side always counts as a name change, since what it stands for may
    // have changed.
    const bool nameChanged = oldName != name_ || isDefaultPresetName(oldName) || isDefaultPresetName(name_);
    const bool changedFlagChanged = isModified() != oldModified;
    if (dataChanged) {
        // The cap is applied only when data changed, before listeners read the records.
        capSpatialQualityMode(currentSettings_);
        capSpatialQualityMode(savedSettings_);
        Q_EMIT presetChanged(true, nameChanged, loadedFromFile, changedFlagChanged);
    } else if (nameChanged || loadedFromFile || changedFlagChanged) {
        Q_EMIT presetChanged(false, nameChanged, loadedFromFile, changedFlagChanged);
    }
}
