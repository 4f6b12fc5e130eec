// What every output of the command-line host goes to: the frames of `denoise`, the profile of
// `profile -o` and the host's own profile copies, and the clip settings that `edit` writes. One rule for
// all of them: only a regular file is ever replaced (the output is written beside it and renamed over it),
// a link is written through to its target (unless the system's rule for links in a sticky folder that
// everyone may write, such as /tmp, says it may not be followed), a named pipe or a device is written as
// a stream, one of the process's own descriptors (/dev/stdout, /dev/fd/N, or the file standard output
// writes to by its own name) is written through that descriptor, and anything else is refused, standard
// error among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "NewOutput.h"

namespace zhost {

struct OutputPlace {
    enum class Kind {
        Missing,    // nothing there yet: made at `path`
        File,       // a regular file at `path`, replaced by a rename
        Folder,     // a folder at `path`
        Stream,     // a named pipe or a character device: written as the bytes come, never replaced
        Descriptor, // one of the process's own open descriptors (`descriptor`), by any of its names:
                    // written through it as "-" is, with its offset and append mode, never opened again
        Refused,    // a socket, a block device, a chain of links that never ends, a link of someone
                    // else's in a sticky folder that everyone may write, a closed descriptor of ours,
                    // standard error (the messages go there): `reason` says which
    };
    Kind kind = Kind::Missing;
    // Missing, File, Folder: where the output goes, a link's final target (a chain of links followed to
    // its end, a link to nothing to the name it points at), without a slash at its end. Stream,
    // Descriptor: the name as given.
    std::filesystem::path path;
    std::string reason;
    int descriptor = -1;
    // Missing through a link whose target ends in a slash (`out -> made/`): only a folder can be made
    // there; a file made under that name would leave the link leading nowhere.
    bool namesFolder = false;
};

// What `name` is as an output, by what it is now, following links.
OutputPlace outputPlace(const std::filesystem::path& name);

// The descriptor of this process that `name` leads to after its links: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N with PID this process's, or a link to one of
// them; -1 when it leads anywhere else. Whether the descriptor is open is not asked here.
int ownDescriptorOf(const std::filesystem::path& name);

// The descriptor of this process that `name` is as an output: ownDescriptorOf, or standard output or
// standard error when `name` is the regular file that one of them writes to (the same device and inode),
// whatever name it has there. -1 when it is neither, and when a link on the way may not be followed.
int outputDescriptorOf(const std::filesystem::path& name);

// Why descriptor fd cannot be used under a name: "the standard output is closed" (and its siblings) when
// the program was started without that stream, "the descriptor N is closed" when the program was not
// given N (the descriptors it opens itself are not the user's to name); empty when it can.
std::string closedDescriptorText(int fd);

// Opens a Stream or Descriptor place for writing: a named pipe or a device by its name (openOutputStream
// below), a descriptor of ours as a copy of it, which shares its offset and append mode. A terminal is
// refused: what the tool writes is binary. -1 with the reason.
int openStreamPlace(const OutputPlace& place, std::string& reason);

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
