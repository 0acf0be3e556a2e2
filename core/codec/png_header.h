// Reading the signature and IHDR of a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/png_state.h"

namespace tolvar {

// Bytes of the signature plus the whole IHDR chunk: the first chunk after
// IHDR starts here.
constexpr size_t header_end = 33;

// Checks the signature and IHDR and fills state.png_info with the header
// fields. Width and height are written as soon as they are read. Returns a
// codec code (also left in state.status).
unsigned inspect_png_header(unsigned* width, unsigned* height, State& state, const uint8_t* data,
                            size_t size);

}  // namespace tolvar
