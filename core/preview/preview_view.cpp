#include "core/preview/preview_view.h"

#include "core/codec/color_mode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"
#include "core/image/job_image_services.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// The view is never the size of a 4 GiB buffer, but the encoder takes
// `unsigned` sizes: a view whose RGBA bytes overflow that is refused.
constexpr uint64_t max_view_bytes = uint64_t{1} << 31;

bool fit_into_box(std::vector<uint8_t>& pixels, uint16_t resize, ImageJob* job) {
    mark_preview_fit(job);
    if (!job->preview_fit_height && !job->preview_fit_width && resize == 0) return true;
    // The view is one picture, never a stack of frames.
    job->frame_count = 0;
    return resize_fact_pixels(pixels.data(), &resize, job);
}

// Three bytes per pixel become four, alpha 255, in place from the end.
void expand_to_rgba(std::vector<uint8_t>& pixels, size_t count) {
    pixels.resize(count * 4);
    for (size_t i = count; i-- > 0;) {
        uint8_t* to = &pixels[i * 4];
        const uint8_t* from = &pixels[i * 3];
        const uint8_t r = from[0], g = from[1], b = from[2];
        to[0] = r, to[1] = g, to[2] = b, to[3] = 255;
    }
}

}  // namespace

unsigned encode_preview_view(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                             std::vector<uint8_t>* png) {
    State state;
    state.png_info.color = rgba8_mode();
    state.settings.auto_color = 0;
    state.settings.block_type = 0;
    return encode_png_bytes(*png, rgba, width, height, state, {});
}

uint8_t write_preview_view(std::vector<uint8_t>& pixels, uint16_t resize, ImageJob* job) {
    if (job->pixel_stride != 3 && job->pixel_stride != 4) return 1;
    if (!fit_into_box(pixels, resize, job)) return 1;
    const size_t count = size_t{job->width} * job->height;
    if (count == 0 || uint64_t{count} * 4 > max_view_bytes) return 1;
    if (job->pixel_stride == 3) {
        expand_to_rgba(pixels, count);
        job->pixel_stride = 4;
    } else {
        pixels.resize(count * 4);
    }
    std::vector<uint8_t> view;
    const unsigned code = encode_preview_view(pixels, job->width, job->height, &view);
    if (code != 0) return static_cast<uint8_t>(code);
    return write_preview_file(preview_view_name, view.data(), view.size()) ? 0 : 1;
}

}  // namespace tolvar
