// The lossy road's metadata: collection with its carry rule, ICC chunk
// assembly, extended XMP reassembly with its digest check, and the writer,
// whose output the library itself reads back.
#include "core/jpg/lossy/lossy_metadata.h"

#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/jpg/lossy/add_xmp_extension.h"
#include "core/jpg/lossy/write_lossy_metadata.h"
#include "core/jpg/read/jpeglib_include.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

// The length is passed in, not taken with strlen, because the signatures end in a zero byte that
// must be copied too; callers pass sizeof of the array, which counts that zero.
Bytes with_prefix(const char* prefix, size_t prefix_len, const Bytes& body) {
    Bytes b(prefix_len + body.size());
    std::copy(prefix, prefix + prefix_len, b.begin());
    std::copy(body.begin(), body.end(), b.begin() + static_cast<std::ptrdiff_t>(prefix_len));
    return b;
}
const char xmp_namespace[] = "http://ns.adobe.com/xap/1.0/";                  // 28 + zero
const char xmp_extension_namespace[] = "http://ns.adobe.com/xmp/extension/";  // 34 + zero
Bytes xmp_segment(const std::string& body) {
    return with_prefix(xmp_namespace, sizeof xmp_namespace, Bytes(body.begin(), body.end()));
}

// Gives the digest as 32 uppercase hex digits, the form in which these tests write the GUID both
// in the main packet and at the head of a piece.
std::string md5_hex(const Bytes& data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    uint8_t d[16];
    md5_digest(&ctx, 16, d);
    std::string s;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (uint8_t x : d) {
        std::snprintf(two, sizeof two, "%.2X", x);
        s += two;
    }
    return s;
}

// One extension piece (payload after the signature).
Bytes ext_piece(const std::string& guid, uint32_t full, uint32_t offset, const Bytes& piece) {
    // Layout: 32 GUID characters, the full length and the offset as four big-endian bytes, then
    // the data. A full length of 3000 (0x0BB8) goes out as 00 00 0B B8.
    Bytes b(guid.begin(), guid.end());
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(full >> s));
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(offset >> s));
    b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// Owns the payload bytes and offers them as the segment list the collector takes. The entries of
// list point into payloads, so they hold only while this object lives, and a copy's list would
// still point into the original.
struct Fixture {
    std::vector<Bytes> payloads;
    std::vector<JpegSegment> list;
    void add(uint8_t marker, Bytes payload) {
        payloads.push_back(std::move(payload));
        list.clear();
        markers.push_back(marker);
        // The whole list is built anew on each add, so no entry keeps a pointer from before
        // payloads grew. markers and payloads run in parallel, which is why the marker is pushed
        // before this loop.
        for (size_t i = 0; i < payloads.size(); ++i)
            list.push_back(JpegSegment{markers[i], payloads[i].data(), payloads[i].size()});
    }
    std::vector<uint8_t> markers;
};

