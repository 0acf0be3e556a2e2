// The peak memory of the JPEG road for one file, estimated from its frame
// header before anything is decoded, so that the driver can share memory
// out between file threads.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// What the frame header (SOF) says about the memory a JPEG needs.
struct JpegHeaderFacts {
    bool valid = false;  // a frame header was found before the first scan
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t components = 0;
    // Bytes of DCT coefficients the codec holds for the whole image.
    uint64_t coefficient_bytes = 0;
};

// Walks the segment headers from the start of the open file to the frame
// header.
JpegHeaderFacts read_jpeg_header_facts(int fd, uint64_t file_size);

// Estimated peak resident memory in bytes for the job's mode and options
// (a pending resize decodes the image scaled down).
uint64_t jpeg_peak_memory(const JpegHeaderFacts& facts, uint64_t file_size, const ImageJob& job);

// Both in one.
uint64_t estimate_jpeg_memory(int fd, uint64_t file_size, const ImageJob& job);

}  // namespace tolvar
