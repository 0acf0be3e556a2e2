// Decoding PNG files with libpng as the reference: palette and low gray
// depths expanded, 16-bit samples reduced to their high byte, gray turned to
// RGB, transparency keys turned to alpha, alpha 255 added where missing.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvar::test {

struct ReferenceImage {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgba;
};

ReferenceImage libpng_decode_rgba(const std::vector<uint8_t>& png);

// libpng's strict verdict: the file read whole, the chunks after the image
// data included, with its benign errors (a chunk out of place, twice, or of
// a wrong length) raised as errors and any warning (an ancillary chunk's
// CRC) counted as a refusal. True when libpng refuses the file.
bool libpng_refuses(const std::vector<uint8_t>& png);

}  // namespace tolvar::test
