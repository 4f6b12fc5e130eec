// A new file or folder of the host's own, which becomes one of its outputs: the one way the host makes
// a file that it writes beside a name, so that what someone else put under a name is never written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zhost {

// Tests set it to choose the six letters of the next hidden names (an empty string: random ones), so that
// they can put something under a name before it is made.
extern std::function<std::string()> newOutputLettersHook;

// A file or a folder that this process made, beside the output it is to become. It is made new under a
// fresh hidden name (.NAME.partial-XXXXXX, six random letters and digits, as mkstemp makes them), with
// O_CREAT | O_EXCL | O_NOFOLLOW (a folder by mkdir, which never follows a link either): nothing that
// someone else put under a name that can be guessed, such as a link to another file of the user's, is
// ever followed, written or reused. It is private (0600, a folder 0700) while it is written; finish()
// gives it the permission bits and the group (where the user may) of what it is to replace, or what a new
// one gets (0666, a folder 0777, less the umask), and putInPlace() renames it over the output.
// The object holds what it made open to the end: the files of a folder are made through the folder's
// descriptor, and nothing is renamed, nor removed, by the hidden name unless the name still holds what was
// made (in a folder that others may write, someone can move it away and put a link in its place). What
// was neither put in place nor kept is removed when the object goes.
class NewOutput {
public:
    NewOutput() = default;
    ~NewOutput() { discard(); }
    NewOutput(const NewOutput&) = delete;
    NewOutput& operator=(const NewOutput&) = delete;

    // A file or a folder beside target (a link's final target, as outputPlace gives it). False with the
    // system's reason.
    bool makeFile(const std::filesystem::path& target, std::string& reason);
    bool makeFolder(const std::filesystem::path& target, std::string& reason);
    // A file that keeps a name of its own in target's folder: target's stem, a dash, six random letters
    // and digits, target's extension (clip-Xy3k9Q.zcs for clip.zcs). finish() then keep() leave it there.
    bool makeNamedLike(const std::filesystem::path& target, std::string& reason);

    // The file's descriptor, open for writing (-1 for a folder); the object's, closed by finish().
    int fd() const { return made_ == Made::File ? fd_ : -1; }
    const std::filesystem::path& path() const { return path_; }

    // All the bytes to the file, a write that a signal cuts short taken up again.
    bool write(const uint8_t* data, std::size_t size, std::string& reason);
    // A new file `name` in the folder made, with the bytes: made through the folder's descriptor
    // (O_CREAT | O_EXCL | O_NOFOLLOW), so that it goes into that folder whatever is under the folder's
    // name now, and closed. False with the system's reason, the file removed. Several threads may call it
    // at once.
    bool writeInside(const std::string& name, const uint8_t* data, std::size_t size,
                     std::string& reason) const;
    // A file's bytes on the disk (so that a crash after the rename leaves the old output or the whole new
    // one); then the group and the permission bits of what is at the target now (a regular file where a
    // file is made, a folder where a folder is; a folder's set-group-ID bit too), or a new one's.
    bool finish(std::string& reason);
    // Renamed over the target (an empty folder there too), once the hidden name is seen to hold what
    // was made; false, saying what happened, when it does not.
    bool putInPlace(std::string& reason);
    // Left where it is, under the name it was made with.
    void keep();
    // Removed, a folder with what it holds. When the hidden name no longer holds it, what was made is
    // emptied through its descriptor (a folder's files removed, a file cut to nothing) and whatever is
    // under the name is left alone.
    void discard();

private:
    enum class Made { Nothing, File, Folder };
    bool make(Made kind, const std::filesystem::path& target, const std::string& prefix,
              const std::string& suffix, std::string& reason);
    bool underItsName() const;

    Made made_ = Made::Nothing;
    int fd_ = -1;      // the file, or the folder, open until keep() or discard()
    dev_t device_ = 0; // what was made, to know it under the hidden name
    ino_t inode_ = 0;
    std::filesystem::path path_, target_;
};

} // namespace zhost
