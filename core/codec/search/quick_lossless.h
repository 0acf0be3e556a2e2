// Effort level 0: the quick lossless encoding, and the fallback of the lossy
// true-colour mode.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Encodes the decoded pixels (with the state that decoded them) into
// `result`; returns the code of the last encode.
unsigned encode_quick_lossless(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, State& state,
                               ImageJob* job);

}  // namespace tolvar
