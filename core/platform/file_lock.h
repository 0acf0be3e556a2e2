// Advisory locks on input files, so that two engine processes never work
// on one file at the same time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvar {

// Identity of a file on its device, after following links.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);

// A read-only descriptor of a regular file holding an exclusive flock on
// it. The lock goes with the descriptor: it ends when the object goes away
// (or when the process ends, however it ends).
class InputLock {
public:
    enum class Outcome : uint8_t {
        locked,          // the descriptor is open and holds the lock
        held_elsewhere,  // another open file (another engine process) holds it
        not_regular,     // a folder, FIFO, device or socket: never locked
        cannot_open,     // missing, unreadable, or the lock call failed
    };

    InputLock() = default;
    ~InputLock();
    InputLock(InputLock&& other) noexcept;
    InputLock& operator=(InputLock&& other) noexcept;
    InputLock(const InputLock&) = delete;
    InputLock& operator=(const InputLock&) = delete;

    // Opens the path (following links) without blocking, so that a FIFO
    // swapped in cannot hang the thread, checks that it is a regular file
    // and takes the lock without waiting.
    Outcome acquire(const std::filesystem::path& path);
    bool holds() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The status read from the locked descriptor when the lock was taken,
    // or when refresh_status() last read it.
    const struct stat& status() const { return status_; }
    // Reads the status again (after a recovery has rewritten the file).
    bool refresh_status();
    FileIdentity identity() const { return identity_of(status_); }
    // The path still names the locked file (it was not renamed over or
    // replaced between the open and the lock).
    bool still_named_by(const std::filesystem::path& path) const;
    void release();

private:
    int fd_ = -1;
    struct stat status_ {};
};

// Locks on names rather than files: one byte of a shared table file per
// resolved path (an open-file-description lock, so threads of one process
// share its locks and other processes see them). A rename replaces the
// file under a name but not the name itself, so a name stays locked from
// before the work until its process ends, where a lock on the old file
// would leave the new one open for a moment.
class PathLockTable {
public:
    enum class Outcome : uint8_t { locked, held_elsewhere, unavailable };

    PathLockTable() = default;
    ~PathLockTable();
    PathLockTable(const PathLockTable&) = delete;
    PathLockTable& operator=(const PathLockTable&) = delete;

    // Opens (creating) the table file; false when it cannot be had, and
    // every lock is then unavailable.
    bool open(const std::filesystem::path& table_file);
    // Locks the name's byte without waiting; held until the process ends.
    Outcome lock(const std::string& resolved_path);

private:
    int fd_ = -1;
};

}  // namespace tolvar