// The 3000-byte extension is split at 1000, and its own MD5 serves as the GUID. It must be
// appended to the main packet only if the packet names that GUID and the pieces cover the length
// exactly once with the right digest; otherwise the main packet must come through alone.
TEST(XmpExtension, JoinsOnlyWhenCompleteWithMatchingDigest) {
    Bytes extension(3000);
    for (size_t i = 0; i < extension.size(); ++i) extension[i] = static_cast<uint8_t>(i * 7);
    const std::string guid = md5_hex(extension);
    const std::string note = "<x xmpNote:HasExtendedXMP=\"" + guid + "\"/>";
    const Bytes first(extension.begin(), extension.begin() + 1000);
    const Bytes second(extension.begin() + 1000, extension.end());
    const uint32_t full = static_cast<uint32_t>(extension.size());

    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        std::string xmp_body;
        bool joined;
    };
    // Full GUID length, so the piece is well formed and differs in its name only. If it were not
    // ignored, its data at offset 1000 would count as a repeat of the real second piece.
    const std::string wrong_guid(32, 'A');
    Bytes corrupted = second;
    // One flipped bit leaves lengths and offsets right, so nothing but the digest can tell.
    corrupted[5] ^= 1;
    // Offset 1001 leaves a hole at byte 1000 and ends at 3001, past the declared 3000. Offset
    // 0xFFFFFF00 plus 2000 bytes wraps to 1744 in 32 bits, which would look in range if the end
    // were computed in that width. A repeated first piece brings the total to 4000 bytes, whether
    // it comes before or after completion. The huge length is declared by a piece that brings just
    // 1000 bytes.
    const Case cases[] = {
        {"complete, out of order",
         {ext_piece(guid, full, 1000, second), ext_piece(guid, full, 0, first)},
         note,
         true},
        {"missing piece", {ext_piece(guid, full, 0, first)}, note, false},
        {"wrong digest",
         {ext_piece(guid, full, 0, first), ext_piece(guid, full, 1000, corrupted)},
         note,
         false},
        {"wrong offset", {ext_piece(guid, full, 0, first), ext_piece(guid, full, 1001, second)}, note, false},
        {"offset past the end",
         {ext_piece(guid, full, 0, first), ext_piece(guid, full, 0xFFFFFF00u, second)},
         note,
         false},
        {"other guid ignored",
         {ext_piece(guid, full, 0, first), ext_piece(wrong_guid, full, 1000, second),
          ext_piece(guid, full, 1000, second)},
         note,
         true},
        {"piece repeated",
         {ext_piece(guid, full, 0, first), ext_piece(guid, full, 0, first),
          ext_piece(guid, full, 1000, second)},
         note,
         false},
        {"extra piece after completion",
         {ext_piece(guid, full, 0, first), ext_piece(guid, full, 1000, second),
          ext_piece(guid, full, 0, first)},
         note,
         false},
        {"main packet does not name it",
         {ext_piece(guid, full, 0, first), ext_piece(guid, full, 1000, second)},
         "<x/>",
         false},
        {"huge declared length", {ext_piece(guid, 0xFFFFFFF0u, 0, first)}, note, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.add(0xE1, xmp_segment(c.xmp_body));
        for (const Bytes& p : c.pieces)
            f.add(0xE1, with_prefix(xmp_extension_namespace, sizeof xmp_extension_namespace, p));
        MetadataKeep keep;
        keep.strip_mode = StripMode::keep_all;
        LossyMetadata meta;
        collect_jpeg_metadata(f.list, keep, &meta);
        Bytes want(c.xmp_body.begin(), c.xmp_body.end());
        // The extension's bytes follow the main packet directly, with no separator and without the
        // GUID, length and offset fields.
        if (c.joined) want.insert(want.end(), extension.begin(), extension.end());
        EXPECT_TRUE(meta.xmp == want) << c.name;
    }
}

