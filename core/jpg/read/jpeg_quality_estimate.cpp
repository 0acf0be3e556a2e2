#include "core/jpg/read/jpeg_quality_estimate.h"

#include <algorithm>
#include <cstring>

#include "core/jpg/read/jpeg_marker_walk.h"

namespace tolvar {

namespace {

// The luminance table of Annex K of the JPEG standard, natural order.
constexpr uint16_t standard_luma[64] = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};

// Natural-order position of each zigzag index.
constexpr uint8_t zigzag_to_natural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Reads the tables of one DQT payload; keeps the last definition of table 0.
void read_dqt(const uint8_t* p, size_t length, uint16_t table[64], bool* found) {
    size_t at = 0;
    while (at < length) {
        const unsigned precision = p[at] >> 4;
        const unsigned id = p[at] & 0x0F;
        const size_t entry_bytes = precision ? 2 : 1;
        ++at;
        if (precision > 1 || length - at < 64 * entry_bytes) return;
        for (size_t k = 0; k < 64; ++k) {
            unsigned value = entry_bytes == 2 ? unsigned{p[at + 2 * k]} << 8 | p[at + 2 * k + 1] : p[at + k];
            value = std::min(value, 255u);
            if (value == 0) value = 1;
            if (id == 0) table[zigzag_to_natural[k]] = static_cast<uint16_t>(value);
        }
        if (id == 0) *found = true;
        at += 64 * entry_bytes;
    }
}

}  // namespace

void read_luma_quant_table(const uint8_t* file, size_t size, uint16_t table[64]) {
    uint16_t found_table[64] = {};
    bool found = false;
    JpegMarkerWalk walk(file, size);  // a broken marker order ends the look with what was found
    JpegMarker marker;
    while (walk.next(&marker) && marker.marker != marker_sos && marker.marker != marker_eoi)
        if (marker.marker == marker_dqt) read_dqt(marker.payload, marker.payload_length, found_table, &found);
    if (!found) std::memset(found_table, 0, sizeof found_table);
    std::memcpy(table, found_table, sizeof found_table);
}

int estimate_jpeg_quality(const uint8_t* file, size_t size) {
    uint16_t table[64];
    read_luma_quant_table(file, size, table);
    int best_quality = 0;
    uint64_t best_sum = UINT64_MAX;
    for (int q = 0; q <= 100; ++q) {
        // The IJG quality scaling.
        long scale;
        if (q <= 0)
            scale = 5000;
        else if (q < 50)
            scale = 5000 / q;
        else if (q < 100)
            scale = 200 - 2 * q;
        else
            scale = 0;
        uint64_t sum = 0;
        for (int i = 0; i < 64; ++i) {
            long entry = (long{standard_luma[i]} * scale + 50) / 100;
            entry = std::clamp(entry, 1L, 255L);
            const long diff = entry - long{table[i]};
            sum += static_cast<uint64_t>(diff * diff);
        }
        if (sum < best_sum) {
            best_sum = sum;
            best_quality = q;
        }
    }
    return best_quality;
}

}  // namespace tolvar
