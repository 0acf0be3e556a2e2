#include "core/platform/write_backup.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/platform/app_data.h"
#include "core/platform/fnv1a.h"
#include "core/platform/temp_file.h"
#include "core/platform/write_faults.h"

namespace tolvar {

namespace {

constexpr char backup_magic[8] = {'T', 'O', 'L', 'V', 'B', 'A', 'K', '1'};
constexpr char backup_marker[] = ".tolvar-backup-";
// Sixteen hex digits hold any 64-bit inode number.
constexpr size_t inode_digits = 16;

// Fixed-size part of the header, in the machine's byte order: a backup is
// read back by a later run on the same machine.
struct Header {
    char magic[8];
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    uint64_t checksum;
    uint64_t path_size;
};

// FNV-1a, 64 bits: enough to tell damaged bytes from whole ones.
uint64_t checksum_of(const uint8_t* data, size_t size) {
    return fnv1a_64(data, size);
}

std::string hex(uint64_t value, size_t digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(digits),
                  static_cast<unsigned long long>(value));
    return text;
}

std::vector<uint8_t> encode_backup(const std::filesystem::path& target, const struct stat& st,
                                   const std::vector<uint8_t>& original) {
    const std::string path_text = target.string();
    Header header{};
    std::memcpy(header.magic, backup_magic, sizeof backup_magic);
    header.device = st.st_dev;
    header.inode = st.st_ino;
    header.size = original.size();
    header.checksum = checksum_of(original.data(), original.size());
    header.path_size = path_text.size();
    std::vector<uint8_t> out(sizeof header + path_text.size());
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + sizeof header, path_text.data(), path_text.size());
    return out;
}

}  // namespace

BackupPlace backup_beside(const std::filesystem::path& target) {
    return {target.parent_path(), target.filename().string()};
}

BackupPlace backup_in_app_data(const struct stat& st) {
    return {local_app_data_dir() / "tolvar-backups", hex(st.st_dev, 1) + "-" + hex(st.st_ino, 1)};
}

std::filesystem::path backup_path(const BackupPlace& place, const struct stat& st) {
    const size_t fixed = 1 + (sizeof backup_marker - 1) + inode_digits;
    std::string name(1, '.');
    name += cut_at_character(place.stem, NAME_MAX - fixed);
    name += backup_marker;
    name += hex(st.st_ino, inode_digits);
    return place.dir / name;
}

std::optional<BackupContents> read_backup(int fd) {
    struct stat st {};
    Header header{};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < sizeof header ||
        !read_all_at(fd, reinterpret_cast<uint8_t*>(&header), sizeof header, 0) ||
        std::memcmp(header.magic, backup_magic, sizeof backup_magic) != 0 ||
        header.path_size > static_cast<uint64_t>(st.st_size) ||
        sizeof header + header.path_size + header.size != static_cast<uint64_t>(st.st_size))
        return std::nullopt;
    BackupContents contents;
    contents.device = header.device;
    contents.inode = header.inode;
    contents.path.resize(header.path_size);
    contents.bytes.resize(header.size);
    const off_t bytes_at = static_cast<off_t>(sizeof header + header.path_size);
    if (!read_all_at(fd, reinterpret_cast<uint8_t*>(contents.path.data()), contents.path.size(),
                     sizeof header) ||
        !read_all_at(fd, contents.bytes.data(), contents.bytes.size(), bytes_at) ||
        checksum_of(contents.bytes.data(), contents.bytes.size()) != header.checksum)
        return std::nullopt;
    return contents;
}

WriteBackup::Saved WriteBackup::save(const std::filesystem::path& target, const struct stat& st,
                                     const std::vector<uint8_t>& original, bool beside_allowed) {
    int error = EPERM;
    if (beside_allowed && save_in(backup_beside(target), target, st, original, &error)) return Saved::saved;
    if (!creation_refused(error)) return Saved::failed;
    // The file's folder refuses new files: the application-data folder
    // keeps the backup, private to this user.
    const BackupPlace app_data = backup_in_app_data(st);
    std::error_code ec;
    std::filesystem::create_directories(app_data.dir, ec);
    if (ec) return Saved::failed;
    ::chmod(app_data.dir.c_str(), 0700);
    return save_in(app_data, target, st, original, &error) ? Saved::saved : Saved::failed;
}

bool WriteBackup::save_in(const BackupPlace& place, const std::filesystem::path& target,
                          const struct stat& st, const std::vector<uint8_t>& original, int* error) {
    using detail::step_fails;
    using detail::WriteStep;
    TempFile temp;
    if (step_fails(WriteStep::backup_create) || !temp.create_for(place.dir, place.stem)) {
        *error = temp.error() ? temp.error() : errno;
        return false;
    }
    const std::vector<uint8_t> header = encode_backup(target, st, original);
    const std::filesystem::path final_path = backup_path(place, st);
    const bool written =
        !step_fails(WriteStep::backup_write) && write_all_at(temp.fd(), header.data(), header.size(), 0) &&
        write_all_at(temp.fd(), original.data(), original.size(), static_cast<off_t>(header.size()));
    const bool synced = written && !step_fails(WriteStep::backup_fsync) && ::fsync(temp.fd()) == 0;
    if (!synced || step_fails(WriteStep::backup_rename) ||
        ::rename(temp.path().c_str(), final_path.c_str()) != 0) {
        *error = errno;
        return false;
    }
    // Renamed: the lock stays with the open descriptor until remove().
    fd_ = UniqueFd(temp.detach());
    path_ = final_path;
    if (sync_folder(place.dir)) return true;
    *error = errno;
    remove();
    return false;
}

bool WriteBackup::remove() {
    if (path_.empty()) return true;
    const bool removed = ::unlink(path_.c_str()) == 0 && sync_folder(path_.parent_path());
    path_.clear();
    fd_.reset();
    return removed;
}

}  // namespace tolvar
