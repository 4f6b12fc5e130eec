#include "HostEdit.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "ClipFrames.h"
#include "ClipSession.h"
#include "HostLayout.h"
#include "HostThreads.h"
#include "OpenToRead.h"
#include "OutputPlace.h"
#include "StopSignal.h"
#include "core/Checksum.h"
#include "profile/LoadSaveMessages.h"
#include "profile/VersionSignature.h"

namespace fs = std::filesystem;

namespace zhost {

namespace {

using layout::kClipChangeCounter;
using layout::kClipPresetAt;
using layout::kClipProfileAt;
using layout::kClipProfileBytes;
using layout::kClipProfileChecksum;
using layout::kClipRecordBytes;

// The frames the editor works on: the one it shows and five on each side.
constexpr int32_t kEditorFrames = 11;

std::string oneLine(const std::u16string& text) {
    return QString::fromStdU16String(text).simplified().toStdString();
}

template <class T> T valueAt(const uint8_t* record, std::size_t offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// How often the host looks for a stop while the editor is open.
constexpr int kStopPollMs = 50;

const QLatin1String kEditorName("filtrationTaskEditorForm");
const QLatin1String kPreferencesName("OptionsDialog");
const QLatin1String kSkipSwitchText("&Skip Zephra Video Processing");

// The editor that setup opens, seen from the host's side of the toolkit the module shares with it.
// Setup raises the record's change counter once for Apply and once for a change of the processing-skip
// switch, so the switch's state when the editor shows and when it goes tells the two apart. A message
// the module shows once the editor went says why setup kept nothing of it. A stop asked by a signal
// closes the editor as Cancel does (a dialog over it first, whose loop runs inside the editor's). The
// module saves its options when its Preferences dialog is accepted: when the dialog goes, the run's
// preferences are shared at once.
class EditorWatch : public QObject {
public:
    explicit EditorWatch(SharedPreferences& preferences) : preferences_(preferences) {
        QCoreApplication::instance()->installEventFilter(this);
        timer_ = startTimer(kStopPollMs);
    }

    // The processing-skip switch ended in another state than the one it started in.
    bool switchChanged() const { return shown_ && hidden_ && *shown_ != *hidden_; }
    // What the module's message after the editor said, on one line; empty when it showed none.
    const std::string& messageAfterClose() const { return messageAfterClose_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Hide && watched->isWidgetType() && watched->objectName() == kPreferencesName)
            preferences_.keep();
        if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
            watched->objectName() == kEditorName) {
            const std::optional<bool> skipped = skipSwitch(*static_cast<QWidget*>(watched));
            if (type == QEvent::Hide)
                hidden_ = skipped;
            else if (!shown_)
                shown_ = skipped;
            setEditorWindowShown(type == QEvent::Show);
        }
        if (type == QEvent::Show && hidden_ && messageAfterClose_.empty())
            if (const auto* box = qobject_cast<const QMessageBox*>(watched))
                messageAfterClose_ = box->text().simplified().toStdString();
        return false;
    }

    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() != timer_ || hostToolStopSignal.load() == 0) return;
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
            return;
        }
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->objectName() == kEditorName) window->close();
    }

private:
    static std::optional<bool> skipSwitch(const QWidget& editor) {
        for (const QAction* action : editor.findChildren<QAction*>())
            if (action->isCheckable() && action->text() == kSkipSwitchText) return action->isChecked();
        return std::nullopt;
    }

    SharedPreferences& preferences_;
    int timer_ = 0;
    std::optional<bool> shown_, hidden_;
    std::string messageAfterClose_;
};

bool stopAsked() {
    return hostToolStopSignal.load() != 0;
}

// The toolkit ends the process (status 1) from inside the editor's loop when its display goes away (an
// X server or a compositor that ended, as xvfb-run's does when a Ctrl-C reaches it too). While one of
// these lives, such an exit says its line and ends there, with that status: the rest of the exit would
// take the module down under its open editor, whose threads still work on the preview.
class ExitLine {
public:
    ExitLine(ToolContext& context, std::string message) : context_(context), message_(std::move(message)) {
        static const bool registered = std::atexit(&ExitLine::say) == 0;
        if (registered) current_ = this;
    }
    ~ExitLine() { current_ = nullptr; }
    ExitLine(const ExitLine&) = delete;
    ExitLine& operator=(const ExitLine&) = delete;

private:
    static void say() {
        if (current_ == nullptr) return;
        current_->context_.fail(current_->message_);
        current_->context_.err.flush();
        std::_Exit(1);
    }

