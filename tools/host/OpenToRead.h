// The one way the host opens a file by its name to read it. Opening for reading and for writing is the
// same call, and the check of the write routes (check-writes.sh) sees only the call, so every other open
// by name in the host is a write and must be one of the listed places.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zhost {

// A descriptor open for reading only, or -1 with errno. FLAGS may hold only O_CLOEXEC, O_NONBLOCK,
// O_NOFOLLOW, O_NOCTTY and O_DIRECTORY, none of which can make or change a file: anything else (O_RDWR,
// O_CREAT, O_TRUNC...) is refused with EINVAL and opens nothing.
int openToRead(const std::filesystem::path& path, int flags);

// The whole of a file, read through openToRead(PATH, FLAGS); nullopt, with errno, when it cannot be.
std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, int flags);

} // namespace zhost
