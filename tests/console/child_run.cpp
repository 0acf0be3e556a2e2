/*
 * Starts a program with its output streams on two pipes and collects both until they end, then
 * waits for the exit status. One poll loop drains the pipes together, since a child blocked on a
 * full pipe would never finish if the other were read first. The standard output pipe can be
 * dropped early while standard error is still read to its end. If the pipes or the fork fail, the
 * result keeps its initial code of -1.
 */
#include "console/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvar::test {

namespace {

// A child ended by a signal reports 128 + the signal's number.
constexpr int signal_exit_base = 128;

// Owns one descriptor, with -1 for none. Copying is barred because two owners would close the same
// number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads what is there; false at the end of the stream.
bool read_some(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // An interrupted read leaves the stream open, so the caller polls again.
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                   size_t close_after_lines) {
    ChildRun run;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes
    // don't inherit the flag, so descriptors 1 and 2 survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return run;
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_write.get(), 1);
        dup2(err_write.get(), 2);
        // This comes before execv, so a relative program path is resolved against the new folder.
        // Failure of either ends the child with 127.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report their end and the loop
    // would hang.
    out_write.reset();
    err_write.reset();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips negative descriptors and sets their revents to zero, which takes a finished
        // stream out of the wait.
        pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                         {err_open ? err_read.get() : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // Any event leads to a read, a hang-up included, because the read is what finds the end of
        // the stream.
        if (out_open && fds[0].revents) out_open = read_some(out_read.get(), run.out);
        if (err_open && fds[1].revents) err_open = read_some(err_read.get(), run.err);
        const size_t lines = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
        if (out_open && close_after_lines > 0 && lines >= close_after_lines) {
            // From here on the child's writes to standard output meet a broken pipe. The text may
            // already hold more lines than asked for, as reads come in blocks.
            out_read.reset();
            out_open = false;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGPIPE, signal 13, gives 141.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : signal_exit_base + WTERMSIG(status);
    return run;
}

// Empty lines in between are kept, but a final line end adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace tolvar::test