    static inline ExitLine* current_ = nullptr;
    ToolContext& context_;
    std::string message_;
};

// The line a box shown after a stop ends the run with, for as long as this lives (or until end()).
class StopLineForBoxes {
public:
    explicit StopLineForBoxes(std::string line) { setStopLineForBoxes(std::move(line)); }
    ~StopLineForBoxes() { end(); }
    StopLineForBoxes(const StopLineForBoxes&) = delete;
    StopLineForBoxes& operator=(const StopLineForBoxes&) = delete;
    void end() { setStopLineForBoxes({}); }
};

} // namespace

fs::path defaultClipSettingsFile(const std::string& input) {
    if (input.empty() || input == "-") return {};
    std::string name = input;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return fs::path(name + ".zcs");
}

bool readClipSettingsFile(const fs::path& path, std::vector<uint8_t>& record, FilterSettings& preset,
                          NoiseProfile& profile, std::string& error) {
    const std::string name = path.string();
    const auto unreadable = [&](const std::string& why) {
        error = "cannot read the clip settings file " + name + ": " + why;
        return false;
    };
    if (const std::string reason = unreadableFileReason(path); !reason.empty()) return unreadable(reason);
    // Never more than a record and one byte: that is enough to tell a file of another size.
    std::vector<uint8_t> bytes(kClipRecordBytes + 1);
    const int fd = openToRead(path, O_CLOEXEC);
    if (fd < 0) return unreadable(std::strerror(errno));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return unreadable(why);
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size != kClipRecordBytes || bytes.size() != kClipRecordBytes) {
        error = "the clip settings file " + name +
                " is damaged or of another kind: " + std::to_string(ec ? bytes.size() : size) +
                " bytes, where a clip's record has " + std::to_string(kClipRecordBytes);
        return false;
    }

    // The module's reader takes a preset of any version it knows (an unknown one it would quietly
    // replace with the built-in preset) and a profile its blob reader takes.
    FilterSettings stored;
    std::memcpy(&stored, bytes.data() + kClipPresetAt, sizeof stored);
    const bool olderThanCodes =
        stored.versionCode[0] == 0 && stored.versionCode[1] == 0 && stored.versionCode[2] == 0;
    if (!olderThanCodes && signatureIndex(stored.versionCode) < 0) {
        error =
            "the clip settings file " + name + " is damaged: its preset is of no version the filter knows";
        return false;
    }
    NoiseProfile held;
    bool rebuild = false;
    const uint8_t* blob = bytes.data() + kClipProfileAt;
    if (const int result = NoiseProfile::loadFromMemory(held, blob, kClipProfileBytes, &rebuild);
        result != 0) {
        error = "the clip settings file " + name + " is damaged: its noise profile cannot be read: " +
                oneLine(profileLoadErrorText(u"", result));
        return false;
    }
    // The module leaves -1 in a new record and the checksum of the profile area once setup wrote a
    // profile there: anything else is a damaged profile area.
    const int32_t checksum = valueAt<int32_t>(bytes.data(), kClipProfileChecksum);
    if (checksum != -1 && checksum != static_cast<int32_t>(blobChecksum(blob, kClipProfileBytes))) {
        error = "the clip settings file " + name +
                " is damaged: its noise profile does not match the record's checksum";
        return false;
    }
    FilterSettings::loadUpgraded(preset, stored);
    profile = held;
    record = std::move(bytes);
    return true;
}

bool writeClipSettingsFile(const fs::path& path, const uint8_t* record, std::size_t size,
                           std::string& error) {
    if (writeFileBeside(path, record, size, true, error)) return true;
    error = "cannot write the clip settings " + path.string() + ": " + error;
    return false;
}

