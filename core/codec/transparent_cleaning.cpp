/*
 * Sets the colour of alpha-0 pixels in one row to what the row's filter predicts for them, or to
 * zero for type 0, so that their filtered colour bytes become zero. A row is worked left to right,
 * because a prediction may use the neighbour just cleaned. Rows therefore have to come top to
 * bottom, each with the finished row above it.
 */
#include "core/codec/transparent_cleaning.h"

#include "core/codec/scanline_filter.h"

namespace tolvar {

namespace {

inline void zero_pixel(uint8_t* p) {
    p[0] = p[1] = p[2] = p[3] = 0;
}

inline void copy_color(uint8_t* p, const uint8_t* from) {
    p[0] = from[0];
    p[1] = from[1];
    p[2] = from[2];
}

// Sub: the first pixel becomes all zeros, every later one takes the color of
// its (already cleaned) left neighbour.
void clean_sub(uint8_t* row, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        uint8_t* p = row + 4 * x;
        if (p[3] != 0) continue;
        if (x == 0)
            zero_pixel(p);
        else
            copy_color(p, p - 4);
    }
}

}  // namespace

void clean_transparent_row(uint8_t* row, const uint8_t* above, size_t width, unsigned type, bool full) {
    switch (type) {
        case 0:
            for (size_t x = 0; x < width; ++x)
                if (row[4 * x + 3] == 0) zero_pixel(row + 4 * x);
            break;
        case 1:
            if (full) clean_sub(row, width);
            break;
        case 2:
            for (size_t x = 0; x < width; ++x) {
                uint8_t* p = row + 4 * x;
                if (p[3] != 0) continue;
                // Without a row above, Up predicts from zeros, so zero is the matching value.
                if (above)
                    copy_color(p, above + 4 * x);
                else
                    zero_pixel(p);
            }
            break;
        case 3:
            for (size_t x = 0; x < width; ++x) {
                uint8_t* p = row + 4 * x;
                if (p[3] != 0) continue;
                if (x == 0 && !above) {
                    zero_pixel(p);
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    const unsigned left = x > 0 ? p[c - 4] : 0;
                    const unsigned up = above ? above[4 * x + c] : 0;
                    // The sum is formed in unsigned, beyond the range of a byte, and halved
                    // rounding down: left 101 and up 50 give 75.
                    p[c] = static_cast<uint8_t>((left + up) / 2);
                }
            }
            break;
        case 4:
            if (!full) break;
            // With zeros above, Paeth picks the left byte, so the Sub rule gives the same result.
            if (!above) {
                clean_sub(row, width);
                break;
            }
            for (size_t x = 0; x < width; ++x) {
                uint8_t* p = row + 4 * x;
                if (p[3] != 0) continue;
                if (x == 0) {
                    // With nothing to the left, Paeth's choice falls to the byte above.
                    copy_color(p, above);
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    p[c] = paeth_predictor(p[c - 4], above[4 * x + c], above[4 * x + c - 4]);
            }
            break;
        default:
            break;
    }
}

}  // namespace tolvar
