// The engine as a child process: found beside this program, started with
// an argument vector (no shell), its standard output read through a pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvar::console {

// A file descriptor closed when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// The engine program in the folder of the running program (read from
// /proc/self/exe), as the front-end finds it.
std::string engine_path();

// A started engine: its process id and the read end of its standard output.
struct EngineChild {
    pid_t pid = -1;
    OwnedFd output;
};

// Starts `program` with `args` (argument vector, no shell), standard input
// and error shared, standard output into a pipe. Nothing when it cannot be
// started; `error` then says why.
bool start_engine(const std::string& program, const std::vector<std::string>& args, EngineChild* child,
                  std::string* error);

// Waits for the child and returns its exit code (128 + signal when a signal
// ended it).
int wait_for_engine(pid_t pid);

}  // namespace tolvar::console
