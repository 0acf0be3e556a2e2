// Recovery from runs that were killed while writing. A backup left by an
// interrupted in-place rewrite is put back only when the file still holds
// what that rewrite can have left (its original bytes, the new bytes, or
// new bytes over the start of the original); a file that changed since, or
// an unrelated file that took over the inode, is never overwritten: the
// backup is then kept aside under a name that says so. Temporary files of
// our own naming pattern that no running engine holds are removed, and
// files of ours that no file can claim any more expire after a delay.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tolvar {

// In rising order of what it asks of the caller: a file with several
// backups takes the last of them.
enum class Recovery : uint8_t {
    clean,      // nothing of a killed run is left for this file: go on
    restored,   // a killed rewrite was undone: the file holds its original bytes
    set_aside,  // a backup the file no longer matches was kept aside: leave the file alone
    blocked,    // a backup could not be used now (damaged, held, restore failed): leave the file alone
};

// Call before a file is looked at, holding the file's input lock.
Recovery recover_interrupted_write(const std::filesystem::path& path);

// A backup set aside by recovery is renamed to its own name followed by
// this marker and the time it was set aside.
inline constexpr char set_aside_marker[] = ".unrestored-";

// How long a file of ours that no file can claim is kept: a temporary file
// of a killed run (it never holds anything a user needs; the delay only
// keeps clear of an engine that has just created one and not yet locked
// it), and a backup whose file was deleted or moved to another folder.
inline constexpr int64_t orphan_temp_age_ns = int64_t{3600} * 1000000000;
inline constexpr int64_t orphan_backup_age_ns = int64_t{7} * 24 * 3600 * 1000000000;

// Removes, once per folder and process, what killed runs left in `dir` that
// no file can claim: unheld temporary files and backups past their delay,
// and pointers to backups that are gone. `now_ns` is the current time.
void expire_orphans(const std::filesystem::path& dir, int64_t now_ns);

}  // namespace tolvar
