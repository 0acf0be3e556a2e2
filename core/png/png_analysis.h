// The analysis of a decoded PNG image before it is encoded: alpha and colour
// facts, gray detection, the colour type, neighbour statistics, the
// automatic mode's pixel clean-ups and choice of mode, resize and sRGB. One
// sequence for both roads: a still image, and an animation's frames stacked
// into one tall image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// What the pixels are. Frames stacked one above the other have edges
// between frames that are no edges of the picture, so the clean-ups that
// judge a picture's look take stricter evidence there, and the thumbnail
// test for smooth photographs is left out.
enum class PixelSource : uint8_t { still_image, stacked_frames };

enum class AnalysisOutcome : uint8_t { done, resize_failed };

// What the analysis found: whether it could finish, and what it settled
// for the encoders after it.
struct PngAnalysis {
    AnalysisOutcome outcome = AnalysisOutcome::done;
    PngSettled settled;
};

// Measures `pixels` (the job's RGBA image, decoded with `state` from a file
// whose IHDR colour type is `header_type`) into the job's facts, and may
// change or resize them as `asked` (the mode, resize and sRGB conversion
// asked for) and the options say. `file` is the input file's bytes, whose
// colour profile an sRGB conversion applies.
PngAnalysis analyse_png_pixels(std::vector<uint8_t>& pixels, const State& state, unsigned header_type,
                               PixelSource source, const std::vector<uint8_t>& file, const PngSettled& asked,
                               ImageJob* job);

}  // namespace tolvar
