// Writes the lossy road's metadata as segments, to follow the re-encoded
// file's start-of-image marker.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/lossy/lossy_metadata.h"

namespace tolvar {

// Appends, in order: the raw segments, the Exif APP1, the ICC profile as
// APP2 chunks, the XMP APP1. Returns false (and leaves `out` as it was) when
// a block does not fit its segments; the lossy result is then abandoned.
bool write_lossy_metadata(const LossyMetadata& metadata, std::vector<uint8_t>* out);

// The whole file: SOI of `jpeg`, the metadata segments, the rest of `jpeg`.
bool splice_lossy_metadata(const std::vector<uint8_t>& jpeg, const LossyMetadata& metadata,
                           std::vector<uint8_t>* out);

}  // namespace tolvar
