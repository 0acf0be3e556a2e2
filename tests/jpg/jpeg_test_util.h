// Helpers of the JPEG tests: synthetic JPEG files made with the library,
// in-process decoding (the same library djpeg uses), segment listing, and
// running a pipeline stage on a scratch copy.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/job/job.h"
#include "support/test_support.h"

namespace tolvar::test {

struct SyntheticJpeg {
    unsigned width = 64;
    unsigned height = 48;
    int components = 3;  // 1 gray, 3 YCbCr (or RGB), 4 CMYK (or YCCK)
    int h_samp = 2;      // luma sampling; chroma is 1x1
    int v_samp = 2;
    int quality = 85;
    bool progressive = false;
    bool arithmetic = false;
    bool gray_pixels = false;  // three components with R = G = B
    bool rgb_colorspace = false;
    bool ycck = false;
    bool write_jfif = false;
    bool optimize_huffman = false;
    // Four components: an Adobe segment marks the values as stored inverted
    // (255 minus the ink), as Adobe applications write them. Without it the
    // file holds the ink itself.
    bool adobe_marker = true;
    // Segments written after SOI: marker and payload.
    std::vector<std::pair<int, Bytes>> segments;
    // The samples to encode, width x height x components, rows packed; when
    // empty, a built-in pattern of smooth gradients with some texture.
    Bytes pixels;
};

Bytes make_jpeg(const SyntheticJpeg& spec);

// What a file's header says about its coding.
struct JpegTables {
    bool ok = false;
    int components = 0;
    int luma_h = 0, luma_v = 0;
    std::array<unsigned, 64> luma{};  // the first component's table, natural order
};
JpegTables read_jpeg_tables(const Bytes& file);

struct Decoded {
    bool ok = false;
    unsigned width = 0, height = 0;
    int components = 0;
    Bytes pixels;
};
// Decodes with the library's defaults (as djpeg does); `gray` asks for the
// luma channel only.
Decoded decode_jpeg(const Bytes& file, bool gray = false);
// Equal pixels; a colour file whose pixels are all gray may come back from a
// lossless transcode as a one-component file holding the same values.
bool same_decoded_pixels(const Decoded& want, const Decoded& got);

struct Segment {
    uint8_t marker;
    Bytes payload;
};
// Every marker segment before the first SOS, in file order (APPn, COM, DQT...).
std::vector<Segment> list_segments(const Bytes& file);
std::vector<Segment> app_segments(const Bytes& file);

Bytes exif_with_orientation(int orientation, bool big_endian = false);

// The options of "-l" at a level, as the dispatcher takes them.
JobOptions lossless_options(uint8_t level, StripMode strip_mode = StripMode::by_rules);
// A job as the dispatcher builds it for `size` bytes with "-l", or with
// `asked`.
ImageJob lossless_job(uint32_t size, uint8_t level, StripMode strip_mode = StripMode::by_rules);
ImageJob sized_job(uint32_t size, const JobOptions& asked);
// What the driver records when it classifies a file: its modification time,
// which a replace checks before it writes.
void take_file_stamp(const std::filesystem::path& path, ImageJob* job);

// Probe, plan and transcode as the pipeline does, on `path`.
ImageJob run_pipeline(const std::filesystem::path& path, ImageJob job);

// Runs jpegtran with `args` on `in`; returns the output (empty on failure).
Bytes run_jpegtran(const std::vector<std::string>& args, const std::filesystem::path& in,
                   const ScratchDir& scratch);

}  // namespace tolvar::test
