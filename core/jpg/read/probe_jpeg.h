// The reading room of the JPEG road (core/jpg/read): the library shim
// (error hook, checked source, memory destination, limits), the marker
// walk, saved segments and Exif orientation, the packed pixel decode and
// the preview view made from it, the quality estimate, the memory
// estimate, the probe, the plan record every stage reads, and the checked
// write of a result. It may use the job record, the image services, the
// preview protocol, the platform and the encoder kit's quantization
// tables; nothing of the lossless or lossy rooms above it.
//
// The first look at a JPEG file: size, components, orientation, ICC
// profile, whether its pixels are all gray, and its quality.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/job/job.h"

namespace tolvar {

// What only the JPEG road needs to know from the first look.
struct JpegProbe {
    uint8_t orientation = 1;          // the Exif orientation, 1 to 8 (1 when none or invalid)
    bool coarser_than_asked = false;  // coded at a lower quality than the run asks (no resize)
};

// Fills the shared image facts (size, pixel count, components, ICC
// profile, gray) and returns the road's own. Empty for a file the library
// cannot read, whose entropy data is damaged, or which is too large.
std::optional<JpegProbe> probe_jpeg(const std::filesystem::path& path, const JobOptions& options,
                                    ImageFacts* facts);

}  // namespace tolvar