bool editorDisplayAvailable(std::string& error) {
    // The toolkit's platform: what QT_QPA_PLATFORM names before any options, the desktop's otherwise.
    std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    platform = platform.substr(0, platform.find_first_of(":;"));
    const bool needsServer = platform.empty() || platform == "xcb" || platform.rfind("wayland", 0) == 0;
    if (!needsServer || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return true;
    error = "the editor is a window and there is no display to show it on (DISPLAY and WAYLAND_DISPLAY are "
            "not set): run it in a desktop session, or install the xvfb package and run it as "
            "`xvfb-run -a timeout 600 zephra-host edit ...`";
    return false;
}

int runEdit(const EditOptions& options, ToolContext& context) {
    std::ostream& err = context.err;
    std::string error;

    const fs::path file = options.clip.clipSettingsFile.empty() ? defaultClipSettingsFile(options.clip.input)
                                                                : fs::path(options.clip.clipSettingsFile);
    if (file.empty()) return context.fail("give --clip-settings FILE for a clip on standard input");
    // The file Apply writes is read too (the clip starts from it), and it must be none of the others.
    if (const std::string same = sameFileText("the clip settings file", file.string(),
                                              {{"the input", options.clip.input},
                                               {"the preset", options.clip.presetFile},
                                               {"the noise profile", options.clip.profileFile}},
                                              "--clip-settings FILE");
        !same.empty())
        return usageError(context, same, "edit");
    // The clip starts from the record the file holds, when it holds one: the user edits again.
    DenoiseOptions clipOptions = options.clip;
    std::error_code ec;
    const bool again = fs::exists(file, ec);
    clipOptions.clipSettingsFile = again ? file.string() : std::string();

    // Everything that can be said without the editor is said before it opens: the command line, the
    // clip, and where Apply will write.
    ClipSession session;
    if (!openClipSession(clipOptions, context, session, error)) return context.fail(error);
    if (session.sequence->streamed())
        return context.fail(
            "the editor needs a clip it can read in any order: a folder of frames or a .y4m file");
    const int32_t frames = session.sequence->frameCount();
    // A frame the clip does not have is a bad command line, as any number out of range is.
    if (options.atFrame >= frames)
        return usageError(context,
                          "--at " + std::to_string(options.atFrame) + " is past the clip's last frame (" +
                              std::to_string(frames - 1) + ")",
                          "edit");
    if (!filterable(*session.sequence))
        return context.fail(tooSmallText(*session.sequence) + ": the editor cannot work on them");
    // Before anything is loaded: without a display the toolkit would end the process.
    if (!editorDisplayAvailable(error)) return context.fail(error);
    // The record's size written beside the file and removed: a folder that is missing or cannot be
    // written, or a disk without room, shows before the user's editing rather than after it.
    {
        const std::vector<uint8_t> probe(kClipRecordBytes, 0);
        if (!writeFileBeside(file, probe.data(), probe.size(), false, error))
            return context.fail("cannot write the clip settings " + file.string() + ": " + error);
    }
    if (again && (!options.clip.presetFile.empty() || !options.clip.profileFile.empty()))
        err << "Note: the clip starts from the settings in " << file.string()
            << "; --preset and --profile are not used\n";
    session.profileMayBeMissing = true;
    session.randomAccess = true;
    session.attended = true;
    // The module asks again for memory for as long as its box about it is answered, on whichever thread
    // needed it, the main one too: a stop that comes meanwhile is seen there, and ends the run with the
    // line the stop would have given here.
    const std::string notOpened = "stopped: the editor was not opened";
    StopLineForBoxes boxStop(notOpened);
    if (!startClipSession(clipOptions, context, session, error))
        return stopAsked() ? context.fail(notOpened) : context.fail(error);
    // No editing whose outcome could not be said.
    if (messagesLost(context)) return context.fail("cannot write to the standard error");
    HostClip& clip = *session.clip;
    SequenceSource& source = *session.randomSource;

    // A host has rendered the clip before its user can open the filter's dialog: the filter's instance
    // comes with the first render. Setup then asks the host for the frame under the current time.
    FrameBuffer frame(session.sequence->width(), session.sequence->height(), session.format);
    // A stop ends the frame reads too: their failure is then the stop's.
    const int32_t firstRender = clip.render(options.atFrame, frame);
    if (stopAsked()) return context.fail(notOpened);
    if (!source.error().empty()) return context.fail(source.error());
    if (const std::string refused =
            moduleRefusalText(firstRender, "rendering frame " + std::to_string(options.atFrame) + " of " +
                                               std::to_string(session.sequence->width()) + " x " +
                                               std::to_string(session.sequence->height()));
        !refused.empty())
        return context.fail(refused);
    if (firstRender != 0)
        return context.fail("the filter module did not render frame " + std::to_string(options.atFrame) +
                            " (status " + std::to_string(firstRender) + ")");
    // Setup asks for the frame under the current time, or for another one: the editor takes five frames
    // on each side of the frame it shows, and keeps all eleven inside the clip. The line says the frame
    // asked for, which is the one the editor shows. The module's toolkit runs by then: the host starts
    // watching its editor.
    const std::string clipText = "(frames 0 to " + std::to_string(frames - 1) + ")" +
                                 (again ? " with the clip settings of " + file.string() : std::string());
    const std::string cancelled =
        "stopped: the editor was closed as by Cancel; nothing was written to " + file.string();
    std::unique_ptr<EditorWatch> watch;
    std::unique_ptr<ExitLine> displayGone;
    bool opening = false;
    clip.serveTimelineRenders([&](int32_t shown) {
        if (std::exchange(opening, true)) return;
        if (QCoreApplication::instance()) watch = std::make_unique<EditorWatch>(session.preferences);
        displayGone = std::make_unique<ExitLine>(
            context, "the display went away: the editor was closed as by Cancel; nothing was written to " +
                         file.string());
        setStopLineForBoxes(cancelled);
        err << "Opening the editor on frame " << shown << " " << clipText;
        if (shown != options.atFrame)
            err << ", not on frame " << options.atFrame << ": "
                << (frames < kEditorFrames
                        ? "the editor takes eleven frames around the one it shows, more than the clip has, "
                          "and shows the clip's middle frame"
                        : "the editor takes five frames on each side of the one it shows, all inside the "
                          "clip");
        err << "\n";
    });

    // Setup raises the record's change counter by one for Apply and by one for a change of the
    // processing-skip switch (a state of this process only, not a setting of the clip). The clip facts
    // before the profile's checksum are the capture render's.
    const uint8_t* record = clip.clipSettings();
    const std::vector<uint8_t> before(record + kClipProfileChecksum, record + kClipRecordBytes);
    const uint16_t counterBefore = valueAt<uint16_t>(record, kClipChangeCounter);
    const int32_t result = clip.setup(clip.timing().timelineStart + clip.frameTime(options.atFrame));
    displayGone.reset();
    boxStop.end();
    const bool switchChanged = watch && watch->switchChanged();
    const std::string messageAfterClose = watch ? watch->messageAfterClose() : std::string();
    watch.reset();
    if (result != 0)
        return context.fail("the filter module's setup failed (status " + std::to_string(result) + ")");
    if (!source.error().empty()) return context.fail(source.error());
    if (stopAsked()) return context.fail(cancelled);
    record = clip.clipSettings();
    const int raised = uint16_t(valueAt<uint16_t>(record, kClipChangeCounter) - counterBefore);
    if (raised - (switchChanged ? 1 : 0) != 1) {
        // Setup says in a message why it kept nothing of an Apply (a profile too large for the record).
        if (!messageAfterClose.empty())
            return context.fail("the filter module kept nothing of the editor (\"" + messageAfterClose +
                                "\"): nothing was written to " + file.string());
        err << "The editor was closed without applying (Cancel): nothing was written to " << file.string()
            << "\n";
        return 1;
    }
    // As denoise leaves no output when its messages are lost, Apply then writes nothing.
    if (messagesLost(context))
        return context.fail("cannot write to the standard error; nothing was written to " + file.string());
    if (again && std::equal(before.begin(), before.end(), record + kClipProfileChecksum)) {
        err << "Applied: the clip's settings in " << file.string() << " are unchanged\n";
        return 0;
    }
    if (writeClipSettingsFile(file, record, kClipRecordBytes, error)) {
        err << "Wrote the clip's settings to " << file.string() << "\n";
        return 0;
    }
    // The user's editing is not lost: the record goes where this run can write, and the line says where.
    // A new file of a name of its own (clip-XXXXXX.zcs): the temporary folder is everyone's.
    std::string ignored;
    for (const fs::path& place :
         {session.settingsFolder / "clip.zcs", fs::temp_directory_path(ec) / "clip.zcs"}) {
        NewOutput kept;
        if (place.parent_path().empty() || !kept.makeNamedLike(place, ignored) ||
            !kept.write(record, kClipRecordBytes, ignored) || !kept.finish(ignored))
            continue;
        kept.keep();
        return context.fail(error + "; the applied settings were kept in " + kept.path().string() +
                            " (give it as --clip-settings, or move it to " + file.string() + ")");
    }
    return context.fail(error + "; the applied settings could not be kept anywhere");
}

} // namespace zhost
