/*
 * Reads whole files or their first bytes into vectors and writes vectors out, reporting a failed
 * read only as an empty result.
 */
#include "core/codec/whole_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>

#include "core/platform/stdio_handles.h"

namespace tolvar {

std::vector<uint8_t> read_whole_file(const std::string& path) {
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    // Only regular files have a meaningful length (a folder opens, too).
    struct stat info {};
    // Asking the open handle, not the path, makes the size belong to the file being read.
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return {};
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        // A short read, as when the file shrank meanwhile, drops everything rather than return
        // part of a file.
        if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return {};
        return bytes;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<uint8_t> read_file_head(const std::string& path, size_t count) {
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::vector<uint8_t> head(count);
    // Trims the buffer to what was read: asking 64 bytes of a 10-byte file returns 10.
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    return head;
}

void write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    UniqueFile file(std::fopen(path.c_str(), "wb"));
    if (!file) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
}

}  // namespace tolvar
