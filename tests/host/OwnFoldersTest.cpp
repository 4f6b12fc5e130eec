// The cache folder, its settings slots and a --settings folder are the user's own: one that belongs to
// another user, that others or a group shared with others may write, or that is a link other than the
// user's own to such a folder is refused with the reason and its fix before anything is opened in it,
// and no lock or settings store is opened through a link. The account databases are the test's own
// (groupAccountsHook): no real account is needed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostTool.h"
#include "ScopedVariable.h"
#include "SharedPreferences.h"
#include "Y4M.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 4242;

std::string ownFoldersRead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t ownFoldersMode(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A test's folder, made private; removed at the end. As a service runs the tool: neither XDG_CACHE_HOME
// nor HOME set, so that the cache is TMPDIR/zephra-host-UID, TMPDIR being this folder.
class OwnFolders : public testing::Test {
protected:
    // Every group is one the databases do not know, unless a test says whom it reaches.
    OwnFolders() {
        zhost::groupAccountsHook = [this](gid_t, zhost::GroupAccounts& accounts) {
            if (!groupReaches) return false;
            accounts = *groupReaches;
            return true;
        };
    }
    ~OwnFolders() override {
        zhost::groupAccountsHook = nullptr;
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    static fs::path makeBase() {
        std::string pattern = (fs::temp_directory_path() / "zc-ownfolders-XXXXXX").string();
        const fs::path made = ::mkdtemp(pattern.data()) ? pattern : "/tmp/zc-ownfolders";
        fs::create_directory(made / "private");
        ::chmod((made / "private").c_str(), 0700);
        return made;
    }

    const fs::path base = makeBase();
    const std::string cacheName = "zephra-host-" + std::to_string(::getuid());
    fs::path cache() const { return base / cacheName; }
    ScopedVariable xdg{"XDG_CACHE_HOME", nullptr};
    ScopedVariable home{"HOME", nullptr};
    ScopedVariable tmp{"TMPDIR", base.c_str()};
    std::optional<zhost::GroupAccounts> groupReaches; // whom every folder's group reaches; none: not known
    const uid_t me = ::geteuid();
};

// An access list on FOLDER that lets USER write it as its owner does; false where the file system keeps
// none.
bool letUserWrite(const fs::path& folder, uid_t user) {
    struct Entry {
        uint16_t tag, permissions;
        uint32_t id;
    };
    constexpr uint32_t kNoId = ~0u;
    const struct {
        uint32_t version;
        Entry entries[5];
    } list{2, {{0x01, 7, kNoId}, {0x02, 7, user}, {0x04, 7, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}}};
    return ::setxattr(folder.c_str(), "system.posix_acl_access", &list, sizeof list, 0) == 0;
}

TEST_F(OwnFolders, FoldersOfAnotherUserWritableByOthersOrLinkedAreRefusedWithTheReasonAndTheFix) {
    // Each case arranges the folders, asks for a settings folder (a slot of the cache, or --settings),
    // and must be refused with its message ({} stands for the test's folder); what it planted stays as
    // it was, and the runner's private folder gets nothing.
    const fs::path victim = base / "private" / "victim";
    const zhost::GroupAccounts shared{{me, kOtherUser}, {me}};
    bool unsupported = false;
    struct Case {
        const char* what;
        bool asRoot; // chown to another user: only root may
        std::function<void(const fs::path&)> arrange;
        const char* settings; // --settings under the test's folder; empty: a slot of the cache
        std::string said;
    };
    const std::string cached = "{}/" + cacheName, slot0 = cached + "/slot-0", slot1 = cached + "/slot-1";
    const std::string wholeCache = "(run chmod -R go-w " + cached + ", once for the whole cache)";
    const std::string chooseOwn = "(give --settings a folder of your own)";
    const std::string chooseOwnCache = "(give --settings a folder of your own, or set XDG_CACHE_HOME to one)";
    const Case cases[] = {
        {"a cache folder of another user's", true,
         [](const fs::path& cache) {
             fs::create_directory(cache);
             ASSERT_EQ(::chown(cache.c_str(), kOtherUser, kOtherUser), 0);
         },
         "",
         "the cache folder " + cached + " belongs to another user (uid 4242); nothing was read or written " +
             chooseOwnCache},
        {"a cache folder that anyone may write", false,
         [](const fs::path& cache) {
             fs::create_directory(cache);
             ::chmod(cache.c_str(), 0777);
         },
         "",
         "the cache folder " + cached +
             " may be written by others (mode 0777); nothing was read or written " + wholeCache},
        {"a slot that is the runner's link to the runner's private folder", false,
         [&](const fs::path& cache) {
             fs::create_directory(cache);
             fs::create_directory_symlink(base / "private", cache / "slot-0");
         },
         "",
         "the settings folder " + slot0 +
             " is a link, which is never followed; nothing was read or written (run rm " + slot0 +
             ", which removes the link alone)"},
        {"a slot that a group shared with another user may write, after a free one", false,
         [&](const fs::path& cache) {
             groupReaches = shared;
             fs::create_directories(cache / "slot-0");
             fs::create_directories(cache / "slot-1");
             ::chmod((cache / "slot-1").c_str(), 0775);
         },
         "",
         "the settings folder " + slot1 +
             " may be written by its group (mode 0775); nothing was read or written " + wholeCache},
        {"a link at a slot's lock", false,
         [&](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             fs::create_symlink(victim, cache / "slot-0" / ".lock");
         },
         "",
         "cannot use the lock file " + slot0 +
             "/.lock: a link, which is never followed in a settings folder (run rm " + slot0 +
             "/.lock, which removes the link alone)"},
        {"a named pipe at a slot's lock", false,
         [&](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             ASSERT_EQ(::mkfifo((cache / "slot-0" / ".lock").c_str(), 0600), 0);
         },
         "", "cannot use the lock file " + slot0 + "/.lock: not a regular file (run rm " + slot0 + "/.lock)"},
        {"a link at a slot's settings store", false,
         [&](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             fs::create_symlink(victim, cache / "slot-0" / "Settings.ini");
         },
         "",
         "cannot use the settings store " + slot0 +
             "/Settings.ini: a link, which is never followed in a settings folder (run rm " + slot0 +
             "/Settings.ini, which removes the link alone)"},
        {"a folder at a slot's copy of the preset", false,
         [&](const fs::path& cache) { fs::create_directories(cache / "slot-0" / "preset.nfp"); }, "",
         "cannot use the preset's copy " + slot0 +
             "/preset.nfp: a folder, not a file (move it away, or run rmdir " + slot0 +
             "/preset.nfp where it is empty)"},
        {"a file where a slot belongs, after two good slots", false,
         [&](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             fs::create_directories(cache / "slot-1");
             std::ofstream(cache / "slot-2") << "left over\n";
         },
         "",
         "the settings folder " + cached +
             "/slot-2 is a file, not a folder; nothing was read or written (run rm " + cached + "/slot-2)"},
        {"a cache folder linked to a folder that a group shared with another user may write", false,
         [&](const fs::path& cache) {
             groupReaches = shared;
             fs::create_directory(base / "shared");
             ::chmod((base / "shared").c_str(), 0775);
             fs::create_directory_symlink(base / "shared", cache);
         },
         "",
         "the cache folder " + cached +
             " leads to {}/shared, which may be written by its group (mode 0775); nothing was read or "
             "written "
             "(run chmod -R go-w {}/shared, once for the whole cache)"},
        {"a cache folder linked to another user's folder", true,
         [&](const fs::path& cache) {
             fs::create_directory(base / "theirs");
             ASSERT_EQ(::chown((base / "theirs").c_str(), kOtherUser, kOtherUser), 0);
             fs::create_directory_symlink(base / "theirs", cache);
         },
         "",
         "the cache folder " + cached +
             " leads to {}/theirs, which belongs to another user (uid 4242); nothing was read or written " +
             chooseOwnCache},
        {"a settings folder of another user's", true,
         [&](const fs::path&) {
             fs::create_directory(base / "theirs");
             std::ofstream(base / "theirs" / "Settings.ini")
                 << "[General]\nPresetDir=" << victim.string() << "\n";
             ASSERT_EQ(::chown((base / "theirs").c_str(), kOtherUser, kOtherUser), 0);
         },
         "theirs",
         "the settings folder {}/theirs belongs to another user (uid 4242); nothing was read or written " +
             chooseOwn},
        {"a settings folder that anyone may write", false,
         [&](const fs::path&) {
             fs::create_directory(base / "shared");
             ::chmod((base / "shared").c_str(), 0777);
         },
         "shared",
         "the settings folder {}/shared may be written by others (mode 0777); nothing was read or written "
         "(run "
         "chmod go-w {}/shared)"},
        {"a settings folder that its private group may write and its access list lets another user write",
         false,
         [&](const fs::path&) {
             groupReaches = zhost::GroupAccounts{{}, {me}};
             fs::create_directory(base / "listed");
             ::chmod((base / "listed").c_str(), 0775);
             unsupported = !letUserWrite(base / "listed", kOtherUser);
         },
         "listed",
         "the settings folder {}/listed may be written by the users and groups its access list names (mode "
         "0775); nothing was read or written (run chmod go-w {}/listed)"},
        {"a settings folder that is the runner's link, in a folder anyone may write, with a slash", false,
         [&](const fs::path&) {
             fs::create_directory(base / "open");
             ::chmod((base / "open").c_str(), 0777);
             fs::create_directory_symlink(base / "private", base / "open" / "linked");
         },
         "open/linked/",
         "the settings folder {}/open/linked/ is a link in {}/open, which may be written by others (mode "
         "0777); "
         "a link there is never followed; nothing was read or written (run chmod go-w {}/open)"},
        {"a settings folder that is another user's link to the runner's folder", true,
         [&](const fs::path&) {
             fs::create_directory_symlink(base / "private", base / "linked");
             ASSERT_EQ(::lchown((base / "linked").c_str(), kOtherUser, kOtherUser), 0);
         },
         "linked",
         "the settings folder {}/linked is a link of another user's (uid 4242), which is never followed; "
         "nothing "
         "was read or written " +
             chooseOwn},
        {"a settings folder that is the runner's link to a link", false,
         [&](const fs::path&) {
             fs::create_directory_symlink(base / "private", base / "second");
             fs::create_directory_symlink(base / "second", base / "linked");
         },
         "linked",
         "the settings folder {}/linked leads to {}/second, a link as well, which is never followed; nothing "
         "was "
         "read or written " +
             chooseOwn},
        {"a link at the settings store", false,
         [&](const fs::path&) {
             fs::create_directory(base / "mine");
             fs::create_symlink(victim, base / "mine" / "Settings.ini");
         },
         "mine",
         "cannot use the settings store {}/mine/Settings.ini: a link, which is never followed in a settings "
         "folder (run rm {}/mine/Settings.ini, which removes the link alone)"},
        // The name is the user's, not the tool's: nothing is to be removed.
        {"a settings folder that is a file", false,
         [&](const fs::path&) { std::ofstream(base / "notes.txt") << "the user's\n"; }, "notes.txt",
         "the settings folder {}/notes.txt is a file, not a folder; nothing was read or written " +
             chooseOwn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0) continue; // only root may give a folder to another user
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename() != "private") fs::remove_all(entry.path(), ignored);
        groupReaches.reset();
        unsupported = false;
        c.arrange(cache());
        if (unsupported) continue; // no access lists on this file system
        const fs::path requested = *c.settings ? fs::path(base.string() + "/" + c.settings) : fs::path();
        const fs::path asked = requested.empty() ? cache() : base / c.settings;
        const auto listed = [](const fs::path& folder) {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec))
                names.push_back(entry.path().filename());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = listed(asked);
        const std::string heldBefore = ownFoldersRead(base / "theirs" / "Settings.ini");
        fs::path folder;
        int lock = -1;
        std::string error;
        EXPECT_FALSE(zhost::takeSettingsFolder(requested, folder, lock, error));
        EXPECT_EQ(lock, -1);
        std::string said = c.said;
        for (std::size_t at; (at = said.find("{}")) != std::string::npos;) said.replace(at, 2, base.string());
        EXPECT_EQ(error, said);
        EXPECT_EQ(listed(asked), before);
        EXPECT_EQ(ownFoldersRead(base / "theirs" / "Settings.ini"), heldBefore);
        EXPECT_TRUE(fs::is_empty(base / "private"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    }
}

TEST_F(OwnFolders, AnotherUsersSlotIsPassedOverUntouchedAndNamedWithItsRemoval) {
    // As a run under sudo -E leaves one: slot-0 is root's beside the runner's good slot-1, with a preset
    // where earlier versions kept the editor's. Runs take the runner's slots, each naming the stray one
    // in a note, and nothing is opened, moved or made in it; a slot of the runner's own that others may
    // write still refuses every run.
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a folder to another user";
    const fs::path theirs = cache() / "slot-0";
    fs::create_directories(theirs / "Presets");
    std::ofstream(theirs / "Presets" / "Night.nfp") << "their preset";
    fs::create_directories(cache() / "slot-1");
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    const std::vector<std::string> note = {"the settings folder " + theirs.string() +
                                           " belongs to another user (uid 4242); runs take other slots and "
                                           "leave it alone (run sudo rm -r " +
                                           theirs.string() + " to remove it)"};
    fs::path folder, second;
    int lock = -1, secondLock = -1;
    std::string error;
    std::vector<std::string> notes;
    ASSERT_TRUE(zhost::takeSettingsFolder({}, folder, lock, error, &notes)) << error;
    EXPECT_EQ(folder, cache() / "slot-1");
    EXPECT_EQ(notes, note);
    notes.clear();
    ASSERT_TRUE(zhost::takeSettingsFolder({}, second, secondLock, error, &notes)) << error;
    EXPECT_EQ(second, cache() / "slot-2");
    EXPECT_EQ(notes, note);
    ::close(secondLock);
    ::close(lock);

    const zhost::SharedFolders shared{cache() / "Presets", cache() / "Profiles"};
    EXPECT_EQ(zhost::gatherSlotFolders(cache(), shared), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(shared.presets / "Night.nfp"));
    EXPECT_EQ(ownFoldersRead(theirs / "Presets" / "Night.nfp"), "their preset");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(theirs), {}),
              std::vector<fs::path>{theirs / "Presets"});

    ::chmod((cache() / "slot-2").c_str(), 0777);
    EXPECT_FALSE(zhost::takeSettingsFolder({}, folder, lock, error, &notes));
    EXPECT_EQ(error,
              "the settings folder " + (cache() / "slot-2").string() +
                  " may be written by others (mode 0777); nothing was read or written (run chmod -R go-w " +
                  cache().string() + ", once for the whole cache)");
}

