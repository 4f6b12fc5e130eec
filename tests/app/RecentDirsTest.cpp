// Remembered folders by the sharing options, the path helpers and the capture window's centre.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AppContext.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "profile/PresetOptions.h"

namespace {

// The six folders in the order the test's got and want arrays list them: image, profile and
// preset, each open then save.
struct Folders {
    const char* imageOpen;
    const char* imageSave;
    const char* profileOpen;
    const char* profileSave;
    const char* presetOpen;
    const char* presetSave;
};

} // namespace

// All six folders start as "-", and one event writes "D". With kinds apart and directions shared,
// the event kind's open and save folders move; with both apart, only the one folder moves. With
// kinds shared, the event's direction moves for all three kinds, or all six folders move when
// directions are shared too.
TEST(RecentDirsRules, WhichFoldersFollowAnEvent) {
    enum Event { ProfileOpened, ProfileSaved, PresetOpened, PresetSaved };
    struct Case {
        bool independentKinds;
        bool independentDirections;
        Event event;
        Folders expected; // "D" where the folder moved, "-" where it kept its value
    };
    const Case cases[] = {
        // Defaults: kinds apart, directions shared.
        {true, false, ProfileOpened, {"-", "-", "D", "D", "-", "-"}},
        {true, false, PresetSaved, {"-", "-", "-", "-", "D", "D"}},
        {true, true, ProfileSaved, {"-", "-", "-", "D", "-", "-"}},
        {true, true, PresetOpened, {"-", "-", "-", "-", "D", "-"}},
        // Kinds shared.
        {false, false, PresetSaved, {"D", "D", "D", "D", "D", "D"}},
        {false, true, PresetSaved, {"-", "D", "-", "D", "-", "D"}},
        {false, true, ProfileOpened, {"D", "-", "D", "-", "D", "-"}},
        {false, false, ProfileSaved, {"D", "D", "D", "D", "D", "D"}},
    };
    ZephraVideoOptions options(1, 0);
    // RecentDirs reads the two sharing flags through appOptions. The pointer is cleared at the end
    // because options goes out of scope with the test.
    appOptions = &options;
    for (const Case& c : cases) {
        options.independentImProfPresDir = c.independentKinds;
        options.independentOpenSaveDir = c.independentDirections;
        RecentDirs dirs;
        dirs.imageOpenDir = dirs.imageSaveDir = dirs.profileOpenDir = dirs.profileSaveDir =
            dirs.presetOpenDir = dirs.presetSaveDir = "-";
        switch (c.event) {
        case ProfileOpened:
            dirs.profileOpened("D");
            break;
        case ProfileSaved:
            dirs.profileSaved("D");
            break;
        case PresetOpened:
            dirs.presetOpened("D");
            break;
        case PresetSaved:
            dirs.presetSaved("D");
            break;
        }
        const QString got[] = {dirs.imageOpenDir,   dirs.imageSaveDir,  dirs.profileOpenDir,
                               dirs.profileSaveDir, dirs.presetOpenDir, dirs.presetSaveDir};
        const char* want[] = {c.expected.imageOpen,   c.expected.imageSave,  c.expected.profileOpen,
                              c.expected.profileSave, c.expected.presetOpen, c.expected.presetSave};
        // 6 is the number of folders.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(got[i], want[i]) << "case kinds " << c.independentKinds << " directions "
                                       << c.independentDirections << " event " << c.event << " folder " << i;
    }
    appOptions = nullptr;
}

