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

// The keys of the module's settings store in FOLDER that the tool owns: the default profile and preset
// files by path, the worker count for this run (0: the module's own) and the update check (off). The
// module's preset folder, and the folders its preset dialogs start in, become PRESETS where the module's
// own default stood (the Presets folder of FOLDER) or nothing did; a folder the user chose stays. Every
// other key, such as what the editor's Preferences chose, stays as it is.
bool writeModuleSettings(const std::filesystem::path& folder, const std::filesystem::path& profile,
                         const std::filesystem::path& preset, const std::filesystem::path& presets,
                         int32_t threads, std::string& error);

// The module's preferences (theme, worker count, folders, what its Preferences dialog and editor keep)
// live in one store under the cache folder that every run reads and writes, while each run's own files,
// and the keys of its store that the host writes, stay in its settings slot. take() puts the shared
// preferences into the slot's store before the module reads it; keep() (when the module's Preferences
// dialog closes, again when this object goes, and at the process's exit, after the module saved its
// options) puts what this run's user changed there back into the shared store, key by key, so that runs
// side by side keep each other's choices. A key the slot's store lacked when the run started holds the
// module's default at the end unless the user chose another value: only that other value is shared.
class SharedPreferences {
public:
    SharedPreferences() = default;
    ~SharedPreferences();
    SharedPreferences(const SharedPreferences&) = delete;
    SharedPreferences& operator=(const SharedPreferences&) = delete;

    void take(const std::filesystem::path& shared, const std::filesystem::path& slot);
    // After the host wrote its keys: what the module finds in the slot's store.
    void noteRunStart();
    void keep();

    struct Link; // what a run keeps of its slot, until it and the process's exit have kept it

private:
    std::shared_ptr<Link> link_;
};

} // namespace zhost
