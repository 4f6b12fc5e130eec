// Small helpers shared by the fuzz targets: a failed check aborts, so that libFuzzer keeps the input
// as a finding, and inputs that must pass through the file system go to a private temporary folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Aborts with the failed condition and its place; libFuzzer then saves the input.
[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

// A folder of this process under the system's temporary folder, removed at exit.
std::filesystem::path tempFolder();
// tempFolder() / name.
std::filesystem::path tempPath(const std::string& name);
// Replaces the file with the bytes; aborts when that fails (the target could test nothing).
void writeFile(const std::filesystem::path& path, const void* data, size_t size);

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__);                                      \
    } while (0)
