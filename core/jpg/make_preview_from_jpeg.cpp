#include "core/jpg/make_preview_from_jpeg.h"

namespace tolvar {

// Placeholder until the preview writer lands.
unsigned make_preview_from_jpeg(const std::filesystem::path& /*jpeg_path*/, ImageJob* job) {
    return job->status;
}

}  // namespace tolvar
