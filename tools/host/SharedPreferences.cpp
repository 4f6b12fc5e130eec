#include "SharedPreferences.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "OutputPlace.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "core/ProcessorTopology.h"

namespace fs = std::filesystem;

namespace zhost {

namespace {

QString storeName(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The path itself, or one inside it ('/' as the module's options keep paths on this system).
bool within(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A value the command line gives holds for its run only (--threads for NumThreads, --preset for the
// default preset's keys): the module's own value (its default, or what the user chose) is kept aside while
// a run's value stands in the store, and comes back at the next run that gives none. A value that differs
// from the one a run wrote was chosen since, and is the module's.
QString writtenKey(const QString& key) {
    return QStringLiteral("ZephraHost/") + key;
}
QString keptKey(const QString& key) {
    return QStringLiteral("ZephraHost/Module") + key;
}

bool runValueStands(const QSettings& store, const QString& key) {
    const QString written = writtenKey(key);
    return store.contains(written) && store.value(key).toString() == store.value(written).toString();
}

void setRunValue(QSettings& store, const QString& key, const QVariant& value) {
    const QString written = writtenKey(key);
    const QString kept = keptKey(key);
    if (!runValueStands(store, key)) {
        store.remove(kept);
        if (store.contains(key)) store.setValue(kept, store.value(key));
    }
    if (value.isValid()) {
        store.setValue(key, value);
        store.setValue(written, value);
        return;
    }
    if (store.contains(kept))
        store.setValue(key, store.value(kept));
    else
        store.remove(key);
    store.remove(written);
    store.remove(kept);
}

// The keys a run's command line may set for that run only.
constexpr const char* kRunValueKeys[] = {"NumThreads", "DefPresetMethod", "DefaultPreset"};

} // namespace

fs::path settingsStoreOf(const fs::path& folder) {
    return folder / "Settings.ini";
}

std::string settingsFileProblem(const fs::path& file) {
    const OutputPlace place = outputPlace(file);
    switch (place.kind) {
    case OutputPlace::Kind::Missing:
    case OutputPlace::Kind::File:
        return {};
    case OutputPlace::Kind::Folder:
        return "a folder, not a file";
    case OutputPlace::Kind::Stream: {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) return "a named pipe, not a file";
        return "a device, not a file";
    }
    case OutputPlace::Kind::Refused:
        return place.reason;
    default:
        return "not a regular file";
    }
}

bool writeModuleSettings(const fs::path& folder, const fs::path& profile, const fs::path& preset,
                         const SharedFolders& shared, int32_t threads, std::string& error) {
    const fs::path file = settingsStoreOf(folder);
    {
        // Only the keys this tool owns: everything else is the module's, what its Preferences chose.
        QSettings store(storeName(file), QSettings::IniFormat);
        // The paths as the module's options keep them: with '/' on this system.
        store.setValue("DefProfileMethod", 3);
        store.setValue("DefaultNoiseProfile", QString::fromStdString(profile.generic_string()));
        // The default preset the user chose in the editor stands unless the command line gives one.
        setRunValue(store, QStringLiteral("DefPresetMethod"), preset.empty() ? QVariant() : QVariant(1));
        setRunValue(store, QStringLiteral("DefaultPreset"),
                    preset.empty() ? QVariant() : QVariant(QString::fromStdString(preset.generic_string())));
        setRunValue(store, QStringLiteral("NumThreads"), threads > 0 ? QVariant(threads) : QVariant());
        // The editor that edit opens never asks the product's server for updates.
        store.setValue("CheckForUpdates", 0);
        // The preset and profile lists and their dialogs show the folders of every run, not the slot's
        // own, which no run in another slot sees; a folder the user chose stays.
        const struct {
            const char* own;
            const fs::path& to;
            const char* keys[3];
        } folders[] = {
            {"Presets", shared.presets, {"PresetDir", "CurPresetOpenDir", "CurPresetSaveDir"}},
            {"Profiles", shared.profiles, {"ProfileDir", "CurProfileOpenDir", "CurProfileSaveDir"}}};
        for (const auto& kind : folders) {
            const QString slotOwn = QString::fromStdString((folder / kind.own).generic_string());
            for (const char* key : kind.keys)
                if (!store.contains(key) ||
                    within(QDir::fromNativeSeparators(store.value(key).toString()), slotOwn))
                    store.setValue(key, QString::fromStdString(kind.to.generic_string()));
        }
        store.sync();
        if (store.status() != QSettings::NoError) {
            error = "cannot write the module's settings " + file.string();
            return false;
        }
    }
    return true;
}

fs::path defaultPresetOf(const fs::path& folder) {
    const QSettings store(storeName(settingsStoreOf(folder)), QSettings::IniFormat);
    // The module's own values, not those an earlier run's --preset left standing.
    const auto own = [&](const char* key) {
        return store.value(runValueStands(store, key) ? keptKey(key) : key).toString();
    };
    // As the module reads them: a method other than a whole 1 is its built-in default.
    bool whole = false;
    if (own("DefPresetMethod").trimmed().toInt(&whole) != 1 || !whole) return {};
    return QDir::fromNativeSeparators(own("DefaultPreset")).toStdString();
}

// ---- The folders of earlier versions' slots ----

namespace {

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec) ||
        fs::file_size(a, ec) != fs::file_size(b, ec))
        return false;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    char x[4096], y[4096];
    while (left && right) {
        left.read(x, sizeof x);
        right.read(y, sizeof y);
        if (left.gcount() != right.gcount() || std::memcmp(x, y, static_cast<size_t>(left.gcount())) != 0)
            return false;
    }
    return !left.bad() && !right.bad() && left.eof() && right.eof();
}

// FROM to TO, never over a name that exists: 0, or the error (EEXIST for a name that exists).
int moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

// The files under FROM into TO under the same relative names; the folders left empty go.
void gatherFolder(const fs::path& from, const fs::path& to, std::string& failures) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(from, ec))) return;
    std::vector<fs::path> files, folders;
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_directory(status))
            folders.push_back(it->path());
        else
            files.push_back(it->path());
    }
    const auto failed = [&](const fs::path& file, int code) {
        failures +=
            (failures.empty() ? "" : "; ") + file.string() + ": " + std::generic_category().message(code);
    };
    if (ec) failed(from, ec.value());
    for (const fs::path& file : files) {
        const fs::path target = to / file.lexically_relative(from);
        std::error_code made;
        fs::create_directories(target.parent_path(), made);
        const int result = moveWithoutReplacing(file, target);
        if (result == EEXIST) {
            // The same file under both names (a shipped preset, say) is kept once; another stays.
            if (sameBytes(file, target)) fs::remove(file, made);
        } else if (result != 0 && result != ENOENT) { // gone meanwhile: another run moved it
            failed(file, result);
        }
    }
    // Deepest first: a folder goes once it is empty.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) fs::remove(*it, ec);
    fs::remove(from, ec);
}

} // namespace

