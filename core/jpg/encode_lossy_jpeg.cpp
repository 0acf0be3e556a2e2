#include "core/jpg/encode_lossy_jpeg.h"

namespace tolvar {

// Placeholder until the lossy re-encode lands (it will use
// collect_jpeg_metadata and splice_lossy_metadata for its segments, and the
// resize and colour-profile services of core/image).
unsigned encode_lossy_jpeg(const std::filesystem::path& /*path*/, ImageJob* job) {
    return job->status;
}

}  // namespace tolvar
