// Decoding a JPEG with libjpeg-turbo where a warning (a truncated or damaged
// stream that the library would paper over) counts as a failure.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvar::test {

struct CheckedJpeg {
    bool ok = false;  // decoded without errors and without warnings
    unsigned width = 0, height = 0;
    std::vector<uint8_t> pixels;  // the library's default output colour space
};

CheckedJpeg decode_jpeg_strictly(const std::vector<uint8_t>& file);

}  // namespace tolvar::test
