#include "HostTool.h"

#include <QString>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "ClipFrames.h"
#include "ClipSession.h"
#include "HostClip.h"
#include "HostEdit.h"
#include "HostLayout.h"
#include "HostThreads.h"
#include "OpenToRead.h"
#include "OutputPlace.h"
#include "SampleClip.h"
#include "ShippedPresets.h"
#include "StopSignal.h"
#include "app/AppContext.h"
#include "core/Allocator.h"
#include "core/MemFile.h"
#include "core/ProcessorTopology.h"
#include "core/ZIThread.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "kernels/BandFilter.h"
#include "profile/DeviceText.h"
#include "profile/FilterSettings.h"
#include "profile/LoadSaveMessages.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetFile.h"

namespace fs = std::filesystem;

namespace zhost {

std::atomic<int> hostToolStopSignal{0};
std::function<void()> hostToolStopPointHook;

void atStopPoint() {
    if (hostToolStopPointHook) hostToolStopPointHook();
}

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  zephra-host denoise INPUT OUTPUT [options]\n"
    "      INPUT, OUTPUT: a folder of frames, a .y4m file, or - for a YUV4MPEG2 stream on standard\n"
    "      input/output (8-bit C444 or C420, progressive). An INPUT folder's frames are its numbered run\n"
    "      of PNG, TIFF, JPEG, BMP, PNM (.ppm, .pgm, .pnm) and WebP files (names that differ only in the\n"
    "      frame number, as ffmpeg's %d writes them; what does not fit, such as a cover, is left out and\n"
    "      named), in frame order (frame2 before frame10). An INPUT that is\n"
    "      no file (a named pipe, /dev/fd/N) is read as a stream, as standard input is; an OUTPUT that is\n"
    "      a named pipe or a device is written as a stream, as standard output is. A new OUTPUT name\n"
    "      without an extension is a folder of frames; for other formats, pipe - into an encoder:\n"
    "      zephra-host denoise clip.y4m - | ffmpeg -i - out.mp4\n"
    "      --radius N      temporal radius 0..5 (0 turns the temporal filter off; default: the preset's)\n"
    "      --format F      pixel format the host offers: 8, 16 or float (default: 16 for 16-bit frames, else "
    "8)\n"
    "      --threads N     worker threads of the filter (default: the module's)\n"
    "      --preset FILE   filter preset (.nfp; default: the default preset chosen in the editor, else the\n"
    "                      built-in one)\n"
    "      --profile FILE  noise profile (.dnp; default: built from the first frame's flattest area)\n"
    "      --frames N      filter the first N frames only\n"
    "      --ext E         frame files of an output folder: png (default), tif, tiff, jpg, jpeg\n"
    "      --module FILE   the filter module (default: $ZEPHRA_MODULE, or the one this program was built "
    "with)\n"
    "      --settings DIR  the module's settings folder (default: one of ours under ~/.cache/zephra-host)\n"
    "      --clip-settings FILE  render with the clip settings FILE that edit wrote (in place of --preset,\n"
    "                      --profile and --radius)\n"
    "  zephra-host edit INPUT [--at FRAME] [--clip-settings FILE] [--preset FILE] [--profile FILE]\n"
    "                   [--format F] [--threads N] [--module FILE] [--settings DIR]\n"
    "      Opens the filter's editor on INPUT (a folder of frames or a .y4m file) at frame FRAME (from 0;\n"
    "      default 0), as a video editor opens the filter's dialog. Apply writes the clip's settings to "
    "FILE\n"
    "      (default: INPUT's name with .zcs added, e.g. clip.zcs for clip/); when FILE exists, the editor\n"
    "      starts from it; Apply ends with status 0, Cancel, Escape or Ctrl-C with status 1, writing\n"
    "      nothing. Needs a display: on a machine without one, run it as\n"
    "      xvfb-run -a timeout 600 zephra-host edit ...\n"
    "  zephra-host profile FRAME -o PROFILE.dnp [--threads N]\n"
    "      Builds a noise profile from the flattest area of FRAME (an image file, or the first frame of a\n"
    "      YUV4MPEG2 stream: a .y4m file, - for standard input, a named pipe); -o - writes the profile to\n"
    "      standard output.\n"
    "  zephra-host sample [FOLDER] [--still FILE] [--frames N] [--radius N] [--format F] [--threads N]\n"
    "                     [--module FILE] [--settings DIR]\n"
    "      Makes a noisy sample clip with its clean frames in FOLDER (default: zephra-sample) on first use,\n"
    "      filters it through the module and prints the PSNR before and after. --threads also caps the\n"
    "      workers that make the clip (default: one per processor it may run on, at most 8).\n";

// Where the clip's settings record keeps the preset and the noise profile.
using layout::kClipPresetAt;
using layout::kClipProfileAt;
using layout::kClipProfileBytes;
using layout::kClipRecordBytes;

// The pipeline around the module: frames read ahead beyond what the filter's window needs, rendered
// frames waiting for the writer, and the threads that read or write frame files (PNG and TIFF coding is
// slow beside the filter; a stream is read and written by one thread each).
constexpr int32_t kReadAheadFrames = 2;
constexpr int32_t kWriteSlots = 4;
constexpr int32_t kFileThreads = 3;

// ---- Command lines ----

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

// What the value of an option that names a file or a folder must be; null for the other options. An empty
// one (an unset variable in a script) is a bad command line, never "not given": the run would quietly go
// on with other settings.
const char* namedByOption(std::string_view option) {
    if (option == "--settings") return "a folder name";
    for (std::string_view file :
         {"--preset", "--profile", "--clip-settings", "--module", "--still", "-o", "--output"})
        if (option == file) return "a file name";
    return nullptr;
}

// "--name value", "--name=value" and "-o value"; "-" alone is a positional argument.
bool splitArguments(const std::vector<std::string>& args, std::size_t from,
                    const std::vector<std::string_view>& known, Arguments& out, std::string& error) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool haveValue = false;
        if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            haveValue = true;
        }
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            error = "unknown option " + name;
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= args.size()) {
                error = "the option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (const char* named = namedByOption(name); named && value.empty()) {
            error = name + " needs " + named;
            return false;
        }
        out.options[name] = value;
    }
    return true;
}

bool parseInteger(const std::string& text, int32_t low, int32_t high, int32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = int32_t(v);
    return true;
}

// Reads the integer options that are present; false with the reason.
bool integerOption(const Arguments& a, const std::string& name, int32_t low, int32_t high, int32_t& out,
                   std::string& error) {
    const auto it = a.options.find(name);
    if (it == a.options.end()) return true;
    if (parseInteger(it->second, low, high, out)) return true;
    error = name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
            ", not '" + it->second + "'";
    return false;
}

std::string optionOr(const Arguments& a, const std::string& name, const std::string& fallback) {
    const auto it = a.options.find(name);
    return it == a.options.end() ? fallback : it->second;
}

const char* formatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::Bgra16:
        return "16-bit";
    case PixelFormat::BgraFloat:
        return "float";
    default:
        return "8-bit";
    }
}

bool parseFormat(const std::string& text, PixelFormat& out) {
    if (text == "8")
        out = PixelFormat::Bgra8;
    else if (text == "16")
        out = PixelFormat::Bgra16;
    else if (text == "float")
        out = PixelFormat::BgraFloat;
    else
        return false;
    return true;
}

// Reads --format when present; false with the reason.
bool formatOption(const Arguments& a, PixelFormat& out, std::string& error) {
    const auto it = a.options.find("--format");
    if (it == a.options.end() || parseFormat(it->second, out)) return true;
    error = "--format takes 8, 16 or float, not '" + it->second + "'";
    return false;
}

// The files denoise reads, which its OUTPUT must be none of.
std::vector<ReadFile> denoiseReads(const DenoiseOptions& o) {
    return {{"the input", o.input},
            {"the preset", o.presetFile},
            {"the noise profile", o.profileFile},
            {"the clip settings file", o.clipSettingsFile}};
}

int messagesLostFailure(ToolContext& context) {
    return context.fail("cannot write to the standard error");
}

