// Choosing the DEFLATE back end of one trial: the compressor goes into the
// trial's own settings, and the choice is recorded in the job.
#pragma once

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// The fast compressor of that number (unlisted numbers act as 0).
void select_fast_compressor(deflate::FastCompressor compressor, State& state, TrialJob job);

// The optimal-parsing compressor with a preset code and an iteration count;
// it may use the job's optimal_threads.
void select_optimal_compressor(unsigned preset, unsigned iterations, State& state, TrialJob job);

}  // namespace tolvar
