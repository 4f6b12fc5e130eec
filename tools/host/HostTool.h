// zephra-host, the command-line host: runs the filter module over a clip the way a video editor renders
// a timeline (the module's entry, one render call per frame in order, neighbour frames served through
// the host's frame callback), builds noise profiles, and makes and filters a sample clip.
//
// The filter runs only inside the module. The preset and the noise profile reach the clip's settings
// record the way the product takes them: through the settings store the module reads at its first
// call, in portable mode (a settings folder of the command's own, named by VA4DA_64_PATH).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "RgbFrame.h"
#include "StandInHost.h"

class NoiseProfile;

namespace zhost {

// What a command works with: its streams, where the module is when not given, whether err is a
// terminal (then the progress line rewrites itself), and which of standard input and output the program
// was started without (closed: an INPUT or OUTPUT "-" fails).
struct ToolContext {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    std::filesystem::path defaultModule;
    bool interactive = false;
    bool inputClosed = false;
    bool outputClosed = false;

    // A command's failure: the reason on err, status 1.
    int fail(const std::string& message) {
        err << "zephra-host: " << message << "\n";
        return 1;
    }
};

// Whether what a command says on err can no longer reach anyone: its reader went away, it is not open
// for writing, or a write to it failed. A command then fails (status 1) before it puts anything under its
// output's name: with nowhere to say how it ended, the status says it.
bool messagesLost(const ToolContext& context);

// A file that a command reads, named by what it is to the command ("the input", "the noise profile").
struct ReadFile {
    std::string role;
    std::string name; // empty: not given
};

// Why `written`, a file the command writes (its `role`, e.g. "the output"), cannot be written: it is one
// of the files the command reads, under any spelling or through any link (the same device and inode).
// "-" is the file on standard output when written, on standard input when read. Empty otherwise: a name
// that leads to nothing yet, a closed standard stream, a socket or a character device is none of them.
// `remedy` names what to give instead ("OUTPUT").
std::string sameFileText(const std::string& role, const std::string& written,
                         const std::vector<ReadFile>& reads, const std::string& remedy);

// Runs one command line (the arguments after the program name). 0 success, 1 failure, 2 bad usage;
// every failure says why on err.
int runHostTool(const std::vector<std::string>& args, ToolContext& context);

// A bad command line: the reason, then how the command is used (the whole usage when the command is
// not known); status 2.
int usageError(ToolContext& context, const std::string& message, const std::string& command = {});

// Set from a signal handler: the running command stops before its next frame, removes what it wrote
// (what went to the standard output is gone: it says how many frames) and fails.
extern std::atomic<int> hostToolStopSignal;

// For tests: called at every point where a long piece of work looks for hostToolStopSignal (each entry,
// frame file and frame header that opening a clip walks over, each question the engine asks while it
// measures a profile and each row of the frame copied for it, each row of blocks a picture's JPEG decode
// reads or puts out, each refill of the toolkit's picture reader's buffer, each row of a decoded picture
// made a frame, each new try of an open that a lease holds up, on whichever thread asks it), just before
// the look, so that a test can raise the stop in the middle of the work as a signal would. Empty in the
// program.
extern std::function<void()> hostToolStopPointHook;
// Calls hostToolStopPointHook when a test set it.
void atStopPoint();

// The accounts a group reaches: the uids of the names listed as its members (a name that is no account
// counts as someone else's) and of the accounts whose primary group it is.
struct GroupAccounts {
    std::vector<uid_t> members;
    std::vector<uid_t> primaryOf;
};

// For tests: answers in place of the system's account databases (NSS) when set; false for a group that is
// not known. Empty in the program.
extern std::function<bool(gid_t group, GroupAccounts& accounts)> groupAccountsHook;

// Whether GROUP is OWNER's private group: OWNER belongs to it, as a listed member or by its primary group,
// and no other account does either way. A group that is not known, or that no one belongs to (a
// program's set-group-ID group), is not.
bool privateGroupOf(gid_t group, uid_t owner);

// The folder the module keeps its settings in for a run (VA4DA_64_PATH): REQUESTED (--settings DIR), or
// else a free slot (slot-0, slot-1, ...) under the user's cache folder, held through a lock on its .lock
// file while LOCK, the caller's, stays open. What is missing is made private (0700). The cache folder,
// the slot and REQUESTED must be the effective user's and written by no one else: not by others, and by
// their group only where it is the user's private group. The cache folder and REQUESTED may be a link of
// the user's in a folder no one else may write, to such a folder; no other link is followed. The slot
// and its lock are opened through the descriptor of the folder above them, and no link is followed at a
// slot, the lock or a settings store. Every slot there is must be usable, whichever one the run takes,
// but for a slot of another user's (left by a run under sudo, say), which is never opened nor taken:
// NOTES, when given, gets a line that names it and its removal. False with the folder, the reason and
// what fixes it; then nothing was opened in it.
bool takeSettingsFolder(const std::filesystem::path& requested, std::filesystem::path& folder, int& lock,
                        std::string& error, std::vector<std::string>* notes = nullptr);

// What a command that measures a noise profile on a frame advises where the frame has no flat area.
inline constexpr const char* kNoFlatAreaFix = "give a noise profile, or a frame with a flat area";

struct DenoiseOptions {
    std::string input;
    std::string output;
    int32_t radius = -1; // temporal radius 0..5 (0: temporal filter off); -1 keeps the preset's
    PixelFormat format = PixelFormat::Unset; // Unset: 16-bit for 16-bit frames, else 8-bit
    int32_t threads = 0;                     // 0: the module's own default
    std::string presetFile;
    std::string profileFile; // empty: built from the first frame
    int32_t maxFrames = 0;   // 0: every frame
    std::string extension = "png";
    std::filesystem::path modulePath;
    std::filesystem::path settingsFolder; // empty: one of ours under the user's cache folder
    // A clip settings file (see HostEdit.h): the clip's record is this one instead of one made from
    // the preset and the profile (then unused, as is radius).
    std::string clipSettingsFile;
    // Set when the output is a name of the tool's own (the sample's filtered frames), never one the user
    // gave: a link there is replaced, never followed, and a folder only when it holds nothing but the
    // entries this says the tool writes there (see NewOutput::replaceOwnName).
    std::function<bool(const std::string&)> ownOutput;
    // What the run advises when it measures the profile on its first frame and finds no flat area there.
    std::string noFlatAreaFix = kNoFlatAreaFix;
};

struct DenoiseReport {
    int32_t frames = 0;
    bool filtered = true;       // false: the frames are smaller than the filter's minimum and passed through
    double renderSeconds = 0.0; // inside the module's render calls, with their frame reads
    double totalSeconds = 0.0;  // the whole run over the frames, writing included
    std::string output;
    std::string pixelFormat;
};

int runDenoise(const DenoiseOptions& options, ToolContext& context, DenoiseReport* report = nullptr);

// The frame's flattest area, as the engine's automatic uniform-area search finds it, and the profile
// the engine builds from it. result is the search's FindFlatAreaError value.
struct FlatArea {
    int64_t x = 0, y = 0, width = 0, height = 0;
    int32_t result = 0;
};
bool buildProfileFromFrame(const RgbFrame& frame, int32_t threads, NoiseProfile& profile, FlatArea& area,
                           std::string& error, const std::string& noAreaFix = kNoFlatAreaFix);

} // namespace zhost
