// File facts read from the file system: size, write access, modification
// time, and restoring a modification time.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

namespace tolvar {

// Size of a regular file (following links), or nothing when it cannot be read.
std::optional<uint64_t> regular_file_size(const std::filesystem::path& path);

// The current user may write the file (access test for writing).
bool can_write_file(const std::filesystem::path& path);

std::optional<timespec> modification_time(const std::filesystem::path& path);

// Sets the modification time to `mtime` and the access time to now.
bool restore_modification_time(const std::filesystem::path& path, const timespec& mtime);

}  // namespace tolvar
