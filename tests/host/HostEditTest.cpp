// zephra-host's edit: the filter's editor opened on a clip from the command line, what Apply keeps in the
// clip settings file and what denoise makes of it, and what edit and denoise refuse. Commands that load
// the module run in a child process of the test (the module reads its settings once per process), on a
// clip in a folder the child finds through the environment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ClipFrames.h"
#include "FlatPatchProfile.h"
#include "HostTool.h"
#include "RgbFrame.h"
#include "SampleClip.h"
#include "core/Checksum.h"
#include "host/ClipSettings.h"
#include "profile/NoiseProfile.h"

using namespace zhost;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderVariable = "ZC_HOST_EDIT_TEST_FOLDER";
constexpr int kFrames = 6;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a zephra-host command line in this process as the program does, with a user at the editor who
// presses its button `button` (by object name) once it can be pressed; without one nobody is there, and
// no toolkit application is made (edit must refuse before it needs one). A message box is answered and
// its text shown; a user who cannot get through closes every window instead of hanging the test.
int runAsUser(const std::vector<std::string>& args, const char* button) {
    std::optional<ScopedApplication> application;
    std::unique_ptr<QTimer> user;
    if (button) {
        application.emplace();
        user = std::make_unique<QTimer>();
        user->setInterval(10);
        QObject::connect(user.get(), &QTimer::timeout, [button, ticks = 0]() mutable {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                std::cerr << "message box: " << box->text().toStdString() << "\n";
                box->accept();
                return;
            }
            if (++ticks > 6000) {
                QApplication::closeAllWindows();
                return;
            }
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible() || window->objectName() != QLatin1String("filtrationTaskEditorForm"))
                    continue;
                auto* pressed = window->findChild<QPushButton*>(QLatin1String(button));
                if (pressed && pressed->isEnabled()) pressed->click();
            }
        });
        user->start();
    }
    ToolContext context{std::cin, std::cout, std::cerr, ZC_MODULE_PATH};
    return runHostTool(args, context);
}

// Ends a child process with the command's status, leaving none of its settings stores behind.
[[noreturn]] void endChild(int status) {
    std::error_code ignored;
    fs::remove_all(sandbox().root(), ignored);
    std::_Exit(status);
}

