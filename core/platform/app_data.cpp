/*
 * Finds the base folder for per-user data from the environment, falling back to the home folder
 * and then to the current one. It only builds a path and creates nothing.
 */
#include "core/platform/app_data.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvar {

namespace {

// A variable set to an empty string counts as unset.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path local_app_data_dir() {
    if (const char* dir = non_empty_env("LOCALAPPDATA")) return dir;
    if (const char* dir = non_empty_env("XDG_DATA_HOME")) return dir;
    const char* home = non_empty_env("HOME");
    if (!home) {
        const passwd* entry = getpwuid(getuid());
        if (entry && entry->pw_dir) home = entry->pw_dir;
    }
    return std::filesystem::path(home ? home : ".") / ".local" / "share";
}

}  // namespace tolvar
