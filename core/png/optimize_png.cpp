#include "core/png/optimize_png.h"

#include <cstring>

#include "core/codec/lossless_search.h"
#include "core/codec/lossy_truecolor.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_state.h"
#include "core/codec/quick_lossless.h"
#include "core/codec/whole_file.h"
#include "core/image/resize.h"
#include "core/image/srgb.h"
#include "core/png/lossy_palette.h"
#include "core/png/pixel_analysis.h"
#include "core/png/png_chunks.h"
#include "core/png/png_result.h"

namespace tolvar {

namespace {

constexpr uint8_t mode_automatic = 0;
constexpr uint8_t mode_lossless = 1;
constexpr uint8_t mode_lossy_truecolor = 2;
constexpr uint8_t mode_lossy_palette = 3;
// Images this large are worth the thumbnail test for smooth photographs.
constexpr uint32_t smoothness_probe_pixels = 589823;

void analyse(std::vector<uint8_t>& pixels, const State& state, unsigned header_type, const std::string& path,
             ImageJob* job) {
    uint8_t* px = pixels.data();
    const bool automatic = job->png_mode == mode_automatic;
    color_type_from_header(header_type, job);
    measure_alpha(px, job);
    if (job->color_type == 3 && job->trns_entries != 0) count_palette_alpha(state, job);
    if (automatic && job->near_opaque) flatten_near_opaque(px, job);
    detect_gray(px, job);
    choose_color_type(px, state, header_type, job);
    measure_neighbours(px, job);
    if (automatic && job->stat_black_white > 14) snap_black_white(px, job);
    decide_alpha_in_stats(job);
    settle_profile_flags(job);
    if (automatic && job->stat_changed > 80 && job->pixel_count > smoothness_probe_pixels) probe_smoothness(px, job);
    if (job->resize) {
        if (!resize_pixels(px, job)) {
            job->status = 1;
            return;
        }
        pixels.resize(size_t{job->pixel_count} * 4);
        px = pixels.data();
    }
    if (job->to_srgb) convert_png_to_srgb(path, px, job);
    if (automatic) choose_png_mode(px, job);
}

// Decodes the input; returns the decoder's code.
unsigned decode_input(const std::vector<uint8_t>& input, std::vector<uint8_t>& pixels, State& state,
                      ImageJob* job) {
    pixels.clear();
    unsigned w = 0, h = 0;
    const unsigned code = decode_png_bytes(pixels, &w, &h, state, input);
    job->width = w;
    job->height = h;
    return code;
}

}  // namespace

unsigned optimize_png(const std::string& path, const std::string& /*companion_path*/, ImageJob* job) {
    std::vector<uint8_t> input = read_whole_file(path);
    State state;
    if (scan_png_chunks(input, state, job) != 0) return job->status;
    const unsigned header_type = state.png_info.color.color_type;

    if (job->animated) {
        if (job->preview_check || job->preview || job->preview_original) {
            job->preview_unsupported = 1;
            return 1;
        }
        // Animated files are left as they are until their own road exists.
        return job->status;
    }
    if (job->preview_check) return job->status;

    std::vector<uint8_t> pixels, result;
    job->status = static_cast<uint8_t>(decode_input(input, pixels, state, job));
    if (job->status != 0) return job->status;
    if (header_type == 3 && job->trns_entries == 0 && job->pixel_count > 0) force_opaque_palette(pixels.data(), job);

    if (!job->preview_original) {
        analyse(pixels, state, header_type, path, job);
        if (job->status != 0) return job->status;
        // The pixels as the lossless encoders receive them, to check the
        // result against.
        std::vector<uint8_t> original;
        if (job->png_mode == mode_lossless) original = pixels;

        if (job->png_mode == mode_lossless) {
            job->status = static_cast<uint8_t>(job->png_level == 0
                                                   ? encode_quick_lossless(result, pixels, state, job)
                                                   : search_lossless(result, pixels, job));
        } else if (job->png_mode == mode_lossy_truecolor) {
            job->status = static_cast<uint8_t>(encode_lossy_truecolor(result, pixels, job));
        } else if (job->png_mode == mode_lossy_palette) {
            job->status = static_cast<uint8_t>(encode_lossy_palette(result, pixels, false, job));
        }
        if (job->png_mode == mode_lossy_truecolor && (job->status != 0 || result.size() > input.size())) {
            // The reduction did not pay: a quick lossless encoding instead.
            State fresh;
            job->status = static_cast<uint8_t>(decode_input(input, pixels, fresh, job));
            if (job->status != 0) return job->status;
            job->pixel_count = job->width * job->height;
            job->status = static_cast<uint8_t>(encode_quick_lossless(result, pixels, fresh, job));
        }
        if (job->status != 0) return job->status;
        if (job->png_mode == mode_lossless && !same_visible_pixels(result, original, job)) {
            // Never trust a lossless result that does not decode back to
            // the input: keep the file as it is.
            return job->status;
        }
    }
    write_png_result(path, input, result, pixels, job);
    return job->status;
}

}  // namespace tolvar
