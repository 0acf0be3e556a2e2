/*
 * Writes a file's original bytes and their replacements to disk as one record, and reads such a
 * record back with its sizes and checksums verified. save() tries the file's own folder first and
 * the application-data folder when creation there is refused; save_in() does the work for both. A
 * held WriteBackup keeps the descriptor, the final path and, for a file with several links, the
 * pointer path, until remove() drops them. The names built here are also parsed here, so builder
 * and parser have to change together.
 */
#include "core/platform/write_backup.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/platform/app_data.h"
#include "core/platform/fnv1a.h"
#include "core/platform/temp_file.h"
#include "core/platform/write_faults.h"

namespace tolvar {

namespace {

// The first format kept only the original bytes; the second also keeps the
// bytes written over them, so that a recovery can tell a file the rewrite
// left from one that changed afterwards.
constexpr char backup_magic_v1[8] = {'T', 'O', 'L', 'V', 'B', 'A', 'K', '1'};
constexpr char backup_magic[8] = {'T', 'O', 'L', 'V', 'B', 'A', 'K', '2'};
constexpr char backup_marker[] = ".tolvar-backup-";
constexpr char pointer_marker[] = ".tolvar-where";
// Sixteen hex digits hold any 64-bit inode number.
constexpr size_t inode_digits = 16;

// Fixed-size part of the header, in the machine's byte order: a backup is
// read back by a later run on the same machine. The first format ends
// after `path_size`.
struct Header {
    char magic[8];
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    uint64_t checksum;
    uint64_t path_size;
    uint64_t result_size;
    uint64_t result_checksum;
};
// 48 bytes: the magic and five 64-bit fields, against 64 for the whole struct. Adding or moving a
// field before `result_size` would make backups of the first format unreadable.
constexpr size_t header_v1_size = offsetof(Header, result_size);

// FNV-1a, 64 bits: enough to tell damaged bytes from whole ones.
uint64_t checksum_of(const uint8_t* data, size_t size) {
    return fnv1a_64(data, size);
}

// `digits` is a minimum width filled with zeros: 0x2a gives "2a" for 1 and "000000000000002a" for
// 16. The buffer fits sixteen digits and the terminator, so a larger width would be cut short.
std::string hex(uint64_t value, size_t digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(digits),
                  static_cast<unsigned long long>(value));
    return text;
}

// Builds only the header and the path. save_in() writes the original bytes and then the result
// directly behind them, and read_backup() derives its offsets from that same order.
std::vector<uint8_t> encode_header(const std::filesystem::path& target, const struct stat& st,
                                   const std::vector<uint8_t>& original, ByteSpan result) {
    const std::string path_text = target.string();
    Header header{};
    std::memcpy(header.magic, backup_magic, sizeof backup_magic);
    header.device = st.st_dev;
    header.inode = st.st_ino;
    header.size = original.size();
    header.checksum = checksum_of(original.data(), original.size());
    header.path_size = path_text.size();
    header.result_size = result.size;
    header.result_checksum = checksum_of(result.data, result.size);
    std::vector<uint8_t> out(sizeof header + path_text.size());
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + sizeof header, path_text.data(), path_text.size());
    return out;
}

// The header of either format, with the size of its fixed part; nothing
// when the magic is neither.
std::optional<std::pair<Header, size_t>> read_header(int fd, uint64_t file_size) {
    // Zeroed because a first-format read fills just the first 48 bytes; the two result fields then
    // stay 0.
    Header header{};
    if (file_size < header_v1_size ||
        !read_all_at(fd, reinterpret_cast<uint8_t*>(&header), header_v1_size, 0))
        return std::nullopt;
    if (std::memcmp(header.magic, backup_magic_v1, sizeof backup_magic_v1) == 0)
        return {{header, header_v1_size}};
    // The magic is known from the short read. The longer header is read again from offset 0, once
    // the file is known to be long enough for it.
    if (std::memcmp(header.magic, backup_magic, sizeof backup_magic) != 0 || file_size < sizeof header ||
        !read_all_at(fd, reinterpret_cast<uint8_t*>(&header), sizeof header, 0))
        return std::nullopt;
    return {{header, sizeof header}};
}

