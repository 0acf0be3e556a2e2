/*
 * Provides two non-blocking locks: an flock on an opened input file, and a one-byte record lock in
 * a shared table at an offset hashed from a path. The first follows the file itself, the second
 * its name. Both report a lock held elsewhere separately from other failures.
 */
#include "core/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/fnv1a.h"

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
    // Any earlier lock is given up first, so a failed call leaves the object holding nothing.
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Outcome::cannot_open;
    if (::fstat(fd, &status_) != 0) {
        ::close(fd);
        return Outcome::cannot_open;
    }
    // Checked on the open descriptor rather than the path, so the file tested is the one that gets
    // locked.
    if (!S_ISREG(status_.st_mode)) {
        ::close(fd);
        return Outcome::not_regular;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Read before the close, which may change errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Outcome::held_elsewhere : Outcome::cannot_open;
    }
    fd_ = fd;
    return Outcome::locked;
}

bool InputLock::refresh_status() {
    return fd_ >= 0 && ::fstat(fd_, &status_) == 0;
}

// Compares device and inode, so a new file renamed over the path gives false although the old one
// is still locked.
bool InputLock::still_named_by(const std::filesystem::path& path) const {
    struct stat now {};
    return fd_ >= 0 && ::stat(path.c_str(), &now) == 0 && identity_of(now) == identity();
}

namespace {

// The byte of a name: 64-bit FNV-1a, kept inside the positive file
// offsets. Two names share a byte with a chance of 2^-62 per pair.
off_t name_slot(const std::string& name) {
    const uint64_t hash = fnv1a_64(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    // Dropping two bits leaves at most 2^62 - 1, so the offset is never negative and the one-byte
    // range cannot overflow it.
    return static_cast<off_t>(hash >> 2);
}

}  // namespace

PathLockTable::~PathLockTable() {
    if (fd_ >= 0) ::close(fd_);
}

bool PathLockTable::open(const std::filesystem::path& table_file) {
    std::error_code ec;
    // A failure here is not checked, as the open below then fails too.
    std::filesystem::create_directories(table_file.parent_path(), ec);
    fd_ = ::open(table_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    return fd_ >= 0;
}

PathLockTable::Outcome PathLockTable::lock(const std::string& resolved_path) {
    if (fd_ < 0 || resolved_path.empty()) return Outcome::unavailable;
    // Zeroing matters: open-file-description locks require l_pid to be 0.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = name_slot(resolved_path);
    range.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &range) == 0) return Outcome::locked;
    // Either errno value can mean a conflicting lock.
    return errno == EAGAIN || errno == EACCES ? Outcome::held_elsewhere : Outcome::unavailable;
}

}  // namespace tolvar
