/*
 * Turns the decoder's saved marker list into plain application segments and recognises the
 * metadata kinds among them by marker and payload signature. saved_segments copies only pointers
 * and lengths, so its entries are usable only while the decoder still holds the markers. The
 * recognisers then take one entry at a time and share has_prefix for the byte comparison.
 */
#include "core/jpg/jpeg_segments.h"

#include <cstring>

namespace tolvar {

const uint8_t kExifPrefix[kExifPrefixLength] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t kXmpPrefix[kXmpPrefixLength] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
                                              'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', '/',
                                              'x', 'a', 'p', '/', '1', '.', '0', '/', 0};
const uint8_t kXmpExtensionPrefix[kXmpExtensionPrefixLength] = {
    'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o',
    'm', '/', 'x', 'm', 'p', '/', 'e', 'x', 't', 'e', 'n', 's', 'i', 'o', 'n', '/', 0};
const uint8_t kIccPrefix[kIccPrefixLength] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

std::vector<JpegSegment> saved_segments(j_decompress_ptr codec) {
    std::vector<JpegSegment> list;
    for (jpeg_saved_marker_ptr m = codec->marker_list; m != nullptr; m = m->next) {
        // The list can also hold comment markers (0xFE); 0xE0 + 15 = 0xEF is the last marker kept.
        if (m->marker < kMarkerApp0 || m->marker > kMarkerApp0 + 15) continue;
        list.push_back(JpegSegment{static_cast<uint8_t>(m->marker), m->data, m->data_length});
    }
    return list;
}

bool has_prefix(const JpegSegment& segment, const uint8_t* prefix, size_t prefix_length) {
    // The length test comes first so that memcmp never reads past a short payload.
    return segment.length >= prefix_length && std::memcmp(segment.data, prefix, prefix_length) == 0;
}

bool is_exif_segment(const JpegSegment& segment) {
    return segment.marker == kMarkerApp1 && segment.length >= kExifPrefixLength + 1 &&
           has_prefix(segment, kExifPrefix, kExifPrefixLength);
}

bool is_xmp_segment(const JpegSegment& segment) {
    return segment.marker == kMarkerApp1 && segment.length >= kXmpPrefixLength + 1 &&
           has_prefix(segment, kXmpPrefix, kXmpPrefixLength);
}

bool is_xmp_extension_segment(const JpegSegment& segment) {
    return segment.marker == kMarkerApp1 && segment.length >= kXmpExtensionPrefixLength + 1 &&
           has_prefix(segment, kXmpExtensionPrefix, kXmpExtensionPrefixLength);
}

bool is_icc_segment(const JpegSegment& segment) {
    // 12 + 1 = 13 bytes are enough here, so code that reads the chunk count at offset 13 needs its
    // own length check.
    return segment.marker == kMarkerApp2 && segment.length >= kIccPrefixLength + 1 &&
           has_prefix(segment, kIccPrefix, kIccPrefixLength);
}

}  // namespace tolvar
