/*
 * Runs one encode of the job's pixels and turns its return code and output into a single size by
 * which trials are compared. The strip test chains the two steps twice, on a copy of the job cut
 * down to the top rows.
 */
#include "core/codec/search/trial_encode.h"

#include <algorithm>

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_encode.h"
#include "core/codec/search/compressor_select.h"

namespace tolvar {

unsigned encode_trial(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, State& state,
                      const PaletteOrder& order, const ImageJob* job) {
    out.clear();
    return encode_png_bytes(out, pixels, job->width, job->height, state, order);
}

uint64_t trial_size(unsigned code, const std::vector<uint8_t>& out, const ImageJob* job) {
    // Widening before the multiplication keeps it from wrapping in 32 bits: 2^30 pixels give 2^32
    // bytes.
    if (code != 0 || out.size() < min_png_file_size) return uint64_t{job->pixel_count} * 4;
    return out.size();
}

bool literals_win_on_strip(const std::vector<uint8_t>& pixels, State& state, const PaletteOrder& order,
                           ImageJob* job, deflate::FastCompressor rival) {
    // Enough rows to show how the image compresses, few enough to be cheap.
    constexpr uint32_t strip_rows = 128;
    ImageJob strip_job = *job;
    strip_job.height = std::min(job->height, strip_rows);
    // The count has to shrink with the height, since the copy's length and the failure size both
    // come from it: 1000 x 600 becomes 1000 x 128, or 512,000 bytes.
    strip_job.pixel_count = strip_job.width * strip_job.height;
    const std::vector<uint8_t> strip(pixels.begin(),
                                     pixels.begin() + static_cast<long>(strip_job.pixel_count) * 4);
    std::vector<uint8_t> out;
    select_fast_compressor(deflate::FastCompressor::literals_only, state, job);
    const uint64_t literal = trial_size(encode_trial(out, strip, state, order, &strip_job), out, &strip_job);
    select_fast_compressor(rival, state, job);
    const uint64_t matched = trial_size(encode_trial(out, strip, state, order, &strip_job), out, &strip_job);
    // Equal sizes count for the rival.
    return literal < matched;
}

}  // namespace tolvar