bool gatherSlotFolders(const fs::path& root, const SharedFolders& shared, std::string& error) {
    const fs::path done = root / ".slot-folders-gathered";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(done, ec))) return true;
    std::string failures;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= 5 || name.compare(0, 5, "slot-") != 0 ||
            name.find_first_not_of("0123456789", 5) != std::string::npos)
            continue;
        gatherFolder(it->path() / "Presets", shared.presets, failures);
        gatherFolder(it->path() / "Profiles", shared.profiles, failures);
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        failures += (failures.empty() ? "" : "; ") + root.string() + ": " + ec.message();
    if (!failures.empty()) {
        error =
            "cannot move the presets and profiles of the settings slots into the shared folders: " + failures;
        return false;
    }
    // Once: what is left in the slots (another file under a name the shared folder holds) stays there.
    std::ofstream(done).flush();
    return true;
}

// ---- The module's preferences, shared by every run ----

namespace {

// Keys of a slot's store that are the run's, not the module's preferences: what the host writes for
// every run (the default profile, a file of the run's slot, and the update check), the count of the
// module's starts in the slot, and the host's own bookkeeping of the values a command line set.
// Plain text, no object: the last keep() runs at the process's exit.
bool runKey(const QString& key) {
    for (const char* own : {"DefProfileMethod", "DefaultNoiseProfile", "CheckForUpdates", "StartCount"})
        if (key == QLatin1String(own)) return true;
    return key.startsWith(QLatin1String("ZephraHost/"));
}

// What the module writes for each of its options, its GPU switches and its dialogs' folders when its
// store had none and its user chose nothing, as it reads back from a store: its options as it makes them,
// with this machine's default worker count, and the documents folder for images (the other folders'
// defaults lie in the slot). The GPU devices it finds are not known here. Worked out in a scratch folder
// made in SCRATCH.
bool workOutModuleDefaults(const fs::path& scratch, std::map<QString, QVariant>& values, std::string& error) {
    const QTemporaryDir folder(storeName(scratch / "defaults-XXXXXX"));
    if (!folder.isValid()) {
        error = "cannot work out the module's default preferences: cannot make a folder in " +
                scratch.string() + ": " + folder.errorString().toStdString();
        return false;
    }
    const QString file = folder.filePath(QStringLiteral("Settings.ini"));
    {
        QSettings store(file, QSettings::IniFormat);
        ZephraVideoOptions options(1, 0); // as the module makes them
        options.numThreads = static_cast<int32_t>(
            computeProcessorTopology(plat::readProcessorReport(), plat::cpuHasSSE2(), plat::cpuHasSSE41())
                .defaultThreadCount);
        options.save(store);
        RecentDirs folders;
        folders.imageOpenDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        folders.save(store);
        // The GPU switches are on until the user turns them off (or a start in the driver fails).
        writeEnableCUDASupport(store, true);
        writeEnableOpenCLSupport(store, true);
        store.sync();
        if (store.status() != QSettings::NoError) {
            error = "cannot work out the module's default preferences: cannot write " + file.toStdString();
            return false;
        }
    }
    const QSettings written(file, QSettings::IniFormat);
    for (const QString& key : written.allKeys()) values[key] = written.value(key);
    // Those of the GPU devices follow what the module finds, which this process does not look for.
    values.erase(QStringLiteral("GPUDevices"));
    values.erase(QStringLiteral("UseOnlyGPU"));
    return true;
}

} // namespace

