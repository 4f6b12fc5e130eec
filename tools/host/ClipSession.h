// What the commands that put the filter on a clip share: the clip opened, the preset and the noise
// profile the clip starts with, the module's settings store written, the module loaded as a host loads
// it, the host's pixel format agreed with it, and the clip's settings record made, or taken from a
// clip settings file that an earlier `edit` wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ClipFrames.h"
#include "HostClip.h"
#include "HostTool.h"
#include "SharedPreferences.h"
#include "StandInHost.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

namespace zhost {

// Members in the order they may go: the clip's instance and record before the module, the module before
// the host, the frames last.
struct ClipSession {
    std::unique_ptr<FrameSequence> sequence;
    // Set by a command whose frames are asked in any order (the editor): the clip is served by a
    // SequenceSource, and a streamed clip is refused. Otherwise by a FrameWindow, in order.
    bool randomAccess = false;
    std::unique_ptr<SequenceSource> randomSource;
    std::unique_ptr<FrameWindow> window;
    // The record of options.clipSettingsFile when one is given, checked; empty otherwise.
    std::vector<uint8_t> storedRecord;
    // Set by a command whose user can still make the profile (the editor measures one on an area they
    // pick): a clip whose first frame gives none starts without one instead of failing.
    bool profileMayBeMissing = false;
    // Set by a command whose user answers the module's boxes (the editor). Otherwise the module is told
    // that no one attends it: memory or a thread that the system refuses fails its render.
    bool attended = false;
    FilterSettings preset{};
    NoiseProfile profile;
    PixelFormat format = PixelFormat::Unset;
    std::filesystem::path modulePath;
    std::filesystem::path settingsFolder;
    // Goes after the module, which saves its options as it goes.
    SharedPreferences preferences;
    ClipTiming timing;
    StandInHost host;
    PluginModule module;
    std::unique_ptr<HostClip> clip;
};

// Frames the filter works on: not under its minimum size (smaller ones pass through the module as they
// are), and the line that says they are under it.
bool filterable(const FrameSequence& sequence);
std::string tooSmallText(const FrameSequence& sequence);

// The cheap half, so that a command can refuse its other arguments before the work: the clip, the
// preset and profile (the stored record's when options.clipSettingsFile is given, else --preset and
// --profile), the pixel format, where the module is, and the settings folder, whose store and other files
// opened by name are each a file or nothing yet (settingsFileProblem). False with the reason.
bool openClipSession(const DenoiseOptions& options, ToolContext& context, ClipSession& session,
                     std::string& error);

// The rest: the settings folder's files and store written (a profile measured on the first frame when
// none is given, saying so on err), the module loaded, the pixel format agreed, the clip's frames served (the
// window started), and the clip's record made and checked, or overwritten with the stored record. False with
// the reason.
bool startClipSession(const DenoiseOptions& options, ToolContext& context, ClipSession& session,
                      std::string& error);

} // namespace zhost
