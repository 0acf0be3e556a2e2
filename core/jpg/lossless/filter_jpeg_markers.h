// Which saved segments a lossless transcode writes, by the strip mode.
#pragma once

#include <vector>

#include "core/jpg/read/jpeg_segments.h"

namespace tolvar {

// One answer per segment, in file order: true = write it verbatim.
//  - keep all (0): every segment;
//  - strip (2): none;
//  - default (1): an Exif segment when `keep.exif` is set and it names an
//    orientation 1..8; an ICC chunk when `keep.icc` is set; every APP14.
std::vector<bool> filter_jpeg_markers(const std::vector<JpegSegment>& segments, const MetadataKeep& keep);

}  // namespace tolvar