struct SharedPreferences::Link {
    fs::path shared, slot;
    // The module's keys of the slot's store as the module found them, or as last kept.
    std::map<QString, QVariant> known;
    // What the module writes for a key its store lacks, where that is known.
    std::map<QString, QVariant> defaults;
    std::mutex lock;
};

namespace {

// Links still to keep when the process ends: the module saves its options at its exit handler, which
// runs before this one (registered earlier, before the module was loaded).
std::mutex pendingLock;
std::vector<std::shared_ptr<SharedPreferences::Link>>* pendingLinks = nullptr;

} // namespace

bool SharedPreferences::take(const fs::path& shared, const fs::path& slot, std::string& error) {
    auto link = std::make_shared<Link>();
    if (!workOutModuleDefaults(slot, link->defaults, error)) return false;
    link_ = std::move(link);
    link_->shared = shared;
    link_->slot = slot;
    QSettings from(storeName(shared), QSettings::IniFormat);
    QSettings to(storeName(settingsStoreOf(slot)), QSettings::IniFormat);
    if (!fs::exists(shared)) {
        // The first run with a shared store: the preferences of this slot's earlier runs become the
        // shared ones (the module's own values, not those a run's command line left standing; no path into
        // the slot, which another slot does not see).
        const QString ownFiles = storeName(slot);
        for (const QString& key : to.allKeys())
            if (!runKey(key) && !within(to.value(key).toString(), ownFiles))
                from.setValue(key, to.value(key));
        for (const char* key : kRunValueKeys) {
            if (!runValueStands(to, key)) continue;
            const QString kept = keptKey(key);
            if (to.contains(kept) && !within(to.value(kept).toString(), ownFiles))
                from.setValue(key, to.value(kept));
            else
                from.remove(key);
        }
        // A default preset method without its file (the slot's own copy, which earlier versions named)
        // would name no preset.
        if (!from.contains("DefaultPreset")) from.remove("DefPresetMethod");
        from.sync();
    }
    for (const QString& key : to.allKeys())
        if (!runKey(key) && !from.contains(key)) to.remove(key);
    for (const QString& key : from.allKeys())
        if (!runKey(key)) to.setValue(key, from.value(key));
    // The slot's values are now the module's own: a run's command line sets them aside anew.
    to.remove("ZephraHost");
    to.sync();

    // Registered after the toolkit's settings machinery is up, so that it is still there when this
    // runs at exit: after the module's own exit handler, which saves its options, and before the
    // toolkit's.
    std::lock_guard<std::mutex> guard(pendingLock);
    if (!pendingLinks) {
        pendingLinks = new std::vector<std::shared_ptr<Link>>();
        std::atexit([] {
            std::vector<std::shared_ptr<Link>> links;
            {
                std::lock_guard<std::mutex> guard(pendingLock);
                links = *pendingLinks;
            }
            for (const auto& link : links) {
                SharedPreferences keeper;
                keeper.link_ = link;
            }
        });
    }
    pendingLinks->push_back(link_);
    return true;
}

