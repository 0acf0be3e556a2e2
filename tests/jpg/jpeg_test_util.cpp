/*
 * Builds synthetic JPEG files and Exif payloads, takes files apart again, and runs the pipeline on
 * them for the JPEG tests. The libjpeg helpers share one error scheme: a fatal error jumps back
 * into the function that made the call, which destroys its libjpeg object and reports failure
 * through an empty or not-ok result. Segment listing works on the raw bytes without libjpeg, so it
 * also shows what the library would skip. Pipeline tests build options, wrap them in a job with
 * the input size, and run that job on a file already on disk.
 */
#include "jpg/jpeg_test_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "core/jpg/jpeg_pipeline.h"
#include "core/jpg/read/jpeglib_include.h"
#include "core/platform/safe_write.h"
#include "core/preview/preview_files.h"

namespace tolvar::test {

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, which the error handler
// casts to the whole struct.
struct TestError {
    jpeg_error_mgr mgr;
    std::jmp_buf env;
};

// libjpeg requires that error_exit does not return. The jump is valid only while the function that
// called setjmp is still running.
void test_error_exit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<TestError*>(c->err)->env, 1);
}
// Replaces the standard emit_message, which also counts warnings. A decode that uses it therefore
// reports fatal errors only, and num_warnings stays 0.
void quiet(j_common_ptr, int) {}

// The sum wraps at 256, which adds hard edges. For x = 2, y = 3, c = 1 it is 10 + 9 + 24 + 60 =
// 103.
uint8_t sample_at(unsigned x, unsigned y, int c) {
    // Smooth gradients with some texture, different per channel.
    const unsigned v = (x * 5 + y * 3 + ((x * y) % 17) * 4 + static_cast<unsigned>(c) * 60) & 0xFF;
    return static_cast<uint8_t>(v);
}

