#include "core/platform/write_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/app_data.h"
#include "core/platform/fd_io.h"
#include "core/platform/temp_file.h"
#include "core/platform/write_backup.h"
#include "core/platform/write_faults.h"

namespace tolvar {

namespace {

enum class FileState : uint8_t {
    original,      // the original bytes: nothing was written, or they are back
    rewrite_left,  // what the interrupted rewrite can have left
    other,         // anything else: the file changed since, or is another file
};

// The rewrite writes the new bytes from the start and then cuts the file
// to their length, so the file it leaves is as long as the original or as
// the new bytes (or in between, while new bytes longer than the original
// are being written), and each byte is the original's or the new one's at
// its place. Either byte is accepted at every place, so that blocks that
// reached the disk out of order are recognised too.
bool could_be_left_by_rewrite(const std::vector<uint8_t>& now, const BackupContents& backup) {
    const std::vector<uint8_t>& before = backup.bytes;
    const std::vector<uint8_t>& after = backup.result;
    if (after.empty()) return false;  // a backup of the first format: the new bytes are unknown
    const size_t length = now.size();
    const bool length_possible = after.size() <= before.size()
                                     ? length == before.size() || length == after.size()
                                     : length >= before.size() && length <= after.size();
    if (!length_possible) return false;
    for (size_t i = 0; i < length; ++i) {
        const bool as_before = i < before.size() && now[i] == before[i];
        const bool as_after = i < after.size() && now[i] == after[i];
        if (!as_before && !as_after) return false;
    }
    return true;
}

FileState state_of(const std::vector<uint8_t>& now, const BackupContents& backup) {
    if (now == backup.bytes) return FileState::original;
    return could_be_left_by_rewrite(now, backup) ? FileState::rewrite_left : FileState::other;
}

std::optional<std::vector<uint8_t>> read_whole(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    if (!read_all_at(fd, bytes.data(), bytes.size(), 0)) return std::nullopt;
    return bytes;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Renames the backup to a name no recovery takes for a backup, so that the
// file is never overwritten with it and the bytes stay for the user.
bool set_aside(const std::filesystem::path& backup_file) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now_ns() / 1000000000));
    const std::filesystem::path aside = backup_file.string() + set_aside_marker + stamp;
    if (::rename(backup_file.c_str(), aside.c_str()) != 0) return false;
    sync_folder(backup_file.parent_path());
    return true;
}

// Puts the original bytes back over the file, syncs them, and only then
// removes the backup. False leaves the backup where it is.
bool put_back(int file_fd, const BackupContents& contents, const std::filesystem::path& backup_file) {
    const bool restored = !detail::step_fails(detail::WriteStep::restore_write) &&
                          write_all_at(file_fd, contents.bytes.data(), contents.bytes.size(), 0) &&
                          ::ftruncate(file_fd, static_cast<off_t>(contents.bytes.size())) == 0 &&
                          ::fsync(file_fd) == 0;
    if (!restored) return false;
    ::unlink(backup_file.c_str());
    sync_folder(backup_file.parent_path());
    return true;
}

