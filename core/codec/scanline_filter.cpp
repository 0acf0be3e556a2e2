#include "core/codec/scanline_filter.h"

#include <cstring>

namespace tolvar {

void filter_row(uint8_t* out, const uint8_t* row, const uint8_t* prev, unsigned type, size_t n, size_t bw) {
    const size_t head = bw < n ? bw : n;
    switch (type) {
        case 0:
            std::memcpy(out, row, n);
            break;
        case 1:
            std::memcpy(out, row, head);
            for (size_t i = bw; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bw]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
            for (size_t i = bw; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - bw]} + prev[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
            for (size_t i = bw; i < n; ++i)
                out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - bw], prev[i], prev[i - bw]));
            break;
    }
}

}  // namespace tolvar
