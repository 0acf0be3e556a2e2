// Which segments survive a lossless transcode under each strip mode, on
// small crafted files.
#include <gtest/gtest.h>

#include <optional>

#include "core/jpg/read/probe_jpeg.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Builds a payload from an identifier, its closing zero byte and `pad` filler bytes: text("JFIF",
// 9) gives 4 + 1 + 9 = 14 bytes. The filler is arbitrary, so tests may compare such a payload but
// not read fields from it.
Bytes text(const std::string& s, size_t pad = 0) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    b.resize(b.size() + pad, 0x5A);
    return b;
}

// The identifier and its zero take 12 bytes, then come the chunk's number and the chunk count,
// both starting at 1. A `size` of 200 therefore makes a payload of 214 bytes.
Bytes icc_chunk(uint8_t seq, uint8_t count, size_t size) {
    Bytes b = text("ICC_PROFILE");
    b.push_back(seq);
    b.push_back(count);
    b.resize(b.size() + size, 0x33);
    return b;
}

// A file carrying one of every kind of segment, and a comment.
SyntheticJpeg metadata_file(int orientation) {
    SyntheticJpeg spec;
    spec.width = 96;
    spec.height = 64;
    spec.quality = 92;
    // Exif and XMP share marker 0xE1, so a marker list holds 0xE1 twice when both survive and once
    // when one was dropped.
    spec.segments = {
        {0xE0, text("JFIF", 9)},           {0xE1, exif_with_orientation(orientation)},
        {0xE2, icc_chunk(1, 1, 200)},      {0xE1, text("http://ns.adobe.com/xap/1.0/", 40)},
        {0xED, text("Photoshop 3.0", 30)}, {0xEE, text("Adobe", 7)},
        {0xEF, text("other", 3)},          {0xFE, text("a comment")},
    };
    return spec;
}

// Renumbers the components "R", "G", "B" as 1, 2, 3 in the frame and scan
// headers, so that only the Adobe segment tells that the file is RGB.
void number_components(Bytes& f) {
    // The walk starts behind the two-byte SOI, which has no length field.
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const uint8_t m = f[at + 1];
        const size_t len = size_t{f[at + 2]} << 8 | f[at + 3];
        size_t first = 0, count = 0, step = 0;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            // Precision (1 byte), height (2) and width (2) follow the length, which puts the
            // component count at offset 9. Each component then takes three bytes, the id first.
            count = f[at + 9];
            first = at + 10;
            step = 3;
        } else if (m == 0xDA) {
            // A scan header has its count right after the length and two bytes per component,
            // again with the id first.
            count = f[at + 4];
            first = at + 5;
            step = 2;
        }
        for (size_t i = 0; i < count; ++i) {
            uint8_t& id = f[first + i * step];
            id = id == 'R' ? 1 : id == 'G' ? 2 : id == 'B' ? 3 : id;
        }
        // Entropy-coded data follows the scan header and has no length to step over, so the walk
        // must end here. Only the first scan is renumbered, which suits a file with a single scan.
        if (m == 0xDA) break;
        // The stored length counts its own two bytes but not the two of the marker.
        at += 2 + len;
    }
}

std::vector<uint8_t> markers_of(const std::vector<Segment>& list) {
    std::vector<uint8_t> m;
    for (const auto& s : list) m.push_back(s.marker);
    return m;
}

// Runs the pipeline on the file in place and returns what the path holds afterwards, so an
// untouched file comes back equal to the input. `strip` is the numeric StripMode: 0 keeps all, 1
// is the default, 2 strips. Each call overwrites the same scratch file.
Bytes run_on(const Bytes& input, uint8_t strip, uint8_t rotate, const ScratchDir& scratch,
             std::optional<ImageJob>* out_job = nullptr) {
    const fs::path path = scratch / "meta.jpg";
    write_file(path, input);
    JobOptions job_asked = lossless_options(1, static_cast<StripMode>(strip));
    job_asked.rotate = rotate;
    const ImageJob job = run_pipeline(path, sized_job(static_cast<uint32_t>(input.size()), job_asked));
    if (out_job) out_job->emplace(job);
    EXPECT_EQ(job.status, 0);
    return read_file(path);
}

TEST(MetadataRules, KeepAllWritesEveryAppSegmentByteForByteButNoComment) {
    ScratchDir scratch;
    const Bytes input = make_jpeg(metadata_file(6));
    const Bytes out = run_on(input, 0, 1, scratch);
    // Proves that the file was rewritten; an untouched file would match its own segments
    // trivially.
    ASSERT_NE(out, input);
    const auto want = app_segments(input);
    const auto got = app_segments(out);
    ASSERT_EQ(markers_of(got), markers_of(want));
    // Indexing `got` by the size of `want` relies on the assertion above, which stops the test
    // when the lists differ in length or order.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i].payload == want[i].payload) << i;
    for (const auto& s : list_segments(out)) EXPECT_NE(s.marker, 0xFE);
    // "-nostrip" never rotates.
    EXPECT_EQ(decode_jpeg(out).pixels, decode_jpeg(input).pixels);
}

