// The lossy road's metadata rules: which saved segments are rebuilt into
// the re-encoded file, by the strip mode.
#pragma once

#include <vector>

#include "core/jpg/jpeg_segments.h"
#include "core/jpg/lossy_metadata.h"

namespace tolvar {

// Fills `out` (cleared first). Broken ICC chunk numbering abandons the
// whole collection: `out` then stays empty.
void collect_jpeg_metadata(const std::vector<JpegSegment>& segments, const MetadataKeep& keep,
                           LossyMetadata* out);

}  // namespace tolvar