// Allocates whatever size it is given, so the caller has to check a size taken from the header
// against the file's length first.
bool read_part(int fd, uint64_t size, uint64_t checksum, off_t at, std::vector<uint8_t>& out) {
    out.resize(size);
    return read_all_at(fd, out.data(), out.size(), at) && checksum_of(out.data(), out.size()) == checksum;
}

}  // namespace

BackupPlace backup_beside(const std::filesystem::path& target) {
    return {target.parent_path(), target.filename().string()};
}

BackupPlace backup_in_app_data(const struct stat& st) {
    return {local_app_data_dir() / "tolvar-backups", hex(st.st_dev, 1) + "-" + hex(st.st_ino, 1)};
}

std::filesystem::path backup_path(const BackupPlace& place, const struct stat& st) {
    // The dot, the 15 marker characters and the 16 digits take 32 bytes; with a NAME_MAX of 255
    // that leaves 223 for the stem. A file "a.png" with inode 0x2a gets
    // ".a.png.tolvar-backup-000000000000002a".
    const size_t fixed = 1 + (sizeof backup_marker - 1) + inode_digits;
    std::string name(1, '.');
    name += cut_at_character(place.stem, NAME_MAX - fixed);
    name += backup_marker;
    name += hex(st.st_ino, inode_digits);
    return place.dir / name;
}

std::optional<uint64_t> backup_name_inode(const std::string& name) {
    // The last marker counts, since the stem comes from a file name and may contain the marker
    // itself.
    const size_t marker = name.rfind(backup_marker);
    if (name.empty() || name[0] != '.' || marker == std::string::npos) return std::nullopt;
    const std::string digits = name.substr(marker + sizeof backup_marker - 1);
    // The digits must end the name, so a backup set aside under a longer name no longer counts as
    // one. Sixteen hex digits also cannot overflow stoull.
    if (digits.size() != inode_digits || digits.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits, nullptr, 16);
}

std::filesystem::path backup_pointer_path(const struct stat& st) {
    std::string name(1, '.');
    name += hex(st.st_dev, 1);
    name += '-';
    name += hex(st.st_ino, 1);
    name += pointer_marker;
    return local_app_data_dir() / "tolvar-backups" / name;
}

bool is_backup_pointer_name(const std::string& name) {
    const size_t length = sizeof pointer_marker - 1;
    return name.size() > length && name[0] == '.' &&
           name.compare(name.size() - length, length, pointer_marker) == 0;
}

// The sizes must add up to the exact file length, so a cut or extended file is rejected before its
// parts are read. With a 10-byte path, 100 original bytes and 80 new ones, a second-format backup
// is 64 + 10 + 100 + 80 = 254 bytes long.
std::optional<BackupContents> read_backup(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    const auto found = read_header(fd, file_size);
    if (!found) return std::nullopt;
    const auto& [header, fixed] = *found;
    const uint64_t result_size = fixed == sizeof header ? header.result_size : 0;
    // Each part at most the whole file, so that the sum cannot wrap.
    if (header.path_size > file_size || header.size > file_size || result_size > file_size ||
        fixed + header.path_size + header.size + result_size != file_size)
        return std::nullopt;
    BackupContents contents;
    contents.device = header.device;
    contents.inode = header.inode;
    contents.path.resize(header.path_size);
    const off_t bytes_at = static_cast<off_t>(fixed + header.path_size);
    if (!read_all_at(fd, reinterpret_cast<uint8_t*>(contents.path.data()), contents.path.size(),
                     static_cast<off_t>(fixed)) ||
        !read_part(fd, header.size, header.checksum, bytes_at, contents.bytes))
        return std::nullopt;
    if (fixed == sizeof header && !read_part(fd, result_size, header.result_checksum,
                                             bytes_at + static_cast<off_t>(header.size), contents.result))
        return std::nullopt;
    return contents;
}

