// Which files a run has taken: each file is worked on once per run, however
// often it is listed and under whatever names (links, hard links, "./a"
// and "a"), and the locks of finished files are kept until the run ends so
// that a second engine process running at the same time leaves them alone.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "core/platform/file_lock.h"

namespace tolvar {

class RunFileClaims {
public:
    // At most `kept_lock_limit` finished files keep their locks; older ones
    // are let go first.
    explicit RunFileClaims(size_t kept_lock_limit = default_kept_lock_limit());

    // Claims the file for this run: false when the run took it before under
    // this identity or this resolved path (empty when it cannot be resolved),
    // or when another engine process holds the name.
    bool claim(const FileIdentity& identity, const std::string& resolved_path);

    // Shares the names this run works on with other engine processes
    // through the lock table at `table_file`; without it only the files'
    // own locks keep processes apart.
    void share_names_through(const std::filesystem::path& table_file);

    // After the work on `path`: the file it names now (the result, which a
    // rename gave a new identity) is claimed too, and a lock on it is kept.
    // `work_lock` is the lock held during the work.
    void keep_finished(const std::string& path, InputLock work_lock);

    // Half of the soft limit on open descriptors, at most 4096: the other
    // half stays for the pipelines' files and libraries, and a second
    // process walking the same folder works within a few thousand files of
    // this one, so older locks no longer matter.
    static size_t default_kept_lock_limit();

private:
    std::mutex mutex_;
    std::set<std::pair<uint64_t, uint64_t>> identities_;
    std::set<std::string> resolved_paths_;
    std::deque<InputLock> kept_locks_;
    const size_t kept_lock_limit_;
    PathLockTable names_;
};

// The lock table of the engines run by this user, in the local
// application-data folder.
std::filesystem::path default_name_lock_table();

// The absolute path with links resolved, or empty when it cannot be made
// (gone, or longer than the system's path limit).
std::string resolved_path_of(const std::string& path);

}  // namespace tolvar