TEST_F(OwnFolders, TheUsersOwnFoldersAreTakenAndNewOnesMadePrivate) {
    // A cache made by an earlier run with the usual umask (0755 folders) holds its slots; a new cache and
    // a new settings folder are made private; a folder of the user's given by --settings is used as it is.
    fs::path folder;
    int lock = -1;
    std::string error;
    ASSERT_TRUE(zhost::takeSettingsFolder({}, folder, lock, error)) << error;
    EXPECT_EQ(folder, cache() / "slot-0");
    EXPECT_EQ(ownFoldersMode(cache()), 0700u);
    EXPECT_EQ(ownFoldersMode(folder), 0700u);
    ASSERT_GE(lock, 0);
    // The slot stays held while the lock is open: the next run takes another.
    fs::path second;
    int secondLock = -1;
    ASSERT_TRUE(zhost::takeSettingsFolder({}, second, secondLock, error)) << error;
    EXPECT_EQ(second, cache() / "slot-1");
    ::close(secondLock);
    ::close(lock);

    ::chmod(cache().c_str(), 0755);
    ::chmod((cache() / "slot-0").c_str(), 0755);
    ASSERT_TRUE(zhost::takeSettingsFolder({}, folder, lock, error)) << error;
    EXPECT_EQ(folder, cache() / "slot-0");
    ::close(lock);

    fs::create_directory(base / "mine");
    ::chmod((base / "mine").c_str(), 0755);
    std::ofstream(base / "mine" / "Settings.ini") << "[General]\nColorTheme=1\n";
    ASSERT_TRUE(zhost::takeSettingsFolder(base / "mine", folder, lock, error)) << error;
    EXPECT_EQ(folder, base / "mine");
    EXPECT_EQ(lock, -1);
    ASSERT_TRUE(zhost::takeSettingsFolder(base / "new" / "settings", folder, lock, error)) << error;
    EXPECT_EQ(ownFoldersMode(base / "new"), 0700u);
    EXPECT_EQ(ownFoldersMode(base / "new" / "settings"), 0700u);
}

