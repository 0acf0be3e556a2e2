#include "core/platform/write_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/fd_io.h"
#include "core/platform/temp_file.h"
#include "core/platform/write_backup.h"
#include "core/platform/write_faults.h"

namespace tolvar {

namespace {

// Puts the bytes of a complete backup back into the file, syncs them, and
// only then removes the backup. False leaves the backup where it is.
bool restore_from(const std::filesystem::path& backup_file, const std::filesystem::path& target,
                  const struct stat& st) {
    UniqueFd backup = open_fd(backup_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!backup.valid()) return errno == ENOENT;  // removed meanwhile by its writer
    // A held lock means a running engine is rewriting the file right now.
    if (::flock(backup.get(), LOCK_EX | LOCK_NB) != 0) return false;
    const std::optional<BackupContents> contents = read_backup(backup.get());
    if (!contents || contents->device != static_cast<uint64_t>(st.st_dev) ||
        contents->inode != static_cast<uint64_t>(st.st_ino))
        return false;
    UniqueFd file = open_fd(target, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    const bool restored = file.valid() && !detail::step_fails(detail::WriteStep::restore_write) &&
                          write_all_at(file.get(), contents->bytes.data(), contents->bytes.size(), 0) &&
                          ::ftruncate(file.get(), static_cast<off_t>(contents->bytes.size())) == 0 &&
                          ::fsync(file.get()) == 0;
    if (!restored) return false;
    ::unlink(backup_file.c_str());
    sync_folder(backup_file.parent_path());
    return true;
}

}  // namespace

bool recover_interrupted_write(const std::filesystem::path& path) {
    // The writer works on the link's target, so recovery looks there too.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    struct stat st {};
    if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // Temporary files of a killed run: a new file or a backup never
    // finished. Either way the file itself was not touched yet.
    const BackupPlace beside = backup_beside(target);
    const BackupPlace app_data = backup_in_app_data(st);
    remove_stale_temp_files(beside.dir, beside.stem);
    remove_stale_temp_files(app_data.dir, app_data.stem);
    for (const BackupPlace& place : {beside, app_data}) {
        const std::filesystem::path backup_file = backup_path(place, st);
        struct stat found {};
        if (::lstat(backup_file.c_str(), &found) == 0 && !restore_from(backup_file, target, st)) return false;
    }
    return true;
}

}  // namespace tolvar
