#include "OutputPlace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "HostTool.h"
#include "StopSignal.h"

namespace fs = std::filesystem;

namespace zhost {

namespace {

// Links followed at most, as the system follows them.
constexpr int kMaxLinks = 40;
// How long a wait for a named pipe's reader sleeps between its tries, so that a stop, which a signal
// handler sets and cannot notify, is seen.
constexpr int kReaderPollMilliseconds = 50;

std::string errnoText(int code) {
    return std::generic_category().message(code);
}

fs::path placeFolderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

OutputPlace refusedPlace(std::string reason) {
    OutputPlace place;
    place.kind = OutputPlace::Kind::Refused;
    place.reason = std::move(reason);
    return place;
}

} // namespace

OutputPlace outputPlace(const fs::path& name) {
    OutputPlace place;
    struct stat info {};
    const bool exists = ::stat(name.c_str(), &info) == 0;
    if (exists) {
        if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
            place.kind = OutputPlace::Kind::Stream;
            place.path = name;
            return place;
        }
        if (S_ISSOCK(info.st_mode)) return refusedPlace("a socket, not a file");
        if (S_ISBLK(info.st_mode)) return refusedPlace("a block device, not a file");
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return refusedPlace("not a regular file");
        place.kind = S_ISDIR(info.st_mode) ? OutputPlace::Kind::Folder : OutputPlace::Kind::File;
    } else if (errno != ENOENT) {
        // A folder on the way that cannot be searched or is a file, a loop of links.
        return refusedPlace(errnoText(errno));
    }
    // The links, followed one by one to the name at their end, which is what is written: a link to a
    // name that does not exist yet makes that name.
    fs::path path = name;
    for (int links = 0;; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
        if (links == kMaxLinks) return refusedPlace(errnoText(ELOOP));
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return refusedPlace(ec.message());
        path = target.is_absolute() ? target : placeFolderOf(path) / target;
    }
    // A link of the system's to an open file (/dev/stdout, /dev/fd/N) names a file that may no longer
    // have that name (a file removed while open): only the file itself is replaced.
    if (exists && path != name) {
        struct stat end {};
        if (::stat(path.c_str(), &end) != 0 || end.st_dev != info.st_dev || end.st_ino != info.st_ino)
            return refusedPlace("a link to a file that has no name of its own");
    }
    place.path = path;
    return place;
}

int openOutputStream(const fs::path& name, std::string& reason) {
    for (;;) {
        // Without waiting for a reader: a named pipe without one fails with ENXIO, and is tried again
        // until a reader comes or a stop is asked for.
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // The writes wait for room as those of standard output do.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        const int code = errno;
        if (code == EINTR) continue;
        struct stat info {};
        if (code != ENXIO || ::stat(name.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
            reason = errnoText(code);
            return -1;
        }
        if (hostToolStopSignal.load() != 0) {
            reason = "stopped while waiting for a reader of the named pipe";
            return -1;
        }
        ::poll(nullptr, 0, kReaderPollMilliseconds);
    }
}

bool writeFileBeside(const fs::path& path, const uint8_t* data, std::size_t size, bool replace,
                     std::string& reason) {
    const OutputPlace place = outputPlace(path);
    switch (place.kind) {
    case OutputPlace::Kind::Refused:
        reason = place.reason;
        return false;
    case OutputPlace::Kind::Folder:
        reason = errnoText(EISDIR);
        return false;
    case OutputPlace::Kind::Stream: {
        if (!replace) {
            if (::access(path.c_str(), W_OK) == 0) return true;
            reason = errnoText(errno);
            return false;
        }
        const int fd = openOutputStream(path, reason);
        if (fd < 0) return false;
        // Through the stop-aware writer of standard output: a reader that pauses cannot hold the stop.
        StopAwareOutput out(fd);
        errno = 0;
        const bool whole =
            out.sputn(reinterpret_cast<const char*>(data), std::streamsize(size)) == std::streamsize(size);
        int code = whole ? 0 : errno;
        if (::close(fd) != 0 && whole) code = errno;
        if (whole && code == 0) return true;
        reason = hostToolStopSignal.load() != 0 ? "stopped while writing"
                 : code != 0                    ? errnoText(code)
                                                : "nothing was written";
        return false;
    }
    default:
        break;
    }
    // A new file beside the target (never one someone else made), renamed over it once the bytes are on
    // the disk.
    NewOutput made;
    // Without replace, the file is removed again when made goes.
    if (!made.makeFile(place.path, reason) || !made.write(data, size, reason) || !made.finish(reason))
        return false;
    return !replace || made.putInPlace(reason);
}

} // namespace zhost
