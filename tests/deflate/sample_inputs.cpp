/*
 * Builds byte buffers of very different character for exercising a compressor: noise, word text,
 * long runs, filtered image rows and mixtures of these. Each generator seeds its own std::mt19937
 * from its argument and shares no state with the others, so calls can come in any order.
 * mixed_bytes draws on the text and noise generators for its pieces, and sample_inputs gathers
 * fixed sizes and seeds into one named list, adding a few hand-made edge cases.
 */
#include "deflate/sample_inputs.h"

#include <random>

namespace tolvar::test {

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

std::vector<uint8_t> text_bytes(size_t size, uint32_t seed) {
    static const char* words[] = {"the ", "image ",   "of ",    "a ",     "small ", "file ",
                                  "is ",  "written ", "over ",  "input ", "when ",  "smaller ",
                                  "row ", "filter ",  "block ", "\n"};
    std::mt19937 rng(seed);
    // The inner loop also checks the size, so the last word is cut in the middle when needed and
    // the result has exactly `size` bytes.
    std::vector<uint8_t> v;
    while (v.size() < size) {
        const char* w = words[rng() % 16];
        for (const char* p = w; *p != 0 && v.size() < size; ++p) v.push_back(uint8_t(*p));
    }
    return v;
}

std::vector<uint8_t> filtered_scanlines(size_t width, size_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t stride = width * 4;
    // The row above the first one counts as all zeros, as PNG filtering requires.
    std::vector<uint8_t> prev(stride, 0), row(stride), out;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const uint8_t noise = uint8_t(rng() % 5);
            row[x * 4 + 0] = uint8_t(x * 3 + y + noise);
            row[x * 4 + 1] = uint8_t((x / 16 + y / 16) % 2 ? 200 : 40);
            row[x * 4 + 2] = uint8_t(y * 2 + noise);
            row[x * 4 + 3] = x % 64 < 48 ? 255 : uint8_t(rng());
        }
        // Rows cycle through filter types 1, 2 and 4 (Sub, Up and Paeth in PNG). The output is
        // height * (1 + width * 4) bytes, so 200x150 gives 150 * 801 = 120,150.
        const uint8_t type = uint8_t(y % 3 == 0 ? 1 : y % 3 == 1 ? 2 : 4);
        out.push_back(type);
        for (size_t i = 0; i < stride; ++i) {
            // Predictions use the unfiltered bytes: a is the same channel one pixel to the left, b
            // is above and c is above left. In the first pixel a and c are 0.
            const int a = i >= 4 ? row[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
            int pred = 0;
            if (type == 1) pred = a;
            if (type == 2) pred = b;
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to a, then b, then c; a decoder must break them in the same order.
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out.push_back(uint8_t(row[i] - pred));
        }
        prev = row;
    }
    return out;
}

std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(size);
    while (v.size() < size) {
        switch (rng() % 4) {
            case 0: {
                auto t = text_bytes(1000 + rng() % 5000, rng());
                v.insert(v.end(), t.begin(), t.end());
                break;
            }
            case 1:
                v.insert(v.end(), 100 + rng() % 3000, uint8_t(rng()));
                break;
            case 2: {
                auto r = random_bytes(200 + rng() % 2000, rng());
                v.insert(v.end(), r.begin(), r.end());
                break;
            }
            default: {
                // A repeat from up to 40 KiB back, so some reach past the window.
                if (v.size() < 300) break;
                const size_t back = 1 + rng() % std::min<size_t>(v.size(), 40000);
                const size_t len = 50 + rng() % 2000;
                // The size grows with each byte, so the distance stays `back`. With back = 1 the
                // last byte is repeated len times, an overlapping match.
                for (size_t i = 0; i < len; ++i) v.push_back(v[v.size() - back]);
                break;
            }
        }
    }
    // The loop ends at `size` or beyond, so this only trims the last piece.
    v.resize(size);
    return v;
}

std::vector<SampleInput> sample_inputs() {
    std::vector<SampleInput> s;
    s.push_back({"empty", {}});
    s.push_back({"one_byte", {0x42}});
    s.push_back({"ten_bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
    s.push_back({"fifteen_zeros", std::vector<uint8_t>(15, 0)});
    s.push_back({"sixteen_zeros", std::vector<uint8_t>(16, 0)});
    s.push_back({"run_100k", std::vector<uint8_t>(100000, 7)});
    s.push_back({"two_runs", [] {
                     std::vector<uint8_t> v(40000, 0);
                     v.insert(v.end(), 40000, 255);
                     return v;
                 }()});
    s.push_back({"random_50k", random_bytes(50000, 1)});
    s.push_back({"random_70k", random_bytes(70000, 2)});  // stored blocks over the 65,535-byte limit
    s.push_back({"text_60k", text_bytes(60000, 3)});
    s.push_back({"scanlines_200x150", filtered_scanlines(200, 150, 4)});
    s.push_back({"period_3", [] {
                     std::vector<uint8_t> v;
                     for (int i = 0; i < 30000; ++i) v.push_back(uint8_t("abc"[i % 3]));
                     return v;
                 }()});
    // One below, at and above the 32 KiB window, and around the 65,535-byte limit of a stored
    // block. The size is also the seed, so contents differ as well as lengths.
    for (size_t size : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u}) {
        s.push_back({"mixed_" + std::to_string(size), mixed_bytes(size, uint32_t(size))});
    }
    return s;
}

}  // namespace tolvar::test
