// The chunk layer of the PNG pipeline: the scan that records the facts of a
// file in the job, and the carry-over of surviving input chunks into the
// newly encoded file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Largest image the pipeline takes on: 16383 x 16383 pixels.
inline constexpr uint64_t max_png_pixels = 268402689;

// One chunk met by the walk: where its length field starts, its data
// length and its four type bytes.
struct PngChunk {
    uint64_t start = 0;
    uint64_t length = 0;
    std::string_view type;
};

// True when the four bytes are ASCII letters, as every chunk type is.
bool is_chunk_type(const uint8_t* type);

// Steps through the chunks of a file the way the pipeline reads them: the
// type must be four ASCII letters, as every PNG reader holds; the walk ends
// once the next chunk's data would start at or past the end, and goes on
// after IEND, so bytes there must look like chunks too. The data of a chunk
// may run past the end: callers check start + 12 + length themselves.
class PngChunkWalk {
public:
    explicit PngChunkWalk(const std::vector<uint8_t>& file) : data_(file.data()), size_(file.size()) {}
    PngChunkWalk(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    // Returns false at the end; sets `malformed` for a bad type.
    bool next(PngChunk* chunk, bool* malformed);
    // Where the next chunk starts.
    uint64_t position() const { return pos_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 8;  // after the signature
};

// Checks the header, walks the chunk list and fills the job's file facts.
// Returns (and leaves in job->status) 0 when the file may be processed.
unsigned scan_png_chunks(const std::vector<uint8_t>& file, State& state, ImageJob* job);

// Sets the job's colour type from a PNG colour type (0, 2, 3, 4; else 6).
void color_type_from_header(unsigned png_color_type, ImageJob* job);

// Splices the input chunks that the strip mode keeps into `result`.
// Returns false, with `result` untouched, when either file holds a chunk
// whose type is malformed or whose data runs past the end.
bool carry_over_chunks(const std::vector<uint8_t>& input, std::vector<uint8_t>& result, const ImageJob* job);

}  // namespace tolvar
