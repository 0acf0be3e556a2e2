// Injection points of the safe write path. Every step that can fail asks
// the hook first, so that tests make each one fail for real (with the errno
// a real failure would bring) and check what the file looks like after.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tolvar::detail {

// Every data write of the safe write path goes through this pointer, so
// that tests can make a write fail part way.
using PwriteFn = ssize_t (*)(int fd, const void* data, size_t size, off_t offset);
extern PwriteFn safe_write_pwrite;

enum class WriteStep : uint8_t {
    temp_create,     // the temporary file beside the target
    temp_owner,      // giving the temporary file the target's owner and group
    temp_write,      // the new bytes into the temporary file
    temp_xattr,      // copying extended attributes and ACLs
    temp_fsync,      // syncing the temporary file
    rename,          // the temporary file over the target
    backup_create,   // the backup's temporary file
    backup_write,    // the original bytes into the backup
    backup_fsync,    // syncing the backup
    backup_rename,   // giving the backup its final name
    in_place_write,  // the new bytes over the original, in place
    in_place_fsync,  // syncing the rewritten file
    restore_write,   // putting the original bytes back after a failure
    step_count,
};

// Returns 0 to let the step run, or the errno the step fails with.
using WriteFaultFn = int (*)(WriteStep step);
extern WriteFaultFn write_fault;

// True, with errno set, when the hook makes this step fail.
bool step_fails(WriteStep step);

}  // namespace tolvar::detail