WriteBackup::Saved WriteBackup::save(const std::filesystem::path& target, const struct stat& st,
                                     const std::vector<uint8_t>& original, ByteSpan result,
                                     bool beside_allowed) {
    // Used as it stands when `beside_allowed` is false, because save_in() then never runs to set
    // it.
    int error = EPERM;
    if (beside_allowed && save_in(backup_beside(target), target, st, original, result, &error)) {
        // Another name of the file, in another folder, must find it too.
        if (st.st_nlink > 1) point_to_backup(st);
        return Saved::saved;
    }
    // Only a refusal to create files leads to the second folder; another error ends the save here.
    if (!creation_refused(error)) return Saved::failed;
    // The file's folder refuses new files: the application-data folder
    // keeps the backup, private to this user.
    const BackupPlace app_data = backup_in_app_data(st);
    std::error_code ec;
    std::filesystem::create_directories(app_data.dir, ec);
    if (ec) return Saved::failed;
    ::chmod(app_data.dir.c_str(), 0700);
    // No pointer is needed here: the name comes from the device and inode, which are the same for
    // every hard link.
    return save_in(app_data, target, st, original, result, &error) ? Saved::saved : Saved::failed;
}

bool WriteBackup::save_in(const BackupPlace& place, const std::filesystem::path& target,
                          const struct stat& st, const std::vector<uint8_t>& original, ByteSpan result,
                          int* error) {
    using detail::step_fails;
    using detail::WriteStep;
    TempFile temp;
    if (step_fails(WriteStep::backup_create) || !temp.create_for(place.dir, place.stem)) {
        *error = temp.error() ? temp.error() : errno;
        return false;
    }
    const std::vector<uint8_t> header = encode_header(target, st, original, result);
    const std::filesystem::path final_path = backup_path(place, st);
    const off_t result_at = static_cast<off_t>(header.size() + original.size());
    const bool written =
        !step_fails(WriteStep::backup_write) && write_all_at(temp.fd(), header.data(), header.size(), 0) &&
        write_all_at(temp.fd(), original.data(), original.size(), static_cast<off_t>(header.size())) &&
        write_all_at(temp.fd(), result.data, result.size, result_at);
    // The contents must be on disk before the rename. Otherwise a crash could leave the final name
    // on an incomplete backup.
    const bool synced = written && !step_fails(WriteStep::backup_fsync) && ::fsync(temp.fd()) == 0;
    if (!synced || step_fails(WriteStep::backup_rename) ||
        ::rename(temp.path().c_str(), final_path.c_str()) != 0) {
        *error = errno;
        return false;
    }
    // Renamed: the lock stays with the open descriptor until remove().
    fd_ = UniqueFd(temp.detach());
    path_ = final_path;
    // The rename itself survives a crash only once the folder is synced. If that fails, the backup
    // is withdrawn, and errno is saved first because remove() makes calls that can change it.
    if (sync_folder(place.dir)) return true;
    *error = errno;
    remove();
    return false;
}

// Best effort: without the pointer a run over this same name still finds
// the backup beside it.
void WriteBackup::point_to_backup(const struct stat& st) {
    const std::filesystem::path pointer = backup_pointer_path(st);
    std::error_code ec;
    std::filesystem::create_directories(pointer.parent_path(), ec);
    ::chmod(pointer.parent_path().c_str(), 0700);
    ::unlink(pointer.c_str());
    // The target is made absolute because a relative one would be resolved from the pointer's
    // folder, not from the working directory.
    if (::symlink(std::filesystem::absolute(path_, ec).c_str(), pointer.c_str()) != 0) return;
    sync_folder(pointer.parent_path());
    // Recorded only once the link exists, so remove() deletes just a pointer made by this object.
    pointer_ = pointer;
}

// Does nothing and returns true when no backup is held, so a repeated call is harmless. The result
// covers the backup and its folder sync, not the pointer. The descriptor is closed last, which
// keeps the lock until the unlink has been tried.
bool WriteBackup::remove() {
    if (path_.empty()) return true;
    const bool removed = ::unlink(path_.c_str()) == 0 && sync_folder(path_.parent_path());
    if (!pointer_.empty()) ::unlink(pointer_.c_str());
    path_.clear();
    pointer_.clear();
    fd_.reset();
    return removed;
}

}  // namespace tolvar
