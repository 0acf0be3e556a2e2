// The per-user local application-data folder: LOCALAPPDATA when set, else
// XDG_DATA_HOME, else ~/.local/share.
#pragma once

#include <filesystem>

namespace tolvar {

std::filesystem::path local_app_data_dir();

}  // namespace tolvar
