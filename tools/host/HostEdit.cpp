#include "HostEdit.h"

#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "ClipSession.h"
#include "HostLayout.h"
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
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = "cannot read the clip settings file " + name + ": " +
                (fs::exists(path, ec) ? "it is not a file" : "no such file");
        return false;
    }
    // Never more than a record and one byte: that is enough to tell a file of another size.
    std::vector<uint8_t> bytes(kClipRecordBytes + 1);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (in.bad() || (!in && !in.eof())) {
        error = "cannot read the clip settings file " + name;
        return false;
    }
    bytes.resize(std::size_t(in.gcount()));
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
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string partialName = ".";
    partialName += path.filename().string();
    partialName += ".partial-" + std::to_string(::getpid());
    const fs::path partial = folder / partialName;
    const auto failed = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        error = "cannot write the clip settings " + path.string() + ": " + why;
        return false;
    };
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed(std::strerror(errno));
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, record + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? std::strerror(errno) : "nothing was written";
            ::close(fd);
            return failed(why);
        }
        done += std::size_t(n);
    }
    // On the disk before the name moves over: a crash then leaves the old record or the whole new one.
    if (::fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return failed(why);
    }
    if (::close(fd) != 0) return failed(std::strerror(errno));
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) return failed(ec.message());
    return true;
}

bool editorDisplayAvailable(std::string& error) {
    // The toolkit's platform: what QT_QPA_PLATFORM names before any options, the desktop's otherwise.
    std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    platform = platform.substr(0, platform.find_first_of(":;"));
    const bool needsServer = platform.empty() || platform == "xcb" || platform.rfind("wayland", 0) == 0;
    if (!needsServer || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return true;
    error = "the editor is a window and there is no display to show it on (DISPLAY and WAYLAND_DISPLAY are "
            "not set): run it in a desktop session, or install the xvfb package and run it as "
            "`xvfb-run zephra-host edit ...`";
    return false;
}

int runEdit(const EditOptions& options, ToolContext& context) {
    std::ostream& err = context.err;
    std::string error;
    // Before anything is loaded: without a display the toolkit would end the process.
    if (!editorDisplayAvailable(error)) return context.fail(error);

    const fs::path file = options.clip.clipSettingsFile.empty() ? defaultClipSettingsFile(options.clip.input)
                                                                : fs::path(options.clip.clipSettingsFile);
    if (file.empty()) return context.fail("give --clip-settings FILE for a clip on standard input");
    // The clip starts from the record the file holds, when it holds one: the user edits again.
    DenoiseOptions clipOptions = options.clip;
    std::error_code ec;
    const bool again = fs::exists(file, ec);
    clipOptions.clipSettingsFile = again ? file.string() : std::string();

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
    if (again && (!options.clip.presetFile.empty() || !options.clip.profileFile.empty()))
        err << "Note: the clip starts from the settings in " << file.string()
            << "; --preset and --profile are not used\n";
    session.profileMayBeMissing = true;
    session.randomAccess = true;
    if (!startClipSession(clipOptions, context, session, error)) return context.fail(error);
    HostClip& clip = *session.clip;
    SequenceSource& source = *session.randomSource;

    // A host has rendered the clip before its user can open the filter's dialog: the filter's instance
    // comes with the first render. Setup then asks the host for the frame under the current time.
    FrameBuffer frame(session.sequence->width(), session.sequence->height(), session.format);
    if (const int32_t result = clip.render(options.atFrame, frame); result != 0 || !source.error().empty())
        return context.fail(!source.error().empty() ? source.error()
                                                    : "the filter module did not render frame " +
                                                          std::to_string(options.atFrame) + " (status " +
                                                          std::to_string(result) + ")");
    // Setup asks for the frame under the current time, or for another one: the editor takes five frames
    // on each side of the frame it shows, and keeps all eleven inside the clip. The line says the frame
    // asked for, which is the one the editor shows.
    const std::string clipText = "(frames 0 to " + std::to_string(frames - 1) + ")" +
                                 (again ? " with the clip settings of " + file.string() : std::string());
    bool opening = false;
    clip.serveTimelineRenders([&](int32_t shown) {
        if (std::exchange(opening, true)) return;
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

    // Apply shows in the record as new settings: setup writes the preset, the profile and the profile's
    // checksum and raises the change counter. The counter alone also moves when the user toggles the
    // processing switch, a state of this process only; the clip facts before the checksum are the
    // capture render's.
    const uint8_t* record = clip.clipSettings();
    const std::vector<uint8_t> before(record + kClipProfileChecksum, record + kClipRecordBytes);
    const uint16_t counterBefore = valueAt<uint16_t>(record, kClipChangeCounter);
    const int32_t result = clip.setup(clip.timing().timelineStart + clip.frameTime(options.atFrame));
    if (result != 0)
        return context.fail("the filter module's setup failed (status " + std::to_string(result) + ")");
    if (!source.error().empty()) return context.fail(source.error());
    record = clip.clipSettings();
    const bool applied = valueAt<uint16_t>(record, kClipChangeCounter) != counterBefore &&
                         !std::equal(before.begin(), before.end(), record + kClipProfileChecksum);
    if (!applied) {
        err << "The editor was closed without applying a change: nothing was written to " << file.string()
            << "\n";
        return 1;
    }
    if (!writeClipSettingsFile(file, record, kClipRecordBytes, error)) return context.fail(error);
    err << "Wrote the clip's settings to " << file.string() << "\n";
    return 0;
}

} // namespace zhost
