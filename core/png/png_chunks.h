// The chunk layer of the PNG pipeline: the scan that records the facts of a
// file in the job, and the carry-over of surviving input chunks into the
// newly encoded file.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Largest image the pipeline takes on: 16383 x 16383 pixels.
inline constexpr uint64_t max_png_pixels = 268402689;

// Checks the header, walks the chunk list and fills the job's file facts.
// Returns 0 when the file may be processed, else the code that refuses it.
unsigned scan_png_chunks(const std::vector<uint8_t>& file, State& state, ImageJob* job);

// Sets the job's colour type from a PNG colour type (0, 2, 3, 4; else 6).
void color_type_from_header(unsigned png_color_type, ImageFacts* facts);

// Splices the input chunks that the strip mode keeps into `result`.
// Returns false, with `result` untouched, when either file holds a chunk
// whose type is malformed or whose data runs past the end.
bool carry_over_chunks(const std::vector<uint8_t>& input, std::vector<uint8_t>& result, const ImageJob* job);

}  // namespace tolvar
