/*
 * Answers questions about a path through stat and access calls, and sets its modification time.
 * Each call looks the path up anew, so two answers may concern different files if the path is
 * replaced in between.
 */
#include "core/platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvar {

std::optional<uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool can_write_file(const std::filesystem::path& path) {
    // The effective IDs decide what a later open() may do.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<timespec> modification_time(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool restore_modification_time(const std::filesystem::path& path, const timespec& mtime) {
    timespec times[2];
    // The first entry is the access time; with UTIME_NOW its seconds field is ignored.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = mtime;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace tolvar
