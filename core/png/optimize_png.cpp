#include "core/png/optimize_png.h"

namespace tolvar {

// The still and animated PNG roads are not wired in yet: every PNG is left
// as it is, with success.
unsigned optimize_png(const std::string& /*path*/, const std::string& /*companion_path*/, ImageJob* job) {
    return job->status;
}

}  // namespace tolvar