// Segments of no recognised kind share the fate of the recognised one before them: carried after a
// kept one, dropped after a dropped one or when none came before. The order of the adds below is
// therefore the test itself; moving one changes the expected markers.
TEST(LossyMetadata, CarryRuleAndStripModes) {
    Fixture f;
    f.add(0xE0, Bytes{'J', 'F', 'I', 'F', 0, 1});  // before anything recognised
    f.add(0xE1, exif_with_orientation(6));
    f.add(0xED, Bytes{'P', 'S', 0});  // follows a carried Exif
    f.add(0xE1, xmp_segment("<xmp/>"));
    f.add(0xEC, Bytes{'D', 'u', 'c', 'k', 'y'});  // follows the XMP
    f.add(0xEE, Bytes{'A', 'd', 'o', 'b', 'e', 0});
    f.add(0xEF, Bytes{1, 2, 3});  // follows APP14

    MetadataKeep keep;
    LossyMetadata m;
    keep.strip_mode = StripMode::keep_all;
    collect_jpeg_metadata(f.list, keep, &m);
    // The six bytes less are the "Exif" signature with its two zeros, which is not stored.
    EXPECT_EQ(m.exif.size(), f.payloads[1].size() - 6);
    EXPECT_EQ(std::string(m.xmp.begin(), m.xmp.end()), "<xmp/>");
    // Raw: APP13, APP12, APP14, APP15 (APP0 came before anything carried).
    std::vector<uint8_t> raw_markers;
    // Each raw entry is FF, marker, two length bytes, data. The length counts itself but not the
    // marker, hence the 2 added: the three-byte APP13 payload has length 5, so the next entry
    // starts 7 bytes on.
    for (size_t at = 0; at + 4 <= m.raw.size(); at += 2 + (size_t{m.raw[at + 2]} << 8 | m.raw[at + 3]))
        raw_markers.push_back(m.raw[at + 1]);
    EXPECT_EQ(raw_markers, (std::vector<uint8_t>{0xED, 0xEC, 0xEE, 0xEF}));

    keep.strip_mode = StripMode::by_rules;
    keep.exif = true;
    // The same m is used again, so this also shows that a new collection replaces the old one: the
    // XMP of the first call must be gone.
    collect_jpeg_metadata(f.list, keep, &m);
    EXPECT_FALSE(m.exif.empty());
    EXPECT_TRUE(m.xmp.empty());
    raw_markers.clear();
    for (size_t at = 0; at + 4 <= m.raw.size(); at += 2 + (size_t{m.raw[at + 2]} << 8 | m.raw[at + 3]))
        raw_markers.push_back(m.raw[at + 1]);
    // APP12 falls with the dropped XMP. APP14 is kept in its own right and turns the carry on
    // again, which brings APP15 along.
    EXPECT_EQ(raw_markers, (std::vector<uint8_t>{0xED, 0xEE, 0xEF}));  // XMP turned carry off

    keep.to_srgb = true;  // APP14 then counts as any other segment
    collect_jpeg_metadata(f.list, keep, &m);
    raw_markers.clear();
    for (size_t at = 0; at + 4 <= m.raw.size(); at += 2 + (size_t{m.raw[at + 2]} << 8 | m.raw[at + 3]))
        raw_markers.push_back(m.raw[at + 1]);
    // APP14 now follows the dropped XMP like APP12, and with it no longer turning the carry on,
    // APP15 goes as well.
    EXPECT_EQ(raw_markers, (std::vector<uint8_t>{0xED}));

    keep.exif = false;
    keep.to_srgb = false;
    collect_jpeg_metadata(f.list, keep, &m);
    EXPECT_TRUE(m.exif.empty());

    keep.strip_mode = StripMode::strip;
    collect_jpeg_metadata(f.list, keep, &m);
    EXPECT_TRUE(m.empty());
}

// Builds an APP2 payload: the 14-byte header with sequence number and chunk count, then size bytes
// of fill. A different fill per chunk makes the order visible in the joined profile.
Bytes icc(uint8_t seq, uint8_t count, uint8_t fill, size_t size) {
    const uint8_t header[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, count};
    Bytes b(sizeof header + size, fill);
    std::copy(std::begin(header), std::end(header), b.begin());
    return b;
}

// Sequence numbers start at 1, and each number up to the count must appear once, with the same
// count in all chunks. The chunks may come in any order.
TEST(LossyMetadata, IccChunksAssembleInSequenceOrBreakEverything) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        bool ok;
    };
    const Case cases[] = {
        {"two chunks out of order", {icc(2, 2, 'b', 5), icc(1, 2, 'a', 5)}, true},
        {"sequence zero", {icc(0, 1, 'a', 5)}, false},
        {"count zero", {icc(1, 0, 'a', 5)}, false},
        {"count changes", {icc(1, 2, 'a', 5), icc(2, 3, 'b', 5)}, false},
        {"duplicate", {icc(1, 2, 'a', 5), icc(1, 2, 'b', 5)}, false},
        {"gap", {icc(1, 3, 'a', 5), icc(3, 3, 'b', 5)}, false},
        {"missing last", {icc(1, 2, 'a', 5)}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.add(0xE1, exif_with_orientation(6));
        for (const Bytes& chunk : c.chunks) f.add(0xE2, chunk);
        MetadataKeep keep;
        keep.strip_mode = StripMode::keep_all;
        LossyMetadata m;
        collect_jpeg_metadata(f.list, keep, &m);
        if (c.ok) {
            EXPECT_EQ(std::string(m.icc.begin(), m.icc.end()), "aaaaabbbbb") << c.name;
            EXPECT_FALSE(m.exif.empty()) << c.name;
        } else {
            // The Exif listed ahead of the chunks is valid by itself, yet it must be missing too.
            EXPECT_TRUE(m.empty()) << c.name;  // nothing at all is carried
        }
    }
}