// libjpeg reports errors by longjmp, so the compression runs here and makes
// no C++ object after its setjmp: the caller owns the row buffer and frees
// the output (malloc'ed by libjpeg) on both paths. Returns false on error.
bool compress_synthetic(const SyntheticJpeg& s, Bytes& row, unsigned char** out, unsigned long* out_size) {
    TestError err;
    jpeg_compress_struct c{};
    // The error manager goes in before the create call, which can already fail. The zeroed struct
    // lets the destroy call on the error path cope with an object that was never set up.
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = test_error_exit;
    if (setjmp(err.env)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, out_size);
    c.image_width = s.width;
    c.image_height = s.height;
    c.input_components = s.components;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    // Derives the file's colour space from in_color_space, so that must be set first; the
    // overrides below must follow or they would be lost.
    jpeg_set_defaults(&c);
    if (s.rgb_colorspace) jpeg_set_colorspace(&c, JCS_RGB);
    if (s.ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, s.quality, TRUE);
    // Setting the colour space resets the sampling factors, hence the order. In a YCbCr file
    // chroma stays at 1x1, so 2x2 for the first component gives 4:2:0.
    if (s.components >= 3 && !s.rgb_colorspace) {
        c.comp_info[0].h_samp_factor = s.h_samp;
        c.comp_info[0].v_samp_factor = s.v_samp;
    }
    // Both marker flags are also set by the colour space calls, so they are overridden only after
    // those.
    c.write_JFIF_header = s.write_jfif ? TRUE : FALSE;
    if (s.components == 4) c.write_Adobe_marker = s.adobe_marker ? TRUE : FALSE;
    c.arith_code = s.arithmetic ? TRUE : FALSE;
    c.optimize_coding = s.optimize_huffman ? TRUE : FALSE;
    // The scan script depends on the component count and colour space, which are final by now.
    if (s.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // libjpeg accepts extra markers only between the start call and the first scanline.
    for (const auto& [marker, payload] : s.segments)
        jpeg_write_marker(&c, marker, payload.data(), static_cast<unsigned>(payload.size()));
    while (c.next_scanline < c.image_height) {
        const unsigned y = c.next_scanline;
        if (!s.pixels.empty()) {
            // Given pixels must cover the whole image, rows packed. A 72 pixel RGB row has 216
            // bytes, so row 2 starts at byte 432.
            std::copy_n(s.pixels.begin() + static_cast<long>(row.size() * y), row.size(), row.begin());
        } else {
            for (unsigned x = 0; x < s.width; ++x)
                for (int ch = 0; ch < s.components; ++ch)
                    row[size_t{x} * static_cast<size_t>(s.components) + static_cast<size_t>(ch)] =
                        sample_at(x, y, s.gray_pixels ? 0 : ch);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

}  // namespace

Bytes make_jpeg(const SyntheticJpeg& s) {
    Bytes row(size_t{s.width} * static_cast<size_t>(s.components));
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    Bytes result;
    // On an error the result stays empty, which is how callers recognise a failed encode.
    if (compress_synthetic(s, row, &out, &out_size)) result.assign(out, out + out_size);
    std::free(out);
    return result;
}

Decoded decode_jpeg(const Bytes& file, bool gray) {
    Decoded d;
    TestError err;
    jpeg_decompress_struct c{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = test_error_exit;
    err.mgr.emit_message = quiet;
    if (setjmp(err.env)) {
        jpeg_destroy_decompress(&c);
        d.ok = false;
        return d;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    // Has to sit between reading the header, which picks a default output colour space, and
    // starting the decoder, which fixes it.
    if (gray) c.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&c);
    d.width = c.output_width;
    d.height = c.output_height;
    d.components = c.output_components;
    // The output size and component count are final only once decompression has started.
    const size_t stride = size_t{c.output_width} * static_cast<size_t>(c.output_components);
    d.pixels.resize(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = d.pixels.data() + stride * c.output_scanline;
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    d.ok = true;
    return d;
}

// Stops after the header, so no pixels are decoded. ok stays false when the first component's
// table is not defined before the first scan, even though the sampling fields are filled.
JpegTables read_jpeg_tables(const Bytes& file) {
    JpegTables t;
    TestError err;
    jpeg_decompress_struct c{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = test_error_exit;
    err.mgr.emit_message = quiet;
    if (setjmp(err.env)) {
        jpeg_destroy_decompress(&c);
        return JpegTables{};
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    t.components = c.num_components;
    t.luma_h = c.comp_info[0].h_samp_factor;
    t.luma_v = c.comp_info[0].v_samp_factor;
    const int slot = c.comp_info[0].quant_tbl_no;
    if (c.quant_tbl_ptrs[slot] != nullptr) {
        // libjpeg keeps quantval in natural order, not in the zigzag order of the file.
        for (int i = 0; i < 64; ++i) t.luma[i] = c.quant_tbl_ptrs[slot]->quantval[i];
        t.ok = true;
    }
    jpeg_destroy_decompress(&c);
    return t;
}

std::vector<Segment> list_segments(const Bytes& f) {
    std::vector<Segment> list;
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const uint8_t m = f[at + 1];
        if (m == 0xDA || m == 0xD9) break;
        // The length counts its own two bytes but not the marker: a length of 16 means 14 payload
        // bytes and a step of 18 to the next segment.
        const size_t len = size_t{f[at + 2]} << 8 | f[at + 3];
        // A length below 2 would put the payload's end before its start, and one past the file end
        // would read beyond the buffer. The segments found so far are still returned.
        if (len < 2 || at + 2 + len > f.size()) break;
        list.push_back(
            {m, Bytes(f.begin() + static_cast<long>(at) + 4, f.begin() + static_cast<long>(at + 2 + len))});
        at += 2 + len;
    }
    return list;
}

std::vector<Segment> app_segments(const Bytes& file) {
    std::vector<Segment> apps;
    for (auto& s : list_segments(file))
        if (s.marker >= 0xE0 && s.marker <= 0xEF) apps.push_back(s);
    return apps;
}

// Gives 44 bytes: prefix at 0, TIFF header at 6, entry count at 14, entries at 16 and 28, next-IFD
// offset at 40. Tests patch bytes by these positions, so a change of layout breaks them.
Bytes exif_with_orientation(int orientation, bool big_endian) {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](unsigned v) {
        if (big_endian) {
            p.push_back(static_cast<uint8_t>(v >> 8));
            p.push_back(static_cast<uint8_t>(v));
        } else {
            p.push_back(static_cast<uint8_t>(v));
            p.push_back(static_cast<uint8_t>(v >> 8));
        }
    };
    auto put32 = [&](unsigned v) {
        if (big_endian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    };
    p.push_back(big_endian ? 'M' : 'I');
    p.push_back(big_endian ? 'M' : 'I');
    put16(0x2A);
    // Counted from the byte order mark, not from the Exif prefix, so 8 points just behind the TIFF
    // header.
    put32(8);
    put16(2);  // two entries: a width tag, then the orientation
    put16(0x0100);
    put16(3);
    put32(1);
    put16(640);
    // A 16-bit value fills the first two bytes of the four-byte value field in either byte order;
    // this pads the rest.
    put16(0);
    put16(0x0112);
    put16(3);
    put32(1);
    put16(static_cast<unsigned>(orientation));
    put16(0);
    put32(0);
    return p;
}

JobOptions lossless_options(uint8_t level, StripMode strip_mode) {
    JobOptions asked;
    asked.png_mode = PngMode::lossless;
    asked.jpg_level = level;
    asked.strip_mode = strip_mode;
    asked.worker_count = 1;
    return asked;
}

ImageJob lossless_job(uint32_t size, uint8_t level, StripMode strip_mode) {
    return sized_job(size, lossless_options(level, strip_mode));
}

ImageJob sized_job(uint32_t size, const JobOptions& asked) {
    ImageJob job(asked);
    job.file_size = size;
    job.best_size = size;
    job.optimal_threads = 1;
    return job;
}

// When the file cannot be examined the job keeps the stamp it had, so a missing file still reaches
// the pipeline.
void take_file_stamp(const std::filesystem::path& path, ImageJob* job) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        job->file_stamp = file_stamp_of(stamp_of(st));
    }
}

ImageJob run_pipeline(const std::filesystem::path& path, ImageJob job) {
    // The stamp describes the file as it is now, so the test must have written its input before
    // this call.
    take_file_stamp(path, &job);
    // As the driver does: the job keeps the road's outcome.
    static_cast<RoadOutcome&>(job) = run_jpeg_pipeline(path.string(), &job);
    return job;
}

// A gray result matches an RGB original when all three channels equal the gray sample: (90, 90,
// 90) matches 90, (90, 90, 91) does not. Width and height are not compared, so callers check them
// separately.
bool same_decoded_pixels(const Decoded& want, const Decoded& got) {
    if (want.components == got.components) return want.pixels == got.pixels;
    if (want.components != 3 || got.components != 1 || want.pixels.size() != 3 * got.pixels.size())
        return false;
    for (size_t i = 0; i < got.pixels.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
            if (want.pixels[3 * i + c] != got.pixels[i]) return false;
    return true;
}

Bytes run_jpegtran(const std::vector<std::string>& args, const std::filesystem::path& in,
                   const ScratchDir& scratch) {
    const auto out = scratch / "jpegtran-out.jpg";
    // Each call uses the same output name, so an earlier result must go or it could be read back
    // as this one's.
    std::filesystem::remove(out);
    std::vector<std::string> argv = {"/usr/bin/jpegtran"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-outfile");
    argv.push_back(out.string());
    argv.push_back(in.string());
    // jpegtran also exits with a nonzero status after mere warnings, so those give an empty result
    // too.
    if (run_program(argv) != 0) return {};
    return read_file(out);
}

}  // namespace tolvar::test
