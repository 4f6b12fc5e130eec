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
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "NewOutput.h"
#include "OpenToRead.h"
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
    struct stat own {};
    if (::lstat(file.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
        return "a link, which is never followed in a settings folder";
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

namespace {

std::string errnoText(int code) {
    return std::generic_category().message(code);
}

} // namespace

std::string storeReadProblem(const fs::path& file) {
    // Without waiting: a named pipe is refused elsewhere, by name.
    const int fd = openToRead(file, O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return errno == ENOENT ? std::string() : errnoText(errno);
}

std::string storeWriteProblem(const fs::path& file) {
    // The toolkit writes a new file beside the store (a link's target) and renames it over the store,
    // which it does only while the store itself may be written.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return errnoText(errno);
    const OutputPlace place = outputPlace(file);
    const fs::path target =
        place.kind == OutputPlace::Kind::File || place.kind == OutputPlace::Kind::Missing ? place.path : file;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "its folder " + folder.string() + ": " + errnoText(errno);
    return {};
}

std::string settingsCopyProblem(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT ? std::string() : errnoText(errno);
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode)) return "a folder, not a file";
    if (S_ISFIFO(info.st_mode)) return "a named pipe, not a file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a file";
    return "not a regular file";
}

bool writeSettingsCopy(const fs::path& file, const uint8_t* data, std::size_t size, std::string& reason) {
    // Asked again here: what is not a file may have come since the run's start, and is never replaced.
    if (reason = settingsCopyProblem(file); !reason.empty()) return false;
    NewOutput made;
    return made.makeFile(file, reason) && made.write(data, size, reason) && made.finish(reason) &&
           made.putInPlace(reason);
}

namespace {

// The store of a settings folder, which a run reads and writes: one that cannot be read would be written
// with the keys this process set alone. False with the reason.
bool slotStoreUsable(const fs::path& folder, std::string& error) {
    const fs::path file = settingsStoreOf(folder);
    std::string problem = storeReadProblem(file);
    if (problem.empty()) problem = storeWriteProblem(file);
    if (problem.empty()) return true;
    error = "cannot write the module's settings " + file.string() + ": " + problem;
    return false;
}

} // namespace

bool writeModuleSettings(const fs::path& folder, const fs::path& profile, const fs::path& preset,
                         const SharedFolders& shared, int32_t threads, std::string& error) {
    const fs::path file = settingsStoreOf(folder);
    if (!slotStoreUsable(folder, error)) return false;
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
            const std::string problem = storeWriteProblem(file);
            error = "cannot write the module's settings " + file.string() + ": " +
                    (problem.empty() ? "the file could not be written" : problem);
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
    if (!fs::is_regular_file(fs::symlink_status(a, ec)) || !fs::is_regular_file(fs::symlink_status(b, ec)) ||
        fs::file_size(a, ec) != fs::file_size(b, ec))
        return false;
    const auto left = readFileBytes(a, O_NOFOLLOW | O_CLOEXEC),
               right = readFileBytes(b, O_NOFOLLOW | O_CLOEXEC);
    return left && right && *left == *right;
}

// FROM to TO, never over a name that exists: 0, or the error (EEXIST for a name that exists).
int moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

// What the slots' folders hold, and what became of it.
struct Gathering {
    struct Entry {
        fs::path path, to;
        std::string slot; // "slot 0"
    };
    std::vector<Entry> files, links;
    std::vector<fs::path> folders;      // every folder walked, each before what it holds
    std::map<fs::path, fs::path> moved; // where each file went
    std::vector<std::string> renamed;   // the names of their own that files took
    std::vector<std::string> left;      // "PATH: why" for what stays in a slot

    void leave(const fs::path& path, const std::string& why) { left.push_back(path.string() + ": " + why); }

    // FOLDERNAME (a slot's folder) walked without following a link; its files are to go under TO.
    void walk(const fs::path& folderName, const fs::path& to, const std::string& slot) {
        const fs::path from = folderName.lexically_normal();
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            if (errno != ENOENT) leave(from, errnoText(errno));
            return;
        }
        if (S_ISLNK(info.st_mode)) {
            // Its files are elsewhere, the user's: they are neither moved nor removed.
            leave(from, "a link, never followed");
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            leave(from, "not a folder");
            return;
        }
        std::vector<fs::path> pending{from};
        while (!pending.empty()) {
            const fs::path folder = pending.back();
            pending.pop_back();
            std::error_code ec;
            fs::directory_iterator it(folder, ec);
            if (ec) {
                leave(folder, ec.message());
                continue;
            }
            folders.push_back(folder);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::error_code asked;
                const fs::file_status status = it->symlink_status(asked);
                const fs::path path = it->path().lexically_normal();
                if (fs::is_directory(status))
                    pending.push_back(path);
                else
                    (fs::is_symlink(status) ? links : files)
                        .push_back({path, to / path.lexically_relative(from), slot});
            }
            if (ec) leave(folder, ec.message());
        }
    }

    // ENTRY under its own name in the shared folder (PUT makes it there, never over a name that exists),
    // or, where another file holds that name, under a name of its own: "Default (slot 0).nfp", then
    // "Default (slot 0, 2).nfp". A name that holds the same (SAME) takes it in place of a name of its own.
    void place(const Entry& entry, const std::function<int(const fs::path&)>& put,
               const std::function<bool(const fs::path&)>& same) {
        std::error_code made;
        fs::create_directories(entry.to.parent_path(), made);
        const std::string stem = entry.to.stem().string(), extension = entry.to.extension().string();
        for (int n = 0; n < 100; ++n) {
            const fs::path name =
                n == 0 ? entry.to
                       : entry.to.parent_path() /
                             (stem + " (" + entry.slot + (n > 1 ? ", " + std::to_string(n) : std::string()) +
                              ")" + extension);
            const int result = put(name);
            if (result == 0) {
                moved[entry.path] = name;
                if (n > 0) renamed.push_back(name.string());
                return;
            }
            if (result == ENOENT) return; // gone meanwhile: another run moved it
            if (result != EEXIST) {
                leave(entry.path, errnoText(result));
                return;
            }
            if (same(name)) {
                std::error_code ignored;
                fs::remove(entry.path, ignored);
                moved[entry.path] = name;
                return;
            }
        }
        leave(entry.path, "every name of its own is taken in " + entry.to.parent_path().string());
    }

    void moveAll() {
        for (const Entry& file : files)
            place(
                file, [&](const fs::path& name) { return moveWithoutReplacing(file.path, name); },
                [&](const fs::path& name) { return sameBytes(file.path, name); });
        // A link leads where it led: a relative one is made absolute from where it was, and one that led
        // to a file moved above leads to that file's new place.
        for (const Entry& link : links) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(link.path, ec);
            if (ec) {
                if (ec != std::errc::no_such_file_or_directory) leave(link.path, ec.message());
                continue;
            }
            fs::path leads =
                target.is_absolute() ? target : (link.path.parent_path() / target).lexically_normal();
            if (const auto it = moved.find(leads); it != moved.end()) leads = it->second;
            place(
                link,
                [&](const fs::path& name) {
                    if (::symlink(leads.c_str(), name.c_str()) != 0) return errno;
                    if (::unlink(link.path.c_str()) == 0 || errno == ENOENT) return 0;
                    const int code = errno;
                    ::unlink(name.c_str());
                    return code;
                },
                [&](const fs::path& name) {
                    std::error_code asked;
                    return fs::read_symlink(name, asked) == leads && !asked;
                });
        }
        // Deepest first: a folder goes once it is empty.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            std::error_code ignored;
            fs::remove(*it, ignored);
        }
    }
};

