/*
 * Finds the orientation in an Exif payload by walking the entries of IFD0 in either byte order,
 * and maps an orientation to the transform that undoes it. The reader gives up with 0 on a payload
 * it cannot follow, and the mapping turns 0 into no transform, so the result can be passed
 * straight on.
 */
#include "core/jpg/read/exif_orientation.h"

#include <cstring>

#include "core/jpg/read/jpeg_segments.h"

namespace tolvar {

namespace {

constexpr uint16_t orientation_tag = 0x0112;
// The TIFF header (byte order, magic, IFD0 offset) takes 8 bytes, plus an
// entry count; shorter payloads cannot hold an orientation.
constexpr size_t min_tiff_bytes = 12;
constexpr size_t ifd_entry_bytes = 12;

}  // namespace

uint8_t read_exif_orientation(const uint8_t* payload, size_t length) {
    // This bound covers the fixed header reads below and keeps `tiff_length - 2` from wrapping.
    if (payload == nullptr || length < exif_prefix_length + min_tiff_bytes) return 0;
    if (std::memcmp(payload, exif_prefix, exif_prefix_length) != 0) return 0;
    const uint8_t* tiff = payload + exif_prefix_length;
    const size_t tiff_length = length - exif_prefix_length;

    bool little_endian;
    size_t offset;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0x00) {
        little_endian = true;
        // The offset has 32 bits; its upper half must be zero, so the two low bytes hold all of
        // it.
        if (tiff[6] != 0 || tiff[7] != 0) return 0;
        offset = size_t{tiff[4]} | size_t{tiff[5]} << 8;
    } else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0x00 && tiff[3] == 0x2A) {
        little_endian = false;
        if (tiff[4] != 0 || tiff[5] != 0) return 0;
        offset = size_t{tiff[6]} << 8 | size_t{tiff[7]};
    } else {
        return 0;
    }
    auto read16 = [&](size_t at) -> unsigned {
        return little_endian ? unsigned{tiff[at]} | unsigned{tiff[at + 1]} << 8
                             : unsigned{tiff[at]} << 8 | unsigned{tiff[at + 1]};
    };

    // The entry count needs two bytes at the offset (tiff_length >= 12 here).
    if (offset > tiff_length - 2) return 0;
    // The count may promise more than the payload holds: with 26 TIFF bytes and offset 8, only the
    // entry at 10 is read, since one at 22 would end at 34.
    unsigned remaining = read16(offset);
    // Each entry must lie wholly inside the payload.
    for (size_t entry = offset + 2; remaining > 0 && entry + ifd_entry_bytes <= tiff_length;
         entry += ifd_entry_bytes) {
        // The value field starts at byte 8 of the entry, so orientation 6 is stored there as 06 00
        // in little-endian order and 00 06 in big-endian.
        if (read16(entry) == orientation_tag) return little_endian ? tiff[entry + 8] : tiff[entry + 9];
        --remaining;
    }
    return 0;
}

JpegTransform transform_for_orientation(uint8_t orientation) {
    // Indexed by Exif orientation, whose order differs from the enum's: 6 gives `rotate_90`, which
    // is numbered 5.
    static const JpegTransform transform_table[9] = {
        JpegTransform::none,       JpegTransform::none,          JpegTransform::flip_horizontal,
        JpegTransform::rotate_180, JpegTransform::flip_vertical, JpegTransform::transpose,
        JpegTransform::rotate_90,  JpegTransform::transverse,    JpegTransform::rotate_270,
    };
    return orientation <= 8 ? transform_table[orientation] : JpegTransform::none;
}

}  // namespace tolvar
