#include "core/jpg/read/make_preview_from_jpeg.h"

#include <lcms2.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/image/srgb.h"
#include "core/job/status_codes.h"
#include "core/jpg/read/jpeg_codec.h"
#include "core/jpg/read/jpeg_packed_decode.h"
#include "core/jpg/read/read_jpeg_file.h"
#include "core/preview/preview_view.h"

namespace tolvar {

namespace {

// Only the ICC profile (APP2) is kept from the header: a CMYK file's colours
// need it; nothing else of the metadata matters to a view.
constexpr uint16_t save_icc_only = 1u << 2;

// The view is made at once; no slack behind the pixels is needed.
constexpr size_t no_slack = 0;

// 255 * 255 / 2: rounds the product of two 8-bit fractions to nearest.
constexpr unsigned product_rounding = 127;

uint8_t ink_free(unsigned paper, unsigned black) {
    return static_cast<uint8_t>((paper * black + product_rounding) / 255);
}

// Converts the decoded four-component pixels of `d` for the view.
void four_components_to_rgb(PackedJpegDecode* d, ImageFacts* facts) {
    j_decompress_ptr codec = d->decoder.get();
    JOCTET* data = nullptr;
    unsigned int length = 0;
    std::unique_ptr<JOCTET, decltype(&std::free)> profile(nullptr, &std::free);
    if (jpeg_read_icc_profile(codec, &data, &length) && data) profile.reset(data);
    cmyk_to_rgb(d->pixels.data(), facts->pixel_count, codec->saw_Adobe_marker != 0, profile.get(),
                profile ? length : 0);
    facts->pixel_stride = 3;
}

}  // namespace

void cmyk_to_rgb(uint8_t* pixels, size_t count, bool inverted, const uint8_t* profile, size_t profile_size) {
    const uint32_t format = inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    if (profile && convert_with_profile(profile, profile_size, pixels, count, format, TYPE_RGB_8)) return;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* from = pixels + i * 4;
        unsigned c = from[0], m = from[1], y = from[2], k = from[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Now each value is the paper left uncovered by that ink.
        uint8_t* to = pixels + i * 3;
        to[0] = ink_free(c, k);
        to[1] = ink_free(m, k);
        to[2] = ink_free(y, k);
    }
}

unsigned make_preview_from_jpeg(const std::filesystem::path& jpeg_path, ImageJob* job) {
    PackedJpegDecode d;
    if (!read_jpeg_file(jpeg_path, &d.bytes) || !read_packed_header(&d, save_icc_only, job))
        return pipeline_status::damaged;
    const JpegScalePlan scale = plan_decode_scale(*job, job->options.resize);
    if (!decode_packed_pixels(&d, no_slack, scale.scale_denom, job)) return pipeline_status::damaged;
    if (job->pixel_stride == 4) four_components_to_rgb(&d, job);
    if (job->pixel_stride != 3) return pipeline_status::damaged;
    d.decoder.info.reset();
    d.bytes = {};
    return write_preview_view(d.pixels, job->options.resize, job);
}

}  // namespace tolvar
