// The still PNG road (room core/png): reading a PNG file and checking its
// chunks, the analysis of its pixels and the choice of mode, the lossy
// palette and true-colour roads, metadata carried over, and the result
// written back. It uses the codec and its search, the image services, the
// preview protocol and the platform; the animation road above it reuses
// its stages.
//
// Entry points: the file read and its chunks checked (which tells a still
// image from an animation), then one still image optimized in place (or its
// preview files written). An animation goes to its own road; the driver
// hands it over.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/codec/codec_status.h"
#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// The file's bytes and what its chunks said (whether it is an animation is
// the job's `animated` fact).
struct PngInput {
    std::vector<uint8_t> bytes;
    State state;
};

// Checks the header first (a broken one fails before the file is read
// whole), reads the file and checks every chunk. Returns 0 or the code
// that refuses the file.
unsigned read_png_input(const std::string& path, PngInput& input, ImageJob* job);

// Optimizes the still image read into `input` and replaces the file
// through the safe write path when the result is smaller and decodes to the
// same pixels (or writes the preview files a preview asks for).
RoadOutcome optimize_png(const std::string& path, PngInput& input, ImageJob* job);

// Runs one stage of a PNG road with running out of memory as its outcome:
// the file stays as it is, the other files go on. A buffer larger than the
// library allows is out of memory too. The stage returns a code or a
// RoadOutcome.
template <typename Stage>
auto with_memory_outcome(Stage&& stage) -> decltype(stage()) {
    constexpr uint8_t out_of_memory = static_cast<uint8_t>(codec_status::out_of_memory);
    try {
        return stage();
    } catch (const std::bad_alloc&) {
        return decltype(stage()){out_of_memory};
    } catch (const std::length_error&) {
        return decltype(stage()){out_of_memory};
    }
}

}  // namespace tolvar
