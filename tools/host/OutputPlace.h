// What every output of the command-line host goes to: the frames of `denoise`, the profile of
// `profile -o` and the host's own profile copies, and the clip settings that `edit` writes. One rule for
// all of them: only a regular file is ever replaced (the output is written beside it and renamed over it),
// a link is written through to its target, a named pipe or a device is written as a stream, and anything
// else is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "NewOutput.h"

namespace zhost {

struct OutputPlace {
    enum class Kind {
        Missing, // nothing there yet: made at `path`
        File,    // a regular file at `path`, replaced by a rename
        Folder,  // a folder at `path`
        Stream,  // a named pipe or a character device: written as the bytes come, never replaced
        Refused, // a socket, a block device, a chain of links that never ends: `reason` says which
    };
    Kind kind = Kind::Missing;
    // Missing, File, Folder: where the output goes, a link's final target (a chain of links followed to
    // its end, a link to nothing to the name it points at). Stream: the name as given.
    std::filesystem::path path;
    std::string reason;
};

// What `name` is as an output, by what it is now, following links.
OutputPlace outputPlace(const std::filesystem::path& name);

// Opens a Stream place for writing. A named pipe without a reader is waited for until one opens it or a
// stop is asked for (hostToolStopSignal); -1 with the reason, then.
int openOutputStream(const std::filesystem::path& name, std::string& reason);

// Writes the bytes to path by the rule above. A file goes to a NewOutput beside path (beside a link's
// target) and, with replace, is renamed over it once the bytes are on the disk; without, it is removed
// again (a check that the folder takes such a file). A named pipe or a device takes the bytes
// once, as they are (without replace, it is only checked for being writable). False with the reason,
// nothing left beside path and path untouched.
bool writeFileBeside(const std::filesystem::path& path, const uint8_t* data, std::size_t size, bool replace,
                     std::string& reason);

} // namespace zhost
