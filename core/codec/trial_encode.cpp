/*
 * Encodes one candidate into a reused buffer and turns the outcome into a comparable size.
 */
#include "core/codec/trial_encode.h"

#include "core/codec/png_encode.h"

namespace tolvar {

unsigned encode_trial(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, State& state,
                      const PaletteOrder& order, const ImageJob* job) {
    out.clear();
    return encode_png_bytes(out, pixels, job->width, job->height, state, order);
}

// A failed or too small result counts as four bytes per pixel: 100 pixels give 400.
uint64_t trial_size(unsigned code, const std::vector<uint8_t>& out, const ImageJob* job) {
    if (code != 0 || out.size() < min_result_size) return uint64_t{job->pixel_count} * 4;
    return out.size();
}

}  // namespace tolvar
