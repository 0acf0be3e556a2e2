/*
 * Lists the application segments a decoder has saved and recognises Exif, XMP, extended XMP and
 * ICC payloads among them. A segment is told by its marker code together with the signature at the
 * start of its payload, since Exif and both kinds of XMP share APP1. The list holds pointers into
 * the decoder's memory, so it must not be used after the decoder is reset or destroyed.
 */
#include "core/jpg/read/jpeg_segments.h"

#include <cstring>

namespace tolvar {

// Spelled out byte by byte because a string literal would add one more zero and no longer fit the
// declared length.
const uint8_t exif_prefix[exif_prefix_length] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t xmp_prefix[xmp_prefix_length] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
                                               'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', '/',
                                               'x', 'a', 'p', '/', '1', '.', '0', '/', 0};
// Shares its first 21 bytes with xmp_prefix and differs from there on, so no segment can match
// both.
const uint8_t xmp_extension_prefix[xmp_extension_prefix_length] = {
    'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o',
    'm', '/', 'x', 'm', 'p', '/', 'e', 'x', 't', 'e', 'n', 's', 'i', 'o', 'n', '/', 0};
const uint8_t icc_prefix[icc_prefix_length] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

std::vector<JpegSegment> saved_segments(j_decompress_ptr codec) {
    std::vector<JpegSegment> list;
    for (jpeg_saved_marker_ptr m = codec->marker_list; m != nullptr; m = m->next) {
        // The saved list can also hold comment markers (0xFE); only 0xE0 to 0xEF pass.
        if (m->marker < marker_app0 || m->marker > marker_app0 + 15) continue;
        list.push_back(JpegSegment{static_cast<uint8_t>(m->marker), m->data, m->data_length});
    }
    return list;
}

bool has_prefix(const JpegSegment& segment, const uint8_t* prefix, size_t prefix_length) {
    // The length is tested first, so memcmp never reads past a payload shorter than the prefix.
    return segment.length >= prefix_length && std::memcmp(segment.data, prefix, prefix_length) == 0;
}

bool is_exif_segment(const JpegSegment& segment) {
    // One byte beyond the prefix is required: a payload of just the six signature bytes is not
    // taken as Exif.
    return segment.marker == marker_app1 && segment.length >= exif_prefix_length + 1 &&
           has_prefix(segment, exif_prefix, exif_prefix_length);
}

bool is_xmp_segment(const JpegSegment& segment) {
    return segment.marker == marker_app1 && segment.length >= xmp_prefix_length + 1 &&
           has_prefix(segment, xmp_prefix, xmp_prefix_length);
}

bool is_xmp_extension_segment(const JpegSegment& segment) {
    return segment.marker == marker_app1 && segment.length >= xmp_extension_prefix_length + 1 &&
           has_prefix(segment, xmp_extension_prefix, xmp_extension_prefix_length);
}

bool is_icc_segment(const JpegSegment& segment) {
    return segment.marker == marker_app2 && segment.length >= icc_prefix_length + 1 &&
           has_prefix(segment, icc_prefix, icc_prefix_length);
}

}  // namespace tolvar
