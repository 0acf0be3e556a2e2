// The metadata carried by the lossy road: blocks rebuilt into fresh
// segments after the encoder's start-of-image marker, and the rules that
// choose which saved segments go into them, by the strip mode.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/read/jpeg_segments.h"

namespace tolvar {

struct LossyMetadata {
    std::vector<uint8_t> exif;  // Exif payload after its 6-byte prefix
    std::vector<uint8_t> xmp;   // XMP payload after its 29-byte prefix, maybe with the extension joined
    std::vector<uint8_t> icc;   // the whole ICC profile
    std::vector<uint8_t> raw;   // whole segments (0xFF, marker, length, payload), in collection order

    bool empty() const { return exif.empty() && xmp.empty() && icc.empty() && raw.empty(); }
    void clear() {
        exif.clear();
        xmp.clear();
        icc.clear();
        raw.clear();
    }
};

// Fills `out` (cleared first). Broken ICC chunk numbering abandons the
// whole collection: `out` then stays empty.
void collect_jpeg_metadata(const std::vector<JpegSegment>& segments, const MetadataKeep& keep,
                           LossyMetadata* out);

}  // namespace tolvar
