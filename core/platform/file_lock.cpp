#include "core/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvar {

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

InputLock::~InputLock() {
    release();
}

InputLock::InputLock(InputLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

InputLock& InputLock::operator=(InputLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

void InputLock::release() {
    // Closing the only descriptor of this open file ends its flock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

InputLock::Outcome InputLock::acquire(const std::filesystem::path& path) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Outcome::cannot_open;
    if (::fstat(fd, &status_) != 0) {
        ::close(fd);
        return Outcome::cannot_open;
    }
    if (!S_ISREG(status_.st_mode)) {
        ::close(fd);
        return Outcome::not_regular;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Outcome::held_elsewhere : Outcome::cannot_open;
    }
    fd_ = fd;
    return Outcome::locked;
}

bool InputLock::still_named_by(const std::filesystem::path& path) const {
    struct stat now {};
    return fd_ >= 0 && ::stat(path.c_str(), &now) == 0 && identity_of(now) == identity();
}

}  // namespace tolvar
