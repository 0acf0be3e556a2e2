/*
 * Guesses the quality a JPEG was saved with by finding the standard luminance table closest to the
 * file's own. The file's table is taken from the marker segments ahead of the first scan, so no
 * pixels are decoded. Each DQT payload goes through one parser into a shared 64-entry buffer,
 * which is then compared with 101 scaled tables.
 */
#include "core/jpg/read/jpeg_quality_estimate.h"

#include <algorithm>
#include <cstring>

#include "core/jpg/encoder_kit/kit_quant_tables.h"
#include "core/jpg/read/jpeg_marker_walk.h"

namespace tolvar {

namespace {

// Reads the tables of one DQT payload; keeps the last definition of table 0.
void read_dqt(const uint8_t* p, size_t length, uint16_t table[64], bool* found) {
    size_t at = 0;
    while (at < length) {
        const unsigned precision = p[at] >> 4;
        const unsigned id = p[at] & 0x0F;
        const size_t entry_bytes = precision ? 2 : 1;
        ++at;
        // Several tables may follow each other in one payload. As the increment leaves at no
        // larger than length, the subtraction cannot wrap. A precision above 1 or a cut-off table
        // ends this payload, but tables already read from it stand.
        if (precision > 1 || length - at < 64 * entry_bytes) return;
        for (size_t k = 0; k < 64; ++k) {
            unsigned value = entry_bytes == 2 ? unsigned{p[at + 2 * k]} << 8 | p[at + 2 * k + 1] : p[at + k];
            value = std::min(value, 255u);
            if (value == 0) value = 1;
            if (id == 0) table[jpeg_kit::zigzag_to_natural[k]] = static_cast<uint16_t>(value);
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
    // Without a table 0 the comparison runs against zeros, so the scaled table with the smallest
    // entries comes out nearest.
    read_luma_quant_table(file, size, table);
    int best_quality = 0;
    uint64_t best_sum = UINT64_MAX;
    for (int q = 0; q <= 100; ++q) {
        // The standard luminance table at q, scaled as the IJG library does.
        const jpeg_kit::QuantTable scaled = jpeg_kit::ijg_quant_table(0, q);
        uint64_t sum = 0;
        for (int i = 0; i < 64; ++i) {
            const long diff = long{scaled[i]} - long{table[i]};
            // Squaring drops the sign before the cast to unsigned: 11 against 16 gives -5 and adds
            // 25.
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
