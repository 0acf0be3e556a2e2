#include "core/platform/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/platform/temp_file.h"

namespace tolvar {

namespace detail {
PwriteFn safe_write_pwrite = ::pwrite;
}

namespace {

struct FdCloser {
    void operator()(int* fd) const {
        if (*fd >= 0) ::close(*fd);
        delete fd;
    }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

UniqueFd open_fd(const char* path, int flags) {
    return UniqueFd(new int(::open(path, flags | O_CLOEXEC)));
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = detail::safe_write_pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, std::vector<uint8_t>& out, size_t size) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void sync_folder(const std::filesystem::path& dir) {
    UniqueFd fd = open_fd(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (*fd >= 0) ::fsync(*fd);
}

enum class Outcome { done, failed, not_possible };

// New bytes into a fresh file beside the target, then one rename.
Outcome replace_by_rename(const std::filesystem::path& target, const struct stat& st, const uint8_t* data,
                          size_t size) {
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    TempFile temp;
    if (!temp.create(dir, "." + target.filename().string() + ".tolvar-")) return Outcome::not_possible;
    if (!write_all(temp.fd(), data, size) || ::fsync(temp.fd()) != 0) return Outcome::failed;
    if (::fchown(temp.fd(), st.st_uid, st.st_gid) != 0) {
        // Not allowed to give the file away: keep our own owner, and at
        // least the group when we may.
        if (::fchown(temp.fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
        }
    }
    if (::fchmod(temp.fd(), st.st_mode & 07777) != 0) return Outcome::failed;
    if (!temp.close()) return Outcome::failed;
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return Outcome::failed;
    temp.release();
    sync_folder(dir);
    return Outcome::done;
}

// Rewrites the file where it is, keeping its inode (and so its other hard
// links). The original bytes are held in memory and written back when any
// step fails.
bool replace_in_place(const std::filesystem::path& target, const struct stat& st, const uint8_t* data,
                      size_t size) {
    UniqueFd fd = open_fd(target.c_str(), O_RDWR);
    if (*fd < 0) return false;
    std::vector<uint8_t> original;
    if (!read_all(*fd, original, static_cast<size_t>(st.st_size))) return false;
    if (write_all(*fd, data, size) && ::ftruncate(*fd, static_cast<off_t>(size)) == 0 && ::fsync(*fd) == 0)
        return true;
    // Put the original back. Its length is at least what we may have
    // written, so this needs no new space on the disk.
    bool restored = write_all(*fd, original.data(), original.size()) &&
                    ::ftruncate(*fd, static_cast<off_t>(original.size())) == 0;
    ::fsync(*fd);
    (void)restored;
    return false;
}

}  // namespace

ReplaceOutcome replace_file_contents(const std::filesystem::path& path, const uint8_t* data, size_t size,
                                     const InputStamp& expected) {
    // A symbolic link keeps pointing where it pointed: its target is what
    // gets rewritten.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return ReplaceOutcome::failed;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ReplaceOutcome::failed;
    const int64_t mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    if (expected.checked &&
        (static_cast<uint64_t>(st.st_size) != expected.size || mtime_ns != expected.mtime_ns))
        return ReplaceOutcome::input_changed;
    if (st.st_nlink <= 1) {
        switch (replace_by_rename(target, st, data, size)) {
            case Outcome::done:
                return ReplaceOutcome::replaced;
            case Outcome::failed:
                return ReplaceOutcome::failed;
            case Outcome::not_possible:
                break;  // the folder is not writable: rewrite in place
        }
    }
    return replace_in_place(target, st, data, size) ? ReplaceOutcome::replaced : ReplaceOutcome::failed;
}

}  // namespace tolvar
