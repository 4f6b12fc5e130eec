// zephra-host's edit: the filter's editor opened on a clip from the command line, the frame it opens on,
// what Apply keeps in the clip settings file and what denoise makes of it, what edit and denoise refuse,
// and the module's own settings that outlive a run. Commands that load the module run in a child process
// of the test (the module reads its settings once per process), on a clip in a folder the child finds
// through the environment.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "HostClip.h"
#include "HostEdit.h"
#include "HostTool.h"
#include "RgbFrame.h"
#include "SampleClip.h"
#include "ScopedVariable.h"
#include "SharedPreferences.h"
#include "ShippedPresets.h"
#include "StopSignal.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "core/Checksum.h"
#include "core/ProcessorTopology.h"
#include "host/ClipSettings.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetFile.h"

using namespace zhost;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderVariable = "ZC_HOST_EDIT_TEST_FOLDER";
// What setup says when it keeps nothing of an Apply whose profile does not fit the record.
constexpr const char* kTooLarge = "The noise profile is too large for the clip's settings and was not saved. "
                                  "The clip keeps its previous profile and preset.";
constexpr int kFrames = 6;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The record that a clip settings file's bytes hold (zeros where they fall short of one).
ClipSettings recordOf(const std::string& bytes) {
    ClipSettings record{};
    EXPECT_EQ(bytes.size(), sizeof record);
    std::memcpy(static_cast<void*>(&record), bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

// One thing the user at the editor does; false while it cannot be done yet (its window is not open, its
// control not enabled). Controls are used through queued calls, so that a dialog they open runs its loop
// outside the user's timer.
using Step = std::function<bool()>;

QWidget* editorWindow() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == QLatin1String("filtrationTaskEditorForm"))
            return window;
    return nullptr;
}

// The window on top: an open dialog, else the editor.
QWidget* frontWindow() {
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : editorWindow();
}

// Presses the button of that object name in the window on top.
Step press(const char* name) {
    return [name] {
        QWidget* window = frontWindow();
        auto* button = window ? window->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr;
        if (!button || !button->isEnabled()) return false;
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        return true;
    };
}

// Chooses the editor's menu entry of that text.
Step choose(const char* text) {
    return [text] {
        QWidget* window = editorWindow();
        QWidget* modal = QApplication::activeModalWidget();
        if (!window || (modal && modal != window)) return false;
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QLatin1String(text) && action->isEnabled()) {
                QMetaObject::invokeMethod(action, "trigger", Qt::QueuedConnection);
                return true;
            }
        return false;
    };
}

// Presses OK in the dialog on top of the editor.
Step confirm() {
    return [] {
        QWidget* window = frontWindow();
        auto* box = window && window != editorWindow() ? window->findChild<QDialogButtonBox*>() : nullptr;
        QAbstractButton* ok = box ? box->button(QDialogButtonBox::Ok) : nullptr;
        if (!ok) return false;
        QMetaObject::invokeMethod(ok, "click", Qt::QueuedConnection);
        return true;
    };
}

// Does something once the editor is open (and, with dialog, once a dialog is over it).
Step whenOpen(std::function<void()> action, bool dialog = false) {
    return [action = std::move(action), dialog] {
        QWidget* window = editorWindow();
        QWidget* modal = QApplication::activeModalWidget();
        if (!window || (dialog ? !modal || modal == window : modal && modal != window)) return false;
        action();
        return true;
    };
}

// Writes the text into the Preset Description dialog on top of the editor.
Step describe(const char* text) {
    return [text] {
        QWidget* window = frontWindow();
        auto* edit = window && window != editorWindow()
                         ? window->findChild<QPlainTextEdit*>(QLatin1String("commentTextEdit"))
                         : nullptr;
        if (!edit) return false;
        edit->setPlainText(QString::fromUtf8(text));
        return true;
    };
}

// The worker count's choice in the Preferences dialog on top.
QComboBox* coresChoice() {
    QWidget* window = frontWindow();
    if (!window || window == editorWindow()) return nullptr;
    for (QComboBox* box : window->findChildren<QComboBox*>())
        if (box->toolTip() == QLatin1String("Select number of CPU cores used for processing")) return box;
    return nullptr;
}

// Chooses that many worker threads in the Preferences dialog on top.
Step chooseCores(int cores) {
    return [cores] {
        QComboBox* box = coresChoice();
        if (!box) return false;
        box->setCurrentIndex(cores - 1);
        return true;
    };
}

// Shows a message box as the editor goes, where setup shows one when it keeps nothing of an Apply.
class MessageAsTheEditorGoes : public QObject {
public:
    MessageAsTheEditorGoes(QWidget* editor, const char* text) : QObject(editor), text_(text) {
        editor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            QMessageBox(QMessageBox::Information, QStringLiteral("Information"), QString::fromUtf8(text_))
                .exec();
        return false;
    }

private:
    const char* text_;
};

// Says on standard error whether the Preferences dialog on top shows the normal-brightness theme (not the
// module's default) chosen, and the worker count it shows, and closes it.
Step reportTheme() {
    return [] {
        QWidget* window = frontWindow();
        auto* choice = window && window != editorWindow()
                           ? window->findChild<QAbstractButton*>(QLatin1String("normalBrightnessRB"))
                           : nullptr;
        if (!choice || !coresChoice()) return false;
        std::cerr << "normal brightness theme " << (choice->isChecked() ? "chosen" : "not chosen") << "\n";
        std::cerr << "cores " << coresChoice()->currentText().toStdString() << "\n";
        QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
        return true;
    };
}

// Opens the editor's preset list, says on standard error the presets it shows (sorted), or what the
// editor says instead, and closes it.
std::vector<Step> reportPresetList() {
    const auto button = [] {
        QWidget* window = editorWindow();
        QWidget* field = window ? window->findChild<QWidget*>(QLatin1String("presetNameEdit")) : nullptr;
        return field ? field->findChild<QAbstractButton*>(QLatin1String("navigateButton")) : nullptr;
    };
    return {[button] {
                QAbstractButton* navigate = button();
                QWidget* modal = QApplication::activeModalWidget();
                if (!navigate || !navigate->isEnabled() || (modal && modal != editorWindow())) return false;
                QMetaObject::invokeMethod(navigate, "click", Qt::QueuedConnection);
                return true;
            },
            [] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    std::vector<std::string> names;
                    for (const QAction* action : menu->findChildren<QAction*>())
                        if (action->data().toString().endsWith(QLatin1String(".nfp")))
                            names.push_back(action->text().toStdString());
                    std::sort(names.begin(), names.end());
                    std::cerr << "preset list:";
                    for (const std::string& name : names) std::cerr << " [" << name << "]";
                    std::cerr << "\n";
                    menu->close();
                    return true;
                }
                if (!QToolTip::isVisible()) return false;
                std::cerr << "preset list: none, " << QToolTip::text().simplified().toStdString() << "\n";
                QToolTip::hideText();
                return true;
            }};
}

// Saves the editor's preset under that name in the folder the save dialog opens in.
std::vector<Step> savePresetAs(const char* name) {
    return {press("presetSaveButton"), [name] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible()) return false;
                // Typed and accepted at once: the dialog's listing of its folder, which comes in from
                // another thread, may set its default name again at any turn of the event loop.
                dialog->selectFile(QLatin1String(name));
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                return true;
            }};
}

std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Runs a zephra-host command line in this process as the program does, with a user at the editor who
// takes the steps in order; without steps nobody is there, and no toolkit application is made (edit must
// refuse before it needs one). A message box is answered and its text shown; a user who cannot get
// through closes every window instead of hanging the test, and the run ends with kUserGaveUp.
constexpr int kUserGaveUp = 99;

int runAsUser(const std::vector<std::string>& args, std::vector<Step> steps) {
    static bool gaveUp = false;
    std::optional<ScopedApplication> application;
    std::unique_ptr<QTimer> user;
    if (!steps.empty()) {
        application.emplace();
        user = std::make_unique<QTimer>();
        user->setInterval(10);
        QObject::connect(user.get(), &QTimer::timeout,
                         [steps = std::move(steps), next = size_t(0), ticks = 0]() mutable {
                             if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                                 std::cerr << "message box: " << box->text().toStdString() << "\n";
                                 box->accept();
                                 return;
                             }
                             if (++ticks > 6000) {
                                 gaveUp = true;
                                 QApplication::closeAllWindows();
                                 return;
                             }
                             if (next < steps.size() && steps[next]()) ++next;
                         });
        user->start();
    }
    ToolContext context{std::cin, std::cout, std::cerr, ZC_MODULE_PATH};
    const int status = runHostTool(args, context);
    // Whatever the command said then, it was not what the user did.
    if (gaveUp) std::cerr << "the user could not get through and closed every window\n";
    return gaveUp ? kUserGaveUp : status;
}

