/*
 * Implements descriptor ownership and positioned I/O that carries on after short transfers and
 * interrupted calls. The offset is passed on every call, so the descriptor's own file position is
 * neither used nor moved.
 */
#include "core/platform/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/write_faults.h"

namespace tolvar {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool UniqueFd::reset() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    // Cleared even when the close fails, so that the destructor cannot close the same number again
    // after it was reused.
    fd_ = -1;
    return rc == 0;
}

UniqueFd open_fd(const std::filesystem::path& path, int flags) {
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
}

bool write_all_at(int fd, const uint8_t* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            detail::safe_write_pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write of zero bytes makes no progress and would loop forever, so it is reported as an
        // I/O error.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool read_all_at(int fd, uint8_t* out, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool sync_folder(const std::filesystem::path& dir) {
    // An empty path, such as the parent of a bare file name, means the current folder.
    UniqueFd fd = open_fd(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
    return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace tolvar
