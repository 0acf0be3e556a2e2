// The backup that makes an in-place rewrite recoverable. Before a file is
// rewritten where it is, its original bytes are written and synced to a
// backup beside it (or in the application-data folder when its folder
// refuses new files), together with the bytes about to be written over
// them. The backup is written under a temporary name and renamed to its
// final name once complete, so a backup found under its final name is
// whole; a header names the file (device, inode, path) and carries a
// checksum of each part. A later run finds the backup from the file and
// puts the bytes back only when the file holds what the interrupted
// rewrite can have left (write_recovery.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/fd_io.h"

namespace tolvar {

// A folder that may hold backups and the stem their names derive from.
struct BackupPlace {
    std::filesystem::path dir;
    std::string stem;
};

// Beside the file, named after it.
BackupPlace backup_beside(const std::filesystem::path& target);
// In the application-data folder, named after the file's device and inode.
BackupPlace backup_in_app_data(const struct stat& st);
// The final name of the backup of the file `st` describes, in `place`.
std::filesystem::path backup_path(const BackupPlace& place, const struct stat& st);
// The inode a backup's final name carries, or nothing when `name` is not
// the name of a backup.
std::optional<uint64_t> backup_name_inode(const std::string& name);
// Where a file of several hard links keeps a pointer (a symbolic link) to
// its backup beside one of its names, so that a run over any other name,
// in any folder, finds it.
std::filesystem::path backup_pointer_path(const struct stat& st);
bool is_backup_pointer_name(const std::string& name);

// What a complete backup holds. `result` is empty for backups of the
// first format, which did not keep the bytes being written.
struct BackupContents {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> result;
};

// Reads a backup; nothing when it is not a complete, intact one.
std::optional<BackupContents> read_backup(int fd);

// The bytes being written over a file.
struct ByteSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// A backup being held: locked from its creation until it is removed, so
// that a recovery in another process leaves it alone meanwhile.
class WriteBackup {
public:
    enum class Saved { saved, failed };
    // Writes `original` (the bytes of `target`, described by `st`) and
    // `result` (what is about to replace them) and syncs them under the
    // final name. `beside_allowed` is false when the file's folder must not
    // get new entries.
    Saved save(const std::filesystem::path& target, const struct stat& st,
               const std::vector<uint8_t>& original, ByteSpan result, bool beside_allowed);
    // Removes the backup (and its pointer) once the file is whole again.
    bool remove();
    const std::filesystem::path& path() const { return path_; }

private:
    bool save_in(const BackupPlace& place, const std::filesystem::path& target, const struct stat& st,
                 const std::vector<uint8_t>& original, ByteSpan result, int* error);
    void point_to_backup(const struct stat& st);
    UniqueFd fd_;
    std::filesystem::path path_;
    std::filesystem::path pointer_;
};

}  // namespace tolvar
