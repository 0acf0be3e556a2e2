// The backup that makes an in-place rewrite recoverable. Before a file is
// rewritten where it is, its original bytes are written and synced to a
// backup beside it (or in the application-data folder when its folder
// refuses new files). The backup is written under a temporary name and
// renamed to its final name once complete, so a backup found under its
// final name is whole; a header names the file (device, inode, path) and
// carries a checksum of the bytes. A later run finds the backup from the
// file's path and puts the bytes back (write_recovery.h).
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

// What a complete backup holds.
struct BackupContents {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string path;
    std::vector<uint8_t> bytes;
};

// Reads a backup; nothing when it is not a complete, intact one.
std::optional<BackupContents> read_backup(int fd);

// A backup being held: locked from its creation until it is removed, so
// that a recovery in another process leaves it alone meanwhile.
class WriteBackup {
public:
    enum class Saved { saved, failed };
    // Writes `original` (the bytes of `target`, described by `st`) and
    // syncs it under its final name. `beside_allowed` is false when the
    // file's folder must not get new entries.
    Saved save(const std::filesystem::path& target, const struct stat& st,
               const std::vector<uint8_t>& original, bool beside_allowed);
    // Removes the backup once the file is whole again.
    bool remove();
    const std::filesystem::path& path() const { return path_; }

private:
    bool save_in(const BackupPlace& place, const std::filesystem::path& target, const struct stat& st,
                 const std::vector<uint8_t>& original, int* error);
    UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace tolvar