// Reads the ICC profile back with the library.
Bytes library_icc(const Bytes& file) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    // Must come before jpeg_read_header, which otherwise skips the APP2 segments and leaves no
    // profile to find. The 0xFFFF limit keeps them at full length.
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    JOCTET* data = nullptr;
    unsigned int len = 0;
    Bytes profile;
    if (jpeg_read_icc_profile(&d, &data, &len)) profile.assign(data, data + len);
    // The library allocates the profile with malloc and leaves it to the caller to free. Without a
    // profile data is null, which free accepts, and the result is empty.
    std::free(data);
    jpeg_destroy_decompress(&d);
    return profile;
}

TEST(LossyMetadataWriter, IccChunkBoundaryAndLibraryReadBack) {
    SyntheticJpeg spec;
    spec.width = 16;
    spec.height = 16;
    const Bytes jpeg = make_jpeg(spec);
    // A chunk holds 65519 bytes: the 65535 a segment length can state, less 2 for the length
    // itself and 14 for the ICC header. The sizes are the smallest, exactly one chunk, one byte
    // more, and several chunks.
    for (size_t size : {size_t{1}, size_t{65519}, size_t{65520}, size_t{200000}}) {
        LossyMetadata m;
        m.icc.resize(size);
        // 251 does not divide 65519, so chunks start at different values (0, 8, 16, 24) and a
        // swapped chunk would show in the comparison.
        for (size_t i = 0; i < size; ++i) m.icc[i] = static_cast<uint8_t>(i % 251);
        Bytes out;
        ASSERT_TRUE(splice_lossy_metadata(jpeg, m, &out));
        size_t chunks = 0;
        for (const auto& s : app_segments(out)) chunks += s.marker == 0xE2;
        // Division rounded up: 65519 gives 1, 65520 gives 2, 200000 gives 4.
        EXPECT_EQ(chunks, (size + 65518) / 65519) << size;
        EXPECT_TRUE(library_icc(out) == m.icc) << size;
        EXPECT_TRUE(decode_jpeg(out).ok);
    }
}

TEST(LossyMetadataWriter, OrderAndSizeLimits) {
    LossyMetadata m;
    // Raw segments are stored complete, with marker and length; 4 is the length field plus the two
    // letters. The other blocks below hold bare content, and the writer adds their signatures.
    m.raw = {0xFF, 0xED, 0x00, 0x04, 'P', 'S'};
    m.exif = {'I', 'I'};
    m.icc = {1, 2, 3};
    m.xmp = {'<', 'x', '/', '>'};
    Bytes out;
    ASSERT_TRUE(write_lossy_metadata(m, &out));
    Bytes file = {0xFF, 0xD8};
    file.insert(file.end(), out.begin(), out.end());
    // An empty SOS ends the header, since list_segments lists what stands before the first one.
    file.insert(file.end(), {0xFF, 0xDA, 0x00, 0x02});
    const auto segs = list_segments(file);
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_EQ(segs[0].marker, 0xED);
    EXPECT_EQ(segs[1].marker, 0xE1);
    EXPECT_EQ(segs[1].payload, (Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}));
    EXPECT_EQ(segs[2].marker, 0xE2);
    EXPECT_EQ(segs[3].marker, 0xE1);
    EXPECT_EQ(segs[3].payload.size(), 29u + 4u);

    // The largest blocks that fit, and one byte more.
    LossyMetadata big;
    // 31 is the length field (2) plus the XMP namespace with its zero (29).
    big.xmp.resize(65535 - 31);
    EXPECT_TRUE(write_lossy_metadata(big, &out));
    big.xmp.push_back(0);
    const size_t before = out.size();
    EXPECT_FALSE(write_lossy_metadata(big, &out));
    // A refused write must not leave part of a segment behind in the output.
    EXPECT_EQ(out.size(), before);
    LossyMetadata exif;
    // 8 is the length field (2) plus the Exif signature (6).
    exif.exif.resize(65535 - 8);
    EXPECT_TRUE(write_lossy_metadata(exif, &out));
    exif.exif.push_back(0);
    EXPECT_FALSE(write_lossy_metadata(exif, &out));
    LossyMetadata huge_icc;
    // The chunk count is a single byte, so 255 full chunks are the limit; one byte more would need
    // a 256th.
    huge_icc.icc.resize(size_t{65519} * 255 + 1);
    EXPECT_FALSE(write_lossy_metadata(huge_icc, &out));
}

}  // namespace
}  // namespace tolvar::test
