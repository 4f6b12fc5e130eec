// A new file or folder of the host's own, which becomes one of its outputs: the one way the host makes
// a file that it writes beside a name, so that what someone else put under a name is never written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zhost {

// Tests set it to choose the six letters of the next hidden names (an empty string: random ones), so that
// they can put something under a name before it is made.
extern std::function<std::string()> newOutputLettersHook;
// Tests set it to act between the making of a hidden holder folder (its path given) and its opening, as
// someone who may write in the output's folder could.
extern std::function<void(const std::filesystem::path&)> newOutputMadeHook;
// Tests set it to fail the close of a file that writeInside() made (an errno value; 0: the real close).
extern std::function<int()> newOutputCloseHook;
// Tests set it to refuse the probe without a name (an errno value, as a file system that cannot make one
// gives; 0: the real open), so that the named probe is made in its place.
extern std::function<int()> newOutputProbeHook;

// Which entries of a folder under one of the tool's own names it writes there: only a folder that holds
// nothing else is emptied (an empty function allows none, so only an empty folder).
using OwnEntries = std::function<bool(const std::string&)>;

// A file or a folder that this process made, which becomes one of its outputs. It is made in a private
// holder folder (0700) of its own, made new beside the output under a fresh hidden name
// (.NAME.partial-XXXXXX, six random letters and digits, as mkstemp makes them) and opened at once: what
// was opened must be empty, owned as the file system shows this process's new entries (a file made
// just before and held open tells it: without a name, O_TMPFILE, or where the file system cannot make
// one so, .NAME.probe-XXXXXX) and, where the file system knows birth
// times, born after the folder's last change before the mkdir, or nothing is written (someone who may
// write in the output's folder could have exchanged it for a folder of the user's between the two). The file
// or folder is made inside through the holder's descriptor (O_CREAT | O_EXCL | O_NOFOLLOW), under the
// output's own name; the files of a folder through the folder's descriptor; and putInPlace() moves it out by
// a rename from the holder's descriptor to that of the output's folder, held since the start. So nothing is
// looked up by a name that others can change, and nothing that someone else put under a name, such as a link
// to another file of the user's, is ever followed, written, given a mode or removed. It is private (0600, a
// folder 0700) while it is written; finish() gives it the permission bits and the group (where the user may)
// of what it is to replace, or what a new one gets (0666, a folder 0777, less the umask). What was not put in
// place is removed when the object goes: the names it made, nothing else, and the holder once empty.
class NewOutput {
public:
    NewOutput();
    ~NewOutput();
    NewOutput(const NewOutput&) = delete;
    NewOutput& operator=(const NewOutput&) = delete;

    // A file or a folder that is to go to target (a link's final target, as outputPlace gives it, or a
    // name of the tool's own). False with the system's reason, or with what was found in place of the
    // holder.
    bool makeFile(const std::filesystem::path& target, std::string& reason);
    bool makeFolder(const std::filesystem::path& target, std::string& reason);
    // A file that keeps a name of its own in target's folder: target's stem, a dash, six random letters
    // and digits, target's extension (clip-Xy3k9Q.zcs for clip.zcs), made there at once (O_CREAT |
    // O_EXCL | O_NOFOLLOW). finish() then keep() leave it there.
    bool makeNamedLike(const std::filesystem::path& target, std::string& reason);

    // The target is a name of the tool's own (the sample's folders), never one the user gave: a link or
    // a file under it when the output is put in place is replaced, never followed; a folder is exchanged
    // with the new one and emptied through descriptors when every entry in it is one of `entries` (and
    // no folder), or else put back and the output refused, naming what it holds. Asked before
    // putInPlace().
    void replaceOwnName(OwnEntries entries) {
        ownName_ = true;
        ownEntries_ = std::move(entries);
    }

    // The file's descriptor, open for writing (-1 for a folder); the object's, closed by finish().
    int fd() const { return made_ == Made::File || made_ == Made::Named ? fd_ : -1; }
    // Where it is now, for messages (and what keep() leaves, for makeNamedLike).
    const std::filesystem::path& path() const { return path_; }

    // All the bytes to the file, a write that a signal cuts short taken up again.
    bool write(const uint8_t* data, std::size_t size, std::string& reason);
    // A new file `name` in the folder made, with the bytes: made through the folder's descriptor
    // (O_CREAT | O_EXCL | O_NOFOLLOW) and closed, a failed close failing it. False with the system's
    // reason, the file removed. Several threads may call it at once.
    bool writeInside(const std::string& name, const uint8_t* data, std::size_t size, std::string& reason);
    // A file's bytes on the disk (so that a crash after the rename leaves the old output or the whole new
    // one); then the group and the permission bits of what is at the target now (a regular file where a
    // file is made, a folder where a folder is; a folder's set-group-ID bit too), or a new one's.
    bool finish(std::string& reason);
    // Renamed to the target, over what is there: a regular file, an empty folder (a link too, where the
    // file system's rename replaces it; for replaceOwnName(), a link, a file or a folder of its
    // entries). False with the reason.
    bool putInPlace(std::string& reason);
    // Renamed to the target only where nothing is there; what came under the name meanwhile stays, and
    // taken says so (then what was made is removed). False with the reason.
    bool putInPlaceUnlessTaken(bool& taken, std::string& reason);
    // makeNamedLike's file left where it is, under the name it was made with.
    void keep();
    // Removed: what was made and the holder, through their descriptors.
    void discard();

private:
    enum class Made { Nothing, File, Folder, Named };
    bool makeHolder(const std::filesystem::path& folder, const std::string& name, std::string& reason);
    bool makeInside(Made kind, std::string& reason);
    bool make(Made kind, const std::filesystem::path& target, std::string& reason);
    void removeHolder();
    void closeAll();

    Made made_ = Made::Nothing;
    bool ownName_ = false;
    OwnEntries ownEntries_;
    std::filesystem::path target_; // as the caller gave it, for messages
    int parentFd_ = -1;            // the output's folder, held from the start
    int holderFd_ = -1;            // the private holder
    int fd_ = -1;                  // the file, or the folder, made
    dev_t holderDevice_ = 0;
    ino_t holderInode_ = 0;
    std::string holderName_, name_; // in the output's folder; the output's own name
    std::filesystem::path path_;
    std::mutex namesLock_;
    std::vector<std::string> names_; // the files writeInside() made
};

// Removes what every NewOutput of the process made and did not put in place: for a run that ends at
// once, without unwinding (the toolkit is about to end the program, or to wait for ever).
void discardEveryNewOutput();

// Removes `name`, one of the tool's own (an output of an earlier run that is to be made again): a link
// or a file is removed itself, never followed; a folder only when every entry in it is one of `entries`
// (and no folder), emptied through its descriptor and removed. True when nothing is left under the
// name; false with the system's reason, or with what the folder holds that is not the tool's (then
// nothing was removed).
bool removeOwnName(const std::filesystem::path& name, const OwnEntries& entries, std::string& reason);

} // namespace zhost
