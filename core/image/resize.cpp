/*
 * Works out a smaller size from a limit and shrinks the pixels within their own buffer.
 * resize_pixels settles the target size, cancels if nothing would shrink, bleeds colours into
 * transparent pixels, resamples slice by slice and updates the sizes last. plan_jpeg_scale applies
 * the same range test to a JPEG's decoder scale.
 */
#include "core/image/resize.h"

#include <algorithm>
#include <cmath>

namespace tolvar {

namespace {

// Longer side of the preview box when the preview is too tall, and when it
// is only too wide.
constexpr int preview_tall_limit = 850;
constexpr int preview_wide_limit = 1536;

// Alpha values this low are invisible; after resampling they are only
// ringing of the filter around transparent areas.
constexpr uint8_t faint_alpha = 5;

bool limit_in_range(long t) {
    return t >= min_resize_limit && t <= max_resize_limit;
}

int rgb_sum(const uint8_t* p) {
    return p[0] + p[1] + p[2];
}

void copy_rgb(uint8_t* to, const uint8_t* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

bool all_zero(const uint8_t* p) {
    return (p[0] | p[1] | p[2] | p[3]) == 0;
}

}  // namespace

// Clears fully transparent pixels, so that all zero marks one still without a colour, then fills
// along rows and afterwards along columns. Only the three colour bytes are copied, so alpha stays
// 0 and the column passes can still recognize these pixels.
void bleed_transparent_colors(uint8_t* pixels, uint32_t width, uint32_t height) {
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i)
        if (pixels[i * 4 + 3] == 0) std::fill(pixels + i * 4, pixels + i * 4 + 4, 0);
    if (width == 0 || height == 0) return;

    const size_t stride = static_cast<size_t>(width) * 4;
    uint8_t carry[3] = {0, 0, 0};
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + y * stride;
        const uint8_t* previous = carry;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = row + x * 4;
            if (all_zero(p)) copy_rgb(p, previous);
            previous = p;
        }
        // Reaches the pixels before the row's first coloured one, which the pass above could fill
        // only from `carry`, the previous row's first pixel.
        for (long x = static_cast<long>(width) - 2; x >= 0; --x) {
            uint8_t* p = row + x * 4;
            if (all_zero(p)) copy_rgb(p, p + 4);
        }
        copy_rgb(carry, row);
    }
    // A transparent pixel takes its vertical neighbour's colour when that channel sum is at least
    // its own: 300 replaces 200, 100 does not.
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* column = pixels + x * 4;
        for (uint32_t y = 1; y < height; ++y) {
            uint8_t* p = column + y * stride;
            if (p[3] == 0 && rgb_sum(p - stride) >= rgb_sum(p)) copy_rgb(p, p - stride);
        }
        for (long y = static_cast<long>(height) - 2; y >= 0; --y) {
            uint8_t* p = column + y * stride;
            if (p[3] == 0 && rgb_sum(p + stride) >= rgb_sum(p)) copy_rgb(p, p + stride);
        }
    }
}

bool resize_pixels(uint8_t* pixels, ResizeRequest& request) {
    long limit = request.resize;
    if (request.preview_fit_height) {
        limit = preview_tall_limit;
        request.resize = preview_tall_limit;
    } else if (request.preview_fit_width) {
        limit = preview_wide_limit;
        request.resize = preview_wide_limit;
    }
    const uint32_t w = request.width, h = request.height;
    const uint32_t frames = std::max<uint32_t>(request.frame_count, 1);
    long w2, h2;
    // The limit sets the width of a wide single image, else the height per frame: 4000x3000 at
    // 1000 gives 1000x750, while ten stacked frames, 500x4000 in all, at 200 give 250x2000.
    if (h < w && frames <= 1) {
        w2 = limit;
        h2 = std::lround(static_cast<float>(h) / static_cast<float>(w) * static_cast<float>(limit));
    } else {
        h2 = limit * static_cast<long>(frames);
        w2 = std::lround(static_cast<float>(w) / static_cast<float>(h) * static_cast<float>(h2));
    }
    const uint32_t longer = w >= h ? w : h;
    // Refuses growth and sides that round to nothing: 4000x1 at 1000 gives a height of 0.25,
    // rounded to 0.
    if (w == 0 || h == 0 || limit >= static_cast<long>(longer) || !limit_in_range(limit) || w2 >= w ||
        h2 >= h || w2 < 1 || h2 < 1) {
        request.resize = 0;
        return true;
    }

    const unsigned channels = request.pixel_stride;
    const bool rgba_alpha = request.alpha_in_stats && channels == 4;
    if (rgba_alpha) bleed_transparent_colors(pixels, w, h);

    // Frames of a stacked animation are resampled one by one, so that no
    // frame bleeds into the rows of its neighbours.
    const bool per_frame = frames > 1 && h % frames == 0;
    const uint32_t slices = per_frame ? frames : 1;
    const uint32_t slice_h = h / slices, slice_h2 = static_cast<uint32_t>(h2) / slices;
    for (uint32_t f = 0; f < slices; ++f) {
        const uint8_t* from = pixels + static_cast<size_t>(f) * slice_h * w * channels;
        // Output slices are packed from the buffer's start; being smaller than their sources, they
        // never overwrite a frame still to be read.
        uint8_t* to = pixels + static_cast<size_t>(f) * slice_h2 * static_cast<size_t>(w2) * channels;
        if (!resample(from, w, slice_h, to, static_cast<uint32_t>(w2), slice_h2, channels)) return false;
    }

    request.width = static_cast<uint32_t>(w2);
    request.height = static_cast<uint32_t>(h2);
    request.pixel_count = request.width * request.height;
    if (rgba_alpha) {
        for (uint32_t i = 0; i < request.pixel_count; ++i)
            if (pixels[i * 4 + 3] <= faint_alpha) pixels[i * 4 + 3] = 0;
    }
    return true;
}

void plan_jpeg_scale(JpegScalePlan& plan) {
    const long limit = plan.resize;
    const float w = static_cast<float>(plan.width), h = static_cast<float>(plan.height);
    // Takes the strongest reduction that leaves the longer side above the limit: for 4000 and 900,
    // 8 gives 500, 4 gives 1000, so 4.
    for (int s : {8, 4, 2}) {
        if (limit < std::max(std::lround(w / s), std::lround(h / s))) {
            plan.scale_denom = static_cast<uint8_t>(s);
            break;
        }
    }
    // Must follow the loop: a limit of 0 on a 4000-pixel side picks 8 there, which is undone here.
    if (limit >= static_cast<long>(std::max(plan.width, plan.height)) || !limit_in_range(limit)) {
        plan.scale_denom = 1;
        plan.resize = 0;
    }
}

}  // namespace tolvar
