// The orientation tag of an Exif APP1 payload, and the turn or mirror
// that brings an image so oriented upright.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Returns the low byte of the orientation value of IFD0, or 0 when the
// payload is not Exif, is malformed, or has no orientation tag.
uint8_t read_exif_orientation(const uint8_t* payload, size_t length);

// Numbered as the orientation table of the JPEG road uses them.
enum class JpegTransform : uint8_t {
    none = 0,
    flip_horizontal = 1,
    flip_vertical = 2,
    transpose = 3,
    transverse = 4,
    rotate_90 = 5,
    rotate_180 = 6,
    rotate_270 = 7,
};

// The transform for Exif orientations 0..8 (0 and 1: none).
JpegTransform transform_for_orientation(uint8_t orientation);

}  // namespace tolvar
