// Unique temporary files, created with mkstemp so that no name is guessable.
// A temporary file beside a target is named "." + the target's name +
// ".tolvar-" + six unique characters; the visible part is shortened when the
// whole would not fit a file name. The file holds an exclusive advisory lock
// for as long as it is open, so that a live one (a running engine's) can be
// told from a stale one (left by a killed run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvar {

// What every file of our own making has in its name.
inline constexpr char temp_marker[] = ".tolvar-";

// "." + `stem` cut to fit + ".tolvar-": what precedes the six unique
// characters. `stem` is cut at a UTF-8 character boundary so that the name
// with its unique part fits NAME_MAX; the unique part is never cut.
std::string temp_name_prefix(const std::string& stem);
// True when `name` is `prefix` followed by exactly six mkstemp characters.
bool is_temp_name(const std::string& name, const std::string& prefix);
// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character.
std::string cut_at_character(const std::string& text, size_t limit);

// True for the errors with which a folder refuses new files (not writable,
// read-only file system, immutable): other failures to create a file are
// failures, not refusals.
bool creation_refused(int error);

// An open, exclusively created and locked temporary file. The file is
// removed when the object goes away unless release() was called.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates "<dir>/<prefix>XXXXXX" (mode 0600), locked. Returns false on
    // failure, with error() telling why.
    bool create(const std::filesystem::path& dir, const std::string& prefix);
    // Creates "<dir>/" + temp_name_prefix(stem) + "XXXXXX".
    bool create_for(const std::filesystem::path& dir, const std::string& stem);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    // Closes the descriptor (and so drops the lock); returns false when the
    // close reports an error.
    bool close();
    // Keeps the file on disk; the object forgets it.
    void release();
    // Keeps the file on disk and hands over its open, locked descriptor.
    int detach();

private:
    void discard();
    int fd_ = -1;
    int error_ = 0;
    std::filesystem::path path_;
};

// What one listing of a folder found: the names of files of our own making
// (a "." first and ".tolvar-" inside) and the inode of every entry.
struct FolderListing {
    std::vector<std::string> own_names;
    std::unordered_set<uint64_t> inodes;
};
// The folder as this process first listed it.
const FolderListing& own_names_in(const std::filesystem::path& dir);

// Removes one file of our own making when no process holds its lock and its
// modification time is before `older_than_ns` (nanoseconds since the epoch).
bool remove_if_unheld_since(const std::filesystem::path& path, int64_t older_than_ns);

// Removes the temporary files of `stem`'s pattern in `dir` that no process
// holds locked: those left by a killed run. Each folder is listed once per
// process; a later call looks only at what that listing found.
void remove_stale_temp_files(const std::filesystem::path& dir, const std::string& stem);

}  // namespace tolvar