// Loading an empty store takes each kind's folder from appPaths, with documents for images. Save
// leaves the image save folder out, so it reloads empty while the preset save folder comes back.
TEST(RecentDirsRules, StoredWithTheImageSaveFolderLeftOut) {
    sandbox().clear();
    QSettings store(QString::fromStdString((sandbox().root() / "dirs.ini").string()), QSettings::IniFormat);
    AppPaths paths;
    paths.documentsFolder = "/home/u/Documents";
    paths.profilesFolder = "/home/u/Profiles";
    paths.presetsFolder = "/home/u/Presets";
    // Points at a local object, so it is cleared before the test returns.
    appPaths = &paths;
    RecentDirs dirs;
    dirs.load(store);
    EXPECT_EQ(dirs.imageOpenDir, "/home/u/Documents");
    EXPECT_EQ(dirs.profileSaveDir, "/home/u/Profiles");
    EXPECT_EQ(dirs.presetOpenDir, "/home/u/Presets");
    dirs.imageSaveDir = "/somewhere";
    dirs.presetSaveDir = "/p/s";
    dirs.save(store);
    EXPECT_FALSE(store.contains("CurImageSaveDir"));
    RecentDirs back;
    back.load(store);
    EXPECT_EQ(back.presetSaveDir, "/p/s");
    EXPECT_TRUE(back.imageSaveDir.isEmpty());
    appPaths = nullptr;
}

// Extensions match without regard to case, and a different extension gets the new one appended.
// stripTrailingSlash removes one slash only. saveDialogProposal joins folder and name with a slash
// and drops whichever part is empty.
TEST(PathHelpers, ExtensionsAndSlashes) {
    EXPECT_EQ(appendFileExtension("/a/b.NFP", "nfp"), "/a/b.NFP");
    EXPECT_EQ(appendFileExtension("/a/b.txt", "nfp"), "/a/b.txt.nfp");
    EXPECT_EQ(appendFileExtension("/a/b", "nfp"), "/a/b.nfp");
    EXPECT_EQ(removeFileExtension("/a/b.Dnp", "dnp"), "/a/b");
    EXPECT_EQ(removeFileExtension("/a/b.txt", "dnp"), "/a/b.txt");
    EXPECT_EQ(fileNameWithoutExtension("/a/b/camera.dnp", "dnp"), "camera");
    EXPECT_EQ(stripTrailingSlash("/a/b/"), "/a/b");
    EXPECT_EQ(stripTrailingSlash("/a/b"), "/a/b");
    EXPECT_EQ(stripTrailingSlash("/a/b//"), "/a/b/");
    EXPECT_EQ(saveDialogProposal("/a/b", "camera"), "/a/b/camera");
    EXPECT_EQ(saveDialogProposal("/a/b", ""), "/a/b");
    EXPECT_EQ(saveDialogProposal("", "camera"), "camera"); // not a path in the working folder
    // A non-ASCII path must survive the round trip through the native wide form.
    const QString accented = QString::fromUtf16(u"/d/caf\u00e9/x.dnp");
    EXPECT_EQ(fromNativeWidePath(toNativeWidePath(accented)), accented);
}

// The centre keeps the window of radius × step frames inside the clip. In a 100-frame clip, 2
// moves up to 5, 97 moves down to 94, and a position outside (-1, 100, 150) sets outside and gives
// 5. A clip of 8, too short for radius 5, gets 4. With step 1000, first 1000 and radius 2, the
// centre is 1000 + 2 × 1000 = 3000.
TEST(ClampWindowCentre, KeepsTheWindowInsideTheClip) {
    struct Case {
        int64_t position, first, count, radius, step;
        int64_t centre;
        bool outside;
    };
    const Case cases[] = {
        {2, 0, 100, 5, 1, 5, false},  {150, 0, 100, 5, 1, 5, true},  {97, 0, 100, 5, 1, 94, false},
        {3, 0, 8, 5, 1, 4, false},    {50, 0, 100, 5, 1, 50, false}, {-1, 0, 100, 5, 1, 5, true},
        {100, 0, 100, 5, 1, 5, true}, {99, 0, 100, 5, 1, 94, false}, {1000, 1000, 9000, 2, 1000, 3000, false},
        {0, 0, 1, 0, 1, 0, false},    {7, 0, 0, 5, 1, 0, true},
    };
    for (const Case& c : cases) {
        // Starts at the opposite of the expected flag, so a match shows the function wrote it.
        bool outside = !c.outside;
        EXPECT_EQ(clampWindowCentre(c.position, c.first, c.count, c.radius, c.step, &outside), c.centre)
            << c.position << " in " << c.first << "+" << c.count << " r " << c.radius << " step " << c.step;
        EXPECT_EQ(outside, c.outside) << c.position;
    }
}