// A count and the first few names: a note stays short whatever the folders hold.
std::string fewOf(const std::vector<std::string>& items) {
    constexpr std::size_t kNamed = 3;
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) text += (i ? "; " : "") + items[i];
    if (items.size() > kNamed) text += "; and " + std::to_string(items.size() - kNamed) + " more";
    return text;
}

} // namespace

std::vector<std::string> gatherSlotFolders(const fs::path& root, const SharedFolders& shared) {
    const fs::path done = root / ".slot-folders-gathered";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(done, ec))) return {};
    Gathering gathering;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= 5 || name.compare(0, 5, "slot-") != 0 ||
            name.find_first_not_of("0123456789", 5) != std::string::npos)
            continue;
        // Another user's slot (one a run under sudo left) is not ours to move anything out of.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue; // no slot of ours
        const std::string slot = "slot " + name.substr(5);
        gathering.walk(it->path() / "Presets", shared.presets, slot);
        gathering.walk(it->path() / "Profiles", shared.profiles, slot);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) gathering.leave(root, ec.message());
    gathering.moveAll();
    std::vector<std::string> notes;
    if (const std::size_t n = gathering.renamed.size(); n > 0)
        notes.push_back(
            (n == 1 ? std::string("1 preset or profile") : std::to_string(n) + " presets and profiles") +
            " of earlier versions' settings slots went into the shared folders under " +
            (n == 1 ? "a name of its own" : "names of their own") +
            ", beside a file of the same name with other settings: " + fewOf(gathering.renamed));
    if (const std::size_t n = gathering.left.size(); n > 0)
        notes.push_back(
            (n == 1 ? std::string("1 file or folder") : std::to_string(n) + " files and folders") +
            " of earlier versions' settings slots " + (n == 1 ? "stays where it is" : "stay where they are") +
            ", not in " + shared.presets.string() + " or " + shared.profiles.string() + ": " +
            fewOf(gathering.left));
    // Once: a later run names none of it again, and a slot's folder that is filled later stays as it is.
    if (const int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); fd >= 0)
        ::close(fd);
    return notes;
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
    note_.clear();
    auto link = std::make_shared<Link>();
    if (!workOutModuleDefaults(slot, link->defaults, error)) return false;
    if (!slotStoreUsable(slot, error)) return false;
    // Read as empty, the shared store would empty the slot's, and a write would keep only this run's keys.
    if (const std::string unread = storeReadProblem(shared); !unread.empty()) {
        note_ = "cannot read the shared preferences " + shared.string() + ": " + unread +
                ": this run keeps its slot's own, and shares none of its changes";
        return true;
    }
    if (const std::string unwritten = storeWriteProblem(shared); !unwritten.empty())
        note_ = "cannot write the shared preferences " + shared.string() + ": " + unwritten +
                ": what this run's user changes in the module's preferences stays in its slot";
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
    if (!note_.empty()) {
        link_.reset(); // nothing to take back
        return true;
    }

    // Registered after the toolkit's settings machinery is up, so that it is still there when this
    // runs at exit: after the module's own exit handler, which saves its options, and before the
    // toolkit's.
    std::lock_guard<std::mutex> guard(pendingLock);
    if (!pendingLinks) {
        pendingLinks = new std::vector<std::shared_ptr<Link>>();
        std::atexit(&SharedPreferences::keepAtExit);
    }
    pendingLinks->push_back(link_);
    return true;
}

void SharedPreferences::keepAtExit() {
    std::vector<std::shared_ptr<Link>> links;
    {
        // Taken once: a process that ends without its exit handlers runs this first.
        std::lock_guard<std::mutex> guard(pendingLock);
        if (pendingLinks) links = std::exchange(*pendingLinks, {});
    }
    for (const auto& link : links) {
        SharedPreferences keeper;
        keeper.link_ = link;
    }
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
