#include "NewOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace zhost {

std::function<std::string()> newOutputLettersHook;
std::function<void(const fs::path&)> newOutputMadeHook;
std::function<int()> newOutputCloseHook;
std::function<int()> newOutputProbeHook;

namespace {

std::string errnoText(int code) {
    return std::generic_category().message(code);
}

// All the bytes to fd, a write that a signal cuts short taken up again.
bool writeWhole(int fd, const uint8_t* data, std::size_t size, std::string& reason) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? errnoText(errno) : "nothing was written";
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Tries at a fresh name before giving up, as mkstemp does: only names someone else made under the
// same random letters can take them.
constexpr int kNameTries = 100;
constexpr std::size_t kRandomLetters = 6;

// Six letters and digits that no one can foresee (or, where asked, those that a test chose).
std::string randomLetters(bool chosen = true) {
    if (chosen && newOutputLettersHook)
        if (std::string letters = newOutputLettersHook(); !letters.empty()) return letters;
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        // No random bytes yet (early at boot): the exclusive create still makes a name no one else made.
        static std::atomic<uint64_t> counter{0};
        uint64_t mix = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (uint64_t(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string letters;
    for (const unsigned char b : bytes) letters += kLetters[b % (sizeof kLetters - 1)];
    return letters;
}

// The process's umask, read without changing it (umask() sets it, and another thread may make a file
// meanwhile).
mode_t currentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Removes `name` in the folder open as folderFd, never following a link: a link or a file itself; a
// folder only when every entry in it is one of `entries` and no folder (what the tool writes in its own
// folders), then emptied through its own descriptor and removed. Nothing deeper is ever removed. 0, or
// the errno value of what failed; `foreign` is set to the first entry that is not the tool's, and then
// nothing was removed.
int removeOwnAt(int folderFd, const char* name, const OwnEntries& entries, std::string& foreign) {
    if (::unlinkat(folderFd, name, 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    const int inner = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) return errno;
    DIR* list = ::fdopendir(inner);
    if (!list) {
        const int code = errno;
        ::close(inner);
        return code;
    }
    std::vector<std::string> names;
    int code = 0;
    while (const dirent* entry = ::readdir(list)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat info {};
        if (!entries || !entries(entry->d_name)) {
            foreign = entry->d_name;
        } else if (::fstatat(::dirfd(list), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            code = errno;
        } else if (S_ISDIR(info.st_mode)) {
            foreign = entry->d_name;
        }
        if (code != 0 || !foreign.empty()) break;
        names.emplace_back(entry->d_name);
    }
    if (code == 0 && foreign.empty())
        for (const std::string& entry : names)
            if (::unlinkat(::dirfd(list), entry.c_str(), 0) != 0 && errno != ENOENT && code == 0)
                code = errno;
    ::closedir(list);
    if (!foreign.empty()) return ENOTEMPTY;
    if (code == 0 && ::unlinkat(folderFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) code = errno;
    return code;
}

std::string foreignEntryText(const std::string& folder, const std::string& entry) {
    return folder + " holds " + entry + ", which this tool did not write there; nothing was removed";
}

// Whether the folder open as fd holds nothing but "." and "..".
bool folderIsEmpty(int fd) {
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(list))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    ::closedir(list);
    return empty;
}

// The time of the last change of the folder open as fd, by the file system's own clock (a server's, for
// a network share); zero where it cannot be asked.
statx_timestamp lastChangeOf(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &info) != 0 || (info.stx_mask & STATX_CTIME) == 0)
        return {};
    return info.stx_ctime;
}

bool later(const statx_timestamp& a, const statx_timestamp& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Whether what `path` names in the folder open as dirFd (the folder itself, for AT_EMPTY_PATH) passes for
// the holder this process just made with mkdir: a folder, with the owner that the file system shows
// for this process's new entries, and, where a time is given and the file system knows birth times,
// born after `after`, the folder's last change before the mkdir. Someone who may write in its folder can
// exchange it for a folder of the user's that lies there between the mkdir and the open; that one was
// made no later than that change (its making, or its coming, was a change), so it fails the birth time.
// Only the file system's own clock is compared, so a share's clock that differs from this machine's
// does not matter. The mode and the link count are not asked: file systems that keep no modes (FAT,
// exFAT, many shares), a folder's set-group-ID bit that mkdir passes on, and file systems that count no
// links of folders (btrfs) give other values for the folder just made.
bool passesAsMade(int dirFd, const char* path, int flags, uid_t owner, const statx_timestamp* after) {
    struct statx info {};
    if (::statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_BTIME, &info) != 0)
        return false;
    if (!S_ISDIR(info.stx_mode) || info.stx_uid != owner) return false;
    return !after || (info.stx_mask & STATX_BTIME) == 0 || later(info.stx_btime, *after);
}

// A file made new beside the output and held open while the holder is made and checked: its owner is how
// the file system shows this process's new entries (another user's where a share maps root to nobody,
// or a FAT or CIFS mount gives every file its uid=), and its times, set to now, read the file system's
// own clock. It has no name where the file system can make a file without one (O_TMPFILE), so nothing
// lies in the folder that someone who may write there could exchange for a file of the user's before
// the probe goes. Elsewhere it is named, and removed by its name only while the name holds it.
class Probe {
public:
    ~Probe() {
        if (fd_ < 0) return;
        // Closed first, as discard() closes a file (no hidden name is kept for it).
        struct stat made {
        }, there{};
        const bool known = ::fstat(fd_, &made) == 0;
        ::close(fd_);
        if (!name_.empty() && known &&
            ::fstatat(folderFd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == made.st_dev && there.st_ino == made.st_ino)
            ::unlinkat(folderFd_, name_.c_str(), 0);
    }

    bool make(int folderFd, const std::string& prefix, std::string& reason);
    int fd() const { return fd_; }
    // Its owner as the file system shows it now, next to the holder's.
    uid_t owner() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? info.st_uid : uid_t(-1);
    }

private:
    int folderFd_ = -1, fd_ = -1;
    std::string name_; // empty while it has none
};

// Waits for the file system's clock, from 1 ms and doubling: about 4 s in all at most, past a clock that
// counts in steps of 2 s (FAT's).
constexpr int kClockWaits = 12;

enum class Clock { Past, Stuck, Unknown };

// The last change of the folder open as folderFd, once the file system's clock has moved past it (the
// probe's times set to now read that clock), so that a folder made next is born after it. Stuck when
// the clock does not move on within the waits, or the folder keeps changing; Unknown when the probe's
// times cannot be set.
Clock lastChangeBeforeNow(int folderFd, int probeFd, statx_timestamp& changed) {
    for (int wait = 0; wait <= kClockWaits; ++wait) {
        if (wait > 0) {
            const long ms = 1L << (wait - 1);
            const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        changed = lastChangeOf(folderFd);
        struct statx now {};
        if (::futimens(probeFd, nullptr) != 0 ||
            ::statx(probeFd, "", AT_EMPTY_PATH, STATX_MTIME, &now) != 0 || (now.stx_mask & STATX_MTIME) == 0)
            return Clock::Unknown;
        const statx_timestamp again = lastChangeOf(folderFd);
        if (later(now.stx_mtime, changed) && !later(again, changed)) return Clock::Past;
    }
    return Clock::Stuck;
}

std::string nameLimited(const std::string& name) {
    return name.substr(0, NAME_MAX - 16);
}

const char* const kExchangedReason =
    "the folder made for it was exchanged for another before it was opened (by someone who may write in "
    "its folder); nothing was written";
const char* const kStuckClockReason =
    "the file system's clock did not move on past its folder's last change, so the folder made for it "
    "could not be told from one made before; nothing was written";

bool Probe::make(int folderFd, const std::string& prefix, std::string& reason) {
    folderFd_ = folderFd;
    const int refused = newOutputProbeHook ? newOutputProbeHook() : 0;
    if (refused == 0) {
        fd_ = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
    }
    // A file system that makes no file without a name says so (EOPNOTSUPP: FUSE, network shares), a
    // kernel older than O_TMPFILE reads it as O_DIRECTORY (EISDIR), and a layer in between that does not
    // know the flag may refuse it (EINVAL). Any other failure would be the named probe's too.
    const int code = refused != 0 ? refused : errno;
    if (code != EOPNOTSUPP && code != EISDIR && code != EINVAL) {
        reason = errnoText(code);
        return false;
    }
    for (int tries = 0; tries < kNameTries; ++tries) {
        name_ = prefix + randomLetters(false);
        fd_ = ::openat(folderFd, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    name_.clear();
    reason = errnoText(errno);
    return false;
}

} // namespace

bool NewOutput::make(Made kind, const fs::path& target, std::string& reason) {
    discard();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    name_ = target.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        reason = errnoText(EINVAL);
        return false;
    }
    // The output's folder, by the name the user gave (links and all): held from here on, whatever its
    // name comes to hold.
    parentFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd_ < 0) {
        reason = errnoText(errno);
        return false;
    }
    if (kind == Made::Named) {
        // Kept under a name of its own in the folder: made there at once, as exclusive as a holder.
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string name =
                target.stem().string() + "-" + randomLetters() + target.extension().string();
            fd_ = ::openat(parentFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                made_ = Made::Named;
                name_ = name;
                path_ = folder / name;
                return true;
            }
            if (errno != EEXIST) break;
        }
        reason = errnoText(errno);
        closeAll();
        return false;
    }
    target_ = target;
    if (!makeHolder(folder, nameLimited(name_), reason)) {
        closeAll();
        return false;
    }
    path_ = folder / holderName_ / name_;
    if (!makeInside(kind, reason)) {
        removeHolder();
        closeAll();
        return false;
    }
    return true;
}

bool NewOutput::makeHolder(const fs::path& folder, const std::string& name, std::string& reason) {
    Probe probe;
    struct statx own {};
    if (!probe.make(parentFd_, "." + name + ".probe-", reason)) return false;
    // Its times are asked too: a file system whose times are coarse until asked gives the next ones finer.
    if (::statx(probe.fd(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &own) != 0) {
        reason = errnoText(errno);
        return false;
    }
    bool births = (own.stx_mask & STATX_BTIME) != 0;
    for (int tries = 0; tries < kNameTries; ++tries) {
        holderName_ = "." + name + ".partial-" + randomLetters();
        statx_timestamp changed{};
        if (births) {
            const Clock clock = lastChangeBeforeNow(parentFd_, probe.fd(), changed);
            if (clock == Clock::Stuck) {
                reason = kStuckClockReason;
                return false;
            }
            births = clock == Clock::Past;
        }
        const statx_timestamp* after = births ? &changed : nullptr;
        if (::mkdirat(parentFd_, holderName_.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            reason = errnoText(errno);
            return false;
        }
        if (newOutputMadeHook) newOutputMadeHook(folder / holderName_);
        holderFd_ = ::openat(parentFd_, holderName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int code = errno;
        struct stat held {};
        if (holderFd_ >= 0 && passesAsMade(holderFd_, "", AT_EMPTY_PATH, probe.owner(), after) &&
            folderIsEmpty(holderFd_) && ::fstat(holderFd_, &held) == 0) {
            holderDevice_ = held.st_dev;
            holderInode_ = held.st_ino;
            return true;
        }
        if (holderFd_ >= 0 || code == ENOTDIR || code == ELOOP || code == ENOENT) {
            // Not what was made (a link or a file in its place is an exchange too): nothing of this
            // process's is under the name, and what is there is not touched. The folder made lies
            // wherever it was moved, empty.
            if (holderFd_ >= 0) ::close(holderFd_);
            holderFd_ = -1;
            reason = kExchangedReason;
            return false;
        }
        // Not opened, for a reason of the system's: the name still holds what was made, as far as can be
        // told, which goes (a removal by name takes only an empty folder).
        if (passesAsMade(parentFd_, holderName_.c_str(), 0, probe.owner(), after))
            ::unlinkat(parentFd_, holderName_.c_str(), AT_REMOVEDIR);
        reason = errnoText(code);
        return false;
    }
    reason = errnoText(EEXIST);
    return false;
}

bool NewOutput::makeInside(Made kind, std::string& reason) {
    if (kind == Made::File) {
        fd_ = ::openat(holderFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else if (::mkdirat(holderFd_, name_.c_str(), 0700) == 0) {
        fd_ = ::openat(holderFd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            reason = errnoText(errno);
            ::unlinkat(holderFd_, name_.c_str(), AT_REMOVEDIR);
            return false;
        }
    }
    if (fd_ < 0) {
        reason = errnoText(errno);
        return false;
    }
    made_ = kind;
    return true;
}

bool NewOutput::makeFile(const fs::path& target, std::string& reason) {
    return make(Made::File, target, reason);
}

bool NewOutput::makeFolder(const fs::path& target, std::string& reason) {
    return make(Made::Folder, target, reason);
}

bool NewOutput::makeNamedLike(const fs::path& target, std::string& reason) {
    return make(Made::Named, target, reason);
}

bool NewOutput::write(const uint8_t* data, std::size_t size, std::string& reason) {
    return writeWhole(fd(), data, size, reason);
}

bool NewOutput::writeInside(const std::string& name, const uint8_t* data, std::size_t size,
                            std::string& reason) {
    if (made_ != Made::Folder || fd_ < 0) {
        reason = errnoText(EBADF);
        return false;
    }
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(namesLock_);
        names_.push_back(name);
    }
    bool written = writeWhole(fd, data, size, reason);
    // Some file systems report a full disk, or a server's failure, only when the file is closed.
    int closeCode = ::close(fd) != 0 ? errno : 0;
    if (newOutputCloseHook)
        if (const int injected = newOutputCloseHook(); injected != 0) closeCode = injected;
    if (closeCode != 0 && written) {
        reason = errnoText(closeCode);
        written = false;
    }
    if (!written) ::unlinkat(fd_, name.c_str(), 0);
    return written;
}

bool NewOutput::finish(std::string& reason) {
    const bool folder = made_ == Made::Folder;
    if (fd_ < 0) {
        reason = errnoText(EBADF);
        return false;
    }
    int code = 0;
    if (!folder && ::fsync(fd_) != 0) code = errno;
    if (code == 0) {
        // What is under the output's name now, never followed (outputPlace followed the links of a
        // name the user gave; a link that came since is replaced, not taken as a model).
        struct stat old {};
        const bool replaces = made_ != Made::Named &&
                              ::fstatat(parentFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                              (folder ? S_ISDIR(old.st_mode) : S_ISREG(old.st_mode));
        if (replaces) {
            // The group first: a change of group takes the set-group-ID bit away. One the user is not in
            // stays the user's own.
            struct stat made {};
            if (::fstat(fd_, &made) == 0 && made.st_gid != old.st_gid)
                (void)::fchown(fd_, uid_t(-1), old.st_gid);
        }
        // Only the permission bits: set-ID bits that someone else put on the file it replaces would let
        // anyone run this user's output as this user. A folder's set-group-ID bit gives the files made in
        // it the folder's group, which is what it is set for.
        const mode_t kept = folder ? 0777 | S_ISGID : 0777;
        const mode_t mode = replaces ? old.st_mode & kept : (folder ? 0777 : 0666) & ~currentUmask();
        if (::fchmod(fd_, mode) != 0) {
            code = errno;
            // A file system that shows this process's files as another user's (a FAT or CIFS mount with
            // another uid=) gives them the modes of its mount and lets only that user change them.
            struct stat made {};
            if (code == EPERM && ::fstat(fd_, &made) == 0 && made.st_uid != ::geteuid()) code = 0;
        }
    }
    if (code == 0) return true;
    reason = errnoText(code);
    return false;
}

bool NewOutput::putInPlace(std::string& reason) {
    if (made_ != Made::File && made_ != Made::Folder) {
        reason = errnoText(EBADF);
        return false;
    }
    int code = ::renameat(holderFd_, name_.c_str(), parentFd_, name_.c_str()) == 0 ? 0 : errno;
    // A name of the tool's own: a folder of an earlier run is exchanged with the new one and then emptied
    // in the holder, or put back when it holds anything the tool does not write there; anything else
    // there (a link, a file) is removed itself and the new one renamed to the name that is then free.
    // Someone who may write in the folder can put something there again meanwhile: a few tries.
    for (int tries = 0; code != 0 && ownName_ && tries < 3; ++tries) {
        struct stat there {};
        if (::fstatat(parentFd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) break;
        } else if (S_ISDIR(there.st_mode)) {
            if (made_ != Made::Folder) break;
            if (::renameat2(holderFd_, name_.c_str(), parentFd_, name_.c_str(), RENAME_EXCHANGE) != 0) {
                code = errno;
                continue;
            }
            // What was there is in the holder now, under the name the new one had.
            std::string foreign;
            code = removeOwnAt(holderFd_, name_.c_str(), ownEntries_, foreign);
            if (code == 0) break;
            // Not the tool's, or not removed: back under its name, and the new one back in the holder.
            if (::renameat2(holderFd_, name_.c_str(), parentFd_, name_.c_str(), RENAME_EXCHANGE) != 0)
                made_ = Made::Nothing;
            reason = foreign.empty() ? errnoText(code) : foreignEntryText(target_.string(), foreign);
            return false;
        } else if (::unlinkat(parentFd_, name_.c_str(), 0) != 0 && errno != ENOENT) {
            code = errno;
            break;
        }
        code = ::renameat2(holderFd_, name_.c_str(), parentFd_, name_.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                                      : errno;
    }
    if (code != 0) {
        reason = errnoText(code);
        return false;
    }
    made_ = Made::Nothing;
    removeHolder();
    closeAll();
    return true;
}

bool NewOutput::putInPlaceUnlessTaken(bool& taken, std::string& reason) {
    taken = false;
    if (made_ != Made::File && made_ != Made::Folder) {
        reason = errnoText(EBADF);
        return false;
    }
    if (::renameat2(holderFd_, name_.c_str(), parentFd_, name_.c_str(), RENAME_NOREPLACE) == 0) {
        made_ = Made::Nothing;
        removeHolder();
        closeAll();
        return true;
    }
    int code = errno;
    // A file system without such a rename: a second link, which never replaces either.
    if ((code == EINVAL || code == ENOSYS) && made_ == Made::File)
        code = ::linkat(holderFd_, name_.c_str(), parentFd_, name_.c_str(), 0) == 0 ? 0 : errno;
    if (code == 0 || code == EEXIST) {
        taken = code == EEXIST;
        discard(); // what is left in the holder: the whole, or the first name of the second link
        return true;
    }
    reason = errnoText(code);
    return false;
}

namespace {

// The outputs of the process that exist, for discardEveryNewOutput.
std::mutex gLiveLock;
std::vector<NewOutput*> gLive;

} // namespace

NewOutput::NewOutput() {
    std::lock_guard<std::mutex> guard(gLiveLock);
    gLive.push_back(this);
}

NewOutput::~NewOutput() {
    discard();
    std::lock_guard<std::mutex> guard(gLiveLock);
    gLive.erase(std::find(gLive.begin(), gLive.end(), this));
}

void discardEveryNewOutput() {
    std::lock_guard<std::mutex> guard(gLiveLock);
    for (NewOutput* output : gLive) output->discard();
}

void NewOutput::keep() {
    if (made_ == Made::Named) made_ = Made::Nothing;
    closeAll();
}

void NewOutput::removeHolder() {
    if (holderFd_ < 0) return;
    // Only when the holder's name still holds it: someone who may write in the folder may have moved
    // it away and put something else there, which is not this process's to remove.
    struct stat there {};
    if (::fstatat(parentFd_, holderName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == holderDevice_ && there.st_ino == holderInode_)
        ::unlinkat(parentFd_, holderName_.c_str(), AT_REMOVEDIR);
}

void NewOutput::discard() {
    switch (made_) {
    case Made::Folder: {
        // The names this process made, and nothing else: the folder is private, but only they are its.
        std::lock_guard<std::mutex> guard(namesLock_);
        for (const std::string& name : names_) ::unlinkat(fd_, name.c_str(), 0);
        ::unlinkat(holderFd_, name_.c_str(), AT_REMOVEDIR);
        break;
    }
    case Made::File:
        // Closed first: a share or a FUSE file system keeps a file removed while open under a hidden name
        // beside it (.nfsXXXX, .fuse_hiddenXXXX) until it is closed, which would keep the holder.
        ::close(std::exchange(fd_, -1));
        ::unlinkat(holderFd_, name_.c_str(), 0);
        break;
    case Made::Named: {
        // Under its own name in a folder that others may write: removed only when the name holds it.
        struct stat there {
        }, made{};
        const bool known = ::fstat(fd_, &made) == 0;
        ::close(std::exchange(fd_, -1));
        if (known && ::fstatat(parentFd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == made.st_dev && there.st_ino == made.st_ino)
            ::unlinkat(parentFd_, name_.c_str(), 0);
        break;
    }
    case Made::Nothing:
        break;
    }
    made_ = Made::Nothing;
    removeHolder();
    closeAll();
}

void NewOutput::closeAll() {
    for (int* fd : {&fd_, &holderFd_, &parentFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    std::lock_guard<std::mutex> guard(namesLock_);
    names_.clear();
}

bool removeOwnName(const fs::path& name, const OwnEntries& entries, std::string& reason) {
    const fs::path folder = name.has_parent_path() ? name.parent_path() : fs::path(".");
    const std::string last = name.filename().string();
    if (last.empty() || last == "." || last == "..") {
        reason = errnoText(EINVAL);
        return false;
    }
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        if (errno == ENOENT) return true;
        reason = errnoText(errno);
        return false;
    }
    std::string foreign;
    const int code = removeOwnAt(folderFd, last.c_str(), entries, foreign);
    ::close(folderFd);
    if (code == 0) return true;
    reason = foreign.empty() ? errnoText(code) : foreignEntryText("it", foreign);
    return false;
}

} // namespace zhost
