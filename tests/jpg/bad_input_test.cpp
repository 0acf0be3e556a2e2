// Broken and unusual JPEG files: refused or handled, never written wrongly,
// without crash, hang or runaway memory.
#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <functional>

#include "core/jpg/read/jpeglib_include.h"
#include "core/jpg/read/make_preview_from_jpeg.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Offset of the first byte of the segment with `marker`, or 0.
size_t find_marker(const Bytes& f, uint8_t marker) {
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        if (f[at + 1] == marker) return at;
        if (f[at + 1] == 0xDA) return 0;
        at += 2 + (size_t{f[at + 2]} << 8 | f[at + 3]);
    }
    return 0;
}

// Offset of the first entropy-coded byte.
size_t scan_data(const Bytes& f) {
    const size_t sos = find_marker(f, 0xDA);
    return sos + 2 + (size_t{f[sos + 2]} << 8 | f[sos + 3]);
}

Bytes colour_file(bool progressive = false) {
    SyntheticJpeg spec;
    spec.width = 120;
    spec.height = 80;
    spec.quality = 95;
    spec.progressive = progressive;
    return make_jpeg(spec);
}

struct Outcome {
    uint8_t status;
    bool untouched;
    Bytes after;
};

Outcome run(const Bytes& input, const ScratchDir& scratch, StripMode strip = StripMode::by_rules,
            uint8_t level = 3) {
    const fs::path path = scratch / "bad.jpg";
    write_file(path, input);
    const ImageJob job = run_pipeline(path, lossless_job(static_cast<uint32_t>(input.size()), level, strip));
    Bytes after = read_file(path);
    return {job.status, after == input, after};
}

TEST(BadInput, BrokenFilesAreLeftAsTheyAre) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        uint8_t status;  // a damaged file is a failed one, even when the library only warns
    };
    const Case cases[] = {
        {"truncated baseline",
         [] {
             Bytes f = colour_file();
             f.resize(f.size() / 2);
             return f;
         },
         1},
        {"truncated progressive",
         [] {
             Bytes f = colour_file(true);
             f.resize(f.size() * 2 / 3);
             return f;
         },
         1},
        {"truncated in the header",
         [] {
             Bytes f = colour_file();
             f.resize(find_marker(f, 0xC4) + 10);
             return f;
         },
         1},
        {"corrupt huffman data",
         [] {
             Bytes f = colour_file();
             const size_t d = scan_data(f);
             for (size_t i = d + 40; i < d + 60; ++i) f[i] = 0xFF;  // all-ones codes are invalid
             return f;
         },
         1},
        {"stray marker in scan",
         [] {
             Bytes f = colour_file();
             const size_t d = scan_data(f) + 50;
             f.insert(f.begin() + static_cast<long>(d), {0xFF, 0xD3});
             return f;
         },
         1},
        {"scan before frame",
         [] {
             Bytes f = colour_file();
             const size_t sof = find_marker(f, 0xC0);
             const size_t len = 2 + (size_t{f[sof + 2]} << 8 | f[sof + 3]);
             const Bytes frame(f.begin() + static_cast<long>(sof), f.begin() + static_cast<long>(sof + len));
             f.erase(f.begin() + static_cast<long>(sof), f.begin() + static_cast<long>(sof + len));
             f.insert(f.end() - 2, frame.begin(), frame.end());
             return f;
         },
         1},
        {"zero height",
         [] {
             Bytes f = colour_file();
             const size_t s = find_marker(f, 0xC0);
             f[s + 5] = f[s + 6] = 0;
             return f;
         },
         1},
        {"12-bit precision",
         [] {
             Bytes f = colour_file();
             f[find_marker(f, 0xC0) + 4] = 12;
             return f;
         },
         1},
        {"absurd dimensions",
         [] {
             Bytes f = colour_file(true);
             const size_t s = find_marker(f, 0xC2);
             f[s + 5] = f[s + 7] = 0xFD;
             f[s + 6] = f[s + 8] = 0xE8;  // 65000 x 65000
             return f;
         },
         1},
        {"not a jpeg", [] { return Bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}; }, 1},
        {"empty", [] { return Bytes{}; }, 1},
    };
    for (const Case& c : cases) {
        const Bytes input = c.make();
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = run(input, scratch);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(o.untouched) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_LT(seconds, 5.0) << c.name;
    }
}

