#include "OutputPlace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Whether a name ends in a slash, or in "/." (a folder's name either way).
bool endsAsFolder(const fs::path& path) {
    return path.has_parent_path() && (path.filename().empty() || path.filename() == ".");
}

// The name without the slashes and "." at its end: what a rename puts in place is named so.
fs::path withoutFolderEnd(fs::path path) {
    while (endsAsFolder(path) && path != path.parent_path()) path = path.parent_path();
    return path;
}

// The number N of a folder entry of /proc/PID/fd; -1 for any other name (the system writes no leading
// zeros).
int descriptorNumber(const std::string& text) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return -1;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n <= INT_MAX ? int(n) : -1;
}

const char* const kTerminalReason = "a terminal, where the tool's binary output does not belong";

// The system's rule for links in a shared folder such as /tmp: a link in a folder that is sticky and that
// everyone may write is followed only when it is the effective user's own or the folder owner's, so that
// no one can plant a link there that leads root's output onto a file of its choosing. The system may not
// apply the rule itself (it is a setting), and it never applies it to the links the tool follows here.
bool protectedLink(const fs::path& link) {
    struct stat own {
    }, folder{};
    if (::lstat(link.c_str(), &own) != 0 || !S_ISLNK(own.st_mode) ||
        ::stat(placeFolderOf(link).c_str(), &folder) != 0)
        return false;
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && own.st_uid != ::geteuid() &&
           own.st_uid != folder.st_uid;
}

const char* const kProtectedLinkReason =
    "a link of someone else's in a sticky folder that everyone may write: not followed, by the system's "
    "rule for such links";

// Where the links at the end of `name` lead, followed one by one to the name at their end (`name` itself
// when it is no link). False with the reason when a link may not be followed or the chain never ends.
bool followLinks(const fs::path& name, fs::path& end, bool& namesFolder, std::string& reason) {
    end = name;
    namesFolder = false;
    for (int links = 0;; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(end, ec))) return true;
        if (links == kMaxLinks) {
            reason = errnoText(ELOOP);
            return false;
        }
        if (protectedLink(end)) {
            reason = kProtectedLinkReason;
            return false;
        }
        const fs::path target = fs::read_symlink(end, ec);
        if (ec) {
            reason = ec.message();
            return false;
        }
        // A target that ends in a slash names the folder without it (`out -> real/`), which the
        // output's rename must name so: renamed over "real/", a folder of frames would be made inside
        // the folder it replaces, and fail once all of it is written.
        namesFolder = namesFolder || endsAsFolder(target);
        end = withoutFolderEnd(target.is_absolute() ? target : placeFolderOf(end) / target);
    }
}

} // namespace

int ownDescriptorOf(const fs::path& name) {
    // The folders whose entries are this process's descriptors, as their real names (/dev/fd and
    // /proc/thread-self lead there too). Taken from what /proc/self leads to, never from getpid(): in a
    // pid namespace that was given no /proc of its own, the number /proc knows this process by is
    // another one.
    std::error_code selfError;
    const fs::path own = fs::canonical("/proc/self", selfError);
    if (selfError) return -1;
    fs::path path = withoutFolderEnd(name);
    for (int links = 0; links <= kMaxLinks; ++links) {
        const std::string file = path.filename().string();
        if (file.empty() || file == "." || file == "..") return -1;
        // The folder as the system finds it, links and all; the entry itself is not followed yet: the
        // entries of /proc/PID/fd are links to the files that the descriptors hold.
        std::error_code ec;
        const fs::path folder = fs::canonical(placeFolderOf(path), ec);
        if (ec) return -1;
        if (folder == own / "fd" ||
            (folder.filename() == "fd" && folder.parent_path().parent_path() == own / "task"))
            return descriptorNumber(file);
        const fs::path entry = folder / file;
        if (!fs::is_symlink(fs::symlink_status(entry, ec))) return -1;
        const fs::path target = fs::read_symlink(entry, ec);
        if (ec) return -1;
        path = withoutFolderEnd(target.is_absolute() ? target : folder / target);
    }
    return -1;
}

