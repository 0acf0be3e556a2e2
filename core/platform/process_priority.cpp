#include "core/platform/process_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvar {

namespace {

// Linux I/O priority encoding (the C library has no wrapper for it).
constexpr int ioprio_class_shift = 13;
constexpr int ioprio_class_idle = 3;
constexpr int ioprio_who_process = 1;

// Nice value used when the idle class is refused: far enough down that
// interactive work wins, while the run still makes progress.
constexpr int fallback_nice = 10;

}  // namespace

bool enter_background_mode() {
    sched_param param{};
    param.sched_priority = 0;
    // Threads started later inherit the policy of the main thread.
    bool cpu_idle = sched_setscheduler(0, SCHED_IDLE, &param) == 0;
    bool io_idle =
        syscall(SYS_ioprio_set, ioprio_who_process, 0, ioprio_class_idle << ioprio_class_shift) == 0;
    if (cpu_idle && io_idle) return true;
    if (setpriority(PRIO_PROCESS, 0, fallback_nice) == 0) return true;
    return cpu_idle;
}

}  // namespace tolvar
