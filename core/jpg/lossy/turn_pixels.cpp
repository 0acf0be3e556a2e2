#include "core/jpg/lossy/turn_pixels.h"

#include <cstring>
#include <utility>

namespace tolvar {

namespace {

// The transform as a transpose followed by mirrors of the source's axes:
// output (x, y) comes from source (sx, sy) with sx, sy = y, x when it
// transposes, then mirrored along x and y as flagged.
struct PixelMove {
    bool transpose = false;
    bool mirror_x = false;
    bool mirror_y = false;
};

PixelMove move_of(JpegTransform t) {
    switch (t) {
        case JpegTransform::flip_horizontal:
            return {false, true, false};
        case JpegTransform::flip_vertical:
            return {false, false, true};
        case JpegTransform::rotate_180:
            return {false, true, true};
        case JpegTransform::transpose:
            return {true, false, false};
        case JpegTransform::rotate_90:
            return {true, false, true};
        case JpegTransform::transverse:
            return {true, true, true};
        case JpegTransform::rotate_270:
            return {true, true, false};
        case JpegTransform::none:
            break;
    }
    return {};
}

}  // namespace

bool turn_pixels(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height, unsigned stride,
                 JpegTransform transform) {
    if (transform == JpegTransform::none) return true;
    const uint32_t w = *width, h = *height;
    const size_t image_bytes = size_t{w} * h * stride;
    if (pixels->size() < image_bytes) return false;
    const PixelMove move = move_of(transform);
    const uint32_t out_w = move.transpose ? h : w;
    const uint32_t out_h = move.transpose ? w : h;

    std::vector<uint8_t> turned(pixels->size());
    const uint8_t* in = pixels->data();
    for (uint32_t y = 0; y < out_h; ++y) {
        uint8_t* out_row = &turned[size_t{y} * out_w * stride];
        for (uint32_t x = 0; x < out_w; ++x) {
            uint32_t sx = move.transpose ? y : x;
            uint32_t sy = move.transpose ? x : y;
            if (move.mirror_x) sx = w - 1 - sx;
            if (move.mirror_y) sy = h - 1 - sy;
            std::memcpy(out_row + size_t{x} * stride, in + (size_t{sy} * w + sx) * stride, stride);
        }
    }
    // The slack behind the image stays as it was.
    std::memcpy(turned.data() + image_bytes, in + image_bytes, pixels->size() - image_bytes);
    pixels->swap(turned);
    *width = out_w;
    *height = out_h;
    return true;
}

}  // namespace tolvar
