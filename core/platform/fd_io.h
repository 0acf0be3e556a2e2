// File descriptors as owned values, and the whole-buffer reads, writes and
// syncs that the safe write path and its recovery share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tolvar {

// An open descriptor, closed when the object goes away.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; returns false when the close reports an error.
    bool reset();

private:
    int fd_;
};

// open() with O_CLOEXEC added.
UniqueFd open_fd(const std::filesystem::path& path, int flags);

// Writes all `size` bytes at `offset` through the injectable pwrite,
// retrying short writes; false on the first error.
bool write_all_at(int fd, const uint8_t* data, size_t size, off_t offset);
// Reads exactly `size` bytes at `offset`; false on an error or early end.
bool read_all_at(int fd, uint8_t* out, size_t size, off_t offset);
// Makes the folder's entries (a rename, a removal) durable.
bool sync_folder(const std::filesystem::path& dir);

inline int64_t mtime_ns(const struct stat& st) {
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

inline int64_t ctime_ns(const struct stat& st) {
    return int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace tolvar
