// libjpeg-turbo as the oracle of the kit's tests: decodes a JPEG in memory
// and reports what a reader sees (size, components, sampling, tables,
// warnings, the ICC profile and the pixels as RGB).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tolvar::test {

struct KitDecoded {
    bool ok = false;
    int warnings = 0;
    int width = 0;
    int height = 0;
    int components = 0;
    std::array<int, 3> h_samp{};
    std::array<int, 3> v_samp{};
    std::array<std::array<int, 64>, 2> tables{};  // natural order; zero when absent
    std::vector<uint8_t> icc;
    std::vector<uint8_t> rgb;  // width * height * 3
};

// `scale_denom` 1, 2, 4 or 8 decodes at reduced size (for quick tests).
KitDecoded decode_for_kit_test(const std::vector<uint8_t>& jpeg, int scale_denom = 1);

struct KitSegment {
    int marker = 0;
    std::vector<uint8_t> payload;
};
// The marker segments between SOI and the first SOF/DQT/DHT, in file order.
std::vector<KitSegment> leading_segments(const std::vector<uint8_t>& jpeg);

}  // namespace tolvar::test
