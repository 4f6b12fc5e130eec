// The module's settings store as zephra-host prepares it: the keys the host owns written for the run, and
// the module's preferences shared by every settings slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zhost {

// The module's settings store in a settings folder.
std::filesystem::path settingsStoreOf(const std::filesystem::path& folder);

// Why `file`, a settings store or another file of the settings folder that the host and the module open
// by name, cannot be one: empty when it is a regular file or nothing yet. A link is never followed there
// (the toolkit would read it and replace its target with the store), a named pipe would hold the toolkit's
// open until a writer came, and a device would be read without end or replaced: those, and anything
// else, are refused before anything opens them.
std::string settingsFileProblem(const std::filesystem::path& file);

// Why the settings store FILE cannot be read, or written, as the system says it ("Permission denied");
// empty when nothing stands against it. The toolkit's settings tell only that something failed, and
// write a store they could not read as if it were empty.
std::string storeReadProblem(const std::filesystem::path& file);
std::string storeWriteProblem(const std::filesystem::path& file);

// The host's own copies in a settings folder (the preset and the profiles it hands the module) are never
// named by the user. settingsCopyProblem: why FILE cannot be one, empty when it is a regular file, a link
// or nothing yet. writeSettingsCopy: the bytes made new beside FILE and renamed over it, so that a link or
// a second name of another file, which anyone who may write in the folder can put there, is replaced and
// never written through. False with the system's reason.
std::string settingsCopyProblem(const std::filesystem::path& file);
bool writeSettingsCopy(const std::filesystem::path& file, const uint8_t* data, std::size_t size,
                       std::string& reason);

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
// goes; another file takes a name of its own, "Default (slot 0).nfp"). A link among them is moved as a
// link that leads where it led; a slot's folder that is itself a link, or another user's, is never
// followed or walked. What stays behind (such a link, a folder that cannot be read, a file that cannot
// be moved) is named in the notes this returns, a count and a few names each, as are the files that took
// names of their own.
std::vector<std::string> gatherSlotFolders(const std::filesystem::path& root, const SharedFolders& shared);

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
    // A shared store that cannot be read leaves the slot's preferences as they are and takes nothing
    // back; one that cannot be written takes nothing back: note() says so.
    bool take(const std::filesystem::path& shared, const std::filesystem::path& slot, std::string& error);
    const std::string& note() const { return note_; }
    // After the host wrote its keys: what the module finds in the slot's store.
    void noteRunStart();
    void keep();
    // What the process's exit keeps of every run (registered by take()); also called by an end that
    // skips the exit handlers (endHostProcess).
    static void keepAtExit();

    struct Link; // what a run keeps of its slot, until it and the process's exit have kept it

private:
    std::shared_ptr<Link> link_;
    std::string note_;
};

} // namespace zhost