TEST_F(OwnFolders, AFolderThatOnlyItsOwnersPrivateGroupMayWriteIsTheOwners) {
    // A cache as an earlier build left it under umask 002 (0775 folders) and a --settings folder the user
    // just made (2775, as under a set-group-ID parent), against whom their group reaches: taken where
    // the group is the runner's alone, else refused with the command that fixes it.
    const uid_t other = kOtherUser, noAccount = uid_t(-1);
    struct Case {
        const char* what;
        std::optional<zhost::GroupAccounts> group;
        bool own;
    };
    const Case cases[] = {
        {"the runner's primary group, no one listed", zhost::GroupAccounts{{}, {me}}, true},
        {"the runner's primary group, the runner listed too", zhost::GroupAccounts{{me}, {me}}, true},
        {"a group listing the runner alone, no one's primary group", zhost::GroupAccounts{{me}, {}}, true},
        {"a group shared with another member", zhost::GroupAccounts{{me, other}, {me}}, false},
        {"a group that another account has as its primary group", zhost::GroupAccounts{{}, {me, other}},
         false},
        {"a group listing a name that is no account", zhost::GroupAccounts{{noAccount}, {me}}, false},
        {"a group no one belongs to", zhost::GroupAccounts{}, false},
        {"a group the databases do not know", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(cache(), ignored);
        fs::remove_all(base / "mine", ignored);
        groupReaches = c.group;
        fs::create_directories(cache() / "slot-0");
        fs::create_directory(base / "mine");
        for (const fs::path& folder : {cache(), cache() / "slot-0", base / "mine"})
            ::chmod(folder.c_str(), 0775);
        ::chmod((base / "mine").c_str(), 02775);
        fs::path folder;
        int lock = -1;
        std::string error;
        EXPECT_EQ(zhost::takeSettingsFolder({}, folder, lock, error), c.own);
        if (c.own) {
            EXPECT_EQ(folder, cache() / "slot-0");
            EXPECT_EQ(error, "");
            ::close(lock);
        } else {
            EXPECT_EQ(error, "the cache folder " + cache().string() +
                                 " may be written by its group (mode 0775); nothing was read or written (run "
                                 "chmod -R go-w " +
                                 cache().string() + ", once for the whole cache)");
        }
        error.clear();
        EXPECT_EQ(zhost::takeSettingsFolder(base / "mine", folder, lock, error), c.own);
        if (!c.own) {
            EXPECT_EQ(error, "the settings folder " + (base / "mine").string() +
                                 " may be written by its group (mode 2775); nothing was read or written (run "
                                 "chmod go-w " +
                                 (base / "mine").string() + ")");
        }
    }
    // Others' write is refused whatever the group.
    groupReaches = zhost::GroupAccounts{{}, {me}};
    ::chmod((base / "mine").c_str(), 0777);
    fs::path folder;
    int lock = -1;
    std::string error;
    EXPECT_FALSE(zhost::takeSettingsFolder(base / "mine", folder, lock, error));
    EXPECT_NE(error.find("may be written by others (mode 0777)"), std::string::npos) << error;
}

TEST_F(OwnFolders, TheUsersOwnLinkToAFolderOfTheirOwnIsFollowed) {
    // As a user keeps a cache or settings on a larger disk: a link of the runner's in a folder of the
    // runner's, to a folder of the runner's (private, or one its private group may write), named
    // absolutely or relatively to the link's folder, with or without a slash after the link's name.
    groupReaches = zhost::GroupAccounts{{}, {me}};
    fs::create_directory(base / "disk");
    fs::create_directory(base / "disk" / "cache");
    ::chmod((base / "disk" / "cache").c_str(), 0775);
    fs::create_directory_symlink(base / "disk" / "cache", cache());
    fs::path folder;
    int lock = -1;
    std::string error;
    ASSERT_TRUE(zhost::takeSettingsFolder({}, folder, lock, error)) << error;
    EXPECT_EQ(folder, cache() / "slot-0");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base / "disk" / "cache" / "slot-0" / ".lock")));
    EXPECT_EQ(ownFoldersMode(base / "disk" / "cache" / "slot-0"), 0700u);
    ::close(lock);

    fs::create_directory(base / "disk" / "settings");
    fs::create_directory_symlink("disk/settings", base / "linked");
    for (const char* named : {"linked", "linked/"}) {
        SCOPED_TRACE(named);
        ASSERT_TRUE(zhost::takeSettingsFolder(base.string() + "/" + named, folder, lock, error)) << error;
        EXPECT_EQ(folder, base / "linked");
        EXPECT_EQ(lock, -1);
    }
}

