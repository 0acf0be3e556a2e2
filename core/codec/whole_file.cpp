#include "core/codec/whole_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>

namespace tolvar {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<uint8_t> read_whole_file(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    // Only regular files have a meaningful length (a folder opens, too).
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return {};
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return {};
        return bytes;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
}

}  // namespace tolvar
