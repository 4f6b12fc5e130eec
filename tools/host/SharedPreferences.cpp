#include "SharedPreferences.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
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

// --threads holds for its run only: the module's own worker count (its default, or what its Preferences
// chose) is kept aside while a run's count stands in the store, and comes back at the next run without
// --threads. A count that differs from the one a run wrote was chosen since, and is the module's.
void setRunThreads(QSettings& store, int32_t threads) {
    const QString key = QStringLiteral("NumThreads");
    const QString written = QStringLiteral("ZephraHost/NumThreads");
    const QString kept = QStringLiteral("ZephraHost/ModuleNumThreads");
    const bool runCountStands =
        store.contains(written) && store.value(key).toString() == store.value(written).toString();
    if (!runCountStands) {
        store.remove(kept);
        if (store.contains(key)) store.setValue(kept, store.value(key));
    }
    if (threads > 0) {
        store.setValue(key, threads);
        store.setValue(written, threads);
        return;
    }
    if (store.contains(kept))
        store.setValue(key, store.value(kept));
    else
        store.remove(key);
    store.remove(written);
    store.remove(kept);
}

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
                         const fs::path& presets, int32_t threads, std::string& error) {
    const fs::path file = settingsStoreOf(folder);
    {
        // Only the keys this tool owns: everything else is the module's, what its Preferences chose.
        QSettings store(storeName(file), QSettings::IniFormat);
        // The paths as the module's options keep them: with '/' on this system.
        store.setValue("DefProfileMethod", 3);
        store.setValue("DefaultNoiseProfile", QString::fromStdString(profile.generic_string()));
        store.setValue("DefPresetMethod", 1);
        store.setValue("DefaultPreset", QString::fromStdString(preset.generic_string()));
        setRunThreads(store, threads);
        // The editor that edit opens never asks the product's server for updates.
        store.setValue("CheckForUpdates", 0);
        // The preset list and the preset dialogs show the presets folder of every run, not the slot's own,
        // which no run in another slot sees; a folder the user chose stays.
        const QString slotPresets = QString::fromStdString((folder / "Presets").generic_string());
        for (const char* key : {"PresetDir", "CurPresetOpenDir", "CurPresetSaveDir"})
            if (!store.contains(key) ||
                within(QDir::fromNativeSeparators(store.value(key).toString()), slotPresets))
                store.setValue(key, QString::fromStdString(presets.generic_string()));
        store.sync();
        if (store.status() != QSettings::NoError) {
            error = "cannot write the module's settings " + file.string();
            return false;
        }
    }
    return true;
}

// ---- The module's preferences, shared by every run ----

namespace {

// Keys of a slot's store that are the run's, not the module's preferences: what the host writes for
// every run (the default profile and preset, files of the run's slot, and the update check) and its own
// bookkeeping of --threads.
// Plain text, no object: the last keep() runs at the process's exit.
bool runKey(const QString& key) {
    for (const char* own :
         {"DefProfileMethod", "DefaultNoiseProfile", "DefPresetMethod", "DefaultPreset", "CheckForUpdates"})
        if (key == QLatin1String(own)) return true;
    return key.startsWith(QLatin1String("ZephraHost/"));
}

// What the module writes for each of its options and its dialogs' folders when its store had none and its
// user chose nothing, as it reads back from a store: its options as it makes them, with this machine's
// default worker count, and the documents folder for images (the other folders' defaults lie in the
// slot). The GPU devices it finds are not known here: a key whose default is not listed counts as chosen.
const std::map<QString, QVariant>& moduleDefaults() {
    static const std::map<QString, QVariant> defaults = [] {
        std::map<QString, QVariant> values;
        const QTemporaryDir scratch;
        if (!scratch.isValid()) return values;
        const QString file = scratch.filePath(QStringLiteral("Settings.ini"));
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
        }
        const QSettings written(file, QSettings::IniFormat);
        for (const QString& key : written.allKeys()) values[key] = written.value(key);
        return values;
    }();
    return defaults;
}

bool moduleDefault(const QString& key, const QVariant& value) {
    const auto found = moduleDefaults().find(key);
    return found != moduleDefaults().end() && found->second == value;
}

} // namespace

struct SharedPreferences::Link {
    fs::path shared, slot;
    // The module's keys of the slot's store as the module found them, or as last kept.
    std::map<QString, QVariant> known;
    std::mutex lock;
};

namespace {

// Links still to keep when the process ends: the module saves its options at its exit handler, which
// runs before this one (registered earlier, before the module was loaded).
std::mutex pendingLock;
std::vector<std::shared_ptr<SharedPreferences::Link>>* pendingLinks = nullptr;

} // namespace

void SharedPreferences::take(const fs::path& shared, const fs::path& slot) {
    link_ = std::make_shared<Link>();
    link_->shared = shared;
    link_->slot = slot;
    // Worked out now, before the exit's keep() is registered below: it is still there when that runs.
    moduleDefaults();
    QSettings from(storeName(shared), QSettings::IniFormat);
    QSettings to(storeName(settingsStoreOf(slot)), QSettings::IniFormat);
    if (!fs::exists(shared)) {
        // The first run with a shared store: the preferences of this slot's earlier runs become the
        // shared ones (the module's own worker count, not a count a run with --threads left standing;
        // no path into the slot, which another slot does not see).
        const QString ownFiles = storeName(slot);
        for (const QString& key : to.allKeys())
            if (!runKey(key) && !within(to.value(key).toString(), ownFiles))
                from.setValue(key, to.value(key));
        if (to.contains("ZephraHost/NumThreads") &&
            to.value("NumThreads").toString() == to.value("ZephraHost/NumThreads").toString()) {
            if (to.contains("ZephraHost/ModuleNumThreads"))
                from.setValue("NumThreads", to.value("ZephraHost/ModuleNumThreads"));
            else
                from.remove("NumThreads");
        }
        from.sync();
    }
    for (const QString& key : to.allKeys())
        if (!runKey(key) && !from.contains(key)) to.remove(key);
    for (const QString& key : from.allKeys())
        if (!runKey(key)) to.setValue(key, from.value(key));
    // The slot's count is now the module's own: a run's --threads is set aside from it anew.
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
    // Only what this run's user changed: another run's choices in the meantime stay. What the module
    // writes for a key its store lacked is its default, unless the user chose another value.
    for (const auto& [key, value] : now) {
        const auto known = link_->known.find(key);
        if (known != link_->known.end() ? known->second == value : moduleDefault(key, value)) continue;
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
