// The module's settings store as zephra-host prepares it: the keys the host owns written for the run, and
// the module's preferences shared by every settings slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zhost {

// The module's settings store in a settings folder.
std::filesystem::path settingsStoreOf(const std::filesystem::path& folder);

// Why `file`, a settings store or another file of the settings folder that the host and the module open
// by name, cannot be one: empty when it is a regular file, a link that leads to one (read and written
// through the link, which stays) or to a name not made yet, or nothing yet. A named pipe would hold the
// toolkit's open until a writer came, and a device would be read without end or replaced: those, and
// anything else, are refused before anything opens them.
std::string settingsFileProblem(const std::filesystem::path& file);

// The folders every run's editor lists and saves presets and noise profiles in.
struct SharedFolders {
    std::filesystem::path presets, profiles;
};

// The keys of the module's settings store in FOLDER that the tool owns: the default profile file by path,
// the worker count for this run (0: the module's own) and the update check (off). PRESET, when the command
// line gives one, is the default preset for this run only; without it the default preset the user chose in
// the editor stands. The module's preset and profile folders, and the folders its dialogs for them start
// in, become those of SHARED where the module's own default stood (the Presets or Profiles folder of
// FOLDER) or nothing did; a folder the user chose stays. Every other key, such as what the editor's
// Preferences chose, stays as it is.
bool writeModuleSettings(const std::filesystem::path& folder, const std::filesystem::path& profile,
                         const std::filesystem::path& preset, const SharedFolders& shared, int32_t threads,
                         std::string& error);

// The preset file the module in FOLDER starts new clips from, as its settings store names it: empty for
// its built-in default.
std::filesystem::path defaultPresetOf(const std::filesystem::path& folder);

// Earlier versions kept presets and profiles saved in the editor in the settings slots' own folders
// (ROOT/slot-N/Presets, ROOT/slot-N/Profiles), where a run in another slot does not list them. Their files
// are moved into SHARED under the same names, once: never over a file there (a copy with the same bytes
// goes, another stays where it is). False, with what could not be moved, when anything could not.
bool gatherSlotFolders(const std::filesystem::path& root, const SharedFolders& shared, std::string& error);

// The module's preferences (theme, worker count, folders, what its Preferences dialog and editor keep)
// live in one store under the cache folder that every run reads and writes, while each run's own files,
// and the keys of its store that the host writes, stay in its settings slot. take() puts the shared
// preferences into the slot's store before the module reads it; keep() (when the module's Preferences
// dialog closes, again when this object goes, and at the process's exit, after the module saved its
// options) puts what this run's user changed there back into the shared store, key by key, so that runs
// side by side keep each other's choices. A key is shared when it differs from what the module held for it
// when the run started: the slot's value, or for a key the slot lacked the module's default (where that
// is not known, such as the GPU devices it finds, only while no other run shared one meanwhile).
class SharedPreferences {
public:
    SharedPreferences() = default;
    ~SharedPreferences();
    SharedPreferences(const SharedPreferences&) = delete;
    SharedPreferences& operator=(const SharedPreferences&) = delete;

    // False, with the reason, when the module's defaults cannot be worked out: every value it writes would
    // count as the user's choice.
    bool take(const std::filesystem::path& shared, const std::filesystem::path& slot, std::string& error);
    // After the host wrote its keys: what the module finds in the slot's store.
    void noteRunStart();
    void keep();

    struct Link; // what a run keeps of its slot, until it and the process's exit have kept it

private:
    std::shared_ptr<Link> link_;
};

} // namespace zhost
