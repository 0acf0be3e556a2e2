// The per-user application-data folder that the engine and the front-end
// share (preview files, settings, the report): LOCALAPPDATA when set, else
// $XDG_DATA_HOME/tolvar, else ~/.local/share/tolvar. The folder is created
// on first use. Header-only, so that the front-end, which links nothing of
// the engine, uses the very same rule.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolvar {

namespace detail {

inline const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

inline std::filesystem::path home_dir() {
    if (const char* home = non_empty_env("HOME")) return home;
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir) return entry->pw_dir;
    return ".";
}

}  // namespace detail

inline std::filesystem::path local_app_data_dir() {
    std::filesystem::path dir;
    if (const char* given = detail::non_empty_env("LOCALAPPDATA")) {
        dir = given;
    } else if (const char* data_home = detail::non_empty_env("XDG_DATA_HOME")) {
        dir = std::filesystem::path(data_home) / "tolvar";
    } else {
        dir = detail::home_dir() / ".local" / "share" / "tolvar";
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

}  // namespace tolvar
