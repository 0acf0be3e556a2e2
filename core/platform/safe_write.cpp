#include "core/platform/safe_write.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/platform/fd_io.h"
#include "core/platform/file_attributes.h"
#include "core/platform/temp_file.h"
#include "core/platform/write_backup.h"

namespace tolvar {

namespace {

using detail::step_fails;
using detail::WriteStep;

// The file being replaced, as found when the replace began.
struct Target {
    std::filesystem::path path;  // symbolic links resolved
    std::filesystem::path dir;
    struct stat st {};
    UniqueFd fd;  // read-only: identity and attributes
};

std::optional<Target> open_target(const std::filesystem::path& path) {
    // A symbolic link keeps pointing where it pointed: its target is what
    // gets rewritten.
    std::error_code ec;
    Target target;
    target.path = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    target.dir = target.path.parent_path();
    // Non-blocking, so that a FIFO under the name does not hang the open.
    target.fd = open_fd(target.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!target.fd.valid() || ::fstat(target.fd.get(), &target.st) != 0 || !S_ISREG(target.st.st_mode))
        return std::nullopt;
    return target;
}

// True while the name still leads to the file we opened, and that file is
// the one the pipeline read, as it read it.
bool unchanged(const Target& target, const InputStamp& expected) {
    struct stat now {};
    if (::stat(target.path.c_str(), &now) != 0 || now.st_dev != target.st.st_dev ||
        now.st_ino != target.st.st_ino)
        return false;
    if (!expected.checked) return true;
    const InputStamp seen = stamp_of(now);
    return seen.device == expected.device && seen.inode == expected.inode && seen.size == expected.size &&
           seen.mtime_ns == expected.mtime_ns && seen.ctime_ns == expected.ctime_ns;
}

// An append-only folder accepts a new file but neither the rename over
// the target nor the removal of a temporary file: such a folder gets no
// new entry at all.
bool folder_is_append_only(const std::filesystem::path& dir) {
    UniqueFd fd = open_fd(dir, O_RDONLY | O_DIRECTORY);
    int flags = 0;
    return fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

enum class Road { done, failed, changed, in_place };

Road road_after(AttrOutcome outcome) {
    return outcome == AttrOutcome::cannot_keep ? Road::in_place : Road::failed;
}

// New bytes into a fresh file beside the target, then one rename.
Road replace_by_rename(const Target& target, const uint8_t* data, size_t size, const InputStamp& expected) {
    TempFile temp;
    if (!temp.create_for(target.dir, target.path.filename().string()))
        return creation_refused(temp.error()) ? Road::in_place : Road::failed;
    // Owner first: whether the new file can keep it decides the road
    // before any bytes are written.
    AttrOutcome kept = keep_owner(temp.fd(), target.st);
    if (kept != AttrOutcome::kept) return road_after(kept);
    if (step_fails(WriteStep::temp_write) || !write_all_at(temp.fd(), data, size, 0)) return Road::failed;
    // Attributes after the data (a write drops file capabilities), mode
    // last (it settles the ACL mask).
    kept = copy_extended_attributes(target.fd.get(), temp.fd());
    if (kept == AttrOutcome::kept) kept = keep_mode(temp.fd(), target.st);
    if (kept != AttrOutcome::kept) return road_after(kept);
    if (step_fails(WriteStep::temp_fsync) || ::fsync(temp.fd()) != 0) return Road::failed;
    if (!unchanged(target, expected)) return Road::changed;
    if (step_fails(WriteStep::rename) || ::rename(temp.path().c_str(), target.path.c_str()) != 0)
        return Road::failed;
    temp.release();
    sync_folder(target.dir);
    return Road::done;
}

// Writes `size` bytes over the file from its start, cuts it there and
// syncs it.
bool rewrite(int fd, const uint8_t* data, size_t size, WriteStep write_step) {
    return !step_fails(write_step) && write_all_at(fd, data, size, 0) &&
           ::ftruncate(fd, static_cast<off_t>(size)) == 0 && !step_fails(WriteStep::in_place_fsync) &&
           ::fsync(fd) == 0;
}

// Rewrites the file where it is, keeping its inode (and so its other hard
// links, owner and attributes). The original bytes are saved to a backup
// first: a kill in the middle is undone by the next run, a failed write
// now.
ReplaceOutcome replace_in_place(const Target& target, const uint8_t* data, size_t size,
                                const InputStamp& expected, bool backup_beside_allowed) {
    UniqueFd fd = open_fd(target.path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    struct stat now {};
    if (!fd.valid() || ::fstat(fd.get(), &now) != 0 || now.st_ino != target.st.st_ino ||
        now.st_dev != target.st.st_dev)
        return ReplaceOutcome::failed;
    std::vector<uint8_t> original(static_cast<size_t>(now.st_size));
    if (!read_all_at(fd.get(), original.data(), original.size(), 0)) return ReplaceOutcome::failed;
    // Without room for the backup the file is left alone.
    WriteBackup backup;
    if (backup.save(target.path, now, original, ByteSpan{data, size}, backup_beside_allowed) !=
        WriteBackup::Saved::saved)
        return ReplaceOutcome::failed;
    if (!unchanged(target, expected)) {
        backup.remove();
        return ReplaceOutcome::input_changed;
    }
    if (rewrite(fd.get(), data, size, WriteStep::in_place_write)) {
        backup.remove();
        return ReplaceOutcome::replaced;
    }
    // The original is at least as long as what may have been written, so
    // putting it back needs no new room. When even that fails the backup
    // stays for the next run's recovery.
    if (rewrite(fd.get(), original.data(), original.size(), WriteStep::restore_write)) backup.remove();
    return ReplaceOutcome::failed;
}

}  // namespace

InputStamp stamp_of(const struct stat& st) {
    InputStamp stamp;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.mtime_ns = mtime_ns(st);
    stamp.ctime_ns = ctime_ns(st);
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

std::optional<InputStamp> current_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

ReplaceOutcome replace_file_contents(const std::filesystem::path& path, const uint8_t* data, size_t size,
                                     const InputStamp& expected) {
    std::optional<Target> target = open_target(path);
    if (!target) return ReplaceOutcome::failed;
    if (!unchanged(*target, expected)) return ReplaceOutcome::input_changed;
    const bool append_only = folder_is_append_only(target->dir);
    if (target->st.st_nlink <= 1 && !append_only) {
        switch (replace_by_rename(*target, data, size, expected)) {
            case Road::done:
                return ReplaceOutcome::replaced;
            case Road::failed:
                return ReplaceOutcome::failed;
            case Road::changed:
                return ReplaceOutcome::input_changed;
            case Road::in_place:
                break;  // a new file could not stand in for this one
        }
    }
    return replace_in_place(*target, data, size, expected, !append_only);
}

}  // namespace tolvar
