#include "core/platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/platform/fd_io.h"
#include "core/platform/stdio_handles.h"
#include "core/platform/write_faults.h"

namespace tolvar {

namespace {

// mkstemp replaces exactly six X characters with letters and digits.
constexpr size_t unique_length = 6;

bool is_unique_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string cut_at_character(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Step back over UTF-8 continuation bytes (10xxxxxx) to a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string temp_name_prefix(const std::string& stem) {
    const size_t fixed = 1 + (sizeof temp_marker - 1) + unique_length;
    std::string prefix(1, '.');
    prefix += cut_at_character(stem, NAME_MAX - fixed);
    prefix += temp_marker;
    return prefix;
}

bool is_temp_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + unique_length || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!is_unique_char(name[i])) return false;
    return true;
}

bool creation_refused(int error) {
    return error == EACCES || error == EROFS || error == EPERM;
}

TempFile::~TempFile() {
    discard();
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), error_(other.error_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = other.fd_;
        error_ = other.error_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

bool TempFile::create(const std::filesystem::path& dir, const std::string& prefix) {
    discard();
    // A recovery in another process may take the lock of a file that
    // mkstemp just made and remove it before we lock it: try again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pattern = (dir / (prefix + "XXXXXX")).string();
        const int fd =
            detail::step_fails(detail::WriteStep::temp_create) ? -1 : mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error_ = errno;
            return false;
        }
        struct stat by_fd {
        }, by_name{};
        const bool locked = ::flock(fd, LOCK_EX) == 0;
        if (locked && ::fstat(fd, &by_fd) == 0 && ::stat(pattern.c_str(), &by_name) == 0 &&
            by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev) {
            fd_ = fd;
            path_ = pattern;
            error_ = 0;
            return true;
        }
        ::close(fd);
    }
    error_ = EAGAIN;
    return false;
}

bool TempFile::create_for(const std::filesystem::path& dir, const std::string& stem) {
    return create(dir, temp_name_prefix(stem));
}

bool TempFile::close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

void TempFile::release() {
    close();
    path_.clear();
}

int TempFile::detach() {
    const int fd = fd_;
    fd_ = -1;
    path_.clear();
    return fd;
}

void TempFile::discard() {
    // Removed while still locked, so that no one takes it for stale.
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    close();
}

namespace {

// Names in one folder that look like any file of our own making
// (temporary files, backups, backups set aside), and the inodes of all its
// entries, listed once per process: a folder of many files is then read
// once, not once per file.
class OwnListing {
public:
    // Entries are never removed, so a reference stays valid while other
    // folders are added.
    const FolderListing& of(const std::filesystem::path& dir) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = by_folder_.find(dir.string());
        if (found == by_folder_.end()) found = by_folder_.emplace(dir.string(), list(dir)).first;
        return found->second;
    }

private:
    static FolderListing list(const std::filesystem::path& dir) {
        FolderListing listing;
        const UniqueFolderStream stream(::opendir(dir.c_str()));
        if (!stream) return listing;
        while (const dirent* entry = ::readdir(stream.get())) {
            const std::string name = entry->d_name;
            listing.inodes.insert(static_cast<uint64_t>(entry->d_ino));
            if (name[0] == '.' && name.find(temp_marker) != std::string::npos)
                listing.own_names.push_back(name);
        }
        return listing;
    }
    std::mutex mutex_;
    std::map<std::string, FolderListing> by_folder_;
};

// Removes one temporary file when its lock can be taken; a held lock
// means a running engine is writing it.
bool remove_if_unheld(const std::filesystem::path& path) {
    UniqueFd fd = open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    struct stat by_fd {
    }, by_name{};
    if (::fstat(fd.get(), &by_fd) != 0 || !S_ISREG(by_fd.st_mode) || ::lstat(path.c_str(), &by_name) != 0 ||
        by_fd.st_ino != by_name.st_ino || by_fd.st_dev != by_name.st_dev)
        return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

const FolderListing& own_names_in(const std::filesystem::path& dir) {
    static OwnListing listing;
    return listing.of(dir);
}

bool remove_if_unheld_since(const std::filesystem::path& path, int64_t older_than_ns) {
    UniqueFd fd = open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || mtime_ns(st) >= older_than_ns) return false;
    fd.reset();
    return remove_if_unheld(path);
}

void remove_stale_temp_files(const std::filesystem::path& dir, const std::string& stem) {
    const std::string prefix = temp_name_prefix(stem);
    bool removed = false;
    for (const std::string& name : own_names_in(dir).own_names) {
        if (is_temp_name(name, prefix) && remove_if_unheld(dir / name)) removed = true;
    }
    if (removed) sync_folder(dir);
}

}  // namespace tolvar
