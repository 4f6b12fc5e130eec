// The cache folder, its settings slots and a --settings folder are the user's own: one that belongs to
// another user, that others may write, or that is a link is refused with the reason before anything is
// opened in it, and no lock or settings store is opened through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "HostTool.h"
#include "ScopedVariable.h"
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
    ~OwnFolders() override {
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
};

TEST_F(OwnFolders, FoldersOfAnotherUserWritableByOthersOrLinkedAreRefusedWithTheReason) {
    // Each case arranges the folders, asks for a settings folder (a slot of the cache, or --settings),
    // and must be refused with its message ({} stands for the test's folder); what it planted stays as
    // it was, and the runner's private folder gets nothing.
    const fs::path victim = base / "private" / "victim";
    struct Case {
        const char* what;
        bool asRoot; // chown to another user: only root may
        std::function<void(const fs::path&)> arrange;
        const char* settings; // --settings under the test's folder; empty: a slot of the cache
        std::string said;
    };
    const std::string cached = "{}/" + cacheName, slot0 = cached + "/slot-0";
    const Case cases[] = {
        {"a cache folder of another user's", true,
         [](const fs::path& cache) {
             fs::create_directory(cache);
             ASSERT_EQ(::chown(cache.c_str(), kOtherUser, kOtherUser), 0);
         },
         "",
         "the cache folder " + cached + " belongs to another user (uid 4242); nothing was read or written"},
        {"a cache folder that anyone may write", false,
         [](const fs::path& cache) {
             fs::create_directory(cache);
             ::chmod(cache.c_str(), 0777);
         },
         "",
         "the cache folder " + cached + " may be written by others (mode 0777); nothing was read or written"},
        {"a cache folder that is a link to the runner's private folder", false,
         [&](const fs::path& cache) { fs::create_directory_symlink(base / "private", cache); }, "",
         "the cache folder " + cached + " is a link, which is never followed; nothing was read or written"},
        {"a slot that its group may write", false,
         [](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             ::chmod((cache / "slot-0").c_str(), 0775);
         },
         "",
         "the settings folder " + slot0 +
             " may be written by its group (mode 0775); nothing was read or written"},
        {"a link at a slot's lock", false,
         [&](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             fs::create_symlink(victim, cache / "slot-0" / ".lock");
         },
         "",
         "cannot use the lock file " + slot0 +
             "/.lock: a link, which is never followed in a settings folder"},
        {"a link at a slot's settings store", false,
         [&](const fs::path& cache) {
             fs::create_directories(cache / "slot-0");
             fs::create_symlink(victim, cache / "slot-0" / "Settings.ini");
         },
         "",
         "cannot use the settings store " + slot0 +
             "/Settings.ini: a link, which is never followed in a settings folder"},
        {"a settings folder of another user's", true,
         [&](const fs::path&) {
             fs::create_directory(base / "theirs");
             std::ofstream(base / "theirs" / "Settings.ini")
                 << "[General]\nPresetDir=" << victim.string() << "\n";
             ASSERT_EQ(::chown((base / "theirs").c_str(), kOtherUser, kOtherUser), 0);
         },
         "theirs",
         "the settings folder {}/theirs belongs to another user (uid 4242); nothing was read or written"},
        {"a settings folder that anyone may write", false,
         [&](const fs::path&) {
             fs::create_directory(base / "shared");
             ::chmod((base / "shared").c_str(), 0777);
         },
         "shared",
         "the settings folder {}/shared may be written by others (mode 0777); nothing was read or written"},
        {"a settings folder named through a link, with a slash", false,
         [&](const fs::path&) { fs::create_directory_symlink(base / "private", base / "linked"); }, "linked/",
         "the settings folder {}/linked/ is a link, which is never followed; nothing was read or written"},
        {"a link at the settings store", false,
         [&](const fs::path&) {
             fs::create_directory(base / "mine");
             fs::create_symlink(victim, base / "mine" / "Settings.ini");
         },
         "mine",
         "cannot use the settings store {}/mine/Settings.ini: a link, which is never followed in a settings "
         "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0) continue; // only root may give a folder to another user
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename() != "private") fs::remove_all(entry.path(), ignored);
        c.arrange(cache());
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
        said.replace(said.find("{}"), 2, base.string());
        EXPECT_EQ(error, said);
        EXPECT_EQ(listed(asked), before);
        EXPECT_EQ(ownFoldersRead(base / "theirs" / "Settings.ini"), heldBefore);
        EXPECT_TRUE(fs::is_empty(base / "private"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    }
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
    EXPECT_EQ(err.str(),
              "zephra-host: the settings folder " + theirs.string() +
                  (root ? " belongs to another user (uid 4242)" : " may be written by others (mode 0777)") +
                  "; nothing was read or written\n");
    EXPECT_FALSE(fs::exists(base / "out.y4m"));
    EXPECT_TRUE(fs::is_empty(base / "private"));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(theirs), {}),
              std::vector<fs::path>{theirs / "Settings.ini"});
}

} // namespace