TEST(MetadataRules, DefaultModeKeepsOrientingExifIccAndAdobeOnly) {
    ScratchDir scratch;
    struct Case {
        int orientation;
        uint8_t rotate;
        std::vector<uint8_t> markers;
    };
    const Case cases[] = {
        {6, 0, {0xE1, 0xE2, 0xEE}},  // orientation carried
        {1, 0, {0xE2, 0xEE}},        // orientation 1: Exif says nothing needed
        {0, 0, {0xE2, 0xEE}},        // no valid orientation
        {6, 1, {0xE2, 0xEE}},        // rotated: the Exif is stale
    };
    for (const Case& c : cases) {
        // Labels a failure with both inputs: orientation 6 with rotate 1 shows as 61.
        SCOPED_TRACE(c.orientation * 10 + c.rotate);
        const Bytes input = make_jpeg(metadata_file(c.orientation));
        const Bytes out = run_on(input, 1, c.rotate, scratch);
        const auto got = app_segments(out);
        EXPECT_EQ(markers_of(got), c.markers);
        const auto want = app_segments(input);
        for (const auto& g : got) {
            bool found = false;
            // A surviving segment must equal one of the input's in marker and payload, so a
            // rewritten or regenerated one fails.
            for (const auto& w : want) found |= w.marker == g.marker && w.payload == g.payload;
            EXPECT_TRUE(found);
        }
        for (const auto& s : list_segments(out)) EXPECT_NE(s.marker, 0xFE);
    }
}

TEST(MetadataRules, IccIsDroppedWhenTheFirstApp2IsNotAProfile) {
    ScratchDir scratch;
    SyntheticJpeg spec = metadata_file(6);
    // The new APP2 goes in front of the genuine profile, and the expected list has no 0xE2 at all:
    // the later profile is dropped along with it.
    spec.segments.insert(spec.segments.begin(), {0xE2, text("MPF", 20)});
    const Bytes out = run_on(make_jpeg(spec), 1, 0, scratch);
    EXPECT_EQ(markers_of(app_segments(out)), (std::vector<uint8_t>{0xE1, 0xEE}));
}

TEST(MetadataRules, ExifAfterXmpDoesNotOrientTheProbe) {
    ScratchDir scratch;
    SyntheticJpeg spec;
    spec.width = 96;
    spec.height = 64;
    spec.segments = {{0xE1, text("http://ns.adobe.com/xap/1.0/", 40)}, {0xE1, exif_with_orientation(6)}};
    const Bytes input = make_jpeg(spec);
    const fs::path probed = scratch / "probed.jpg";
    write_file(probed, input);
    ImageJob facts;
    const std::optional<JpegProbe> found = probe_jpeg(probed, facts.options, &facts);
    ASSERT_TRUE(found.has_value());
    // The tag says 6, but it sits in the second APP1, so the probe reports the neutral
    // orientation.
    EXPECT_EQ(found->orientation, 1);
    const Bytes out = run_on(input, 1, 1, scratch);
    // A turn for orientation 6 would swap the sides and give a width of 64.
    EXPECT_EQ(decode_jpeg(out).width, 96u);  // not rotated
    EXPECT_TRUE(app_segments(out).empty());
}

TEST(MetadataRules, StripKeepsNothingAndColourStaysReadable) {
    ScratchDir scratch;
    const Bytes out = run_on(make_jpeg(metadata_file(6)), 2, 0, scratch);
    EXPECT_TRUE(app_segments(out).empty());
    // An RGB-coded file needs the Adobe segment to be read as RGB: it gets
    // one of the library's own when none is carried.
    SyntheticJpeg rgb;
    rgb.rgb_colorspace = true;
    rgb.width = 80;
    rgb.height = 40;
    rgb.segments = {{0xEE, text("Adobe", 7)}};
    // Mark the segment as a real Adobe one: version, flags, transform 0.
    rgb.segments[0].second = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    Bytes input = make_jpeg(rgb);
    // Must come after encoding, since it patches ids in the finished file. The assertion below
    // checks that the patched file still decodes.
    number_components(input);
    ASSERT_TRUE(decode_jpeg(input).ok);
    const Bytes stripped = run_on(input, 2, 0, scratch);
    EXPECT_EQ(decode_jpeg(stripped).pixels, decode_jpeg(input).pixels);
}

TEST(MetadataRules, ResultNotSmallerLeavesTheFileByteForByte) {
    ScratchDir scratch;
    const Bytes optimized = run_on(make_jpeg(metadata_file(6)), 2, 0, scratch);
    // Standard tables (level 0) cannot beat the optimized file.
    const fs::path path = scratch / "again.jpg";
    write_file(path, optimized);
    const ImageJob job =
        run_pipeline(path, lossless_job(static_cast<uint32_t>(optimized.size()), 0, StripMode::strip));
    EXPECT_EQ(job.status, 0);
    // `best_size` reports the size of the losing attempt, while the file on disk stays as it was
    // and the status is still success.
    EXPECT_GT(job.best_size, optimized.size());
    EXPECT_TRUE(read_file(path) == optimized);
}

}  // namespace
}  // namespace tolvar::test
