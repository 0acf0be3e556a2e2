#include "core/platform/temp_file.h"

#include <unistd.h>

#include <cstdlib>

namespace tolvar {

TempFile::~TempFile() { discard(); }

TempFile::TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

bool TempFile::create(const std::filesystem::path& dir, const std::string& prefix) {
    discard();
    std::string pattern = (dir / (prefix + "XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    fd_ = fd;
    path_ = pattern;
    return true;
}

bool TempFile::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

void TempFile::release() {
    close();
    path_.clear();
}

void TempFile::discard() {
    close();
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

}  // namespace tolvar
