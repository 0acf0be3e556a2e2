#include "core/platform/write_recovery.h"

namespace tolvar {

bool recover_interrupted_write(const std::filesystem::path& /*path*/) {
    return true;
}

}  // namespace tolvar
