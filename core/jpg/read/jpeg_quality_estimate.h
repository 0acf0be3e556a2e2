// Estimate of the quality setting a JPEG was saved with, from its
// luminance quantization table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Table 0 of the DQT segments before the first SOS, in natural order;
// entries capped at 255, zeros read as 1. All zeros when there is none.
void read_luma_quant_table(const uint8_t* file, size_t size, uint16_t table[64]);

// The quality 0..100 whose standard scaled luminance table is nearest (least
// squared difference; the lowest quality wins ties) to the file's table 0.
int estimate_jpeg_quality(const uint8_t* file, size_t size);

}  // namespace tolvar
