// The frame encoder: every frame after the first is written as
// the rectangle that differs from what is on screen, with the dispose and
// blend operations whose quick DEFLATE estimate is smallest; only the chosen
// rectangle goes through the compressor of the job's effort level.
#pragma once

#include <cstdint>
#include <vector>

#include "core/apng/apng_model.h"
#include "core/job/job.h"

namespace tolvar {

struct ApngWriteFlags {
    bool adaptive_filters = false;
    bool average_only = false;
};

// Writes the model as an animated PNG (a plain PNG for one frame) into
// `out`. Returns 0, or 1 when the model is empty or inconsistent.
unsigned write_apng(std::vector<uint8_t>& out, const AnimationModel& model, uint32_t plays,
                    const ApngWriteFlags& flags, const ImageJob* job);

// The zlib window field rule: lowers the window code of a zlib stream while
// half the declared window still covers `raw_size` bytes and 256 bytes, and
// mends the FLG check bits.
void shrink_zlib_window(std::vector<uint8_t>& zlib, uint64_t raw_size);

}  // namespace tolvar
