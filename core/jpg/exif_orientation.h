// The orientation tag of an Exif APP1 payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Returns the low byte of the orientation value of IFD0, or 0 when the
// payload is not Exif, is malformed, or has no orientation tag.
uint8_t read_exif_orientation(const uint8_t* payload, size_t length);

}  // namespace tolvar