// A name that leads to this process's standard input (fd 0) or output (fd 1), as /dev/stdin,
// /dev/stdout, /dev/fd/1 or a link to one do, is that stream: "-", read or written through the
// descriptor itself (a file opened with >> keeps taking what is appended, at the descriptor's own
// offset), and closed when the program was started without it. So is an output named as the file that
// standard output writes to. A file or a folder on standard input is still read by its name, as what it
// holds (a .y4m file, a folder of frames, a picture).
std::string standardStreamName(const ToolContext& context, const std::string& name, int fd) {
    if (name.empty() || name == "-" || (fd == 1 ? outputDescriptorOf(name) : ownDescriptorOf(name)) != fd)
        return name;
    struct stat info {};
    if (fd == 0 && !context.inputClosed && ::fstat(0, &info) == 0 &&
        (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return name;
    return "-";
}

// Why "-" cannot be written: standard output is a terminal, and what the tool writes there is binary.
std::string terminalOutputText(const ToolContext& context, const std::string& output, const char* instead) {
    if (output != "-" || !writesToTerminal(context.out)) return {};
    return std::string("standard output is a terminal: ") + instead;
}

// Why "-" cannot be written: standard output and standard error are one file or one pipe (`> out 2>&1`,
// `2>&1 | encoder`), so the messages would land among the output's bytes, as they would with
// /dev/stderr for an OUTPUT. A socket on both is one connection each way by design (as inetd hands it
// over), and a device such as /dev/null keeps nothing of either. Only the program's own streams, which
// write through descriptors 1 and 2, can be one.
std::string joinedStreamsText(const ToolContext& context, const std::string& output) {
    if (output != "-" || !dynamic_cast<const StopAwareOutput*>(context.out.rdbuf()) ||
        !dynamic_cast<const StopAwareOutput*>(context.err.rdbuf()))
        return {};
    struct stat out {};
    struct stat err {};
    if (::fstat(1, &out) != 0 || ::fstat(2, &err) != 0 || out.st_dev != err.st_dev ||
        out.st_ino != err.st_ino)
        return {};
    const char* what = S_ISREG(out.st_mode) ? "file" : S_ISFIFO(out.st_mode) ? "pipe" : nullptr;
    if (!what) return {};
    return std::string("the standard output and the standard error are the same ") + what +
           ": the messages would be mixed into the output; send the standard error elsewhere (2> FILE)";
}

// The failure of a command whose INPUT or OUTPUT is "-" while the program was started without that
// standard stream; 0 when the streams it uses are there.
int closedStreamFailure(ToolContext& context, const std::string& input, const std::string& output) {
    if (input == "-" && context.inputClosed) return context.fail("the standard input is closed");
    if (output == "-" && context.outputClosed) return context.fail("the standard output is closed");
    return 0;
}

// ---- Messages ----

std::string utf8(const std::u16string& text) {
    // The texts are laid out for a message box: one line here.
    return QString::fromStdU16String(text).simplified().toStdString();
}

class Progress {
public:
    // total 0: not known before the end (a stream).
    Progress(std::ostream& err, int32_t total, bool interactive)
        : err_(err), total_(total), interactive_(interactive), start_(Clock::now()), lastShown_(start_) {}

    void update(int32_t done) {
        const auto now = Clock::now();
        if (now - lastShown_ < (interactive_ ? std::chrono::milliseconds(200) : std::chrono::seconds(2)))
            return;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0.0 ? done / seconds : 0.0;
        char line[160];
        if (total_ > 0) {
            const double left = fps > 0.0 ? (total_ - done) / fps : 0.0;
            std::snprintf(line, sizeof line, "frame %d of %d, %.2f frames/s, %s left", done, total_, fps,
                          timeText(left).c_str());
        } else {
            std::snprintf(line, sizeof line, "frame %d, %.2f frames/s", done, fps);
        }
        show(line, false);
    }

    // The closing line, once every frame is done.
    void finish(int32_t done) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const double fps = seconds > 0.0 ? done / seconds : 0.0;
        char line[160];
        std::snprintf(line, sizeof line, "frame %d of %d, %.2f frames/s, done in %s", done, done, fps,
                      timeText(seconds).c_str());
        show(line, true);
    }

    // Ends a rewritten line that a failure interrupts.
    void interrupt() {
        if (interactive_ && shown_) err_ << "\n";
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    void show(const char* line, bool last) {
        if (interactive_)
            err_ << "\r" << line << "\x1b[K" << (last ? "\n" : "") << std::flush;
        else
            err_ << line << "\n" << std::flush;
        shown_ = !last;
    }
    static std::string timeText(double seconds) {
        const int64_t s = int64_t(std::llround(std::max(seconds, 0.0)));
        char text[32];
        if (s >= 3600)
            std::snprintf(text, sizeof text, "%lld h %02lld min", (long long)(s / 3600),
                          (long long)(s / 60 % 60));
        else if (s >= 60)
            std::snprintf(text, sizeof text, "%lld min %02lld s", (long long)(s / 60), (long long)(s % 60));
        else
            std::snprintf(text, sizeof text, "%lld s", (long long)s);
        return text;
    }

    std::ostream& err_;
    int32_t total_;
    bool interactive_;
    Clock::time_point start_, lastShown_;
    bool shown_ = false;
};

// ---- The module's settings folder ----

fs::path cacheRoot() {
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return fs::path(x) / "zephra-host";
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache" / "zephra-host";
    std::error_code ec;
    return fs::temp_directory_path(ec) / ("zephra-host-" + std::to_string(::getuid()));
}

// NAME as a word of a command the user can paste into a shell.
std::string shellWord(const fs::path& name) {
    std::string text = name.string();
    if (!text.empty() && text[0] == '-') text = "./" + text;
    if (!text.empty() &&
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_./+-,:@%=") == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What an entry that is no folder is, for a refusal.
const char* entryKindText(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return S_ISCHR(mode) || S_ISBLK(mode) ? "a device" : "an entry of another kind";
}

// What takes FILE away, an entry of the cache or a settings folder that is refused for its kind (INFO:
// its own, unfollowed). A folder may hold what the user wants kept: it is moved, or removed only empty.
std::string removalFix(const struct stat& info, const fs::path& file) {
    if (S_ISLNK(info.st_mode)) return "run rm " + shellWord(file) + ", which removes the link alone";
    if (S_ISDIR(info.st_mode)) return "move it away, or run rmdir " + shellWord(file) + " where it is empty";
    return "run rm " + shellWord(file);
}

// TEXT, the refusal of FILE in a settings folder, with what takes FILE away where it is there and no
// regular file (a reason of the system's about a file names no fix).
std::string withRemovalFix(std::string text, const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        text += " (" + removalFix(info, file) + ")";
    return text;
}

// The files a settings folder holds besides its store: the profile measured on the first frame, and the
// copies of the profile and the preset that the module is given. The preferences that every slot of ours
// shares lie in the cache folder.
constexpr const char* kMeasuredProfileName = "auto-profile.dnp";
constexpr const char* kProfileCopyName = "profile.dnp";
constexpr const char* kPresetCopyName = "preset.nfp";
constexpr const char* kSharedPreferencesName = "Preferences.ini";

// The files that the host and the module open by name in the settings folder (and the shared
// preferences, for a slot of ours): each one a file or nothing yet, asked before any of them is opened,
// the module loaded or the output made. False with the first one that is not.
bool settingsFilesUsable(const fs::path& folder, bool slot, std::string& error) {
    struct Named {
        fs::path file;
        const char* what;
        bool copy; // one of the host's own, replaced: a link under its name is not followed
    };
    std::vector<Named> files = {{settingsStoreOf(folder), "the settings store", false},
                                {folder / kMeasuredProfileName, "the measured noise profile", true},
                                {folder / kProfileCopyName, "the noise profile's copy", true},
                                {folder / kPresetCopyName, "the preset's copy", true}};
    if (slot)
        files.insert(files.begin(), {cacheRoot() / kSharedPreferencesName, "the settings store", false});
    for (const Named& named : files)
        if (const std::string problem =
                named.copy ? settingsCopyProblem(named.file) : settingsFileProblem(named.file);
            !problem.empty()) {
            error = withRemovalFix(std::string("cannot use ") + named.what + " " + named.file.string() +
                                       ": " + problem,
                                   named.file);
            return false;
        }
    return true;
}

// FOLDER and whichever of its parents are missing, made private (0700), as the user's own. 0 when they
// are there (of whatever kind: the open that follows says), else the system's errno.
int makeOwnFolders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

} // namespace

std::function<bool(gid_t, GroupAccounts&)> groupAccountsHook;

namespace {

// The system's answer, through NSS (local files or a directory service): the group's listed members,
// each looked up by name, and every account whose primary group it is. False for a group that is not
// known, or when a lookup fails on the way: an answer with accounts left out would be no answer. A
// directory service that lists no accounts (enumeration off) shows only its groups' listed members.
bool systemGroupAccounts(gid_t gid, GroupAccounts& accounts) {
    static std::mutex walk; // the walk over every account (getpwent_r) is one per process
    std::lock_guard<std::mutex> guard(walk);
    constexpr std::size_t kLargestEntry = std::size_t(1) << 24;
    // A lookup into BUFFER, grown while the entry does not fit. Its status; 0 with *found null: none.
    const auto lookUp = [](std::vector<char>& buffer, auto&& call) {
        int code;
        while ((code = call(buffer.data(), buffer.size())) == ERANGE && buffer.size() < kLargestEntry)
            buffer.resize(buffer.size() * 2);
        return code;
    };
    std::vector<char> groupBuffer(16384), accountBuffer(16384);
    struct group group {};
    struct group* known = nullptr;
    if (lookUp(groupBuffer,
               [&](char* at, std::size_t size) { return ::getgrgid_r(gid, &group, at, size, &known); }) !=
            0 ||
        !known)
        return false;
    for (char** name = group.gr_mem; name && *name; ++name) {
        struct passwd account {};
        struct passwd* found = nullptr;
        if (lookUp(accountBuffer, [&](char* at, std::size_t size) {
                return ::getpwnam_r(*name, &account, at, size, &found);
            }) != 0)
            return false;
        accounts.members.push_back(found ? found->pw_uid : uid_t(-1)); // a name of no account: someone else
    }
    ::setpwent();
    int code = 0;
    for (;;) {
        struct passwd account {};
        struct passwd* next = nullptr;
        code = lookUp(accountBuffer,
                      [&](char* at, std::size_t size) { return ::getpwent_r(&account, at, size, &next); });
        if (code != 0 || !next) break;
        if (account.pw_gid == gid) accounts.primaryOf.push_back(account.pw_uid);
    }
    ::endpwent();
    return code == 0 || code == ENOENT; // ENOENT: the walk's end
}

} // namespace

bool privateGroupOf(gid_t group, uid_t owner) {
    GroupAccounts accounts;
    if (!(groupAccountsHook ? groupAccountsHook(group, accounts) : systemGroupAccounts(group, accounts)))
        return false;
    const auto someoneElse = [owner](uid_t uid) { return uid != owner; };
    return std::none_of(accounts.members.begin(), accounts.members.end(), someoneElse) &&
           std::none_of(accounts.primaryOf.begin(), accounts.primaryOf.end(), someoneElse) &&
           (!accounts.members.empty() || !accounts.primaryOf.empty());
}

namespace {

// The name without the slashes that end it, so that O_NOFOLLOW asks the name itself ("link/" would be
// its target).
fs::path withoutEndSlash(const fs::path& name) {
    std::string text = name.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Where a folder of the tool's own lies, for what a refusal tells the user to run: a --settings folder
// (cache empty), or the cache folder and its slots (cache: the cache folder, the one a link there leads
// to once it is known; a fix for one of them is made once for all of it).
struct OwnFolderPlace {
    const char* what; // "the cache folder", "the settings folder"
    fs::path cache;
};

// What the user does about a folder that is not theirs to use: choose one of their own.
std::string chooseOwnFolderFix(const OwnFolderPlace& place) {
    return place.cache.empty() ? "give --settings a folder of your own"
                               : "give --settings a folder of your own, or set XDG_CACHE_HOME to one";
}

// What the user does about FOLDER (INFO: its own), which foreignFolderReason refused: for another
// user's folder, choose one's own; for one's own, take others' write away (in the cache, once for all of
// it, with INCACHE).
std::string ownFolderFix(const struct stat& info, const fs::path& folder, const OwnFolderPlace& place,
                         bool inCache) {
    if (info.st_uid != ::geteuid()) return chooseOwnFolderFix(place);
    if (inCache && !place.cache.empty())
        return "run chmod -R go-w " + shellWord(place.cache) + ", once for the whole cache";
    return "run chmod go-w " + shellWord(folder);
}

// The message of a folder that is not used: what is wrong with it, and what fixes it.
std::string refusedFolderText(const std::string& what, const std::string& fix) {
    return what + "; nothing was read or written (" + fix + ")";
}

// Why the folder open at FD cannot hold what the tool keeps (what it opens there would be someone
// else's to change or swap); empty when it is the effective user's (with ROOTTOO, or root's) and no one
// else may write it: not others, and its group only where that is the owner's private group and no
// access list names more users or groups, which the group's bits would let write too. INFO: the folder's.
std::string foreignFolderReason(int fd, struct stat& info, bool rootToo = false) {
    if (::fstat(fd, &info) != 0) return std::generic_category().message(errno);
    if (info.st_uid != ::geteuid() && !(rootToo && info.st_uid == 0))
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    if (info.st_mode & S_IWOTH) return std::string("may be written by others (mode ") + mode + ")";
    if (info.st_mode & S_IWGRP) {
        if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0)
            return std::string("may be written by the users and groups its access list names (mode ") + mode +
                   ")";
        if (!privateGroupOf(info.st_gid, info.st_uid))
            return std::string("may be written by its group (mode ") + mode + ")";
    }
    return {};
}

int openOwnLink(const fs::path& name, const fs::path& shown, OwnFolderPlace& place, const std::string& cannot,
                std::string& error);

// FOLDER (place.what: "the cache folder", "the settings folder") opened as one of the tool's own: only
// when foreignFolderReason has nothing against it, and never through a link at its name but with
// LINKOFOWN, where openOwnLink follows a link of the user's own. AT: the folder it is named in, or
// AT_FDCWD. -1 with the error; `cannot` prefixes a reason of the system's.
int openOwnFolder(int at, const fs::path& name, const fs::path& shown, OwnFolderPlace& place,
                  const std::string& cannot, std::string& error, bool linkOfOwn = false) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        struct stat info {};
        const bool there = ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISLNK(info.st_mode)) {
            if (linkOfOwn) return openOwnLink(name, shown, place, cannot, error);
            error = refusedFolderText(std::string(place.what) + " " + shown.string() +
                                          " is a link, which is never followed",
                                      removalFix(info, shown));
        } else if (there && !S_ISDIR(info.st_mode)) {
            // In the cache the name is the tool's own, so what holds it goes; a --settings name is the
            // user's.
            error =
                refusedFolderText(std::string(place.what) + " " + shown.string() + " is " +
                                      entryKindText(info.st_mode) + ", not a folder",
                                  place.cache.empty() ? chooseOwnFolderFix(place) : removalFix(info, shown));
        } else {
            error = cannot + ": " + std::generic_category().message(code);
        }
        return -1;
    }
    struct stat info {};
    if (const std::string reason = foreignFolderReason(fd, info); !reason.empty()) {
        ::close(fd);
        error = refusedFolderText(std::string(place.what) + " " + shown.string() + " " + reason,
                                  ownFolderFix(info, shown, place, true));
        return -1;
    }
    return fd;
}

// The folder that NAME, a link (AT_FDCWD), leads to, opened as one of the tool's own when the link is the
// user's own to such a folder: the link is the effective user's, the folder it lies in is the user's or
// root's and no one else may write it (so that no one else can have put it there, or swap it), and what
// it leads to is a folder, not another link, that passes as a folder named directly does. The kernel's
// protected links follow links by the same owner. With the cache folder, place.cache becomes the folder
// it leads to.
int openOwnLink(const fs::path& name, const fs::path& shown, OwnFolderPlace& place, const std::string& cannot,
                std::string& error) {
    const std::string said = std::string(place.what) + " " + shown.string();
    const fs::path above = name.has_parent_path() ? name.parent_path() : fs::path(".");
    const fs::path leaf = name.filename();
    const int aboveFd = openToRead(above, O_DIRECTORY | O_CLOEXEC);
    if (aboveFd < 0) {
        error = cannot + ": " + std::generic_category().message(errno);
        return -1;
    }
    struct stat link {};
    char text[PATH_MAX];
    ssize_t length = -1;
    if (::fstatat(aboveFd, leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
        (length = ::readlinkat(aboveFd, leaf.c_str(), text, sizeof text)) < 0 || length == sizeof text) {
        error = cannot + ": " + std::generic_category().message(length == sizeof text ? ENAMETOOLONG : errno);
        ::close(aboveFd);
        return -1;
    }
    const auto fail = [&](const std::string& what, const std::string& fix) {
        error = refusedFolderText(what, fix);
        ::close(aboveFd);
        return -1;
    };
    struct stat aboveInfo {};
    if (link.st_uid != ::geteuid())
        return fail(said + " is a link of another user's (uid " + std::to_string(link.st_uid) +
                        "), which is never followed",
                    chooseOwnFolderFix(place));
    if (const std::string reason = foreignFolderReason(aboveFd, aboveInfo, true); !reason.empty()) {
        const fs::path aboveShown = withoutEndSlash(fs::absolute(above).lexically_normal());
        return fail(said + " is a link in " + aboveShown.string() + ", which " + reason +
                        "; a link there is never followed",
                    ownFolderFix(aboveInfo, aboveShown, place, false));
    }
    const fs::path target = withoutEndSlash(std::string(text, std::size_t(length)));
    const fs::path targetShown = target.is_absolute() ? target : name.parent_path() / target;
    if (!place.cache.empty()) place.cache = targetShown;
    const int fd = ::openat(aboveFd, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        struct stat info {};
        if (::fstatat(aboveFd, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            return fail(said + " leads to " + targetShown.string() +
                            ", a link as well, which is never followed",
                        chooseOwnFolderFix(place));
        error = cannot + ": " + shown.string() + " leads to " + targetShown.string() + ": " +
                std::generic_category().message(code);
        ::close(aboveFd);
        return -1;
    }
    ::close(aboveFd);
    struct stat info {};
    if (const std::string reason = foreignFolderReason(fd, info); !reason.empty()) {
        ::close(fd);
        error = refusedFolderText(said + " leads to " + targetShown.string() + ", which " + reason,
                                  ownFolderFix(info, targetShown, place, true));
        return -1;
    }
    return fd;
}

// Where a folder on the way to FOLDER, up to and including the user's cache folder above it (CACHE's
// parent), belongs to another user, the deepest one there: what gives it back to this one. A run under
// sudo that kept the user's environment makes the user's cache root's. Nothing for a folder outside
// the user's cache: a system folder is no one's to hand over.
std::string ownerFix(const fs::path& folder, const fs::path& cache) {
    if (cache.empty()) return {};
    std::error_code ec;
    const fs::path top = fs::absolute(cache, ec).parent_path();
    for (fs::path at = fs::absolute(folder, ec); !ec && !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode) || info.st_uid == ::geteuid()) return {};
            // Each name copied at once: the lookup's answer lives in one buffer that the next one reuses.
            const auto nameOf = [](uid_t uid, const std::string& unknown) {
                const struct passwd* account = ::getpwuid(uid);
                return account ? std::string(account->pw_name) : unknown;
            };
            const std::string owner = nameOf(info.st_uid, "uid " + std::to_string(info.st_uid));
            const std::string self = nameOf(::geteuid(), std::to_string(::geteuid()));
            return " (" + at.string() + " belongs to " + owner +
                   ", as a run under sudo -E leaves it: run sudo chown -R " + self + " " + shellWord(at) +
                   ")";
        }
        if (at == top || at == at.parent_path()) break;
    }
    return {};
}

// FOLDER made where missing (and its parents), then opened as openOwnFolder opens it, a link of the
// user's own followed.
int makeOwnFolder(const fs::path& folder, const fs::path& shown, OwnFolderPlace& place,
                  const std::string& cannot, std::string& error) {
    if (const int made = makeOwnFolders(folder); made != 0) {
        error = cannot + ": " + std::generic_category().message(made);
        if (made == EACCES || made == EPERM) error += ownerFix(folder, place.cache);
        return -1;
    }
    return openOwnFolder(AT_FDCWD, folder, shown, place, cannot, error, true);
}

constexpr int kSettingsSlots = 64;
constexpr const char* kLinkInSettingsFolder = "a link, which is never followed in a settings folder";

std::string lockFileText(const fs::path& slot, const std::string& problem) {
    return withRemovalFix("cannot use the lock file " + (slot / ".lock").string() + ": " + problem,
                          slot / ".lock");
}

// Whether the slot NAME of the cache folder open at ROOTFD is a folder of another user's (INFO: its own),
// one that a run under sudo left, say. It is not ours: no run opens it, takes it or asks more of it, and
// only its owner or root can remove it.
bool othersSlot(int rootFd, const std::string& name, struct stat& info) {
    return ::fstatat(rootFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid != ::geteuid();
}

// Whether the slot NAME of the cache folder open at ROOTFD may be taken as it stands, when there is one:
// a folder of the user's own, no link, with no link or other file at its lock and usable stores. Asked of
// every slot before one is taken, so that whether a run can go on never depends on which slots other
// runs hold.
bool slotUsable(int rootFd, const std::string& name, const fs::path& slot, OwnFolderPlace& place,
                const std::string& cannot, std::string& error) {
    struct stat info {};
    if (::fstatat(rootFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return true;
    const int slotFd = openOwnFolder(rootFd, name, slot, place, cannot, error);
    if (slotFd < 0) return false;
    const bool lockThere = ::fstatat(slotFd, ".lock", &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(slotFd);
    if (lockThere && !S_ISREG(info.st_mode)) {
        error = lockFileText(slot, S_ISLNK(info.st_mode) ? kLinkInSettingsFolder : "not a regular file");
        return false;
    }
    return settingsFilesUsable(slot, false, error);
}

} // namespace

bool takeSettingsFolder(const fs::path& requested, fs::path& folder, int& lock, std::string& error,
                        std::vector<std::string>* notes) {
    lock = -1;
    std::error_code ec;
    if (!requested.empty()) {
        const fs::path name = withoutEndSlash(requested);
        const std::string cannot = "cannot make the settings folder " + requested.string();
        OwnFolderPlace place{"the settings folder", {}};
        const int fd = makeOwnFolder(name, requested, place, cannot, error);
        if (fd < 0) return false;
        ::close(fd);
        folder = fs::absolute(name, ec);
        return settingsFilesUsable(folder, false, error);
    }
    const fs::path root = withoutEndSlash(cacheRoot());
    const std::string cannot = "cannot make a settings folder under " + root.string();
    OwnFolderPlace place{"the cache folder", root};
    const int rootFd = makeOwnFolder(root, root, place, cannot, error);
    if (rootFd < 0) return false;
    place.what = "the settings folder";
    bool othersThere = false;
    for (int i = 0; i < kSettingsSlots; ++i) {
        const std::string name = "slot-" + std::to_string(i);
        struct stat theirs {};
        if (othersSlot(rootFd, name, theirs)) {
            othersThere = true;
            if (notes)
                notes->push_back("the settings folder " + (root / name).string() +
                                 " belongs to another user (uid " + std::to_string(theirs.st_uid) +
                                 "); runs take other slots and leave it alone (run sudo rm -r " +
                                 shellWord(root / name) + " to remove it)");
            continue;
        }
        if (!slotUsable(rootFd, name, root / name, place, cannot, error)) {
            ::close(rootFd);
            return false;
        }
    }
    // Each slot, and its lock, through the descriptor of the folder above it: a name there that someone
    // changed meanwhile is never what is opened.
    error.clear();
    for (int i = 0; i < kSettingsSlots; ++i) {
        const std::string name = "slot-" + std::to_string(i);
        const fs::path slot = root / name;
        struct stat theirs {};
        if (othersSlot(rootFd, name, theirs)) continue;
        if (::mkdirat(rootFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            error = cannot + ": " + std::generic_category().message(errno);
            break;
        }
        const int slotFd = openOwnFolder(rootFd, name, slot, place, cannot, error);
        if (slotFd < 0) break;
        const int fd =
            ::openat(slotFd, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        const int code = errno;
        ::close(slotFd);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            error = lockFileText(slot, fd < 0 && code == ELOOP ? kLinkInSettingsFolder
                                       : fd < 0                ? std::generic_category().message(code)
                                                               : "not a regular file");
            if (fd >= 0) ::close(fd);
            break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::close(rootFd);
            lock = fd; // held by the caller: the lock lasts as long as the descriptor
            folder = fs::absolute(slot, ec);
            if (settingsFilesUsable(folder, true, error)) return true;
            ::close(fd);
            lock = -1;
            return false;
        }
        ::close(fd);
    }
    // Every slot is held by another run, or another user's.
    if (error.empty())
        error = cannot + ": each of its slots is in use by another run" +
                (othersThere ? " or belongs to another user" : "");
    ::close(rootFd);
    return false;
}

namespace {

// A settings folder no other running command uses: slot-0, slot-1, ... under the cache folder, each held
// through a lock on its lock file until the process ends (the module saves its options there when it
// goes, possibly at exit).
bool acquireSettingsFolder(const fs::path& requested, fs::path& folder, std::string& error,
                           std::vector<std::string>& notes) {
    static std::mutex lock;
    static fs::path held;
    std::lock_guard<std::mutex> guard(lock);
    if (requested.empty() && !held.empty()) {
        folder = held;
        return settingsFilesUsable(folder, true, error);
    }
    int lockFd = -1;
    if (!takeSettingsFolder(requested, folder, lockFd, error, &notes)) return false;
    if (lockFd >= 0) held = folder; // the descriptor stays open: the lock lasts as long as the process
    return true;
}

// ---- Options of the filter ----

// The module's loaders answer "does not exist" for any file they cannot read: a folder, a device or a
// file of someone else's is named for what it is before they are asked.
bool readableFile(const std::string& path, const std::string& what, std::string& error) {
    const std::string reason = unreadableFileReason(path);
    if (reason.empty()) return true;
    error = "cannot use " + what + " " + path + ": " + reason;
    return false;
}

bool loadProfile(const std::string& path, NoiseProfile& profile, std::string& error) {
    if (!readableFile(path, "the noise profile", error)) return false;
    bool rebuild = false;
    int result;
    try {
        result = NoiseProfile::loadFromFile(profile, path, &rebuild);
    } catch (const std::bad_alloc&) {
        error = "cannot read the noise profile " + path + ": not enough memory";
        return false;
    }
    if (result != 0) {
        error = "cannot use the noise profile " + path + ": " + utf8(profileLoadErrorText(u"", result));
        return false;
    }
    if (!profile.ready && !rebuild) {
        error = "the noise profile " + path + " holds no measurements";
        return false;
    }
    return true;
}

bool loadPreset(const std::string& path, FilterSettings& preset, std::string& error) {
    if (!readableFile(path, "the preset", error)) return false;
    int result;
    try {
        result = loadPresetFile(preset, path);
    } catch (const std::bad_alloc&) {
        error = "cannot read the preset " + path + ": not enough memory";
        return false;
    }
    if (result != 0) {
        error = "cannot use the preset " + path + ": " + utf8(presetLoadErrorText(u"", result));
        return false;
    }
    return true;
}

std::string areaText(const FlatArea& a) {
    return std::to_string(a.width) + " x " + std::to_string(a.height) + " at (" + std::to_string(a.x) + ", " +
           std::to_string(a.y) + ")";
}

// What the search said about an area it found, when it is not a plain success.
const char* areaWarning(int32_t result) {
    switch (result) {
    case kFlatAreaSmall:
        return "the area is smaller than 128 x 128: the profile may be less accurate";
    case kFlatAreaNotUniform:
        return "the area is not quite uniform: the profile may overstate the noise";
    case kFlatAreaClipped:
        return "the area is partly clipped: the profile may understate the noise";
    default:
        return nullptr;
    }
}

// Made in memory as the module's writer makes the file, and written as every output is (writeFileBeside),
// or as the host's own copy in the settings folder (writeSettingsCopy): a failed write leaves nothing and
// says the system's reason (the module's writer knows only that it failed).
bool saveProfile(const NoiseProfile& profile, const fs::path& path, std::string& error,
                 bool withSample = true, std::ostream* stream = nullptr, bool settingsCopy = false) {
    MemFile storage(262144, &standardAllocator());
    NoiseProfile::write(profile, storage, withSample, true);
    if (stream) {
        // Standard output, written as the frames of denoise - are.
        errno = 0;
        stream->write(reinterpret_cast<const char*>(storage.data()), std::streamsize(storage.size()));
        stream->flush();
        if (*stream) return true;
        error = "cannot save the noise profile to the standard output: " +
                (errno != 0 ? std::generic_category().message(errno)
                            : std::string("the stream took no more bytes"));
        return false;
    }
    if (settingsCopy ? !writeSettingsCopy(path, storage.data(), std::size_t(storage.size()), error)
                     : !writeFileBeside(path, storage.data(), std::size_t(storage.size()), true, error)) {
        error = "cannot save the noise profile " + path.string() + ": " + error;
        return false;
    }
    return true;
}

// The host's own copies: the measured profile, and the one the module is given, without its sample.
bool saveProfileCopy(const NoiseProfile& profile, const fs::path& path, std::string& error,
                     bool withSample = false) {
    return saveProfile(profile, path, error, withSample, nullptr, true);
}

// The engine runs in this program too (a profile's load, a frame's measurement), which says when memory
// runs short: a block that no source can give, or a worker thread that the system refuses (its stack is
// memory too), comes back as std::bad_alloc, not as a box that asks again for ever with no one to answer
// it, nor as a fatal stop.
void engineSaysShortages() {
    setAllocationFailureThrows(true);
    setThreadRefusalThrows(true);
}

void applyThreads(int32_t threads) {
    static std::once_flag detected;
    std::call_once(detected, [] {
        DetectProcessorTopology();
        engineSaysShortages();
    });
    if (threads > 0) {
        filterThreadCount.store(threads);
        analysisThreadCount.store(threads);
    }
}

// Host timing from a frame rate: ticks per second and a frame duration in ticks.
ClipTiming timingFor(int32_t numerator, int32_t denominator, int32_t frames) {
    ClipTiming t;
    int64_t ticks = numerator, duration = denominator;
    while (ticks < 1000 && duration * 10 <= INT32_MAX / 1000) {
        ticks *= 10;
        duration *= 10;
    }
    // Clip lengths travel as 32-bit tick counts: a rate that cannot give one keeps the default timing.
    if (ticks <= INT32_MAX && duration * std::max(frames, 1) <= INT32_MAX) {
        t.ticksPerSecond = int32_t(ticks);
        t.frameDuration = int32_t(duration);
    }
    return t;
}

} // namespace

// Frames under the engine's minimum pass through the module unfiltered; at the minimum they are filtered.
bool filterable(const FrameSequence& sequence) {
    return sequence.width() >= kMinFilterExtent && sequence.height() >= kMinFilterExtent;
}

std::string tooSmallText(const FrameSequence& sequence) {
    return "frames of " + std::to_string(sequence.width()) + " x " + std::to_string(sequence.height()) +
           " are smaller than the filter's minimum of " + std::to_string(kMinFilterExtent) + " x " +
           std::to_string(kMinFilterExtent) + " pixels";
}

namespace {

// The clip's new settings record carries the preset and the profile the module was given: anything
// else means the module did not read its settings store as this host wrote it.
bool checkClipRecord(StandInHost& host, const HostClip& clip, const FilterSettings& preset,
                     const NoiseProfile& profile, std::string& error) {
    const uint8_t* record = clip.clipSettings();
    if (!record || host.handleSize(clip.settingsHandle()) != kClipRecordBytes) {
        error = "the filter module made no settings record of the expected size for the clip";
        return false;
    }
    FilterSettings held;
    std::memcpy(&held, record + kClipPresetAt, sizeof held);
    if (held.enableTemporalFilter != preset.enableTemporalFilter ||
        (preset.enableTemporalFilter && held.radius != preset.radius)) {
        error = "the filter module did not take the preset from its settings";
        return false;
    }
    NoiseProfile taken;
    if (NoiseProfile::loadFromMemory(taken, record + kClipProfileAt, kClipProfileBytes, nullptr) != 0 ||
        std::memcmp(taken.statistics, profile.statistics, sizeof taken.statistics) != 0) {
        error = "the filter module did not take the noise profile from its settings";
        return false;
    }
    return true;
}

} // namespace

// ---- Profiles ----

namespace {

// The engine asks this between pieces of its measurements: a stop asked by a signal ends the search for
// a uniform area and the profile building within a piece of work, not once the whole frame is measured.
class StopSignalNotifier : public TerminateNotifier {
public:
    bool shouldStop() override {
        atStopPoint();
        return hostToolStopSignal.load() != 0;
    }
};

} // namespace

bool buildProfileFromFrame(const RgbFrame& frame, int32_t threads, NoiseProfile& profile, FlatArea& area,
                           std::string& error, const std::string& noAreaFix) {
    applyThreads(threads);
    const bool deep = frame.bitDepth > 8;
    Image image;
    if (!image.allocate(frame.width, frame.height, deep ? kDepth16u : kDepth8u, false, false, true)) {
        error = "cannot measure the noise of a frame of " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + ": not enough memory for its copy";
        return false;
    }
    const auto stopped = [&] {
        error = "stopped: no noise profile was measured";
        return false;
    };
    // The engine's planes, a row at a time: on a large frame the copy takes a while, and a stop that
    // comes during it ends it as one during the measurement does.
    for (int32_t y = 0; y < frame.height; ++y) {
        atStopPoint();
        if (hostToolStopSignal.load() != 0) return stopped();
        const uint16_t* p = frame.pixel(0, y);
        const std::size_t row = std::size_t(y) * std::size_t(frame.width);
        for (int k = 0; k < 3; ++k) {
            if (deep) {
                auto* plane = static_cast<uint16_t*>(image.planes[k]) + row;
                for (int32_t x = 0; x < frame.width; ++x) plane[x] = p[x * 3 + k];
            } else {
                auto* plane = static_cast<uint8_t*>(image.planes[k]) + row;
                for (int32_t x = 0; x < frame.width; ++x) plane[x] = narrow16(p[x * 3 + k]);
            }
        }
    }
    image.updateSignature();

    NoiseProfile built;
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
    engine.setProfile(&built);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);
    StopSignalNotifier stop;
    engine.terminateNotifier = &stop;

    FlatArea found;
    // An engine job that met a shortage of memory ends as a failed job: the count of refused blocks
    // tells it from a frame without a flat area or a measurement that failed.
    const uint64_t refusedBefore = refusedAllocations();
    const uint64_t refusedThreadsBefore = refusedThreads();
    const auto shortOfMemory = [&] {
        if (refusedThreads() != refusedThreadsBefore) throw ThreadRefusal();
        return refusedAllocations() != refusedBefore;
    };
    try {
        found.result = engine.findFlatArea(&image, 0, &found.x, &found.y, &found.width, &found.height);
        if (hostToolStopSignal.load() != 0) return stopped();
        if (shortOfMemory()) throw std::bad_alloc();
        if (found.result == kFlatAreaNone || found.result == kFlatAreaStopped) {
            error = "no uniform area found in a frame of " + std::to_string(frame.width) + " x " +
                    std::to_string(frame.height) + ": " + noAreaFix;
            return false;
        }
        Image square;
        image.copyRect(found.x, found.y, found.width, found.height, square, image.depthKind);
        if (!engine.buildProfile(&square, 1)) {
            if (hostToolStopSignal.load() != 0) return stopped();
            if (shortOfMemory()) throw std::bad_alloc();
            error = "the noise measurement of the area " + areaText(found) + " failed";
            return false;
        }
    } catch (const std::bad_alloc& e) {
        // The engine's jobs were joined on the way out; nothing was written.
        error = "cannot measure the noise of a frame of " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + ": " +
                (dynamic_cast<const ThreadRefusal*>(&e) ? threadRefusalText() : "not enough memory");
        return false;
    }
    copyToFixedField("zephra-host", built.deviceName, NoiseProfile::kNameBytes);
    copyToFixedField("Measured on the area " + areaText(found), built.description,
                     NoiseProfile::kDescriptionBytes);
    built.sourceWidth = uint32_t(frame.width);
    built.sourceHeight = uint32_t(frame.height);
    built.refreshChecksum();
    profile = built;
    area = found;
    return true;
}

// ---- The clip with the filter on it ----

bool openClipSession(const DenoiseOptions& options, ToolContext& context, ClipSession& session,
                     std::string& error) {
    session.sequence = openFrameSequence(options.input, context.in, options.maxFrames, error);
    if (!session.sequence) return false;
    if (!options.clipSettingsFile.empty()) {
        // The clip's own settings take the place of the preset and the profile.
        if (!readClipSettingsFile(options.clipSettingsFile, session.storedRecord, session.preset,
                                  session.profile, error))
            return false;
    } else {
        session.preset = BuiltInFilterSettings;
        if (!options.presetFile.empty() && !loadPreset(options.presetFile, session.preset, error))
            return false;
        if (!options.profileFile.empty() && !loadProfile(options.profileFile, session.profile, error))
            return false;
    }
    session.format = options.format != PixelFormat::Unset ? options.format
                     : session.sequence->bitDepth() > 8   ? PixelFormat::Bgra16
                                                          : PixelFormat::Bgra8;
    session.modulePath = !options.modulePath.empty() ? options.modulePath : context.defaultModule;
    std::error_code ec;
    if (session.modulePath.empty() || !fs::is_regular_file(session.modulePath, ec)) {
        error = "cannot find the filter module" +
                (session.modulePath.empty() ? "" : " " + session.modulePath.string()) +
                " (give --module FILE or set ZEPHRA_MODULE)";
        return false;
    }
    // The settings folder, its files asked before the command makes its output: a store that would hold
    // the run up is refused before anything is written.
    std::vector<std::string> notes;
    const bool taken = acquireSettingsFolder(options.settingsFolder, session.settingsFolder, error, notes);
    for (const std::string& note : notes) context.err << "Note: " << note << "\n";
    return taken;
}

bool startClipSession(const DenoiseOptions& options, ToolContext& context, ClipSession& session,
                      std::string& error) {
    std::ostream& err = context.err;
    FrameSequence& sequence = *session.sequence;
    NoiseProfile& profile = session.profile;
    FilterSettings& preset = session.preset;
    const bool stored = !session.storedRecord.empty();
    // Frames asked in any order (the editor's) may be the one that cannot be read, after the user's work:
    // such a clip is refused before it.
    if (session.randomAccess && !sequence.unreadableFrame().empty()) {
        error = sequence.unreadableFrame();
        return false;
    }
    if (const std::string note = sequence.note(); !note.empty()) err << "Note: " << note << "\n";
    const fs::path& settings = session.settingsFolder;
    // The host writes its copies of the preset and the profile into the folder: neither may be the file
    // it copies. A link under a copy's name is replaced by the copy, never written through, whatever it
    // leads to.
    if (!stored)
        for (const char* own : {kPresetCopyName, kProfileCopyName, kMeasuredProfileName}) {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(settings / own, ec))) continue;
            error =
                sameFileText("the host's own copy", (settings / own).string(),
                             {{"the preset", options.presetFile}, {"the noise profile", options.profileFile}},
                             "--settings DIR");
            if (!error.empty()) return false;
        }

    // The first frame, read here: the profile may be measured on it, and a stream's frames are read once.
    auto first = std::make_unique<RgbFrame>();
    if (!sequence.read(0, *first, error)) {
        if (error.empty()) error = options.input + ": the clip holds no frames";
        return false;
    }

    // The profile: the one given, or one measured on the first frame. Frames under the filter's minimum
    // pass through the module unfiltered, so there is nothing to measure one for (and the search finds
    // no area in them).
    if (!stored && options.profileFile.empty() && !filterable(sequence)) {
        if (session.profileMayBeMissing)
            err << "Note: " << tooSmallText(sequence) << ": the clip starts without a noise profile\n";
    } else if (!stored && options.profileFile.empty()) {
        FlatArea area;
        if (buildProfileFromFrame(*first, options.threads, profile, area, error, options.noFlatAreaFix)) {
            const fs::path measured = settings / kMeasuredProfileName;
            if (!saveProfileCopy(profile, measured, error, true)) return false;
            err << "No noise profile given: measured one on the area " << areaText(area)
                << " of the first frame (" << measured.string() << ")\n";
            if (const char* warning = areaWarning(area.result)) err << "Note: " << warning << "\n";
        } else if (session.profileMayBeMissing && hostToolStopSignal.load() == 0) {
            err << "Note: " << error << "; the clip starts without one\n";
            error.clear();
        } else {
            return false;
        }
    }

    // The clip's record keeps the profile in 60,000 bytes, where a noise sample seldom fits: the module
    // gets a copy without it (the filter needs only the measurements).
    const fs::path profilePath = settings / kProfileCopyName;
    int64_t profileBytes = 0;
    NoiseProfile::saveToMemory(profile, nullptr, 0, &profileBytes, false);
    if (profileBytes > kClipProfileBytes) {
        error = "the noise profile is too large for the clip's settings record";
        return false;
    }
    if (!saveProfileCopy(profile, profilePath, error)) return false;

    // A slot of ours shares the module's preferences, its presets and its profiles with the other slots;
    // a folder given by --settings is a store of its own.
    const bool slot = options.settingsFolder.empty();
    const fs::path folders = slot ? cacheRoot() : settings;
    const SharedFolders shared{folders / "Presets", folders / "Profiles"};
    // What the editor of an earlier version saved in a slot's own folders joins the shared ones first,
    // before a shipped preset takes a name there.
    if (slot)
        for (const std::string& note : gatherSlotFolders(cacheRoot(), shared))
            err << "Note: " << note << "\n";
    // The editor's preset list goes without a shipped preset that cannot be written (in a read-only
    // folder, say); the render does not need it.
    if (!writeShippedPresets(shared.presets, error)) {
        err << "Note: " << error << "\n";
        error.clear();
    }
    if (slot && !session.preferences.take(cacheRoot() / kSharedPreferencesName, settings, error))
        return false;
    if (!session.preferences.note().empty()) err << "Note: " << session.preferences.note() << "\n";

    // The preset: without --preset, the default the user chose in the editor, as the module takes it (its
    // built-in one where none is chosen or the file cannot be read).
    const bool presetGiven = !stored && !options.presetFile.empty();
    if (!stored && !presetGiven)
        if (const fs::path chosen = defaultPresetOf(settings); !chosen.empty()) {
            FilterSettings loaded;
            if (loadPresetFile(loaded, chosen) == 0) {
                preset = loaded;
                err << "No preset given: the clip starts from the default preset " << chosen.string() << "\n";
            } else
                err << "Note: the default preset " << chosen.string()
                    << " cannot be read: the clip starts from the built-in one\n";
        }
    // With the temporal radius when one is given: the module then starts from this copy, for this run.
    const bool runPreset = presetGiven || (!stored && options.radius >= 0);
    if (options.radius >= 0 && !stored) {
        preset.enableTemporalFilter = options.radius > 0 ? 1 : 0;
        if (options.radius > 0) preset.radius = options.radius;
    }
    const fs::path presetPath = settings / kPresetCopyName;
    MemFile presetBytes(1024, &standardAllocator());
    std::string reason = "not enough memory";
    if (!writePreset(preset, presetBytes) ||
        !writeSettingsCopy(presetPath, presetBytes.data(), std::size_t(presetBytes.size()), reason)) {
        error = "cannot save the preset " + presetPath.string() + ": " + reason;
        return false;
    }
    if (!writeModuleSettings(settings, profilePath, runPreset ? presetPath : fs::path(), shared,
                             options.threads, error))
        return false;
    session.preferences.noteRunStart();
    // Portable mode: the module takes everything it keeps from this folder, read at its first call.
    ::setenv("VA4DA_64_PATH", settings.c_str(), 1);
    // Read by the module at its first call, as the folder is.
    if (session.attended)
        ::unsetenv(layout::kUnattendedVariable);
    else
        ::setenv(layout::kUnattendedVariable, "1", 1);

    StandInHost& host = session.host;
    PluginModule& module = session.module;
    if (!module.load(session.modulePath)) {
        // A library the system had no room to map (ulimit -v) is a shortage, said as one.
        error = (loadFailedForMemory(module.error()) ? "not enough memory for loading the filter module "
                                                     : "cannot load the filter module ") +
                session.modulePath.string() + ": " + module.error();
        return false;
    }

    // The formats the filter takes, asked as a host asks them. A stream's length is not known: its
    // timing is the rate's own, and it may hold as many frames as 32-bit clip times can count.
    const bool streamed = sequence.streamed();
    session.timing =
        timingFor(sequence.rateNumerator(), sequence.rateDenominator(), streamed ? 1 : sequence.frameCount());
    bool offered = false;
    for (int32_t index = 0; index < 8 && !offered; ++index) {
        auto record = host.newVideoRecord();
        record->setHostVersion(session.timing.hostVersion);
        record->setPixelFormatIndex(index);
        // The module's first call sets it up: what the system refuses it there ends the run.
        const int32_t result = host.call(module, 6, *record);
        if (error = moduleRefusalText(result, "the filter module's start"); !error.empty()) return false;
        if (result != 0) break;
        offered = record->pixelFormatOut() == static_cast<uint32_t>(session.format);
    }
    if (!offered) {
        error = std::string("the filter module does not take ") + formatName(session.format) + " frames";
        return false;
    }

    ClipSource* source = nullptr;
    if (session.randomAccess) {
        session.randomSource =
            std::make_unique<SequenceSource>(sequence, SequenceSource::kKeptFrames, std::move(first));
        source = session.randomSource.get();
    } else {
        // The frames the filter's window asks for through the frame callback: radius before the current
        // one and radius + 1 after it (the next frame's, fetched while the current one is filtered).
        const int32_t radius = FilterSettings::temporalWindowRadius(preset);
        FrameWindow::Shape shape;
        shape.behind = radius;
        shape.ahead = radius + 1;
        shape.prefetch = kReadAheadFrames;
        shape.readers = kFileThreads;
        shape.frameLimit = INT32_MAX / session.timing.frameDuration;
        session.window = std::make_unique<FrameWindow>(sequence, session.format, shape, &hostToolStopSignal);
        session.window->start(std::move(first));
        source = session.window.get();
    }

    session.clip = std::make_unique<HostClip>(host, module, *source, session.format, session.timing);
    HostClip& clip = *session.clip;
    if (const int32_t result = clip.createSettings(); result != 0) {
        error = moduleRefusalText(result, "the filter module's settings of the clip");
        if (error.empty())
            error = "the filter module could not make the clip's settings (status " + std::to_string(result) +
                    ")";
        return false;
    }
    if (!stored) return checkClipRecord(host, clip, preset, profile, error);
    // The record the host kept goes back behind the clip's handle, as a host does when it opens a
    // project.
    if (!clip.clipSettings() || host.handleSize(clip.settingsHandle()) != session.storedRecord.size()) {
        error = "the filter module made no settings record of the expected size for the clip";
        return false;
    }
    std::memcpy(clip.clipSettings(), session.storedRecord.data(), session.storedRecord.size());
    // The module moves the times it asks for by a positive clip frame offset, where a host's clip starts
    // that far into its media. This host's clip is its frames from the first, and its timeline gives the
    // module no offset (a record that edit wrote holds none): an offset kept from elsewhere would ask for
    // other frames, or ones past the clip's end. The clip starts without one, as a new record does.
    int32_t offset;
    std::memcpy(&offset, clip.clipSettings() + layout::kClipFrameOffset, sizeof offset);
    if (offset > 0) {
        err << "Note: the clip frame offset " << offset << " in " << options.clipSettingsFile
            << " is not this clip's: its frames are read at their own times\n";
        const int32_t none = layout::kClipFrameOffsetNotComputed;
        std::memcpy(clip.clipSettings() + layout::kClipFrameOffset, &none, sizeof none);
    }
    return true;
}

// ---- denoise ----

namespace {

// A run that a stop ended: a stream keeps the frames that went out, any other output is removed.
int stoppedRun(ToolContext& context, FrameSink* sink, int32_t written) {
    if (!sink) return context.fail("stopped: nothing was written");
    if (sink->streamed())
        return context.fail("stopped after writing " + std::to_string(written) + " frame" +
                            (written == 1 ? "" : "s") + " to " + sink->describe() +
                            " (what was written stays there)");
    sink->abort();
    return context.fail("stopped: nothing was written under " + sink->describe());
}

bool stopAsked() {
    return hostToolStopSignal.load() != 0;
}

} // namespace

int runDenoise(const DenoiseOptions& options, ToolContext& context, DenoiseReport* report) {
    std::ostream& err = context.err;
    std::string error;

    // Standard input and output by another name (/dev/stdin, /dev/stdout, a link to one) are "-".
    DenoiseOptions streams = options;
    streams.input = standardStreamName(context, options.input, 0);
    streams.output = options.ownOutput ? options.output : standardStreamName(context, options.output, 1);
    if (const int failed = closedStreamFailure(context, streams.input, streams.output)) return failed;
    if (const std::string same = sameFileText("the output", options.output, denoiseReads(options), "OUTPUT");
        !same.empty())
        return context.fail(same);
    // A stop ends a read of the clip's header or first frame as the stream's end would: the stop, not
    // what the reader made of it, is what happened.
    ClipSession session;
    if (!openClipSession(streams, context, session, error))
        return stopAsked() ? stoppedRun(context, nullptr, 0) : context.fail(error);
    const auto& sequence = session.sequence;
    // Everything about the output is settled here, before the module is loaded and renders a frame.
    auto sink =
        openFrameSink(streams.output, *sequence, options.extension, context.out, error, options.ownOutput);
    if (!sink) return stopAsked() ? stoppedRun(context, nullptr, 0) : context.fail(error);
    if (!startClipSession(options, context, session, error))
        return stopAsked() ? stoppedRun(context, sink.get(), 0) : context.fail(error);
    FrameWindow& window = *session.window;
    HostClip& clip = *session.clip;
    const PixelFormat format = session.format;
    const FilterSettings& preset = session.preset;
    if (!session.storedRecord.empty()) {
        err << "With the clip settings of " << options.clipSettingsFile << "\n";
        if (!session.profile.ready)
            err << "Note: their noise profile holds no measurements: the filter passes the frames through\n";
    }

    const bool streamed = sequence->streamed();
    const int32_t knownFrames = streamed ? 0 : sequence->frameCount();
    err << "Filtering ";
    if (streamed)
        err << "the frames";
    else
        err << knownFrames << " frame" << (knownFrames == 1 ? "" : "s");
    err << " of " << sequence->width() << " x " << sequence->height() << " (" << formatName(format)
        << " host frames";
    if (preset.enableTemporalFilter)
        err << ", temporal radius " << preset.radius;
    else
        err << ", temporal filter off";
    err << ") into " << sink->describe() << "\n";
    const bool filtered = filterable(*sequence);
    if (!filtered) err << "Note: " << tooSmallText(*sequence) << ": they pass through unfiltered\n";

    // Frames are read and converted ahead by the window's readers and converted and written behind by
    // the writer's threads while the module filters.
    FrameWriter writer(*sink, sequence->width(), sequence->height(), format, sequence->bitDepth(),
                       kWriteSlots, kFileThreads, &hostToolStopSignal);
    Progress progress(err, knownFrames, context.interactive);
    double renderSeconds = 0.0;
    const auto runStart = std::chrono::steady_clock::now();
    auto stopped = [&] {
        progress.interrupt();
        std::string ignored;
        writer.finish(ignored);
        return stoppedRun(context, sink.get(), writer.written());
    };
    // A standard error whose reader went away (a closed pipe) fails the run as any output that cannot
    // be written does: nothing is left under the output's name (the writer drops what is queued). The
    // line is for wherever it still goes. Nothing may be written there for many frames: it is asked
    // before each one.
    int32_t frames = 0;
    for (;; ++frames) {
        if (stopAsked()) return stopped();
        if (messagesLost(context)) return messagesLostFailure(context);
        const FrameWindow::Wait wait = window.advance(frames);
        if (wait == FrameWindow::Wait::End) break;
        if (wait == FrameWindow::Wait::Stopped) return stopped();
        if (wait == FrameWindow::Wait::Failed) {
            // The frames before it that could be rendered are written first: a stream holds every one.
            progress.interrupt();
            std::string ignored;
            writer.finish(ignored);
            std::string failure = window.error();
            if (const int32_t n = writer.written(); sink->streamed())
                failure += "; the first " + std::to_string(n) + " frame" + (n == 1 ? "" : "s") +
                           ", all that could be filtered without it, went to " + sink->describe();
            return context.fail(failure);
        }
        FrameBuffer* destination = writer.acquire();
        if (!destination) {
            if (stopAsked()) return stopped();
            progress.interrupt();
            return context.fail(writer.error());
        }
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = clip.render(frames, *destination);
        renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A failed read further on is left to advance(): the frames before it still render.
        std::string failure = window.fault();
        const std::string what = "filtering frame " + std::to_string(frames + 1) + " of " +
                                 std::to_string(sequence->width()) + " x " +
                                 std::to_string(sequence->height());
        if (failure.empty()) failure = moduleRefusalText(result, what);
        if (failure.empty() && clip.callbackShortOfMemory()) failure = refusalText(std::bad_alloc(), what);
        if (failure.empty() && result != 0)
            failure = "the filter module did not render frame " + std::to_string(frames + 1) + " (status " +
                      std::to_string(result) + ")";
        if (!failure.empty()) {
            progress.interrupt();
            return context.fail(failure);
        }
        writer.submit(frames, destination);
        progress.update(frames + 1);
    }
    if (!writer.finish(error)) {
        if (stopAsked()) return stopped();
        progress.interrupt();
        return context.fail(error);
    }
    progress.finish(frames);
    if (err.bad()) return messagesLostFailure(context);
    if (!sink->commit(error)) return context.fail(error);
    err << "Wrote " << frames << " frame" << (frames == 1 ? "" : "s") << " to " << sink->describe() << "\n";
    if (report) {
        report->frames = frames;
        report->filtered = filtered;
        report->renderSeconds = renderSeconds;
        report->totalSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
        report->output = sink->describe();
        report->pixelFormat = formatName(format);
    }
    return 0;
}

// ---- The command line ----

namespace {

// One command's part of the usage text: from its "  zephra-host COMMAND" line to the next command's.
std::string commandUsage(const std::string& command) {
    const std::string_view usage(kUsage);
    const std::string start = "  zephra-host " + command + " ";
    std::size_t from = usage.find("\n" + start);
    if (from == std::string_view::npos) return {};
    ++from;
    const std::size_t to = usage.find("\n  zephra-host ", from + start.size());
    // A command's first line may wrap onto lines of the same command.
    std::size_t end = to;
    while (end != std::string_view::npos && usage.compare(end + 1, start.size(), start) == 0)
        end = usage.find("\n  zephra-host ", end + 1 + start.size());
    return "Usage:\n" + std::string(usage.substr(from, end == std::string_view::npos ? end : end + 1 - from));
}

} // namespace

int usageError(ToolContext& context, const std::string& message, const std::string& command) {
    const std::string usage = commandUsage(command);
    context.err << "zephra-host: " << message << "\n\n" << (usage.empty() ? kUsage : usage);
    return 2;
}

bool messagesLost(const ToolContext& context) {
    return context.err.bad() || readerGone(context.err);
}

namespace {

// What a name read (fd 0 for "-") or written (fd 1 for "-") holds; false for nothing yet, a standard
// stream the program was started without (it is /dev/null), and a socket or a character device: a
// stream each way, whose bytes no write of ours can spoil for a read.
bool storedFileOf(const std::string& name, int fd, struct stat& info) {
    if (name.empty()) return false;
    if (name == "-" ? standardStreamClosedAtStart(fd) || ::fstat(fd, &info) != 0
                    : ::stat(name.c_str(), &info) != 0)
        return false;
    return !S_ISSOCK(info.st_mode) && !S_ISCHR(info.st_mode);
}

} // namespace

std::string sameFileText(const std::string& role, const std::string& written,
                         const std::vector<ReadFile>& reads, const std::string& remedy) {
    struct stat out {};
    if (!storedFileOf(written, 1, out)) return {};
    const auto same = [&](const struct stat& in) {
        return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    };
    const auto text = [&](const std::string& read) {
        return (written == "-" ? "the standard output" : role + " " + written) + " is " + read +
               ": give another " + remedy;
    };
    for (const ReadFile& read : reads) {
        struct stat in {};
        if (!storedFileOf(read.name, 0, in)) continue;
        if (same(in)) return text(read.name == "-" ? "the standard input" : read.role + " " + read.name);
        // A folder is read as its frames, files each by its own name: the run its walk takes. A stop
        // ends this walk as it ends that one (the run then stops before the folder is opened).
        if (!S_ISDIR(in.st_mode) || !S_ISREG(out.st_mode) || read.name == "-") continue;
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(read.name, ec), end; !ec && it != end && !stopAsked();
             it.increment(ec))
            names.push_back(it->path().filename().string());
        for (const std::string& name : frameRunOf(names).frames) {
            const fs::path path = fs::path(read.name) / name;
            struct stat frame {};
            if (stopAsked()) break;
            if (::stat(path.c_str(), &frame) == 0 && same(frame))
                return text(read.role + "'s frame " + path.string());
        }
    }
    return {};
}

namespace {

int denoiseCommand(const std::vector<std::string>& args, ToolContext& context) {
    Arguments a;
    std::string error;
    if (!splitArguments(args, 1,
                        {"--radius", "--format", "--threads", "--preset", "--profile", "--frames", "--ext",
                         "--module", "--settings", "--clip-settings"},
                        a, error))
        return usageError(context, error, "denoise");
    auto bad = [&](const std::string& message) { return usageError(context, message, "denoise"); };
    if (a.positional.size() != 2) return bad("denoise takes an INPUT and an OUTPUT");
    if (a.positional[1].empty())
        return bad("OUTPUT is empty: give a file or folder name, or - for standard output");
    if (a.options.count("--clip-settings"))
        for (const char* other : {"--preset", "--profile", "--radius"})
            if (a.options.count(other))
                return bad(std::string("--clip-settings takes the place of ") + other);
    DenoiseOptions o;
    o.input = a.positional[0];
    o.output = a.positional[1];
    if (!integerOption(a, "--radius", 0, 5, o.radius, error) ||
        !integerOption(a, "--threads", 1, 128, o.threads, error) ||
        !integerOption(a, "--frames", 1, INT32_MAX, o.maxFrames, error))
        return bad(error);
    if (!formatOption(a, o.format, error)) return bad(error);
    o.presetFile = optionOr(a, "--preset", "");
    o.profileFile = optionOr(a, "--profile", "");
    o.extension = optionOr(a, "--ext", "png");
    if (!isFrameFileName("frame." + o.extension))
        return bad("--ext takes png, tif, tiff, jpg or jpeg, not '" + o.extension + "'");
    const FrameOutput output = frameOutputOf(o.output);
    if (output == FrameOutput::Unknown) return bad(unknownOutputText(o.output));
    if (output != FrameOutput::Folder && a.options.count("--ext"))
        return bad("--ext names the frame files of an output folder, and " +
                   (o.output == "-" ? std::string("standard output") : o.output) +
                   " is written as YUV4MPEG2");
    const std::string written = standardStreamName(context, o.output, 1);
    if (const std::string terminal =
            terminalOutputText(context, written, "pipe it into an encoder or give an OUTPUT");
        !terminal.empty())
        return bad(terminal);
    if (const std::string joined = joinedStreamsText(context, written); !joined.empty()) return bad(joined);
    o.modulePath = optionOr(a, "--module", "");
    o.settingsFolder = optionOr(a, "--settings", "");
    o.clipSettingsFile = optionOr(a, "--clip-settings", "");
    if (const std::string same = sameFileText("the output", o.output, denoiseReads(o), "OUTPUT");
        !same.empty())
        return bad(same);
    if (!startCommandThreads(o.threads, error)) return context.fail(error);
    return runDenoise(o, context);
}

int editCommand(const std::vector<std::string>& args, ToolContext& context) {
    Arguments a;
    std::string error;
    if (!splitArguments(args, 1,
                        {"--at", "--settings", "--clip-settings", "--preset", "--profile", "--format",
                         "--threads", "--module"},
                        a, error))
        return usageError(context, error, "edit");
    if (a.positional.size() != 1) return usageError(context, "edit takes an INPUT", "edit");
    EditOptions o;
    o.clip.input = a.positional[0];
    if (!integerOption(a, "--at", 0, INT32_MAX, o.atFrame, error) ||
        !integerOption(a, "--threads", 1, 128, o.clip.threads, error))
        return usageError(context, error, "edit");
    if (!formatOption(a, o.clip.format, error)) return usageError(context, error, "edit");
    o.clip.presetFile = optionOr(a, "--preset", "");
    o.clip.profileFile = optionOr(a, "--profile", "");
    o.clip.modulePath = optionOr(a, "--module", "");
    o.clip.settingsFolder = optionOr(a, "--settings", "");
    o.clip.clipSettingsFile = optionOr(a, "--clip-settings", "");
    if (o.clip.input == "-")
        return usageError(context, "edit reads a folder of frames or a .y4m file, not standard input",
                          "edit");
    if (!startCommandThreads(o.clip.threads, error)) return context.fail(error);
    return runEdit(o, context);
}

int profileCommand(const std::vector<std::string>& args, ToolContext& context) {
    Arguments a;
    std::string error;
    if (!splitArguments(args, 1, {"-o", "--output", "--threads"}, a, error))
        return usageError(context, error, "profile");
    const std::string given = optionOr(a, "-o", optionOr(a, "--output", ""));
    if (a.positional.size() != 1 || given.empty())
        return usageError(context, "profile takes a FRAME and -o PROFILE.dnp", "profile");
    int32_t threads = 0;
    if (!integerOption(a, "--threads", 1, 128, threads, error)) return usageError(context, error, "profile");
    // "-o -" (or a name of standard output) writes the profile there, as denoise writes its frames; a
    // profile is binary, so not to a terminal.
    const std::string output = standardStreamName(context, given, 1);
    if (const std::string terminal =
            terminalOutputText(context, output, "redirect it to a file or give -o PROFILE.dnp");
        !terminal.empty())
        return usageError(context, terminal, "profile");
    if (const std::string joined = joinedStreamsText(context, output); !joined.empty())
        return usageError(context, joined, "profile");
    if (const std::string same =
            sameFileText("the output", given, {{"the frame", a.positional[0]}}, "-o PROFILE.dnp");
        !same.empty())
        return usageError(context, same, "profile");
    const std::string input = standardStreamName(context, a.positional[0], 0);
    if (const int failed = closedStreamFailure(context, input, output)) return failed;
    // Nothing is measured for a profile whose outcome could not be said.
    if (messagesLost(context)) return messagesLostFailure(context);
    // Where the profile goes is checked before it is measured: a folder that takes no file, a socket.
    if (output != "-" && !writeFileBeside(output, nullptr, 0, false, error))
        return context.fail("cannot save the noise profile " + output + ": " + error);
    // The toolkit's pool starts only where the picture goes to the toolkit's reader.
    setCommandThreads(threads);

    RgbFrame frame;
    // A stream's first frame, whatever the name says (a named pipe, /dev/stdin), as denoise reads it.
    if (readsAsY4M(input)) {
        auto sequence = openFrameSequence(input, context.in, 1, error);
        // A stop ends a stream's read as its end would: it is told as the stop.
        if (!sequence || !sequence->read(0, frame, error))
            return context.fail(stopAsked() ? "stopped: no noise profile was measured" : error);
    } else if (!readImageFile(input, frame, error)) {
        return context.fail(error);
    }
    NoiseProfile profile;
    FlatArea area;
    if (!buildProfileFromFrame(frame, threads, profile, area, error)) return context.fail(error);
    if (messagesLost(context)) return messagesLostFailure(context);
    const bool toStandardOutput = output == "-";
    if (!saveProfile(profile, output, error, true, toStandardOutput ? &context.out : nullptr))
        return context.fail(error);
    context.err << "Measured the noise on the area " << areaText(area) << "; saved the profile to "
                << (toStandardOutput ? "the standard output" : output) << "\n";
    if (const char* warning = areaWarning(area.result)) context.err << "Note: " << warning << "\n";
    return 0;
}

int sampleCommand(const std::vector<std::string>& args, ToolContext& context) {
    Arguments a;
    std::string error;
    if (!splitArguments(
            args, 1, {"--still", "--frames", "--radius", "--format", "--threads", "--module", "--settings"},
            a, error))
        return usageError(context, error, "sample");
    if (a.positional.size() > 1) return usageError(context, "sample takes at most one FOLDER", "sample");
    SampleOptions o;
    if (!a.positional.empty()) o.folder = a.positional[0];
    if (a.options.count("--still")) o.still = a.options["--still"];
    if (!integerOption(a, "--frames", 1, kSampleFrames, o.frames, error) ||
        !integerOption(a, "--radius", 0, 5, o.denoise.radius, error) ||
        !integerOption(a, "--threads", 1, 128, o.denoise.threads, error))
        return usageError(context, error, "sample");
    if (!formatOption(a, o.denoise.format, error)) return usageError(context, error, "sample");
    o.denoise.modulePath = optionOr(a, "--module", "");
    o.denoise.settingsFolder = optionOr(a, "--settings", "");
    if (!startCommandThreads(o.denoise.threads, error)) return context.fail(error);
    return runSample(o, context);
}

} // namespace

int runHostTool(const std::vector<std::string>& args, ToolContext& context) {
    // Frames are read on reader threads and written on writer threads while the messages come from this
    // one: a stream tied to another (standard input and error are tied to standard output by default)
    // would flush that one's buffer from the wrong thread, under its writer's feet.
    context.in.tie(nullptr);
    context.err.tie(nullptr);
    if (args.empty()) return usageError(context, "no command given");
    const std::string& command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        context.out << kUsage;
        return 0;
    }
    // "COMMAND --help" (or -h) anywhere on a command's line: that command's usage.
    if (std::any_of(args.begin() + 1, args.end(),
                    [](const std::string& a) { return a == "--help" || a == "-h"; }))
        if (const std::string usage = commandUsage(command); !usage.empty()) {
            context.out << usage;
            return 0;
        }
    using Command = int (*)(const std::vector<std::string>&, ToolContext&);
    const Command run = command == "denoise"   ? &denoiseCommand
                        : command == "edit"    ? &editCommand
                        : command == "profile" ? &profileCommand
                        : command == "sample"  ? &sampleCommand
                                               : nullptr;
    if (!run) return usageError(context, "unknown command '" + command + "'");
    // From the command's start: its profile and preset are read by the engine before anything else.
    engineSaysShortages();
    // Each thread of the toolkit's makes an event dispatcher as it starts, and GLib's, the one it takes
    // by default, ends the program (SIGABRT) when it gets no memory for its main context. The commands
    // without a window take the toolkit's own, which asks for a few hundred bytes where GLib's asks for
    // its tables. edit keeps GLib's, through which a desktop's dialogs and input methods work.
    if (command != "edit") qputenv("QT_NO_GLIB", "1");
    int status;
    // Memory or a thread that the system refuses where no step of the command expects it (a buffer of
    // the run's own, a container that grows) fails the command as any refusal does: the objects that
    // hold partial outputs remove them on the way out.
    try {
        status = run(args, context);
    } catch (const std::bad_alloc& e) {
        status = context.fail(refusalText(e, "the " + command + " command"));
    }
    // Unless a stopped reader may still be inside the toolkit (the program then ends without waiting).
    if (!toolkitWorkersOut()) stopToolkitThreads();
    return status;
}

} // namespace zhost
