// The platform room (core/platform) is the engine's POSIX layer: safe
// writes and their recovery, temporary files, locks, memory and file
// facts, process priority, the application-data folder. It uses nothing of
// the engine but the status codes of core/job.
//
// The one path by which a result replaces an input file. The new bytes go
// to a fresh temporary file in the same folder, are flushed to disk, take
// over owner and group, extended attributes, ACLs and permission bits, and
// are then renamed over the input, so that an interruption or a full disk
// never leaves a damaged file.
//
// Only where a new file cannot stand in for the old one is the file
// rewritten in place: several hard links, a folder that refuses new files
// (or an append-only one), an owner, group or attribute that a new file
// could not keep. The original bytes are first saved to a synced backup
// (write_backup.h), so that a run killed in the middle is undone by the
// next one (write_recovery.h); a failed write puts them back at once.
// Every other failure (full disk, I/O error, too many open files) leaves
// the file as it was and is reported. A symbolic link has its target
// rewritten and stays a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace tolvar {

// What the pipeline saw of its input when it read it. A replace goes ahead
// only while the name still leads to the same file (device and inode) with
// this size, modification time and status-change time, so that newer
// content written meanwhile by someone else wins: a copy that keeps the
// size and the time (cp -p, touch -r, rsync) still moves the change time.
struct InputStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool checked = true;  // false for scratch files of our own
};

// The stamp of a file as its status describes it.
InputStamp stamp_of(const struct stat& st);
// The stamp of the file a path leads to now, or nothing when it cannot be read.
std::optional<InputStamp> current_stamp(const std::filesystem::path& path);

enum class ReplaceOutcome : uint8_t {
    replaced,       // the new bytes are in place
    input_changed,  // the file changed since it was read: left alone (skipped)
    failed,         // nothing was replaced; the file holds its old bytes
};

ReplaceOutcome replace_file_contents(const std::filesystem::path& path, const uint8_t* data, size_t size,
                                     const InputStamp& expected);

}  // namespace tolvar

#include "core/platform/write_faults.h"  // IWYU pragma: export (test hooks)
