#include "FuzzSupport.h"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace fuzz {

namespace {

// TMPDIR when set, else shared memory where there is some: the targets write a file on most runs, and
// a disk-backed folder makes that the slowest part of a run.
std::filesystem::path base() {
    std::error_code error;
    if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", error) &&
        ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (base() / "zc-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("mkdtemp", __FILE__, __LINE__);
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

std::filesystem::path tempFolder() {
    static Folder folder;
    return folder.path;
}

std::filesystem::path tempPath(const std::string& name) {
    return tempFolder() / name;
}

void writeFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("open for writing", __FILE__, __LINE__);
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) fail("write", __FILE__, __LINE__);
}

} // namespace fuzz