// An environment variable set (or removed) for the life of the guard.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class HostEdit : public testing::Test {
protected:
    // The parent makes the folder and the clip; a child process, which runs the test again up to its
    // command, takes the parent's.
    HostEdit() {
        if (const char* shared = std::getenv(kFolderVariable)) {
            folder = shared;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "zc-hostedit-XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) ? pattern : "/tmp/zc-hostedit";
        ::setenv(kFolderVariable, folder.c_str(), 1);
        owner_ = true;
        makeClip();
        makeProfile();
    }
    ~HostEdit() override {
        if (!owner_) return;
        ::unsetenv(kFolderVariable);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path clip() const { return folder / "clip"; }
    fs::path profile() const { return folder / "flat.dnp"; }
    fs::path settings() const { return folder / "settings"; }

    // Frames of a smooth moving picture with noise, large enough for the filter's tiles.
    void makeClip() {
        fs::create_directories(clip());
        SampleNoise noise(11);
        std::string error;
        for (int f = 0; f < kFrames; ++f) {
            RgbFrame frame;
            frame.resize(256, 192);
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const double v = 120 + 50 * std::sin(0.05 * (x - f) + k) * std::cos(0.04 * y);
                        frame.pixel(x, y)[k] =
                            widen8(uint8_t(std::clamp(std::lround(v + 10 * noise.next()), 0L, 255L)));
                    }
            ASSERT_TRUE(writeImageFile(clip() / ("f" + std::to_string(f) + ".png"), frame, error)) << error;
        }
    }

    // A profile of the clip's noise.
    void makeProfile() {
        NoiseProfile p;
        makeFlatPatchProfile(10, p);
        ASSERT_EQ(NoiseProfile::saveToFile(p, profile(), true), 0);
    }

    // Nothing under the name, and nothing partial beside it.
    static void expectNothingAt(const fs::path& path) {
        EXPECT_FALSE(fs::exists(path)) << path;
        expectNothingPartialBeside(path);
    }
    static void expectNothingPartialBeside(const fs::path& path) {
        for (const auto& entry : fs::directory_iterator(path.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }

    // The editor's window on the windowless platform, whatever the test was started with (the children
    // take it over).
    ScopedVariable platform_{"QT_QPA_PLATFORM", "offscreen"};
    fs::path folder;

private:
    bool owner_ = false;
};

TEST_F(HostEdit, ApplyKeepsTheClipSettingsDenoiseRendersWithThemAndCancelLeavesThem) {
    const fs::path file = folder / "clip.zcs"; // the default: the clip folder's name with .zcs
    EXPECT_EXIT(endChild(runAsUser({"edit", clip().string() + "/", "--at", "2", "--profile",
                                    profile().string(), "--settings", settings().string()},
                                   "applyButton")),
                testing::ExitedWithCode(0), "Wrote the clip's settings to .*clip\\.zcs");

    // What setup leaves after Apply: the change counter raised and the profile area's checksum.
    const std::string record = readAll(file);
    ASSERT_EQ(record.size(), sizeof(ClipSettings));
    ClipSettings applied;
    std::memcpy(static_cast<void*>(&applied), record.data(), sizeof applied);
    EXPECT_EQ(applied.changeCounter, 1);
    EXPECT_EQ(applied.profileChecksum,
              static_cast<int32_t>(blobChecksum(applied.profileBlob, ClipSettings::kProfileBlobBytes)));
    expectNothingPartialBeside(file);

    EXPECT_EXIT(endChild(runAsUser({"denoise", clip().string(), (folder / "out").string(), "--clip-settings",
                                    file.string(), "--settings", settings().string()},
                                   nullptr)),
                testing::ExitedWithCode(0), "With the clip settings of");
    for (int f = 0; f < kFrames; ++f)
        EXPECT_TRUE(fs::is_regular_file(folder / "out" / ("f" + std::to_string(f) + ".png"))) << f;

    // Edited again, the clip starts from the file; Cancel leaves it as it was.
    EXPECT_EXIT(
        endChild(runAsUser({"edit", clip().string(), "--settings", settings().string()}, "cancelButton")),
        testing::ExitedWithCode(1), "with the clip settings of .*nothing was written");
    EXPECT_EQ(readAll(file), record);
}

TEST_F(HostEdit, RefusesWithoutWritingAnything) {
    // A record the module made, and damaged copies of it.
    ClipSettings good;
    NoiseProfile measured;
    ASSERT_EQ(NoiseProfile::loadFromFile(measured, profile(), nullptr), 0);
    initClipSettings(good, BuiltInFilterSettings, measured);
    good.profileChecksum =
        static_cast<int32_t>(blobChecksum(good.profileBlob, ClipSettings::kProfileBlobBytes));
    const std::string goodBytes(reinterpret_cast<const char*>(&good), sizeof good);
    std::string unknownVersion = goodBytes;
    std::memcpy(&unknownVersion[offsetof(ClipSettings, preset) + offsetof(FilterSettings, versionCode)],
                "ZZZ", 3);
    std::string changed = goodBytes; // past the profile's own bytes, inside the area the checksum covers
    changed.back() = 1;
    std::string noProfile = goodBytes;
    std::fill(noProfile.begin() + offsetof(ClipSettings, profileBlob), noProfile.end(), '\0');
    std::memset(&noProfile[offsetof(ClipSettings, profileChecksum)], 0xFF, 4);
    writeAll(folder / "short.zcs", goodBytes.substr(0, 100));
    writeAll(folder / "long.zcs", goodBytes + "x");
    writeAll(folder / "version.zcs", unknownVersion);
    writeAll(folder / "changed.zcs", changed);
    writeAll(folder / "noprofile.zcs", noProfile);

    struct Case {
        std::string name;
        std::string command; // edit or denoise (into out)
        fs::path input;
        fs::path record; // the --clip-settings file
        std::string message;
        const char* button = nullptr; // the editor opens, and the user presses this
        std::vector<std::pair<const char*, const char*>> environment = {};
    };
    const fs::path out = folder / "out";
    const fs::path newFile = folder / "new.zcs";
    const Case cases[] = {
        {"cancel", "edit", clip(), newFile, "closed without applying a change: nothing was written",
         "cancelButton"},
        {"no such clip", "edit", folder / "none", newFile,
         "the input " + (folder / "none").string() + " does not exist"},
        {"no display",
         "edit",
         clip(),
         newFile,
         "run it as `xvfb-run zephra-host edit",
         nullptr,
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}}},
        {"short record", "edit", clip(), folder / "short.zcs", "100 bytes, where a clip's record has 62900"},
        {"long record", "denoise", clip(), folder / "long.zcs",
         "62901 bytes, where a clip's record has 62900"},
        {"preset of no known version", "denoise", clip(), folder / "version.zcs",
         "preset is of no version the filter knows"},
        {"profile area changed", "edit", clip(), folder / "changed.zcs",
         "does not match the record's checksum"},
        {"no profile", "denoise", clip(), folder / "noprofile.zcs", "noise profile cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {c.command, c.input.string()};
        if (c.command == "denoise") args.push_back(out.string());
        args.insert(args.end(), {"--clip-settings", c.record.string(), "--settings", settings().string()});
        // A new record is made from this profile (denoise takes none beside a record).
        if (c.command == "edit") args.insert(args.end(), {"--profile", profile().string()});
        const std::string before = readAll(c.record);
        if (c.button) {
            EXPECT_EXIT(endChild(runAsUser(args, c.button)), testing::ExitedWithCode(1), c.message);
        } else {
            // Refused before the module loads: in this process, in the environment the case sets.
            std::vector<std::unique_ptr<ScopedVariable>> environment;
            for (const auto& [name, value] : c.environment)
                environment.push_back(std::make_unique<ScopedVariable>(name, value));
            std::istringstream in;
            std::ostringstream stdOut, stdErr;
            ToolContext context{in, stdOut, stdErr, ZC_MODULE_PATH};
            EXPECT_EQ(runHostTool(args, context), 1);
            const std::string said = stdErr.str();
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        if (c.record == newFile)
            expectNothingAt(newFile);
        else
            EXPECT_EQ(readAll(c.record), before);
        expectNothingAt(out);
    }
}

} // namespace