// Handles one backup found for the file `st` describes.
Recovery recover_from(const std::filesystem::path& backup_file, const std::filesystem::path& target,
                      const struct stat& st) {
    UniqueFd backup = open_fd(backup_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!backup.valid())
        return errno == ENOENT ? Recovery::clean : Recovery::blocked;  // removed by its writer
    // A held lock means a running engine is rewriting the file right now.
    if (::flock(backup.get(), LOCK_EX | LOCK_NB) != 0) return Recovery::blocked;
    const std::optional<BackupContents> contents = read_backup(backup.get());
    if (!contents) return Recovery::blocked;  // damaged: neither used nor removed
    // Found by an inode number that another device's file shares: not ours.
    if (contents->device != static_cast<uint64_t>(st.st_dev) ||
        contents->inode != static_cast<uint64_t>(st.st_ino))
        return Recovery::clean;
    UniqueFd file = open_fd(target, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (!file.valid()) return Recovery::blocked;
    const std::optional<std::vector<uint8_t>> now = read_whole(file.get());
    if (!now) return Recovery::blocked;
    switch (state_of(*now, *contents)) {
        case FileState::original:
            ::unlink(backup_file.c_str());
            sync_folder(backup_file.parent_path());
            return Recovery::clean;
        case FileState::rewrite_left:
            return put_back(file.get(), *contents, backup_file) ? Recovery::restored : Recovery::blocked;
        case FileState::other:
            break;
    }
    return set_aside(backup_file) ? Recovery::set_aside : Recovery::blocked;
}

// Every backup that may belong to the file: the one named after this name
// of it, one named after another of its names in the same folder (a hard
// link, or the file renamed after the kill), the one in the
// application-data folder, and the one a pointer leads to from there.
std::vector<std::filesystem::path> backups_of(const std::filesystem::path& target, const struct stat& st) {
    std::set<std::filesystem::path> found;
    found.insert(backup_path(backup_beside(target), st));
    for (const std::string& name : own_names_in(target.parent_path()).own_names)
        if (backup_name_inode(name) == static_cast<uint64_t>(st.st_ino))
            found.insert(target.parent_path() / name);
    found.insert(backup_path(backup_in_app_data(st), st));
    std::error_code ec;
    const std::filesystem::path pointed = std::filesystem::read_symlink(backup_pointer_path(st), ec);
    if (!ec) found.insert(pointed);
    std::vector<std::filesystem::path> existing;
    for (const std::filesystem::path& candidate : found) {
        struct stat seen {};
        if (::lstat(candidate.c_str(), &seen) == 0 && S_ISREG(seen.st_mode)) existing.push_back(candidate);
    }
    return existing;
}

// A pointer whose backup is gone points nowhere.
void remove_dangling_pointer(const std::filesystem::path& entry) {
    struct stat link {
    }, pointed{};
    if (::lstat(entry.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(entry.c_str(), &pointed) != 0)
        ::unlink(entry.c_str());
}

// Of two outcomes, the one further down the enum.
Recovery worse(Recovery a, Recovery b) {
    return static_cast<uint8_t>(a) > static_cast<uint8_t>(b) ? a : b;
}

}  // namespace

Recovery recover_interrupted_write(const std::filesystem::path& path) {
    // The writer works on the link's target, so recovery looks there too.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    struct stat st {};
    if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Recovery::clean;
    // Temporary files of a killed run: a new file or a backup never
    // finished. Either way the file itself was not touched yet.
    const BackupPlace beside = backup_beside(target);
    const BackupPlace app_data = backup_in_app_data(st);
    remove_stale_temp_files(beside.dir, beside.stem);
    remove_stale_temp_files(app_data.dir, app_data.stem);
    Recovery outcome = Recovery::clean;
    for (const std::filesystem::path& backup_file : backups_of(target, st))
        outcome = worse(outcome, recover_from(backup_file, target, st));
    remove_dangling_pointer(backup_pointer_path(st));
    if (outcome == Recovery::clean || outcome == Recovery::restored) {
        const int64_t now = now_ns();
        expire_orphans(beside.dir, now);
        expire_orphans(app_data.dir, now);
    }
    return outcome;
}

namespace {

// A backup some file can still claim: its recorded path leads to the file
// it was made for, or a file of its inode is in its folder (another name,
// or the file renamed there).
bool claimed(const std::filesystem::path& backup_file, const FolderListing& listing) {
    const std::optional<uint64_t> inode = backup_name_inode(backup_file.filename().string());
    if (inode && listing.inodes.count(*inode) != 0) return true;
    UniqueFd fd = open_fd(backup_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    const std::optional<BackupContents> contents = fd.valid() ? read_backup(fd.get()) : std::nullopt;
    // A backup that cannot be read is left for a person to look at.
    if (!contents) return true;
    struct stat st {};
    return ::stat(contents->path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == contents->device &&
           static_cast<uint64_t>(st.st_ino) == contents->inode;
}

bool first_visit(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::set<std::string> visited;
    std::lock_guard<std::mutex> hold(mutex);
    return visited.insert(dir.string()).second;
}

}  // namespace

void expire_orphans(const std::filesystem::path& dir, int64_t now_ns) {
    if (!first_visit(dir)) return;
    const FolderListing& listing = own_names_in(dir);
    for (const std::string& name : listing.own_names) {
        const std::filesystem::path entry = dir / name;
        if (name.find(set_aside_marker) != std::string::npos) continue;  // the user's to keep
        const size_t marker = name.rfind(temp_marker);
        if (is_temp_name(name, name.substr(0, marker + sizeof temp_marker - 1))) {
            remove_if_unheld_since(entry, now_ns - orphan_temp_age_ns);
        } else if (backup_name_inode(name) && !claimed(entry, listing)) {
            remove_if_unheld_since(entry, now_ns - orphan_backup_age_ns);
        } else if (is_backup_pointer_name(name)) {
            remove_dangling_pointer(entry);
        }
    }
}

}  // namespace tolvar
