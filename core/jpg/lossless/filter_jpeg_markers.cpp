/*
 * Turns the strip mode into one flag per saved segment, judging each segment by its own marker and
 * bytes, so the result's indices match the input's and an empty list gives an empty result.
 */
#include "core/jpg/lossless/filter_jpeg_markers.h"

#include "core/jpg/read/exif_orientation.h"

namespace tolvar {

namespace {

bool keep_by_default(const JpegSegment& segment, const MetadataKeep& keep) {
    // Tested before any option is read, since decoders may need this segment to choose the colour
    // space.
    if (segment.marker == marker_app14) return true;
    if (segment.marker == marker_app1 && has_prefix(segment, exif_prefix, exif_prefix_length)) {
        const uint8_t orientation = read_exif_orientation(segment.data, segment.length);
        // With keep.exif set, orientation 0 or 9 still drops the segment.
        return keep.exif && orientation >= 1 && orientation <= 8;
    }
    // An ICC chunk is known here by its first three bytes alone.
    static const uint8_t icc_tag[3] = {'I', 'C', 'C'};
    // Strictly longer: a segment with no byte beyond the prefix length falls through and is
    // dropped.
    if (segment.marker == marker_app2 && segment.length > icc_prefix_length &&
        has_prefix(segment, icc_tag, 3))
        return keep.icc;
    return false;
}

}  // namespace

std::vector<bool> filter_jpeg_markers(const std::vector<JpegSegment>& segments, const MetadataKeep& keep) {
    std::vector<bool> kept(segments.size(), false);
    for (size_t i = 0; i < segments.size(); ++i) {
        switch (keep.strip_mode) {
            case StripMode::keep_all:
                kept[i] = true;
                break;
            case StripMode::strip:
                kept[i] = false;
                break;
            default:  // the rules
                kept[i] = keep_by_default(segments[i], keep);
                break;
        }
    }
    return kept;
}

}  // namespace tolvar
