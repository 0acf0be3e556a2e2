// Geometry of the seven Adam7 interlace passes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

constexpr int adam7_pass_count = 7;
constexpr unsigned adam7_start_x[adam7_pass_count] = {0, 4, 0, 2, 0, 1, 0};
constexpr unsigned adam7_start_y[adam7_pass_count] = {0, 0, 4, 0, 2, 0, 1};
constexpr unsigned adam7_step_x[adam7_pass_count] = {8, 8, 4, 4, 2, 2, 1};
constexpr unsigned adam7_step_y[adam7_pass_count] = {8, 8, 8, 4, 4, 2, 2};

struct Adam7Pass {
    unsigned width = 0;
    unsigned height = 0;
    size_t row_bytes = 0;      // ceil(width * bpp / 8)
    size_t filtered_size = 0;  // height * (1 + row_bytes), 0 for an empty pass
    size_t padded_size = 0;    // height * row_bytes
};

// Pass sizes of a width x height image; false when a size overflows.
bool adam7_passes(unsigned width, unsigned height, unsigned bpp, Adam7Pass passes[adam7_pass_count]);

// Places the pixels of the seven passes (each rows of row_bytes, padded to
// whole bytes) into the full image `out` (rows of ceil(width * bpp / 8)
// bytes, padded). `pass_data[i]` holds pass i's padded rows.
void adam7_scatter(uint8_t* out, const uint8_t* const pass_data[adam7_pass_count], unsigned width,
                   unsigned height, unsigned bpp);

// The reverse: splits a padded full image into the seven padded passes.
void adam7_gather(uint8_t* const pass_data[adam7_pass_count], const uint8_t* in, unsigned width,
                  unsigned height, unsigned bpp);

}  // namespace tolvar
