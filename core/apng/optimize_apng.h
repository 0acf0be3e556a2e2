// The animation road (room core/apng), above the still PNG road whose
// stages it reuses; it also uses the codec, the image services and the
// platform's safe write.
//
// The animated PNG pipeline: load and compose every frame,
// work on all frames stacked into one tall image with the still image's
// stages, split, simplify the frames and write them with the frame encoder
// of apng_writer. One animated file at a time, under a process-wide lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/apng/apng_frames.h"
#include "core/apng/apng_model.h"
#include "core/job/job.h"

namespace tolvar {

// The most canvas pixels (frames x width x height) an animation may have:
// the decoder's pixel limit and the still pipeline's largest image.
uint64_t apng_pixel_limit();

// Optimizes the animated PNG `input` (the bytes of `path`) and replaces the
// file through the safe write path when the result is strictly smaller and
// decodes back to the same animation.
RoadOutcome optimize_apng(const std::string& path, const std::vector<uint8_t>& input, ImageJob* job);

// True when the animation `shown` plays the same pictures for the same
// times as `reference`: runs of identical reference canvases may be one
// canvas with the summed delay. Pixels with alpha 0 compare by alpha only,
// or byte for byte when `clear_colours` says they are kept.
bool same_animation(const ApngFrames& reference, const ApngFrames& shown,
                    ClearColours clear_colours = ClearColours::ignored);

}  // namespace tolvar
