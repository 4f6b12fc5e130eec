// The one way the host opens a file by its name to read it. Opening for reading and for writing is the
// same call, and the check of the write routes (check-writes.sh) sees only the call, so every other open
// by name in the host is a write and must be one of the listed places.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zhost {

// A descriptor open for reading only, or -1 with errno. FLAGS may hold only O_CLOEXEC, O_NONBLOCK,
// O_NOFOLLOW, O_NOCTTY and O_DIRECTORY, none of which can make or change a file: anything else (O_RDWR,
// O_CREAT, O_TRUNC...) is refused with EINVAL and opens nothing.
int openToRead(const std::filesystem::path& path, int flags);

// The whole of a file, read through openToRead(PATH, FLAGS); nullopt, with errno, when it cannot be.
std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, int flags);

// What opening a picture or a clip by its name gave.
enum class NamedOpen { Opened, Failed, Device, Exchanged };

// Opens by name a file given to be read as a picture or a clip, through openToRead(PATH, FLAGS) and never
// as the process's controlling terminal (O_NOCTTY). A device is never opened: some drivers act on an
// open (a watchdog, a tape, a serial line). The name is looked up first, and a character or block device
// is refused there (Device); the file opened must be the one the look-up found, by device and inode
// (Exchanged when the name was given another file in between: closed again at once). Opened: `fd` holds
// the descriptor, `info` what fstat says of it. Failed with errno.
NamedOpen openNamedFile(const std::filesystem::path& path, int flags, int& fd, struct stat& info);

// The words for a file whose content changed between its open and the end of its read.
inline constexpr const char* kChangedWhileRead = "it changed while it was read";

// Whether the content of the file held on FD is as it was at its open (`atOpen`): the same size and the
// same modification time, to the nanosecond. Every write moves the modification time, and so does an
// open that empties the file, so a file rewritten in place while it was read, cut or grown, is told here,
// whatever bytes the read met. A change of the inode alone (a link, a mode, an owner, an extended
// attribute, the access time) moves only the change time, and is none: a backup's hard link or a chmod
// must not refuse a clip. A rewrite that puts both back (cp -p or touch -r over a file of the same size)
// is not told. Empty when it is; kChangedWhileRead, or the system's reason when it cannot be asked.
std::string changeSinceOpen(int fd, const struct stat& atOpen);

} // namespace zhost
