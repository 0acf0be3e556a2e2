// The search room (core/codec/search) owns the lossless and lossy searches:
// the trial rules that pick filter strategy, palette order and compressor
// from the image facts, the quick encoding, the lossy truecolour road and
// the lossless search below. It is the one part of the codec that reads and
// writes the job record (core/job); it uses the codec and DEFLATE rooms.
//
// Effort levels 1 to 4: the lossless compression search. A fixed sequence of
// trials (baseline, tuned, other colour types, palette orders, a final pass
// with stronger filters) settles the encoding settings; one last encoding
// with the compressor of the level produces the result.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job/job.h"

namespace tolvar {

// Returns 0 on success, 1 when a required trial failed (the pixels are then
// emptied), or an encoder code.
unsigned search_lossless(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, ImageJob* job);

}  // namespace tolvar
