// The independent tools the image-file tests compare the readers with, run without a shell, and a
// scratch folder for the files they make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testtools {

// The tool's path under /usr/bin (the Debian package's own binary, not a wrapper earlier on PATH);
// empty, with a test failure recorded, when it is not installed.
std::filesystem::path toolPath(const std::string& name);

// Runs the tool with these arguments (no shell); its standard output goes to `output` when given,
// its standard error is dropped. Returns the exit status, or -1 when it could not be started.
int run(const std::string& tool, const std::vector<std::string>& arguments, std::string* output = nullptr);

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh folder under the temporary folder, removed with everything in it at the end of its scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace testtools