struct OracleError {
    jpeg_error_mgr mgr;
    std::jmp_buf env;
};

[[noreturn]] void oracle_error_exit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<OracleError*>(c->err)->env, 1);
}

void oracle_silent(j_common_ptr) {}

// A source that hands the decoder one byte at a time: libjpeg-turbo then
// never takes its fast Huffman path (which reads an invalid code as zero
// without a warning), so every damaged code is reported.
struct ByteSource {
    jpeg_source_mgr pub;
    const Bytes* file;
    size_t next;
};

const JOCTET oracle_end_marker[2] = {0xFF, JPEG_EOI};

void oracle_init(j_decompress_ptr) {}

boolean oracle_fill(j_decompress_ptr c) {
    auto* s = reinterpret_cast<ByteSource*>(c->src);
    if (s->next >= s->file->size()) {
        WARNMS(c, JWRN_JPEG_EOF);
        s->pub.next_input_byte = oracle_end_marker;
        s->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    s->pub.next_input_byte = s->file->data() + s->next++;
    s->pub.bytes_in_buffer = 1;
    return TRUE;
}

void oracle_skip(j_decompress_ptr c, long count) {
    for (; count > 0; --count) {
        if (c->src->bytes_in_buffer == 0) oracle_fill(c);
        ++c->src->next_input_byte;
        --c->src->bytes_in_buffer;
    }
}

enum class OracleSource { whole_buffer, byte_by_byte };

// The oracle: libjpeg-turbo decodes the whole file, through
// jpeg_finish_decompress, and counts its warnings (-1 when it fails).
long libjpeg_warnings(const Bytes& file, OracleSource from = OracleSource::byte_by_byte) {
    OracleError err;
    jpeg_decompress_struct c{};
    ByteSource bytes{{}, &file, 0};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = oracle_error_exit;
    err.mgr.output_message = oracle_silent;  // the standard emit_message still counts
    if (setjmp(err.env)) {
        jpeg_destroy_decompress(&c);
        return -1;
    }
    jpeg_create_decompress(&c);
    if (from == OracleSource::whole_buffer) {
        jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    } else {
        bytes.pub = {nullptr, 0, oracle_init, oracle_fill, oracle_skip, jpeg_resync_to_restart, oracle_init};
        c.src = &bytes.pub;
    }
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    Bytes row(size_t{c.output_width} * static_cast<size_t>(c.output_components));
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    const long warnings = c.err->num_warnings;
    jpeg_destroy_decompress(&c);
    return warnings;
}

// A baseline file whose pixels all decode, damaged only behind its last
// entropy-coded byte: the library notices it when it reads on to the end
// marker, after the last scanline.
Bytes damaged_after_the_scan(bool missing_end) {
    SyntheticJpeg spec;
    spec.width = 400;
    spec.height = 250;
    spec.quality = 95;
    Bytes f = make_jpeg(spec);
    if (missing_end) {
        f.resize(f.size() - 2);
    } else {
        const Bytes junk(64, 0x5A);  // no 0xFF: no marker, only stray bytes
        f.insert(f.end() - 2, junk.begin(), junk.end());
    }
    return f;
}

// Every road that decodes the file (lossless transcode, lossy re-encode at
// full size and scaled, the preview view) reads it to its end marker and
// fails a file the library warns about, leaving it as it was.
TEST(BadInput, DamageBehindTheLastScanlineFailsEveryRoad) {
    ScratchDir scratch;
    const AppDataFolder app_data;  // where a preview would go
    struct Road {
        const char* name;
        PngMode png_mode;  // lossless: the transcode; automatic: the lossy re-encode
        int16_t resize;
    };
    const Road roads[] = {{"lossless", PngMode::lossless, 0},
                          {"lossy", PngMode::automatic, 0},
                          {"lossy scaled", PngMode::automatic, 100}};
    for (bool missing_end : {false, true}) {
        SCOPED_TRACE(missing_end ? "end marker missing" : "extraneous bytes before the end marker");
        const Bytes input = damaged_after_the_scan(missing_end);
        ASSERT_GT(libjpeg_warnings(input), 0) << "the oracle must see the damage";
        const fs::path path = scratch / "damaged.jpg";
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            write_file(path, input);
            JobOptions job_asked = lossless_options(1);
            job_asked.png_mode = road.png_mode;
            job_asked.quality = 50;  // far below the file's 95: the lossy road re-encodes
            job_asked.quality_unset = 0;
            job_asked.resize = road.resize;
            const ImageJob job =
                run_pipeline(path, sized_job(static_cast<uint32_t>(input.size()), job_asked));
            EXPECT_EQ(job.status, 1);
            EXPECT_EQ(read_file(path), input);
        }
        JobOptions view_asked = lossless_options(1);
        view_asked.png_mode = PngMode::automatic;
        view_asked.preview_original = 1;
        ImageJob view = sized_job(static_cast<uint32_t>(input.size()), view_asked);
        EXPECT_NE(make_preview_from_jpeg(path, &view), 0u) << "preview";
        EXPECT_EQ(read_file(path), input);
    }
}

