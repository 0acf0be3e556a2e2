// Unique temporary files, created with mkstemp so that no name is guessable.
#pragma once

#include <filesystem>
#include <string>

namespace tolvar {

// An open, exclusively created temporary file. The file is removed when the
// object goes away unless release() was called.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates "<dir>/<prefix>XXXXXX" (mode 0600). Returns false on failure.
    bool create(const std::filesystem::path& dir, const std::string& prefix);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Closes the descriptor; returns false when the close reports an error.
    bool close();
    // Keeps the file on disk; the object forgets it.
    void release();

private:
    void discard();
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace tolvar