// A user who presses one button of the editor (by object name), or nobody.
int runAsUser(const std::vector<std::string>& args, const char* button) {
    return runAsUser(args, button ? std::vector<Step>{press(button)} : std::vector<Step>{});
}

// Text to find as it is in an extended regular expression.
std::string literally(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// Ends a child process with the command's status, leaving none of its settings stores behind.
[[noreturn]] void endChild(int status) {
    std::error_code ignored;
    fs::remove_all(sandbox().root(), ignored);
    std::_Exit(status);
}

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

    // A child process that runs the test again up to its command.
    bool child() const { return !owner_; }

    // An edit of the clip that takes a settings slot under the cache folder, Apply writing FILE.
    std::vector<std::string> slotEdit(const std::string& file) const {
        return {"edit",
                clip().string(),
                "--profile",
                profile().string(),
                "--clip-settings",
                (folder / file).string()};
    }

    // A settings slot held by the test's process as a running command holds it, until the guard goes (a
    // child, which runs the test again, leaves it to its parent).
    class HeldSlot {
    public:
        HeldSlot(const fs::path& slot, bool hold) {
            fs::create_directories(slot);
            if (!hold) return;
            fd_ = ::open((slot / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_GE(fd_, 0);
            EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        }
        ~HeldSlot() {
            if (fd_ >= 0) ::close(fd_);
        }
        HeldSlot(const HeldSlot&) = delete;
        HeldSlot& operator=(const HeldSlot&) = delete;

    private:
        int fd_ = -1;
    };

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
    const ClipSettings applied = recordOf(record);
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

// Apply ends with status 0 and Cancel with 1, whatever the record holds afterwards and whichever way the
// processing switch was turned: Apply on a file that already holds the settings, and Apply or Cancel
// after switching processing off (which raises the record's change counter as Apply does). A change
// applied to the file is written, also when the change counter wraps.
TEST_F(HostEdit, ApplyAndCancelAreToldApartByHowTheEditorClosed) {
    const fs::path file = folder / "twice.zcs";
    const std::vector<std::string> edit = {
        "edit",       clip().string(),     "--profile",       profile().string(),
        "--settings", settings().string(), "--clip-settings", file.string()};
    const std::vector<Step> skipProcessing = {choose("&Skip Zephra Video Processing"), press("okButton")};
    EXPECT_EXIT(endChild(runAsUser(edit, "applyButton")), testing::ExitedWithCode(0),
                "Wrote the clip's settings to .*twice\\.zcs");
    const std::string record = readAll(file);
    ASSERT_EQ(record.size(), sizeof(ClipSettings));
    const struct {
        std::string name;
        std::vector<Step> user;
        int status;
        std::string said;
    } cases[] = {
        {"apply again",
         {press("applyButton")},
         0,
         "Applied: the clip's settings in .*twice\\.zcs are unchanged"},
        {"apply after switching processing off",
         {skipProcessing[0], skipProcessing[1], press("applyButton")},
         0,
         "are unchanged"},
        {"cancel after switching processing off",
         {skipProcessing[0], skipProcessing[1], press("cancelButton")},
         1,
         "closed without applying \\(Cancel\\): nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(endChild(runAsUser(edit, c.user)), testing::ExitedWithCode(c.status), c.said);
        EXPECT_EQ(readAll(file), record);
        expectNothingPartialBeside(file);
    }

    // A new preset description applied to a record whose change counter is at its top: Apply raises it
    // to 0, and the file takes the new record.
    std::string top = record;
    top[0] = top[1] = '\xFF';
    writeAll(file, top);
    EXPECT_EXIT(endChild(runAsUser(edit, {choose("Preset &Description..."), describe("Night shots"),
                                          confirm(), press("applyButton")})),
                testing::ExitedWithCode(0), "Wrote the clip's settings to .*twice\\.zcs");
    const ClipSettings applied = recordOf(readAll(file));
    EXPECT_EQ(applied.changeCounter, 0);
    EXPECT_STREQ(applied.preset.presetInfo, "Night shots");
    expectNothingPartialBeside(file);
}

// The first SIGTERM closes the open editor as Cancel does, a dialog over it first. The toolkit ends the
// program itself when its display goes away (status 1), and that says as much.
TEST_F(HostEdit, ASignalOrTheDisplayGoingAwayClosesTheEditorAsCancel) {
    const fs::path file = folder / "stopped.zcs";
    const std::vector<std::string> edit = {
        "edit",       clip().string(),     "--profile",       profile().string(),
        "--settings", settings().string(), "--clip-settings", file.string()};
    const auto terminate = [] { ::raise(SIGTERM); };
    const std::string closed =
        "the editor was closed as by Cancel; nothing was written to .*stopped\\.zcs\n$";
    const struct {
        std::string name;
        std::vector<Step> user;
        std::string said;
    } cases[] = {
        {"editor", {whenOpen(terminate)}, "stopped: " + closed},
        {"dialog over the editor",
         {choose("&Preferences..."), whenOpen(terminate, true)},
         "stopped: " + closed},
        // As the toolkit's display connection does when it breaks.
        {"display gone", {whenOpen([] { std::exit(1); })}, "zephra-host: the display went away: " + closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ::alarm(60); // a watchdog: an exit that hangs fails the test
                installStopSignals();
                endChild(runAsUser(edit, c.user));
            },
            testing::ExitedWithCode(1), c.said);
        expectNothingAt(file);
    }
}

// Holds the first render of edit at its read of one frame: a lease on the frame's file makes the read's
// open wait until the lease goes, and the stop is asked for first. The clip's opening reads every frame's
// header in name order (the held frame's too): a lease on the last frame sees the end of that, and only
// then goes over to the held frame.
struct StopInFirstRender {
    static inline int last = -1, held = -1;

    static void onLeaseBreak(int, siginfo_t* info, void*) {
        if (info->si_fd == last) {
            ::fcntl(held, F_SETLEASE, F_WRLCK);
            ::fcntl(last, F_SETLEASE, F_UNLCK);
        } else if (info->si_fd == held) {
            ::raise(SIGTERM);
            ::fcntl(held, F_SETLEASE, F_UNLCK);
        }
    }

    // False when the system gives no lease.
    static bool hold(const fs::path& lastFrame, const fs::path& heldFrame) {
        struct sigaction action {};
        action.sa_sigaction = onLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGIO, &action, nullptr);
        last = ::open(lastFrame.c_str(), O_RDONLY | O_CLOEXEC);
        held = ::open(heldFrame.c_str(), O_RDONLY | O_CLOEXEC);
        return last >= 0 && held >= 0 && ::fcntl(last, F_SETSIG, SIGIO) == 0 &&
               ::fcntl(held, F_SETSIG, SIGIO) == 0 && ::fcntl(last, F_SETLEASE, F_WRLCK) == 0;
    }
};

// A stop that comes while the first render runs leaves the editor unopened.
TEST_F(HostEdit, AStopDuringTheFirstRenderLeavesTheEditorUnopened) {
    const fs::path file = folder / "unopened.zcs";
    EXPECT_EXIT(
        {
            installStopSignals();
            if (!StopInFirstRender::hold(clip() / "f5.png", clip() / "f3.png")) {
                std::cerr << "no lease on the frames: " << std::strerror(errno) << "\n";
                endChild(2);
            }
            endChild(runAsUser({"edit", clip().string(), "--at", "3", "--profile", profile().string(),
                                "--settings", settings().string(), "--clip-settings", file.string()},
                               "cancelButton"));
        },
        testing::ExitedWithCode(1), "zephra-host: stopped: the editor was not opened\n$");
    expectNothingAt(file);
}

// A first render that the host has no memory for says so, and the editor stays unopened.
TEST_F(HostEdit, AFirstRenderWithoutMemoryLeavesTheEditorUnopenedAndSaysSo) {
    const fs::path file = folder / "unrendered.zcs";
    EXPECT_EXIT(
        {
            frameDeliveryFailureHook = [](int32_t index) { return index == 3; };
            endChild(runAsUser({"edit", clip().string(), "--at", "3", "--profile", profile().string(),
                                "--settings", settings().string(), "--clip-settings", file.string()},
                               "cancelButton"));
        },
        testing::ExitedWithCode(1), "zephra-host: not enough memory for rendering frame 3 of [0-9]+ x [0-9]+\n$");
    expectNothingAt(file);
}

// What edit can tell without the editor it tells before the editor opens (a user who finds it open
// cancels, which would say something else); an Apply whose write fails still keeps the user's record.
TEST_F(HostEdit, SaysWhatItCanBeforeTheEditorOpensAndKeepsAnAppliedRecordItCannotWrite) {
    const fs::path small = folder / "small";
    fs::create_directories(small);
    std::string error;
    for (int f = 0; f < 3; ++f) {
        RgbFrame frame;
        frame.resize(47, 64);
        ASSERT_TRUE(writeImageFile(small / ("s" + std::to_string(f) + ".png"), frame, error)) << error;
    }
    const fs::path gone = folder / "gone";
    const auto edit = [&](const fs::path& input, const fs::path& file) {
        return std::vector<std::string>{
            "edit",       input.string(),      "--profile",       profile().string(),
            "--settings", settings().string(), "--clip-settings", file.string()};
    };
    EXPECT_EXIT(
        endChild(runAsUser(edit(small, folder / "small.zcs"), "cancelButton")), testing::ExitedWithCode(1),
        "frames of 47 x 64 are smaller than the filter's minimum of 48 x 48 pixels: the editor cannot "
        "work on them\n$");
    EXPECT_EXIT(endChild(runAsUser(edit(clip(), gone / "clip.zcs"), "cancelButton")),
                testing::ExitedWithCode(1),
                "cannot write the clip settings .*gone/clip\\.zcs: No such file or directory\n$");
    // A disk without room for the record, as a file size limit under its size gives.
    const auto onAFullDisk = [&] {
        const rlimit limit{sizeof(ClipSettings) - 1, sizeof(ClipSettings) - 1};
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        endChild(runAsUser(edit(clip(), folder / "full.zcs"), "cancelButton"));
    };
    EXPECT_EXIT(onAFullDisk(), testing::ExitedWithCode(1),
                "cannot write the clip settings .*full\\.zcs: File too large\n$");
    expectNothingAt(folder / "full.zcs");

    // The folder goes while the user edits: the record is kept in the run's settings folder, in a new
    // file of its own, never through a link that was put under a name that could be foreseen (the run's
    // process id) to a file of the user's.
    fs::create_directories(gone);
    const fs::path victim = folder / "victim";
    writeAll(victim, "the user's own file");
    EXPECT_EXIT(
        {
            fs::create_directories(settings());
            fs::create_symlink(victim, settings() / ("clip-" + std::to_string(::getpid()) + ".zcs"));
            endChild(runAsUser(edit(clip(), gone / "clip.zcs"),
                               {whenOpen([&] { fs::remove_all(gone); }), press("applyButton")}));
        },
        testing::ExitedWithCode(1),
        "cannot write the clip settings .*gone/clip\\.zcs: No such file or directory; the applied "
        "settings were kept in " +
            literally(settings().string()) + "/clip-[A-Za-z0-9]+\\.zcs");
    EXPECT_TRUE(readAll(victim) == "the user's own file")
        << "the linked file holds " << readAll(victim).size() << " bytes";
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(settings()))
        if (entry.path().extension() == ".zcs" && !entry.is_symlink()) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    std::vector<uint8_t> record;
    FilterSettings preset;
    NoiseProfile held;
    EXPECT_TRUE(readClipSettingsFile(kept[0], record, preset, held, error)) << error;
    ClipSettings applied;
    std::memcpy(static_cast<void*>(&applied), record.data(), sizeof applied);
    EXPECT_EQ(applied.changeCounter, 1);

    // Messages that can no longer be said (a write to standard error failed): the editor does not open;
    // once it is open, Apply writes nothing. The status is all that is said.
    const fs::path unsaid = folder / "unsaid.zcs";
    const auto lost = [] { std::cerr.setstate(std::ios::badbit); };
    EXPECT_EXIT(
        {
            lost();
            endChild(runAsUser(edit(clip(), unsaid), {whenOpen([] { endChild(kUserGaveUp); })}));
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(endChild(runAsUser(edit(clip(), unsaid), {whenOpen(lost), press("applyButton")})),
                testing::ExitedWithCode(1), "");
    expectNothingAt(unsaid);
}

// A bad command line is one whether there is a display or not.
TEST_F(HostEdit, ABadCommandLineIsSaidBeforeTheMissingDisplay) {
    const ScopedVariable platform("QT_QPA_PLATFORM", "xcb"), display("DISPLAY", nullptr),
        wayland("WAYLAND_DISPLAY", nullptr);
    std::istringstream in;
    std::ostringstream stdOut, stdErr;
    ToolContext context{in, stdOut, stdErr, ZC_MODULE_PATH};
    EXPECT_EQ(runHostTool({"edit", clip().string(), "--at", std::to_string(kFrames)}, context), 2);
    EXPECT_NE(stdErr.str().find("--at 6 is past the clip's last frame (5)\n\nUsage:\n  zephra-host edit"),
              std::string::npos)
        << stdErr.str();
}

// The editor shows the frame under the current time with five frames on each side of it, all inside the
// clip: near either end it shows another frame, and on a clip of fewer than eleven frames the middle one.
// The tool says which and why.
TEST_F(HostEdit, SaysTheFrameTheEditorShows) {
    // Fourteen frames: the clip's six again and again (made once: the children run this too).
    const fs::path longClip = folder / "long";
    fs::create_directories(longClip);
    for (int f = 0; f < 14; ++f)
        fs::copy_file(clip() / ("f" + std::to_string(f % kFrames) + ".png"),
                      longClip / ((f < 10 ? "g0" : "g") + std::to_string(f) + ".png"),
                      fs::copy_options::skip_existing);
    const std::string inside =
        "the editor takes five frames on each side of the one it shows, all inside the clip";
    const struct {
        fs::path input;
        int at;
        std::string said;
    } cases[] = {
        {longClip, 7, "Opening the editor on frame 7 (frames 0 to 13)\n"},
        {longClip, 2, "Opening the editor on frame 5 (frames 0 to 13), not on frame 2: " + inside + "\n"},
        {longClip, 12, "Opening the editor on frame 8 (frames 0 to 13), not on frame 12: " + inside + "\n"},
        {clip(), 1,
         "Opening the editor on frame 3 (frames 0 to 5), not on frame 1: the editor takes eleven frames "
         "around the one it shows, more than the clip has, and shows the clip's middle frame\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.filename().string() + " at " + std::to_string(c.at));
        EXPECT_EXIT(endChild(runAsUser({"edit", c.input.string(), "--at", std::to_string(c.at), "--profile",
                                        profile().string(), "--settings", settings().string(),
                                        "--clip-settings", (folder / "frames.zcs").string()},
                                       "cancelButton")),
                    testing::ExitedWithCode(1), literally(c.said));
    }
}

// The tool writes only its own keys of the module's settings store: a theme chosen in the editor's
// Preferences is still there after the next run.
TEST_F(HostEdit, PreferencesChosenInTheEditorOutliveTheNextRun) {
    const fs::path store = settings() / "Settings.ini";
    const std::vector<std::string> edit = {"edit",       clip().string(),    "--profile", profile().string(),
                                           "--settings", settings().string()};
    EXPECT_EXIT(endChild(runAsUser(edit, {choose("&Preferences..."), press("reducedBrightnessRB"), confirm(),
                                          press("cancelButton")})),
                testing::ExitedWithCode(1), "nothing was written");
    EXPECT_EQ(
        QSettings(QString::fromStdString(store.string()), QSettings::IniFormat).value("ColorTheme").toInt(),
        1);

    EXPECT_EXIT(endChild(runAsUser({"denoise", clip().string(), (folder / "out").string(), "--profile",
                                    profile().string(), "--settings", settings().string(), "--threads", "2"},
                                   nullptr)),
                testing::ExitedWithCode(0), "Wrote 6 frames");
    const QSettings after(QString::fromStdString(store.string()), QSettings::IniFormat);
    EXPECT_EQ(after.value("ColorTheme").toInt(), 1);
    EXPECT_EQ(after.value("NumThreads").toInt(), 2);
    // Without --preset the run leaves the default preset to the user's choice.
    EXPECT_NE(after.value("DefaultPreset").toString().toStdString(), (settings() / "preset.nfp").string());
}

// Every run reads and writes the module's preferences in one store, whichever settings slot it gets: the
// theme chosen in a run that got the second slot, while another run held the first, is there in the next
// run, which gets the first.
TEST_F(HostEdit, PreferencesDoNotDependOnTheSlotARunGets) {
    const fs::path cache = folder / "cache";
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.c_str());
    const fs::path firstSlot = cache / "zephra-host" / "slot-0";
    const std::vector<std::string> edit = slotEdit("slots.zcs");
    {
        const HeldSlot another(firstSlot, !child());
        EXPECT_EXIT(endChild(runAsUser(edit, {choose("&Preferences..."), press("normalBrightnessRB"),
                                              confirm(), press("cancelButton")})),
                    testing::ExitedWithCode(1), "nothing was written");
    }
    EXPECT_TRUE(fs::exists(cache / "zephra-host" / "slot-1" / "profile.dnp")); // that run's own files
    EXPECT_EXIT(endChild(runAsUser(edit, {choose("&Preferences..."), reportTheme(), press("cancelButton")})),
                testing::ExitedWithCode(1), "normal brightness theme chosen");
    EXPECT_TRUE(fs::exists(firstSlot / "profile.dnp"));
}

// A run's --threads stands in the store for that run only; the module's own worker count, its default or
// what its Preferences chose, comes back at the next run without it.
TEST(HostSettingsStore, ThreadsOfARunGiveWayToTheModulesOwnCount) {
    QTemporaryDir temporary;
    const fs::path folder = temporary.path().toStdString();
    const fs::path store = folder / "Settings.ini";
    const auto run = [&](int32_t threads) {
        std::string error;
        EXPECT_TRUE(writeModuleSettings(folder, "p.dnp", "p.nfp", {folder / "Presets", folder / "Profiles"},
                                        threads, error))
            << error;
        const QSettings s(QString::fromStdString(store.string()), QSettings::IniFormat);
        return s.contains("NumThreads") ? s.value("NumThreads").toInt() : 0;
    };
    const auto prefer = [&](int32_t threads) { // as the Preferences dialog saves it
        QSettings(QString::fromStdString(store.string()), QSettings::IniFormat)
            .setValue("NumThreads", threads);
    };
    EXPECT_EQ(run(3), 3);
    EXPECT_EQ(run(0), 0); // the module's default again
    prefer(6);
    EXPECT_EQ(run(0), 6);
    EXPECT_EQ(run(2), 2);
    EXPECT_EQ(run(4), 4);
    EXPECT_EQ(run(0), 6);
    EXPECT_EQ(run(2), 2);
    prefer(5); // chosen while a run's count stood: the user's from now on
    EXPECT_EQ(run(0), 5);
}

// So does --preset: the default preset the user chose in the editor stands in every run without one.
TEST(HostSettingsStore, APresetOfARunGivesWayToTheDefaultTheUserChose) {
    QTemporaryDir temporary;
    const fs::path folder = temporary.path().toStdString();
    const QString store = QString::fromStdString((folder / "Settings.ini").string());
    const auto run = [&](const char* preset) {
        std::string error;
        EXPECT_TRUE(
            writeModuleSettings(folder, "p.dnp", preset, {folder / "Presets", folder / "Profiles"}, 0, error))
            << error;
        const QSettings s(store, QSettings::IniFormat);
        return s.value("DefPresetMethod").toString().toStdString() + " " +
               s.value("DefaultPreset").toString().toStdString();
    };
    const auto choose = [&](int method, const char* preset) { // as the editor's default preset commands do
        QSettings s(store, QSettings::IniFormat);
        s.setValue("DefPresetMethod", method);
        s.setValue("DefaultPreset", preset);
    };
    EXPECT_EQ(run(""), " ");
    EXPECT_EQ(run("/run/preset.nfp"), "1 /run/preset.nfp");
    EXPECT_EQ(defaultPresetOf(folder), fs::path()); // the module's built-in default is the user's
    EXPECT_EQ(run(""), " ");
    choose(1, "/presets/Custom Default.nfp");
    EXPECT_EQ(run(""), "1 /presets/Custom Default.nfp");
    EXPECT_EQ(run("/run/preset.nfp"), "1 /run/preset.nfp");
    EXPECT_EQ(defaultPresetOf(folder), fs::path("/presets/Custom Default.nfp"));
    EXPECT_EQ(run(""), "1 /presets/Custom Default.nfp");
    EXPECT_EQ(run("/run/preset.nfp"), "1 /run/preset.nfp");
    choose(0, "/run/preset.nfp"); // reset while a run's preset stood: the user's from now on
    EXPECT_EQ(defaultPresetOf(folder), fs::path());
    EXPECT_EQ(run(""), "0 /presets/Custom Default.nfp");
}

// The module as a run sees it: it reads its options from its store at its first call and writes every one
// of them back when it goes, its defaults included, with what its user chose in between.
std::function<void(QSettings&)> moduleChoosing(std::function<void(ZephraVideoOptions&)> choose = {}) {
    return [choose = std::move(choose)](QSettings& store) {
        ZephraVideoOptions options(1, 0);
        options.load(store);
        if (choose) choose(options);
        options.save(store);
    };
}

QString storeFile(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Keys of a store and their values ("{slot}" stands for the run's settings slot; nullptr for no such key).
using Keys = std::vector<std::pair<const char*, const char*>>;

QString slotValue(const char* value, const fs::path& slot) {
    return QString::fromLatin1(value).replace(QLatin1String("{slot}"), storeFile(slot));
}

void writeKeys(const fs::path& file, const Keys& keys, const fs::path& slot) {
    QSettings store(storeFile(file), QSettings::IniFormat);
    for (const auto& [key, value] : keys) store.setValue(key, slotValue(value, slot));
}

void expectKeys(const char* what, const fs::path& file, const Keys& keys, const fs::path& slot) {
    const QSettings store(storeFile(file), QSettings::IniFormat);
    for (const auto& [key, value] : keys) {
        if (!value)
            EXPECT_FALSE(store.contains(key)) << what << " " << key;
        else
            EXPECT_EQ(store.value(key).toString(), slotValue(value, slot)) << what << " " << key;
    }
}

// One run on the shared preferences: it takes them into its slot, the host writes its keys, the module
// finds the store and changes it, another run keeps its own changes in the meantime, and the run keeps its
// changes when its session goes; then, with atExit, another run keeps its changes again, and the module's
// exit handler writes the store before the process's exit keeps it once more.
struct StoreRun {
    const char* name;
    std::optional<Keys> shared = {}; // the shared store before the run; none: there is none yet
    Keys slot = {};                  // the slot's store as earlier runs left it
    int32_t threads = 0;             // the run's --threads
    std::function<void(QSettings&)> module = {};
    Keys meanwhile = {}; // another run's changes to the shared store
    Keys atStart = {};   // the slot's store as the module finds it
    Keys expected = {};  // the shared store after the run
    Keys afterSession = {};
    std::function<void(QSettings&)> atExit = {};
    bool preset = false; // the run's --preset
};

TEST(HostSettingsStore, ARunSharesWhatItsUserChangedAndNothingElse) {
    // The module's default worker count is this machine's, detected before it reads its store.
    DetectProcessorTopology();
    constexpr const char* kFolderVariable = "ZC_HOST_STORE_TEST_FOLDER";
    std::optional<QTemporaryDir> made;
    if (!std::getenv(kFolderVariable)) made.emplace();
    const ScopedVariable shareFolder(kFolderVariable,
                                     made ? made->path().toUtf8().constData() : std::getenv(kFolderVariable));
    const fs::path root = std::getenv(kFolderVariable);

    const StoreRun runs[] = {
        // The process's exit is one of its own: the case runs in a child process.
        {"the module's options saved at the exit are kept, not what was kept before again",
         Keys{{"ColorTheme", "1"}},
         {},
         0,
         moduleChoosing([](ZephraVideoOptions& o) { o.colorTheme = 0; }),
         {},
         {},
         {{"ColorTheme", "1"}, {"ShowToolHints", "0"}, {"NavigatorPosition", nullptr}},
         {{"ColorTheme", "1"}},
         moduleChoosing([](ZephraVideoOptions& o) { o.showToolHints = false; })},
        {"the first run with a shared store seeds it with its slot's preferences",
         std::nullopt,
         {{"ColorTheme", "0"},
          {"CurImageOpenDir", "/pictures"},
          {"DefaultPreset", "/elsewhere/preset.nfp"},
          {"ProfileDir", "{slot}/Profiles"}},
         0,
         {},
         {},
         {},
         {{"ColorTheme", "0"},
          {"CurImageOpenDir", "/pictures"},
          {"DefaultPreset", "/elsewhere/preset.nfp"},
          {"ProfileDir", nullptr}}},
        {"the first run seeds no default preset where an earlier version's host named the slot's copy",
         std::nullopt,
         {{"ColorTheme", "0"}, {"DefPresetMethod", "1"}, {"DefaultPreset", "{slot}/preset.nfp"}},
         0,
         {},
         {},
         {{"DefPresetMethod", nullptr}, {"DefaultPreset", nullptr}},
         {{"ColorTheme", "0"}, {"DefPresetMethod", nullptr}, {"DefaultPreset", nullptr}}},
        {"the first run seeds the module's own worker count, not a run's --threads",
         std::nullopt,
         {{"NumThreads", "2"}, {"ZephraHost/NumThreads", "2"}, {"ZephraHost/ModuleNumThreads", "6"}},
         0,
         {},
         {},
         {{"NumThreads", "6"}},
         {{"NumThreads", "6"}}},
        {"the first run seeds no worker count when the module had none of its own",
         std::nullopt,
         {{"NumThreads", "2"}, {"ZephraHost/NumThreads", "2"}},
         0,
         {},
         {},
         {{"NumThreads", nullptr}},
         {{"NumThreads", nullptr}}},
        {"the slot takes the shared preferences in place of its own",
         Keys{{"ColorTheme", "0"}, {"NumThreads", "3"}},
         {{"ColorTheme", "1"}, {"ShowToolHints", "0"}, {"DefaultPreset", "/elsewhere/preset.nfp"}},
         0,
         {},
         {},
         {{"ColorTheme", "0"}, {"NumThreads", "3"}, {"ShowToolHints", nullptr}, {"DefaultPreset", nullptr}},
         {{"ColorTheme", "0"}, {"NumThreads", "3"}, {"ShowToolHints", nullptr}}},
        {"the shared worker count is the module's own, whatever count the slot's last run set aside",
         Keys{{"NumThreads", "2"}},
         {{"NumThreads", "2"}, {"ZephraHost/NumThreads", "2"}, {"ZephraHost/ModuleNumThreads", "6"}},
         0,
         {},
         {},
         {{"NumThreads", "2"}},
         {{"NumThreads", "2"}}},
        {"a run's --threads stands in its slot only",
         Keys{{"NumThreads", "6"}},
         {},
         2,
         moduleChoosing(),
         {},
         {{"NumThreads", "2"}},
         {{"NumThreads", "6"}, {"ColorTheme", nullptr}}},
        {"the keys a run's host writes are never shared, nor the module's count of its starts",
         Keys{{"NavigatorPosition", "2"}},
         {},
         0,
         [](QSettings& store) {
             for (const char* key : {"DefProfileMethod", "DefaultNoiseProfile", "CheckForUpdates",
                                     "StartCount", "ZephraHost/Other"})
                 store.setValue(key, "/elsewhere/1");
         },
         {},
         {},
         {{"DefProfileMethod", nullptr},
          {"DefaultNoiseProfile", nullptr},
          {"CheckForUpdates", nullptr},
          {"StartCount", nullptr},
          {"ZephraHost/Other", nullptr}}},
        {.name = "the default preset the user chose in the editor stands in a run without --preset",
         .shared = Keys{{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}},
         .module = moduleChoosing(),
         .atStart = {{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}},
         .expected = {{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}}},
        {.name = "--preset stands in its run only",
         .shared = Keys{{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}},
         .module = moduleChoosing(),
         .atStart = {{"DefPresetMethod", "1"}, {"DefaultPreset", "{slot}/preset.nfp"}},
         .expected = {{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}},
         .preset = true},
        {.name = "a default preset saved in the editor of a run with --preset is shared",
         .shared = Keys{{"DefPresetMethod", "0"}},
         .module = moduleChoosing([](ZephraVideoOptions& o) {
             o.defPresetMethod = 1;
             o.defaultPreset = "/presets/Custom Default.nfp";
         }),
         .expected = {{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}},
         .preset = true},
        {.name = "the editor's reset of the default preset is shared",
         .shared = Keys{{"DefPresetMethod", "1"}, {"DefaultPreset", "/presets/Custom Default.nfp"}},
         .module = moduleChoosing([](ZephraVideoOptions& o) { o.defPresetMethod = 0; }),
         .expected = {{"DefPresetMethod", "0"}}},
        {"a path into the run's slot is never shared, another path is",
         Keys{{"NavigatorPosition", "2"}},
         {},
         0,
         [](QSettings& store) {
             store.setValue(
                 "CurProfileOpenDir",
                 slotValue("{slot}/Profiles/Mine", fs::path(store.fileName().toStdString()).parent_path()));
             store.setValue("CurImageOpenDir", "/pictures");
         },
         {},
         {},
         {{"CurProfileOpenDir", nullptr}, {"CurImageOpenDir", "/pictures"}}},
        {"a key the module removed goes from the shared store",
         Keys{{"LastSkippedReleaseNotesVer", "4.1"}, {"ColorTheme", "0"}},
         {},
         0,
         [](QSettings& store) { store.remove("LastSkippedReleaseNotesVer"); },
         {},
         {},
         {{"LastSkippedReleaseNotesVer", nullptr}, {"ColorTheme", "0"}}},
        {"another run's choices in the meantime stay beside this run's",
         Keys{{"ColorTheme", "0"}, {"NumThreads", "3"}},
         {},
         0,
         moduleChoosing([](ZephraVideoOptions& o) { o.showToolHints = false; }),
         {{"ColorTheme", "1"}, {"NumThreads", "5"}},
         {},
         {{"ColorTheme", "1"}, {"NumThreads", "5"}, {"ShowToolHints", "0"}}},
        {"on an empty store the module's defaults are no choice",
         std::nullopt,
         {},
         0,
         moduleChoosing(),
         {{"ColorTheme", "0"}, {"NumThreads", "3"}},
         {},
         {{"ColorTheme", "0"},
          {"NumThreads", "3"},
          {"ShowToolHints", nullptr},
          {"NavigatorPosition", nullptr}}},
        {"on an empty store what the user chose is shared, and only that",
         std::nullopt,
         {},
         0,
         moduleChoosing([](ZephraVideoOptions& o) {
             o.colorTheme = 0;
             o.showToolHints = false;
         }),
         {},
         {},
         {{"ColorTheme", "0"}, {"ShowToolHints", "0"}, {"NavigatorPosition", nullptr}}},
        {"a slot whose store went keeps nothing",
         Keys{{"ColorTheme", "0"}},
         {},
         0,
         [](QSettings& store) { fs::remove(store.fileName().toStdString()); },
         {},
         {},
         {{"ColorTheme", "0"}}},
        {"the GPU switches the run did not turn off leave what another run chose meanwhile",
         std::nullopt,
         {},
         0,
         [](QSettings& store) { // as the module's start of the GPU interfaces, where the user turned one off
             store.setValue("EnableOpenCLSupport", 1);
             store.setValue("EnableCUDASupport", 0);
         },
         {{"EnableOpenCLSupport", "0"}},
         {},
         {{"EnableOpenCLSupport", "0"}, {"EnableCUDASupport", "0"}}},
        {"a key whose default the host does not know counts as chosen, where no other run chose",
         Keys{{"UseOnlyGPU", "1"}},
         {},
         0,
         [](QSettings& store) {
             store.setValue("GPUDevices", "0:1");
             store.setValue("UseOnlyGPU", 0);
         },
         {},
         {},
         {{"GPUDevices", "0:1"}, {"UseOnlyGPU", "0"}}},
        {"a key whose default the host does not know leaves what another run chose meanwhile",
         std::nullopt,
         {},
         0,
         [](QSettings& store) { store.setValue("GPUDevices", "0:1"); },
         {{"GPUDevices", "0:0"}},
         {},
         {{"GPUDevices", "0:0"}}},
    };
    int index = 0;
    for (const StoreRun& run : runs) {
        SCOPED_TRACE(run.name);
        const fs::path place = root / ("run-" + std::to_string(index++));
        const fs::path slot = place / "slot";
        const fs::path shared = place / "Preferences.ini";
        const auto go = [&] {
            fs::create_directories(slot);
            if (run.shared) writeKeys(shared, *run.shared, slot);
            writeKeys(slot / "Settings.ini", run.slot, slot);
            {
                SharedPreferences preferences;
                std::string error;
                ASSERT_TRUE(preferences.take(shared, slot, error)) << error;
                ASSERT_TRUE(writeModuleSettings(slot, slot / "profile.dnp",
                                                run.preset ? slot / "preset.nfp" : fs::path(),
                                                {place / "Presets", place / "Profiles"}, run.threads, error))
                    << error;
                preferences.noteRunStart();
                expectKeys("at the start", slot / "Settings.ini", run.atStart, slot);
                if (run.module) {
                    QSettings store(storeFile(slot / "Settings.ini"), QSettings::IniFormat);
                    run.module(store);
                }
                writeKeys(shared, run.meanwhile, slot);
            }
            if (run.atExit) {
                writeKeys(shared, run.afterSession, slot);
                // As the module's own exit handler, which it registers at its first call.
                static std::function<void()> atExit;
                atExit = [&run, slot] {
                    QSettings store(storeFile(slot / "Settings.ini"), QSettings::IniFormat);
                    run.atExit(store);
                };
                std::atexit([] { atExit(); });
                std::error_code ignored;
                fs::remove_all(sandbox().root(), ignored);
                std::exit(0);
            }
        };
        if (run.atExit)
            EXPECT_EXIT(go(), testing::ExitedWithCode(0), "");
        else
            go();
        expectKeys("in the shared store", shared, run.expected, slot);
    }
}

// The module's preset and profile folders and the folders its dialogs for them start in point at the
// folders of every run where they held the module's own default, the slot's own folder, or nothing; a
// folder the user chose stays.
TEST(HostSettingsStore, PresetAndProfileFoldersAreThoseOfEveryRunUnlessTheUserChoseOne) {
    QTemporaryDir temporary;
    const fs::path slot = temporary.path().toStdString();
    const SharedFolders shared{slot.parent_path() / "Presets", slot.parent_path() / "Profiles"};
    const struct {
        const char* before; // nullptr: no such key; {own}: the slot's own folder of the kind
        const char* after;  // {shared}: the folder of every run
    } cases[] = {
        {nullptr, "{shared}"},
        {"{slot}/{own}", "{shared}"},
        {"{slot}/{own}/General", "{shared}"},
        {"/home/user/my files", "/home/user/my files"},
        {"{slot}/{own}-mine", "{slot}/{own}-mine"},
    };
    const struct {
        const char* own;
        const fs::path& shared;
        std::vector<const char*> keys;
    } kinds[] = {{"Presets", shared.presets, {"PresetDir", "CurPresetOpenDir", "CurPresetSaveDir"}},
                 {"Profiles", shared.profiles, {"ProfileDir", "CurProfileOpenDir", "CurProfileSaveDir"}}};
    for (const auto& kind : kinds)
        for (const auto& c : cases) {
            const auto value = [&](const char* text) {
                return slotValue(text, slot)
                    .replace(QLatin1String("{own}"), QLatin1String(kind.own))
                    .replace(QLatin1String("{shared}"), storeFile(kind.shared));
            };
            SCOPED_TRACE(c.before ? value(c.before).toStdString() : "none");
            for (const char* key : kind.keys) {
                fs::remove(slot / "Settings.ini");
                if (c.before)
                    QSettings(storeFile(slot / "Settings.ini"), QSettings::IniFormat)
                        .setValue(key, value(c.before));
                std::string error;
                ASSERT_TRUE(writeModuleSettings(slot, "p.dnp", "p.nfp", shared, 0, error)) << error;
                EXPECT_EQ(
                    QSettings(storeFile(slot / "Settings.ini"), QSettings::IniFormat).value(key).toString(),
                    value(c.after))
                    << key;
            }
        }
}

// Without the module's defaults every value it writes would count as the user's choice: the run does not
// go on without them, and says why.
TEST(HostSettingsStore, DefaultsThatCannotBeWorkedOutEndTheRunWithTheReason) {
    QTemporaryDir temporary;
    const fs::path root = temporary.path().toStdString();
    SharedPreferences preferences;
    std::string error;
    EXPECT_FALSE(preferences.take(root / "Preferences.ini", root / "no such slot", error));
    EXPECT_EQ(error.rfind("cannot work out the module's default preferences: cannot make a folder in " +
                              (root / "no such slot").string() + ": ",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root / "Preferences.ini"));
}

// What earlier versions kept in the slots' own preset and profile folders is moved into the shared ones
// once, never over a file there: another file of the same name takes a name of its own, a link leads
// where it led, and what stays (a slot's folder that is a link, whose files are the user's elsewhere) is
// named, once, in a short note.
TEST(HostSettingsStore, TheSlotsOwnPresetsAndProfilesJoinTheSharedFoldersOnce) {
    QTemporaryDir temporary, outside;
    const fs::path root = temporary.path().toStdString();
    const SharedFolders shared{root / "Presets", root / "Profiles"};
    const auto put = [](const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        writeAll(file, bytes);
    };
    put(root / "slot-0" / "Profiles" / "clip.dnp", "slot 0's profile");
    put(root / "slot-12" / "Presets" / "General" / "Mine.nfp", "slot 12's preset");
    put(root / "slot-12" / "Presets" / "General" / "Default.nfp", "shipped");
    put(shared.presets / "General" / "Default.nfp", "shipped");
    put(root / "slot-1" / "Presets" / "General" / "Default.nfp", "the user's default");
    put(root / "slot-1" / "Profiles" / "clip.dnp", "slot 1's profile");
    put(root / "slots" / "Profiles" / "other.dnp", "not a slot");
    // Relative links: to a file that stays in the slot, and to one that moves.
    put(root / "slot-0" / "kept.nfp", "kept in the slot");
    fs::create_directories(root / "slot-0" / "Presets");
    fs::create_symlink("../kept.nfp", root / "slot-0" / "Presets" / "Kept.nfp");
    fs::create_symlink("General/Mine.nfp", root / "slot-12" / "Presets" / "Alias.nfp");
    // A slot's presets folder that leads to a folder of the user's outside the cache.
    const fs::path elsewhere = fs::path(outside.path().toStdString()) / "presets";
    put(elsewhere / "General" / "Theirs.nfp", "the user's elsewhere");
    fs::create_directories(root / "slot-3");
    fs::create_symlink(elsewhere, root / "slot-3" / "Presets");

    const std::vector<std::string> notes = gatherSlotFolders(root, shared);
    // Slots in any order: one of the two profiles named clip.dnp keeps its name, the other takes its slot's.
    const std::string moved = readAll(shared.profiles / "clip.dnp");
    const bool zeroFirst = moved == "slot 0's profile";
    EXPECT_TRUE(zeroFirst || moved == "slot 1's profile") << moved;
    EXPECT_EQ(readAll(shared.profiles / (zeroFirst ? "clip (slot 1).dnp" : "clip (slot 0).dnp")),
              zeroFirst ? "slot 1's profile" : "slot 0's profile");
    EXPECT_FALSE(fs::exists(root / "slot-0" / "Profiles"));
    EXPECT_FALSE(fs::exists(root / "slot-1" / "Profiles"));
    EXPECT_EQ(readAll(shared.presets / "General" / "Mine.nfp"), "slot 12's preset");
    EXPECT_FALSE(fs::exists(root / "slot-12" / "Presets")); // emptied, and gone; the same bytes kept once
    EXPECT_EQ(readAll(shared.presets / "General" / "Default.nfp"), "shipped");
    EXPECT_EQ(readAll(shared.presets / "General" / "Default (slot 1).nfp"), "the user's default");
    EXPECT_FALSE(fs::exists(root / "slot-1" / "Presets"));
    EXPECT_EQ(readAll(shared.presets / "Kept.nfp"), "kept in the slot");
    EXPECT_EQ(readAll(shared.presets / "Alias.nfp"), "slot 12's preset");
    EXPECT_TRUE(fs::exists(root / "slots" / "Profiles" / "other.dnp"));
    EXPECT_TRUE(fs::is_symlink(root / "slot-3" / "Presets"));
    EXPECT_EQ(readAll(elsewhere / "General" / "Theirs.nfp"), "the user's elsewhere");
    EXPECT_FALSE(fs::exists(shared.presets / "General" / "Theirs.nfp"));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(
        notes[0].rfind("2 presets and profiles of earlier versions' settings slots went into the shared "
                       "folders under names of their own",
                       0),
        0u)
        << notes[0];
    EXPECT_NE(notes[0].find((shared.presets / "General" / "Default (slot 1).nfp").string()),
              std::string::npos)
        << notes[0];
    EXPECT_EQ(notes[1], "1 file or folder of earlier versions' settings slots stays where it is, not in " +
                            shared.presets.string() + " or " + shared.profiles.string() + ": " +
                            (root / "slot-3" / "Presets").string() + ": a link, never followed");
    // Once: what a slot's folder holds later stays there, unsaid.
    put(root / "slot-2" / "Profiles" / "later.dnp", "later");
    EXPECT_TRUE(gatherSlotFolders(root, shared).empty());
    EXPECT_FALSE(fs::exists(shared.profiles / "later.dnp"));
}

// A move that nothing can make (the shared presets folder's name taken by a file) is said once, in a note
// that names a few of the files and counts the rest.
TEST(HostSettingsStore, WhatCannotJoinTheSharedFoldersIsNamedOnceInAShortNote) {
    QTemporaryDir temporary;
    const fs::path root = temporary.path().toStdString();
    const SharedFolders shared{root / "Presets", root / "Profiles"};
    writeAll(shared.presets, "a file where the folder would be");
    fs::create_directories(root / "slot-0" / "Presets");
    for (int i = 0; i < 500; ++i)
        writeAll(root / "slot-0" / "Presets" / ("Preset number " + std::to_string(i) + ".nfp"), "a preset");
    const std::vector<std::string> notes = gatherSlotFolders(root, shared);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(
        notes[0].rfind("500 files and folders of earlier versions' settings slots stay where they are", 0),
        0u)
        << notes[0];
    EXPECT_NE(notes[0].find(": Not a directory; and 497 more"), std::string::npos) << notes[0];
    EXPECT_LT(notes[0].size(), 1000u);
    EXPECT_TRUE(fs::exists(root / "slot-0" / "Presets" / "Preset number 7.nfp"));
    EXPECT_TRUE(gatherSlotFolders(root, shared).empty());
}

// The shipped presets go where they are missing, each one a preset the module reads; a file under a
// shipped preset's name stays as it is.
TEST(HostShippedPresets, AreWrittenWhereMissingAndNeverOverAFile) {
    QTemporaryDir temporary;
    const fs::path folder = temporary.path().toStdString();
    const fs::path changed = folder / "General" / "Default.nfp";
    fs::create_directories(changed.parent_path());
    writeAll(changed, "the user's own");
    std::string error;
    ASSERT_TRUE(writeShippedPresets(folder, error)) << error;
    EXPECT_TRUE(readAll(changed) == "the user's own");
    FilterSettings temporal, wide;
    ASSERT_EQ(loadPresetFile(temporal, folder / "General" / "Temporal filter only.nfp"), 0);
    EXPECT_EQ(temporal.enableSpatialFilter, 0);
    EXPECT_EQ(temporal.enableTemporalFilter, 1);
    ASSERT_EQ(loadPresetFile(wide, folder / "Advanced" / "Wide temporal window.nfp"), 0);
    EXPECT_EQ(wide.radius, 3);
    fs::remove(changed);
    ASSERT_TRUE(writeShippedPresets(folder, error)) << error;
    FilterSettings restored;
    EXPECT_EQ(loadPresetFile(restored, changed), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// A render on a cache whose shared store holds other runs' choices only (a theme, and a default preset
// saved in the editor): the clip starts from that preset, and of what the module writes back as it goes,
// its defaults included, nothing reaches the shared store.
TEST_F(HostEdit, ARenderStartsFromTheUsersDefaultPresetAndSharesNoneOfTheDefaultsTheModuleWrites) {
    const fs::path cache = folder / "cache";
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.c_str());
    const fs::path shared = cache / "zephra-host" / "Preferences.ini";
    const fs::path chosen = cache / "zephra-host" / "Presets" / "Custom Default.nfp";
    fs::create_directories(chosen.parent_path());
    FilterSettings wide = BuiltInFilterSettings;
    wide.radius = 3;
    ASSERT_EQ(savePresetFile(wide, chosen), 0);
    const Keys choices = {{"ColorTheme", "0"}, {"DefPresetMethod", "1"}, {"DefaultPreset", chosen.c_str()}};
    writeKeys(shared, choices, {});
    // A profile an earlier version's editor saved in another slot's own folder (before the first run
    // only: a render's child process runs the test up to its command again).
    const fs::path earlier = cache / "zephra-host" / "slot-3" / "Profiles" / "Mine.dnp";
    if (!child()) {
        fs::create_directories(earlier.parent_path());
        writeAll(earlier, "a profile");
    }
    // A preset the command line names wins over the user's default for its run.
    const fs::path named = folder / "named.nfp";
    FilterSettings narrow = BuiltInFilterSettings;
    narrow.radius = 1;
    ASSERT_EQ(savePresetFile(narrow, named), 0);
    struct Render {
        std::vector<std::string> preset;
        std::string said;
    };
    const Render renders[] = {
        {{},
         "No preset given: the clip starts from the default preset " + chosen.string() +
             "\n.*temporal radius 3\\)"},
        {{"--preset", named.string()}, "temporal radius 1\\)"},
    };
    for (const Render& render : renders) {
        std::vector<std::string> args = {"denoise",   clip().string(),    (folder / "out").string(),
                                         "--profile", profile().string(), "--frames",
                                         "1"};
        args.insert(args.end(), render.preset.begin(), render.preset.end());
        fs::remove_all(folder / "out");
        // The process ends as the program's does: the module saves its options at the exit, and the run's
        // preferences are kept after that.
        EXPECT_EXIT(
            {
                const int status = runAsUser(args, nullptr);
                std::error_code ignored;
                fs::remove_all(sandbox().root(), ignored);
                std::exit(status);
            },
            testing::ExitedWithCode(0), render.said);
    }
    // The profile is where the module's profile dialogs of every slot look.
    const fs::path profiles = cache / "zephra-host" / "Profiles";
    EXPECT_EQ(readAll(profiles / "Mine.dnp"), "a profile");
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(QSettings(storeFile(cache / "zephra-host" / "slot-0" / "Settings.ini"), QSettings::IniFormat)
                  .value("ProfileDir")
                  .toString(),
              storeFile(profiles));
    // Every option and folder the module keeps.
    const QTemporaryDir scratch;
    QSettings every(scratch.filePath("Settings.ini"), QSettings::IniFormat);
    moduleChoosing()(every);
    RecentDirs().save(every);
    every.setValue("StartCount", 1);
    // The GPU switches the module's start of its GPU interfaces turns off and on again around the start:
    // on, as they were, they are no one's choice (one the module left off, where a start failed, is).
    for (const char* key : {"EnableCUDASupport", "EnableOpenCLSupport"})
        EXPECT_NE(QSettings(storeFile(shared), QSettings::IniFormat).value(key).toString(), "1") << key;
    expectKeys("in the shared store", shared, choices, {});
    const QSettings after(storeFile(shared), QSettings::IniFormat);
    for (const QString& key : every.allKeys())
        // The GPU devices' default is what the module finds.
        if (!std::count_if(choices.begin(), choices.end(), [&](const auto& c) { return key == c.first; }) &&
            key != "GPUDevices" && key != "UseOnlyGPU") {
            EXPECT_FALSE(after.contains(key))
                << key.toStdString() << "=" << after.value(key).toString().toStdString();
        }
}

// On an empty cache, the preferences a user chooses in an editor while a render holds the first slot are
// shared when the Preferences dialog closes; the render's end, which writes the module's defaults, leaves
// them, and the next editor opens with them.
TEST_F(HostEdit, PreferencesChosenWhileARunHeldTheFirstSlotOutliveItsEnd) {
    const fs::path cache = folder / "cache";
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.c_str());
    const fs::path root = cache / "zephra-host";
    const fs::path firstSlot = root / "slot-0";
    const fs::path shared = root / "Preferences.ini";
    DetectProcessorTopology();
    // A count other than the module's default.
    const int cores = processorTopology().defaultThreadCount == 1 ? 2 : 1;
    const std::vector<std::string> edit = slotEdit("first.zcs");
    // The render, in this process, holds the first slot from before the editor's run to after it.
    std::optional<HeldSlot> held;
    held.emplace(firstSlot, !child());
    std::optional<SharedPreferences> render;
    if (!child()) {
        std::string error;
        render.emplace();
        ASSERT_TRUE(render->take(shared, firstSlot, error)) << error;
        ASSERT_TRUE(writeModuleSettings(firstSlot, firstSlot / "profile.dnp", firstSlot / "preset.nfp",
                                        {root / "Presets", root / "Profiles"}, 0, error))
            << error;
        render->noteRunStart();
    }
    const Step reportShared = whenOpen([] {
        const QSettings store(
            storeFile(fs::path(std::getenv("XDG_CACHE_HOME")) / "zephra-host" / "Preferences.ini"),
            QSettings::IniFormat);
        std::cerr << "shared: theme " << store.value("ColorTheme").toString().toStdString() << ", cores "
                  << store.value("NumThreads").toString().toStdString() << "\n";
    });
    EXPECT_EXIT(
        endChild(runAsUser(edit, {choose("&Preferences..."), press("normalBrightnessRB"), chooseCores(cores),
                                  confirm(), reportShared, press("cancelButton")})),
        testing::ExitedWithCode(1), "shared: theme 0, cores " + std::to_string(cores) + "\n");
    EXPECT_TRUE(fs::exists(root / "slot-1" / "profile.dnp")); // the editor's run got the second slot
    if (render) {
        // The render ends: its module writes every option, its defaults, as it found them.
        QSettings store(storeFile(firstSlot / "Settings.ini"), QSettings::IniFormat);
        moduleChoosing()(store);
        store.sync();
        render.reset();
    }
    held.reset();
    EXPECT_EXIT(endChild(runAsUser(edit, {choose("&Preferences..."), reportTheme(), press("cancelButton")})),
                testing::ExitedWithCode(1),
                "normal brightness theme chosen\ncores " + std::to_string(cores) + "\n");
}

// The editor's preset list shows the shipped presets in a new cache, and a preset the user saved in the
// editor in one slot is in the list of a run in another.
TEST_F(HostEdit, ThePresetListHoldsTheShippedPresetsAndTheUsersOwnInEverySlot) {
    const fs::path cache = folder / "cache";
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.c_str());
    const fs::path firstSlot = cache / "zephra-host" / "slot-0";
    const std::vector<std::string> edit = slotEdit("presets.zcs");
    EXPECT_EXIT(endChild(runAsUser(
                    edit, joined({reportPresetList(), savePresetAs("Mine"), {press("cancelButton")}}))),
                testing::ExitedWithCode(1),
                "preset list: \\[Default\\] \\[Temporal filter only\\] \\[Wide temporal window\\]\n");
    EXPECT_TRUE(fs::exists(firstSlot / "profile.dnp"));
    const HeldSlot another(firstSlot, !child());
    EXPECT_EXIT(
        endChild(runAsUser(edit, joined({reportPresetList(), {press("cancelButton")}}))),
        testing::ExitedWithCode(1),
        "preset list: \\[Default\\] \\[Mine\\] \\[Temporal filter only\\] \\[Wide temporal window\\]\n");
}

// A record whose clip frame offset another host's timeline gave (or anyone wrote) renders the clip's own
// frames, as one whose offset was never computed: the module never asks for frames before or past the
// clip's, nor for the wrong ones.
TEST_F(HostEdit, DenoiseRendersTheClipsOwnFramesWhateverOffsetItsRecordKeeps) {
    NoiseProfile measured;
    ASSERT_EQ(NoiseProfile::loadFromFile(measured, profile(), nullptr), 0);
    FilterSettings preset = BuiltInFilterSettings;
    preset.enableTemporalFilter = 1;
    preset.radius = 1;
    const auto denoise = [&](const std::string& name, int32_t offset) {
        ClipSettings record;
        initClipSettings(record, preset, measured);
        record.profileChecksum =
            static_cast<int32_t>(blobChecksum(record.profileBlob, ClipSettings::kProfileBlobBytes));
        record.clipFrameOffset = offset;
        const fs::path file = folder / (name + ".zcs");
        writeAll(file, std::string(reinterpret_cast<const char*>(&record), sizeof record));
        const fs::path out = folder / ("out-" + name);
        EXPECT_EXIT(endChild(runAsUser({"denoise", clip().string(), out.string(), "--clip-settings",
                                        file.string(), "--settings", settings().string()},
                                       nullptr)),
                    testing::ExitedWithCode(0), "Wrote 6 frames");
        std::vector<std::string> frames;
        for (int f = 0; f < kFrames; ++f) frames.push_back(readAll(out / ("f" + std::to_string(f) + ".png")));
        return frames;
    };
    const std::vector<std::string> own = denoise("not-computed", ClipSettings::kOffsetUnset);
    ASSERT_FALSE(own.front().empty());
    // One frame in (the last frames' neighbours past the clip's end), and far past the clip.
    for (int32_t offset : {100, 1000}) {
        SCOPED_TRACE(offset);
        const std::vector<std::string> frames = denoise("offset-" + std::to_string(offset), offset);
        for (int f = 0; f < kFrames; ++f) EXPECT_TRUE(frames[f] == own[f]) << "frame " << f;
    }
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
    fs::create_directories(folder / "folder.zcs");
    if (!child()) {
        ASSERT_EQ(::mkfifo((folder / "pipe.zcs").c_str(), 0600), 0);
    }

    struct Case {
        std::string name;
        std::string command; // edit or denoise (into out)
        fs::path input;
        fs::path record; // the --clip-settings file
        std::string message;
        std::vector<Step> user = {}; // the editor opens, and the user does this
        std::vector<std::pair<const char*, const char*>> environment = {};
        bool mayWait = false; // run in a child, which a watchdog ends should the command wait
    };
    const fs::path out = folder / "out";
    const fs::path newFile = folder / "new.zcs";
    const Case cases[] = {
        {"cancel",
         "edit",
         clip(),
         newFile,
         "closed without applying \\(Cancel\\): nothing was written",
         {press("cancelButton")}},
        // The switch raises the record's change counter as Apply does, but it is no setting of the clip.
        {"cancel after switching processing off",
         "edit",
         clip(),
         newFile,
         "closed without applying \\(Cancel\\): nothing was written",
         {choose("&Skip Zephra Video Processing"), press("okButton"), press("cancelButton")}},
        // Setup keeps nothing of an Apply whose profile does not fit the record, and says why as the
        // editor goes. Shown here by the test at that moment: the module keeps such a profile without its
        // camera data and its noise sample, and the rest always fits.
        {"setup's message as the editor goes",
         "edit",
         clip(),
         newFile,
         literally("the filter module kept nothing of the editor (\"" + std::string(kTooLarge) +
                   "\"): nothing was written to " + newFile.string()),
         {whenOpen([] { new MessageAsTheEditorGoes(editorWindow(), kTooLarge); }), press("cancelButton")}},
        {"no such clip", "edit", folder / "none", newFile,
         "the input " + (folder / "none").string() + " does not exist"},
        {"no display",
         "edit",
         clip(),
         newFile,
         "run it as `xvfb-run -a timeout 600 zephra-host edit ...`",
         {},
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}}},
        {"short record", "edit", clip(), folder / "short.zcs", "100 bytes, where a clip's record has 62900"},
        {"long record", "denoise", clip(), folder / "long.zcs",
         "62901 bytes, where a clip's record has 62900"},
        {"preset of no known version", "denoise", clip(), folder / "version.zcs",
         "preset is of no version the filter knows"},
        {"profile area changed", "edit", clip(), folder / "changed.zcs",
         "does not match the record's checksum"},
        {"no profile", "denoise", clip(), folder / "noprofile.zcs", "noise profile cannot be read"},
        {"a folder for the record", "denoise", clip(), folder / "folder.zcs",
         "cannot read the clip settings file " + (folder / "folder.zcs").string() + ": Is a directory"},
        // Nobody writes into it: a read would wait for ever.
        {"a named pipe for the record",
         "denoise",
         clip(),
         folder / "pipe.zcs",
         "cannot read the clip settings file " + (folder / "pipe.zcs").string() + ": not a regular file",
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {c.command, c.input.string()};
        if (c.command == "denoise") args.push_back(out.string());
        args.insert(args.end(), {"--clip-settings", c.record.string(), "--settings", settings().string()});
        // A new record is made from this profile (denoise takes none beside a record).
        if (c.command == "edit") args.insert(args.end(), {"--profile", profile().string()});
        const auto contents = [](const fs::path& p) { return fs::is_regular_file(p) ? readAll(p) : ""; };
        const std::string before = contents(c.record);
        if (!c.user.empty()) {
            EXPECT_EXIT(endChild(runAsUser(args, c.user)), testing::ExitedWithCode(1), c.message);
        } else if (c.mayWait) {
            EXPECT_EXIT(
                {
                    ::alarm(60); // a watchdog: a read that waits fails the test
                    endChild(runAsUser(args, c.user));
                },
                testing::ExitedWithCode(1), literally(c.message));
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
            EXPECT_EQ(contents(c.record), before);
        expectNothingAt(out);
    }
}

} // namespace