void SharedPreferences::noteRunStart() {
    if (!link_) return;
    std::lock_guard<std::mutex> guard(link_->lock);
    const QSettings slot(storeName(settingsStoreOf(link_->slot)), QSettings::IniFormat);
    link_->known.clear();
    for (const QString& key : slot.allKeys())
        if (!runKey(key)) link_->known[key] = slot.value(key);
}

void SharedPreferences::keep() {
    if (!link_) return;
    std::lock_guard<std::mutex> guard(link_->lock);
    // A store that went (its slot removed meanwhile) tells nothing the user changed.
    std::error_code ec;
    if (!fs::exists(settingsStoreOf(link_->slot), ec)) return;
    const QSettings slot(storeName(settingsStoreOf(link_->slot)), QSettings::IniFormat);
    QSettings shared(storeName(link_->shared), QSettings::IniFormat);
    const QString ownFiles = storeName(link_->slot);
    std::map<QString, QVariant> now;
    for (const QString& key : slot.allKeys())
        if (!runKey(key)) now[key] = slot.value(key);
    // Only what this run's user changed: another run's choices in the meantime stay. A key the slot's
    // store lacked at the start held the module's default; where that is not known (the GPU devices it
    // finds), a value another run shared meanwhile stands.
    std::set<QString> changed;
    for (const auto& [key, value] : now) {
        if (const auto known = link_->known.find(key); known != link_->known.end()) {
            if (known->second == value) continue;
        } else if (const auto byDefault = link_->defaults.find(key); byDefault != link_->defaults.end()) {
            if (byDefault->second == value) continue;
        } else if (shared.contains(key)) {
            continue;
        }
        changed.insert(key);
    }
    // The default preset's method and file are one choice: the editor's commands may change either alone
    // (saving a new default in a run whose --preset set the method already).
    if (changed.count("DefPresetMethod") || changed.count("DefaultPreset"))
        for (const char* key : {"DefPresetMethod", "DefaultPreset"})
            if (now.count(key)) changed.insert(key);
    for (const QString& key : changed) {
        const QVariant& value = now[key];
        // A path into this run's slot is a file of the run's own, meaningless to another run.
        if (!within(value.toString(), ownFiles)) shared.setValue(key, value);
    }
    for (const auto& [key, value] : link_->known)
        if (!now.count(key)) shared.remove(key);
    shared.sync();
    link_->known = std::move(now);
}

SharedPreferences::~SharedPreferences() {
    keep();
}

} // namespace zhost
