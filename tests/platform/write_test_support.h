// Shared by the write-path tests: a scoped environment variable, a scoped
// fault on one step of the write path, what a file looks like (bytes, mode,
// owner, extended attributes), and what the write path may have left
// behind in a folder.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/platform/write_faults.h"
#include "support/test_support.h"

namespace tolvar::test {

// Sets an environment variable for one scope and restores it afterwards.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Makes the first `times` calls of one write step fail with `error`.
class StepFault {
public:
    StepFault(detail::WriteStep step, int error, int times = 1) {
        step_ = step;
        error_ = error;
        remaining_ = times;
        detail::write_fault = fail;
    }
    ~StepFault() { detail::write_fault = pass; }
    StepFault(const StepFault&) = delete;
    StepFault& operator=(const StepFault&) = delete;

private:
    static int pass(detail::WriteStep) { return 0; }
    static int fail(detail::WriteStep step) {
        if (step != step_ || remaining_ <= 0) return 0;
        --remaining_;
        return error_;
    }
    static inline detail::WriteStep step_ = detail::WriteStep::step_count;
    static inline int error_ = 0;
    static inline int remaining_ = 0;
};

// Everything about a file that a replace must keep or change.
struct FileLook {
    Bytes bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
    std::map<std::string, std::string> xattrs;
};

inline FileLook look_at(const std::filesystem::path& path) {
    FileLook look;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return look;
    look.bytes = read_file(path);
    look.mode = st.st_mode & 07777;
    look.uid = st.st_uid;
    look.gid = st.st_gid;
    look.inode = st.st_ino;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size;) {
        const std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
        if (got >= 0 && name != "security.selinux")
            look.xattrs[name] = std::string(value, static_cast<size_t>(got));
    }
    return look;
}

// The names in a folder (empty when it does not exist), sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process, as user and group 65534 when we are
// root; returns its exit code (128 + signal when killed).
inline int run_in_child(const std::function<int()>& body, bool drop_to_nobody) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (drop_to_nobody && geteuid() == 0 && (setgid(nobody_id) != 0 || setuid(nobody_id) != 0))
            _exit(120);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tolvar::test
