// Table segments rewritten after the library has written a file: runs of
// DHT and DQT segments merged, and a progressive file's Huffman tables sent
// ahead in groups under renumbered slots. The library must read back the
// same coefficients and pixels, and any framing the rewrite does not expect
// must leave the bytes alone.
#include <gtest/gtest.h>

#include <random>

#include "core/jpg/lossless/gather_huffman_tables.h"
#include "core/jpg/lossless/merge_jpeg_table_segments.h"
#include "core/jpg/lossless/same_jpeg_coefficients.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

// Counts of each marker in the whole file, scans included, by a walk of
// the test's own.
std::array<int, 256> count_markers(const Bytes& file) {
    std::array<int, 256> counts{};
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        ++counts[marker];
        if (marker == 0xD9) break;
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
        if (marker != 0xDA) continue;
        while (at + 1 < file.size() &&
               !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0))
            ++at;
    }
    return counts;
}

struct Layout {
    const char* name;
    int components;
    int h_samp;
    bool progressive;
};

const Layout layouts[] = {
    {"gray progressive", 1, 1, true}, {"4:2:0 progressive", 3, 2, true}, {"4:4:4 progressive", 3, 1, true},
    {"CMYK progressive", 4, 1, true}, {"4:2:0 baseline", 3, 2, false},   {"gray baseline", 1, 1, false},
};

Bytes make_layout(const Layout& layout) {
    SyntheticJpeg spec;
    spec.width = 123;
    spec.height = 77;
    spec.components = layout.components;
    spec.h_samp = layout.h_samp;
    spec.v_samp = layout.h_samp;
    spec.progressive = layout.progressive;
    spec.optimize_huffman = true;
    return make_jpeg(spec);
}

TEST(TableSegments, RewritesKeepEveryCoefficientAndPixel) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const Bytes original = make_layout(layout);
        const auto before = count_markers(original);
        Bytes merged = original;
        ASSERT_TRUE(merge_jpeg_table_segments(&merged));
        Bytes gathered = merged;
        EXPECT_EQ(gather_huffman_tables(&gathered), layout.progressive);
        for (const Bytes* rewritten : {&merged, &gathered}) {
            EXPECT_TRUE(same_jpeg_coefficients(original, *rewritten));
            const Decoded want = decode_jpeg(original);
            const Decoded got = decode_jpeg(*rewritten);
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(want.pixels, got.pixels);
        }
        // Four bytes for every segment saved.
        const auto after_merge = count_markers(merged);
        const auto after_gather = count_markers(gathered);
        EXPECT_EQ(after_merge[0xDB], 1);
        EXPECT_EQ(original.size() - merged.size(),
                  4u * size_t(before[0xDB] + before[0xC4] - after_merge[0xDB] - after_merge[0xC4]));
        // A table equal to one already sent is not sent again.
        EXPECT_GE(merged.size() - gathered.size(), 4u * size_t(after_merge[0xC4] - after_gather[0xC4]));
        EXPECT_EQ(gathered_huffman_size(merged), gathered.size());
        EXPECT_EQ(after_gather[0xDA], before[0xDA]);
        // Each scan of the library's progressions reads one table of a class
        // per component and gets a segment of its own; groups carry four.
        if (layout.progressive) {
            EXPECT_LE(after_gather[0xC4], (before[0xC4] + 3) / 4 + 1) << before[0xC4];
        }
    }
}

TEST(TableSegments, EqualTablesAreSentOnce) {
    // A flat picture: every AC scan codes nothing but end-of-band runs, so
    // their optimized tables come out equal.
    SyntheticJpeg spec;
    spec.width = 64;
    spec.height = 64;
    spec.components = 1;
    spec.progressive = true;
    spec.optimize_huffman = true;
    spec.pixels.assign(size_t{64} * 64, 128);
    const Bytes original = make_jpeg(spec);
    Bytes gathered = original;
    ASSERT_TRUE(gather_huffman_tables(&gathered));
    const auto before = count_markers(original);
    const auto after = count_markers(gathered);
    EXPECT_EQ(after[0xC4], 1);
    EXPECT_GT(original.size() - gathered.size(), 4u * size_t(before[0xC4] - after[0xC4]));
    EXPECT_TRUE(same_jpeg_coefficients(original, gathered));
    EXPECT_EQ(decode_jpeg(original).pixels, decode_jpeg(gathered).pixels);
}

TEST(TableSegments, UnexpectedFramingIsLeftAlone) {
    const Bytes progressive = make_layout(layouts[1]);
    // A restart-interval segment between the first tables and the first scan.
    Bytes with_dri = progressive;
    size_t first_scan = 2;
    while (!(with_dri[first_scan] == 0xFF && with_dri[first_scan + 1] == 0xDA)) ++first_scan;
    const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
    with_dri.insert(with_dri.begin() + static_cast<std::ptrdiff_t>(first_scan), std::begin(dri),
                    std::end(dri));
    ASSERT_TRUE(decode_jpeg(with_dri).ok);
    Bytes copy = with_dri;
    EXPECT_FALSE(gather_huffman_tables(&copy));
    EXPECT_EQ(copy, with_dri);
    // Merging keeps the restart segment where it was.
    ASSERT_TRUE(merge_jpeg_table_segments(&copy));
    EXPECT_EQ(count_markers(copy)[0xDD], 1);
    EXPECT_TRUE(same_jpeg_coefficients(with_dri, copy));

    for (size_t cut : {size_t{1}, size_t{2}, progressive.size() / 2}) {
        Bytes truncated(progressive.begin(), progressive.end() - static_cast<std::ptrdiff_t>(cut));
        const Bytes kept = truncated;
        EXPECT_FALSE(merge_jpeg_table_segments(&truncated));
        EXPECT_FALSE(gather_huffman_tables(&truncated));
        EXPECT_EQ(truncated, kept);
        EXPECT_FALSE(same_jpeg_coefficients(progressive, kept));
    }
    Bytes empty;
    EXPECT_FALSE(merge_jpeg_table_segments(&empty));
    EXPECT_FALSE(gather_huffman_tables(&empty));
}

TEST(TableSegments, DamagedFilesNeverBreakTheRewrite) {
    const Bytes progressive = make_layout(layouts[1]);
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        Bytes damaged = progressive;
        for (int flips = 0; flips < 3; ++flips)
            damaged[random() % 600] = static_cast<uint8_t>(random());  // the header and first scans
        Bytes gathered = damaged;
        if (!merge_jpeg_table_segments(&gathered)) {
            EXPECT_EQ(gathered, damaged);
        }
        const Bytes merged = gathered;
        if (gather_huffman_tables(&gathered)) {
            EXPECT_LT(gathered.size(), merged.size());
        }
    }
}

TEST(TableSegments, DifferentCoefficientsAreTold) {
    SyntheticJpeg spec;
    spec.progressive = true;
    const Bytes first = make_jpeg(spec);
    spec.quality = 84;
    EXPECT_FALSE(same_jpeg_coefficients(first, make_jpeg(spec)));  // other tables
    spec.quality = 85;
    spec.pixels.assign(size_t{spec.width} * spec.height * 3, 90);
    EXPECT_FALSE(same_jpeg_coefficients(first, make_jpeg(spec)));  // same tables, other image
    EXPECT_TRUE(same_jpeg_coefficients(first, first));
}

}  // namespace
}  // namespace tolvar::test
