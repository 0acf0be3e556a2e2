// One trial: an encode of the current pixels into a cleared buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/palette_order.h"
#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// The job's colour type for a PNG colour type: 0, 2, 3 and 4 as they are,
// anything else 6.
inline uint8_t job_color_type(unsigned png_color_type) {
    return png_color_type == 0 || png_color_type == 2 || png_color_type == 3 || png_color_type == 4
               ? static_cast<uint8_t>(png_color_type)
               : 6;
}

// Clears `out` and encodes the job's width x height pixels into it.
unsigned encode_trial(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, State& state,
                      const PaletteOrder& order, const ImageJob* job);

// The size of a trial for comparisons: the raw image size when the trial
// failed or is too short to be a PNG.
uint64_t trial_size(unsigned code, const std::vector<uint8_t>& out, const ImageJob* job);

// Busy images: true when the literals-only compressor (77) makes a strictly
// smaller file than compressor `rival` of the first 128 rows, encoded with
// the state's current filter strategy. Leaves `state` set to `rival`.
bool literals_win_on_strip(const std::vector<uint8_t>& pixels, State& state, const PaletteOrder& order,
                           ImageJob* job, deflate::FastCompressor rival);

}  // namespace tolvar
