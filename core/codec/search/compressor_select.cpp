/*
 * Each selector installs a deflate callback and its parameters in the state, then writes the same
 * level values to the job's settings so that the two agree.
 */
#include "core/codec/search/compressor_select.h"

#include "core/codec/deflate/deflate_backends.h"

namespace tolvar {

namespace {

// Job and settings hold these as bytes.
uint8_t as_byte(unsigned v) {
    // Clamps instead of wrapping: 300 iterations become 255, not 44.
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

void select_fast_compressor(deflate::FastCompressor compressor, State& state, TrialJob job) {
    state.settings.deflate_callback = fast_deflate;
    state.settings.compressor.fast_level = static_cast<uint8_t>(compressor);
    job.settings.fast_level = static_cast<uint8_t>(compressor);
}

void select_optimal_compressor(unsigned preset, unsigned iterations, State& state, TrialJob job) {
    CompressorParams& params = state.settings.compressor;
    state.settings.deflate_callback = optimal_deflate;
    params.optimal_level = as_byte(preset);
    params.optimal_iterations = as_byte(iterations);
    // A thread count of 0 in the job means one thread here; the job's own value is left as it is.
    params.optimal_threads = job.settings.optimal_threads ? job.settings.optimal_threads : 1;
    job.settings.optimal_level = params.optimal_level;
    job.settings.optimal_iterations = params.optimal_iterations;
}

}  // namespace tolvar