// A damaged Huffman code that libjpeg-turbo's fast path, taken while a
// large part of the file is buffered, decodes as zero without a word: the
// first such single-byte change in the scan of a synthetic photo. Only a
// decoder fed in small portions reports it.
Bytes damage_the_fast_path_hides() {
    SyntheticJpeg spec;
    spec.width = 400;
    spec.height = 250;
    spec.quality = 95;
    const Bytes good = make_jpeg(spec);
    const size_t first = scan_data(good);
    for (size_t at = first + 200; at + 100 < good.size(); at += 97) {
        for (uint8_t value : {0x00, 0x5A, 0xFE}) {
            Bytes f = good;
            f[at] = value;
            if (libjpeg_warnings(f, OracleSource::whole_buffer) == 0 && libjpeg_warnings(f) > 0) return f;
        }
    }
    return {};
}

TEST(BadInput, DamageTheFastHuffmanPathHidesFailsBothRoads) {
    ScratchDir scratch;
    const Bytes input = damage_the_fast_path_hides();
    ASSERT_FALSE(input.empty()) << "no such change found";
    const fs::path path = scratch / "hidden.jpg";
    for (PngMode png_mode : {PngMode::lossless, PngMode::automatic}) {
        SCOPED_TRACE(png_mode == PngMode::lossless ? "lossless" : "lossy");
        write_file(path, input);
        JobOptions job_asked = lossless_options(1);
        job_asked.png_mode = png_mode;
        job_asked.quality = 50;
        job_asked.quality_unset = 0;
        const ImageJob job = run_pipeline(path, sized_job(static_cast<uint32_t>(input.size()), job_asked));
        EXPECT_EQ(job.status, 1);
        EXPECT_EQ(read_file(path), input);
    }
}

TEST(BadInput, ArithmeticCodedFilesKeepTheirPixels) {
    ScratchDir scratch;
    SyntheticJpeg spec;
    spec.width = 120;
    spec.height = 80;
    spec.arithmetic = true;
    const Bytes input = make_jpeg(spec);
    ASSERT_FALSE(input.empty());
    const Outcome o = run(input, scratch);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(decode_jpeg(o.after).pixels == decode_jpeg(input).pixels);
}

TEST(BadInput, FourComponentFilesFollowTheStripMode) {
    ScratchDir scratch;
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        SyntheticJpeg spec;
        spec.components = 4;
        spec.ycck = ycck;
        spec.width = 64;
        spec.height = 40;
        spec.quality = 95;
        const Bytes input = make_jpeg(spec);
        ASSERT_FALSE(input.empty());
        Outcome o = run(input, scratch, StripMode::strip);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.untouched);
        for (StripMode strip : {StripMode::keep_all, StripMode::by_rules}) {
            o = run(input, scratch, strip);
            EXPECT_EQ(o.status, 0);
            EXPECT_FALSE(o.untouched);
            const Decoded want = decode_jpeg(input), got = decode_jpeg(o.after);
            EXPECT_EQ(got.components, 4);
            EXPECT_TRUE(got.pixels == want.pixels);
        }
    }
}

TEST(BadInput, UnreadableOrMissingFileFailsTheProbe) {
    ScratchDir scratch;
    const ImageJob job = run_pipeline(scratch / "missing.jpg", lossless_job(100, 1));
    EXPECT_EQ(job.status, 1);
}

}  // namespace
}  // namespace tolvar::test
