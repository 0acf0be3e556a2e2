/*
 * Sets the test hooks to their defaults, the real pwrite and no injected fault, and reports
 * injected errors through errno.
 */
#include "core/platform/write_faults.h"

#include <unistd.h>

#include <cerrno>

namespace tolvar::detail {

namespace {
int no_fault(WriteStep) {
    return 0;
}
}  // namespace

PwriteFn safe_write_pwrite = ::pwrite;
WriteFaultFn write_fault = no_fault;

bool step_fails(WriteStep step) {
    const int error = write_fault(step);
    if (error == 0) return false;
    errno = error;
    return true;
}

}  // namespace tolvar::detail
