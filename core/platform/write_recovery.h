// Recovery from runs that were killed while writing: a backup of original
// bytes left by an interrupted in-place rewrite is put back, and temporary
// files of our own naming pattern that no running engine holds are removed.
#pragma once

#include <filesystem>

namespace tolvar {

// Call before a file is looked at. Returns false when a backup of the file
// exists but could not be put back: the file must then be left alone.
bool recover_interrupted_write(const std::filesystem::path& path);

}  // namespace tolvar
