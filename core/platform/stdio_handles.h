// Owners of the C library's stream and folder handles, closed on scope exit.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <memory>

namespace tolvar {

struct StdioFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct FolderStreamCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

using UniqueFile = std::unique_ptr<std::FILE, StdioFileCloser>;
using UniqueFolderStream = std::unique_ptr<DIR, FolderStreamCloser>;

}  // namespace tolvar
