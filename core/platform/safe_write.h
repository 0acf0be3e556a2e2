// The one path by which a result replaces an input file. The new bytes go
// to a fresh temporary file in the same folder, are flushed to disk, take
// over the permission bits (and owner and group where allowed), and are then
// renamed over the input, so that an interruption or a full disk never
// leaves a damaged file. A file with several hard links, or one in a folder
// we cannot write, is rewritten in place instead; every write is checked
// and the original bytes are put back when one fails. A symbolic link has
// its target rewritten and stays a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tolvar {

// What the pipeline saw of its input when it read it. A replace goes ahead
// only while the file still has this size and modification time, so that
// newer content written meanwhile by someone else wins.
struct InputStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool checked = true;  // false for scratch files of our own
};

enum class ReplaceOutcome : uint8_t {
    replaced,       // the new bytes are in place
    input_changed,  // the file changed since it was read: left alone (skipped)
    failed,         // nothing was replaced; the file holds its old bytes
};

ReplaceOutcome replace_file_contents(const std::filesystem::path& path, const uint8_t* data, size_t size,
                                     const InputStamp& expected);

// The file status a replace leaves: a failed write is the file's failure,
// a file changed meanwhile is skipped.
inline uint8_t replace_status(ReplaceOutcome outcome) {
    return outcome == ReplaceOutcome::failed ? 1 : 0;
}

}  // namespace tolvar

#include <sys/types.h>

namespace tolvar::detail {

// Every data write of the safe write path goes through this pointer, so
// that tests can make a write fail part way.
using PwriteFn = ssize_t (*)(int fd, const void* data, size_t size, off_t offset);
extern PwriteFn safe_write_pwrite;

}  // namespace tolvar::detail
