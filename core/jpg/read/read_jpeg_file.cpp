/*
 * Reads a file, or just its first bytes, into memory in one go. Both entry points open the file
 * and hand the descriptor to the same bounded read, which checks the size limit before allocating
 * and succeeds only when every requested byte has arrived. After a failure the output may already
 * be resized or partly filled, so callers must go by the return value.
 */
#include "core/jpg/read/read_jpeg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "core/jpg/read/jpeg_limits.h"

namespace tolvar {

namespace {

struct CloseFd {
    void operator()(int* fd) const {
        ::close(*fd);
        delete fd;
    }
};
using FdHandle = std::unique_ptr<int, CloseFd>;

FdHandle open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return FdHandle(new int(fd));
}

bool read_exactly(int fd, uint8_t* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        // A signal may interrupt the read before any byte arrives; that is retried, not treated as
        // an error.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before size bytes were read, which fails like an error.
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool sized_read(int fd, uint64_t size, std::vector<uint8_t>* out) {
    if (size > jpeg_limits().max_file_bytes) return false;
    try {
        out->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return read_exactly(fd, out->data(), size);
}

}  // namespace

bool read_jpeg_file(const std::filesystem::path& path, std::vector<uint8_t>* out) {
    FdHandle fd = open_for_reading(path);
    if (!fd) return false;
    struct stat st;
    // For pipes, devices and directories st_size does not say how much can be read, so only
    // regular files pass.
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    return sized_read(*fd, static_cast<uint64_t>(st.st_size), out);
}

bool read_jpeg_file_prefix(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>* out) {
    FdHandle fd = open_for_reading(path);
    if (!fd) return false;
    return sized_read(*fd, size, out);
}

}  // namespace tolvar
