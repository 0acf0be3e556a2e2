// The peak memory of the PNG road for one file, estimated from its header
// before anything is decoded, so that the driver can share memory out
// between file threads.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// What the header says about the memory a PNG needs.
struct PngHeaderFacts {
    bool valid = false;  // signature and IHDR present and sensible
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t color_type = 0;
    uint8_t interlace = 0;
    uint32_t frame_count = 1;  // from acTL when it comes before the image data
};

// Reads the signature, IHDR and the chunk headers up to the first image
// data from the open file.
PngHeaderFacts read_png_header_facts(int fd, uint64_t file_size);

// Estimated peak resident memory in bytes for the job's mode and level.
uint64_t png_peak_memory(const PngHeaderFacts& facts, uint64_t file_size, const ImageJob& job);

// Both in one.
uint64_t estimate_png_memory(int fd, uint64_t file_size, const ImageJob& job);

}  // namespace tolvar
