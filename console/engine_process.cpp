/*
 * Finds the engine program, starts it with its standard output going into a pipe, and collects its
 * exit status. start_engine fills an EngineChild with the process id and the pipe's read end; the
 * caller reads that to its end or closes it, and then calls wait_for_engine once. OwnedFd closes
 * descriptors on every way out, including the early returns of a failed start.
 */
#include "console/engine_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace tolvar::console {

namespace {

// Exit codes of a child ended by a signal, as shells report them.
constexpr int signal_exit_base = 128;
constexpr const char* engine_name = "core";

// The spawn's file actions, destroyed when they go.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        // Destroying is allowed only for actions that were initialized, hence the flag.
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken; the self check keeps a
        // move onto itself from closing it.
        reset();
        fd_ = other.release();
    }
    return *this;
}

int OwnedFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void OwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string engine_path() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // Without the link the bare name is used, which posix_spawn resolves against the current
    // folder, since it does not search PATH.
    if (n <= 0) return engine_name;
    std::string folder(self, static_cast<size_t>(n));
    // Keeps the slash: "/opt/tolvar/tolvar" becomes "/opt/tolvar/".
    folder.erase(folder.rfind('/') + 1);
    return folder + engine_name;
}

bool start_engine(const std::string& program, const std::vector<std::string>& args, EngineChild* child,
                  std::string* error) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The parent's write end closes when this function returns. If it stayed open, the reader
    // would never see the end of the output.
    OwnedFd read_end(ends[0]), write_end(ends[1]);
    SpawnActions actions;
    // The write end becomes the child's standard output (dup2 clears
    // close-on-exec on the copy); the pipe's own descriptors close on exec.
    if (!actions.ok() ||
        posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0) {
        *error = "cannot prepare the engine's output";
        return false;
    }
    // The pointers borrow from `program` and `args`, which outlive the spawn call. The program
    // comes first as argv[0], and a null pointer ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int failed = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (failed != 0) {
        *error = program + ": " + std::strerror(failed);
        return false;
    }
    child->pid = pid;
    child->output = std::move(read_end);
    return true;
}

int wait_for_engine(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 128 + 9 = 137.
    if (WIFSIGNALED(status)) return signal_exit_base + WTERMSIG(status);
    return 1;
}

}  // namespace tolvar::console