int outputDescriptorOf(const fs::path& name) {
    // A link that may not be followed leads to no descriptor: the output is refused for it.
    fs::path end;
    bool namesFolder = false;
    std::string reason;
    if (!followLinks(name, end, namesFolder, reason)) return -1;
    if (const int fd = ownDescriptorOf(name); fd >= 0) return fd;
    // The same file by its own name: what the descriptor writes goes on at its offset, in its append
    // mode, where a file put in its place would drop what the descriptor held. Only a regular file: a
    // stream is the same stream whatever its name, and a closed standard stream is /dev/null.
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    for (const int fd : {1, 2}) {
        struct stat held {};
        if (!standardStreamClosedAtStart(fd) && ::fstat(fd, &held) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
    }
    return -1;
}

std::string closedDescriptorText(int fd) {
    static const char* const kStandard[] = {"input", "output", "error"};
    if (standardStreamClosedAtStart(fd)) return std::string("the standard ") + kStandard[fd] + " is closed";
    // Every descriptor the program opens is close-on-exec; one it was started with never is.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) return "the descriptor " + std::to_string(fd) + " is closed";
    return {};
}

OutputPlace outputPlace(const fs::path& name) {
    OutputPlace place;
    // One of our own descriptors, by whichever of its names: that descriptor, not the file it holds, which
    // opened again would lose the descriptor's offset and append mode, or be a socket that cannot be
    // opened, or be /dev/null standing in for a stream the program was started without.
    if (const int fd = outputDescriptorOf(name); fd >= 0) {
        if (std::string closed = closedDescriptorText(fd); !closed.empty())
            return refusedPlace(std::move(closed));
        // The tool's messages go there: an output written there too would be mixed with them.
        if (fd == 2) return refusedPlace("the standard error, where the tool's messages go");
        place.kind = OutputPlace::Kind::Descriptor;
        place.descriptor = fd;
        place.path = name;
        return place;
    }
    // The links, followed one by one to the name at their end, which is what is written: a link to a
    // name that does not exist yet makes that name. Before anything is asked through them, so that a
    // link that may not be followed is refused for that, wherever the system also refuses it.
    fs::path path;
    std::string reason;
    if (!followLinks(name, path, place.namesFolder, reason)) return refusedPlace(std::move(reason));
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
    // A link of the system's to another process's open file (/proc/PID/fd/N) names a file that may no
    // longer have that name (a file removed while open): only the file itself is replaced.
    if (exists && path != name) {
        struct stat end {};
        if (::stat(path.c_str(), &end) != 0 || end.st_dev != info.st_dev || end.st_ino != info.st_ino)
            return refusedPlace("a link to a file that has no name of its own");
    }
    place.path = path;
    return place;
}

int openStreamPlace(const OutputPlace& place, std::string& reason) {
    int fd = -1;
    if (place.kind == OutputPlace::Kind::Descriptor) {
        const int flags = ::fcntl(place.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            reason = "the descriptor " + std::to_string(place.descriptor) + " is not open for writing";
            return -1;
        }
        fd = ::fcntl(place.descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) reason = errnoText(errno);
    } else {
        fd = openOutputStream(place.path, reason);
    }
    if (fd >= 0 && ::isatty(fd) == 1) {
        ::close(fd);
        fd = -1;
        reason = kTerminalReason;
    }
    return fd;
}

int openOutputStream(const fs::path& name, std::string& reason) {
    for (;;) {
        // Without waiting for a reader: a named pipe without one fails with ENXIO, and is tried again
        // until a reader comes or a stop is asked for. A terminal opened here never becomes the
        // program's controlling terminal.
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    case OutputPlace::Kind::Stream:
    case OutputPlace::Kind::Descriptor: {
        struct stat info {};
        if (!replace && place.kind == OutputPlace::Kind::Stream && ::stat(path.c_str(), &info) == 0 &&
            S_ISFIFO(info.st_mode)) {
            // Asked without opening it, which would wait for a reader.
            if (::access(path.c_str(), W_OK) == 0) return true;
            reason = errnoText(errno);
            return false;
        }
        const int fd = openStreamPlace(place, reason);
        if (fd < 0) return false;
        if (!replace) {
            ::close(fd);
            return true;
        }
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
    case OutputPlace::Kind::Missing:
        if (place.namesFolder) {
            reason = "a link to " + place.path.string() + "/, a folder's name";
            return false;
        }
        break;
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
