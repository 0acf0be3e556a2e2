/*
 * Decides whether a file thread may work on a file, and holds on to file locks after the work is
 * over. In process_one_file, claim runs before the pipeline and keep_finished after it, so a
 * result that got a new inode is recorded as well. One mutex guards the sets, the kept locks and
 * the name table.
 */
#include "core/driver/file_claims.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/platform/app_data.h"

namespace tolvar {

namespace {

constexpr size_t max_kept_locks = 4096;

}  // namespace

size_t RunFileClaims::default_kept_lock_limit() {
    rlimit limit{};
    // A soft limit of 1024 gives 512 kept locks; from 8192 upwards, or with no limit, the cap
    // applies.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return max_kept_locks;
    return std::min<size_t>(max_kept_locks, limit.rlim_cur / 2);
}

RunFileClaims::RunFileClaims(size_t kept_lock_limit) : kept_lock_limit_(kept_lock_limit) {}

bool RunFileClaims::claim(const FileIdentity& identity, const std::string& resolved_path) {
    std::lock_guard lock(mutex_);
    const std::pair key{identity.device, identity.inode};
    // Hard links match by inode, a replaced file by its path. Empty paths are not compared, or two
    // unresolvable files would count as one.
    if (identities_.count(key) || (!resolved_path.empty() && resolved_paths_.count(resolved_path)))
        return false;
    // Asked before the inserts, so a refused name leaves no entry in the sets.
    if (names_.lock(resolved_path) == PathLockTable::Outcome::held_elsewhere) return false;
    identities_.insert(key);
    if (!resolved_path.empty()) resolved_paths_.insert(resolved_path);
    return true;
}

void RunFileClaims::keep_finished(const std::string& path, InputLock work_lock) {
    InputLock result_lock;
    if (work_lock.still_named_by(path)) {
        result_lock = std::move(work_lock);
    } else {
        // Replaced by a rename: the result is a new file. Its lock is taken
        // before the work lock goes, which leaves a second process only the
        // moment between the rename and this call to find neither locked.
        if (result_lock.acquire(path) != InputLock::Outcome::locked) return;
    }
    std::lock_guard lock(mutex_);
    identities_.insert({result_lock.identity().device, result_lock.identity().inode});
    // Without this return, a limit of 0 would reach pop_front on an empty deque.
    if (kept_lock_limit_ == 0) return;
    if (kept_locks_.size() == kept_lock_limit_) kept_locks_.pop_front();
    kept_locks_.push_back(std::move(result_lock));
}

void RunFileClaims::share_names_through(const std::filesystem::path& table_file) {
    std::lock_guard lock(mutex_);
    names_.open(table_file);
}

std::filesystem::path default_name_lock_table() {
    return local_app_data_dir() / "engine-names.lock";
}

std::string resolved_path_of(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace tolvar
