// The lossy road's metadata rules: which saved segments are rebuilt into
// the re-encoded file, by the strip mode.
#pragma once

#include <vector>

#include "core/job/job.h"
#include "core/jpg/jpeg_segments.h"
#include "core/jpg/lossy_metadata.h"

namespace tolvar {

// Fills `out` (cleared first). Broken ICC chunk numbering abandons the
// whole collection: `out` then stays empty.
void collect_jpeg_metadata(const std::vector<JpegSegment>& segments, const ImageJob& job, LossyMetadata* out);

}  // namespace tolvar
