// Choosing the DEFLATE back end of one trial: the compressor goes into the
// trial's own settings, and the choice is recorded in the job.
#pragma once

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Preset codes of the optimal compressor (optimal_options.cpp): the search's
// own, whose rules give the iteration count apart, and a light one for
// large lossy images.
inline constexpr unsigned search_optimal_preset = 5;
inline constexpr unsigned light_optimal_preset = 2;

// The fast compressor `compressor` for the trial.
void select_fast_compressor(deflate::FastCompressor compressor, State& state, TrialJob job);

// The optimal-parsing compressor with a preset code and an iteration count;
// it may use the job's optimal_threads.
void select_optimal_compressor(unsigned preset, unsigned iterations, State& state, TrialJob job);

}  // namespace tolvar