TEST_F(OwnFolders, ACommandGivenAnotherUsersSettingsFolderFailsBeforeItWritesAnything) {
    // The command names the folder and the reason, status 1, and neither makes its output nor lets the
    // module's settings there make folders in the runner's private one.
    std::ofstream(base / "clip.y4m", std::ios::binary) << "YUV4MPEG2 W8 H8 F25:1 Ip C444\nFRAME\n"
                                                       << std::string(8 * 8 * 3, '\x80');
    const fs::path theirs = base / "theirs";
    fs::create_directory(theirs);
    std::ofstream(theirs / "Settings.ini")
        << "[General]\nPresetDir=" << (base / "private" / "presets").string()
        << "\nProfileDir=" << (base / "private" / "profiles").string() << "\n";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    } else {
        ::chmod(theirs.c_str(), 0777);
    }
    std::istringstream in;
    std::ostringstream out, err;
    zhost::ToolContext context{in, out, err, ZC_MODULE_PATH};
    EXPECT_EQ(zhost::runHostTool({"denoise", (base / "clip.y4m").string(), (base / "out.y4m").string(),
                                  "--settings", theirs.string()},
                                 context),
              1);
    EXPECT_EQ(
        err.str(),
        "zephra-host: the settings folder " + theirs.string() +
            (root ? " belongs to another user (uid 4242); nothing was read or written (give --settings a "
                    "folder of your own)\n"
                  : " may be written by others (mode 0777); nothing was read or written (run chmod go-w " +
                        theirs.string() + ")\n"));
    EXPECT_FALSE(fs::exists(base / "out.y4m"));
    EXPECT_TRUE(fs::is_empty(base / "private"));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(theirs), {}),
              std::vector<fs::path>{theirs / "Settings.ini"});
}

} // namespace
