#include "core/jpg/read/probe_jpeg.h"

#include <cstring>
#include <vector>

#include "core/jpg/read/exif_orientation.h"
#include "core/jpg/read/jpeg_codec.h"
#include "core/jpg/read/jpeg_limits.h"
#include "core/jpg/read/jpeg_quality_estimate.h"
#include "core/jpg/read/read_jpeg_file.h"

namespace tolvar {

namespace {

// The marker codes of the start and the end of an image.
constexpr uint8_t soi_code = 0xD8, eoi_code = 0xD9;

// An ICC segment must hold its prefix and at least one byte.
constexpr size_t min_icc_segment = 13;

struct GrayStep {
    j_decompress_ptr codec;
    JSAMPLE* row;
    bool gray;
};

// Decodes rows until one pixel has unequal channels.
void gray_test_step(void* arg) {
    auto* s = static_cast<GrayStep*>(arg);
    j_decompress_ptr codec = s->codec;
    codec->out_color_space = JCS_RGB;
    jpeg_start_decompress(codec);
    const JDIMENSION width = codec->output_width;
    s->gray = true;
    while (s->gray && codec->output_scanline < codec->output_height) {
        JSAMPROW rows[1] = {s->row};
        if (jpeg_read_scanlines(codec, rows, 1) != 1) break;
        for (JDIMENSION x = 0; x < width; ++x) {
            const JSAMPLE* p = s->row + 3 * size_t{x};
            if (p[0] != p[1] || p[1] != p[2]) {
                s->gray = false;
                break;
            }
        }
    }
    if (s->gray)
        jpeg_finish_decompress(codec);
    else
        jpeg_abort_decompress(codec);  // the remaining rows are not needed
}

void find_first_segments(j_decompress_ptr codec, jpeg_saved_marker_ptr* app1, jpeg_saved_marker_ptr* app2) {
    *app1 = *app2 = nullptr;
    for (jpeg_saved_marker_ptr m = codec->marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && *app1 == nullptr) *app1 = m;
        if (m->marker == JPEG_APP0 + 2 && *app2 == nullptr) *app2 = m;
    }
}

// The orientation an Exif segment names; 1 when it names none of 1 to 8.
uint8_t orientation_of(jpeg_saved_marker_ptr app1) {
    const uint8_t orientation = app1 != nullptr ? read_exif_orientation(app1->data, app1->data_length) : 0;
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool probe_codec(const std::vector<uint8_t>& bytes, JpegProbe* probe, ImageFacts* facts) {
    JpegDecoder decoder;
    if (!decoder.create()) return false;
    if (!read_jpeg_header(&decoder, bytes, save_exif_and_icc) || decoder.hook.damaged_data) return false;
    j_decompress_ptr codec = decoder.get();

    jpeg_saved_marker_ptr app1, app2;
    find_first_segments(codec, &app1, &app2);
    probe->orientation = orientation_of(app1);
    if (app2 != nullptr && app2->data_length >= min_icc_segment && std::memcmp(app2->data, "ICC", 3) == 0)
        facts->has_iccp = 1;

    const uint64_t pixels = uint64_t{codec->image_width} * codec->image_height;
    if (pixels == 0 || pixels > jpeg_limits().max_pixels) return false;
    facts->width = codec->image_width;
    facts->height = codec->image_height;
    facts->pixel_count = static_cast<uint32_t>(pixels);
    facts->pixel_stride = static_cast<uint8_t>(codec->num_components);

    if (codec->num_components == 3) {
        std::vector<JSAMPLE> row(size_t{codec->image_width} * 3);
        GrayStep gray{codec, row.data(), true};
        if (!run_jpeg_step(&decoder.hook, gray_test_step, &gray) || decoder.hook.damaged_data) return false;
        if (!gray.gray) facts->is_gray = 0;
    }
    return true;
}

// SOI, then the first marker: 0xFF and a code that may follow SOI (fill
// bytes included). Neither stuffing (0x00), a second SOI nor an EOI may.
constexpr size_t jpeg_head_bytes = 4;

bool starts_like_jpeg(const std::filesystem::path& path) {
    std::vector<uint8_t> head;
    if (!read_jpeg_file_prefix(path, jpeg_head_bytes, &head)) return false;
    const uint8_t first_marker = head[3];
    return head[0] == 0xFF && head[1] == soi_code && head[2] == 0xFF && first_marker != 0x00 &&
           first_marker != soi_code && first_marker != eoi_code;
}

}  // namespace

std::optional<JpegProbe> probe_jpeg(const std::filesystem::path& path, const JobOptions& options,
                                    ImageFacts* facts) {
    std::vector<uint8_t> bytes;
    JpegProbe probe;
    // The head is judged from the first bytes: a file that does not begin
    // as a JPEG fails at once, however long it is, before it is read whole.
    if (!starts_like_jpeg(path) || !read_jpeg_file(path, &bytes) || !probe_codec(bytes, &probe, facts))
        return std::nullopt;
    if (options.resize == 0) {
        const int estimate = estimate_jpeg_quality(bytes.data(), bytes.size());
        probe.coarser_than_asked = static_cast<uint8_t>(estimate) < options.quality;
    }
    return probe;
}

}  // namespace tolvar
