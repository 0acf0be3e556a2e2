#include "core/apng/apng_stacked.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace tolvar {

namespace {

void write_to_vector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

struct MemoryReader {
    const std::vector<uint8_t>* in;
    size_t pos;
};

void read_from_vector(png_structp png, png_bytep data, size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (r->pos + length > r->in->size()) png_error(png, "read past end");
    std::memcpy(data, r->in->data() + r->pos, length);
    r->pos += length;
}

void quiet_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_stacked_png(std::vector<uint8_t>& out, const ApngFrames& frames, ImageJob* job) {
    out.clear();
    const uint32_t w = frames.width, h = frames.height;
    const bool lead = !frames.default_image.empty();
    const uint64_t tall = uint64_t{h} * (frames.frames.size() + (lead ? 1 : 0));
    if (frames.frames.empty() || tall > 0x7fffffff) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, write_to_vector, flush_nothing);
    png_set_compression_level(png, 2);
    png_set_compression_strategy(png, 3);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, w, static_cast<png_uint_32>(tall), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (lead)
        for (uint32_t y = 0; y < h; ++y)
            png_write_row(png, const_cast<png_bytep>(frames.default_image.data() + size_t{y} * w * 4));
    for (const DecodedFrame& f : frames.frames)
        for (uint32_t y = 0; y < h; ++y)
            png_write_row(png, const_cast<png_bytep>(f.rgba.data() + size_t{y} * w * 4));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    job->width = w;
    job->height = static_cast<uint32_t>(tall);
    job->pixel_count = static_cast<uint32_t>(uint64_t{w} * tall);
    return true;
}

int split_frames(const std::vector<uint8_t>& in, size_t frame_count, uint32_t source_height,
                 const ApngFrames& loaded, AnimationModel* model) {
    const size_t lead = loaded.default_image.empty() ? 0 : 1;
    if (frame_count == 0 || loaded.frames.size() + lead != frame_count) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
    if (!png) return 1;
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> image;
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return 1;
    }
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    MemoryReader reader{&in, 0};
    png_set_read_fn(png, &reader, read_from_vector);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    // The key of a low-depth gray image, scaled as its samples are.
    int gray_key = -1;
    png_bytep trans_alpha = nullptr;
    int trans_count = 0;
    png_color_16p trans_color = nullptr;
    if (png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color)) {
        if (type == PNG_COLOR_TYPE_GRAY && trans_color) {
            const unsigned max = (1u << depth) - 1;
            gray_key = depth >= 8 ? (trans_color->gray >> (depth - 8)) : trans_color->gray * 255 / max;
        }
    }
    if (depth < 8) {
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_packing(png);
        else
            png_set_expand_gray_1_2_4_to_8(png);
    }
    if (depth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const unsigned channels = png_get_channels(png, info);
    if (height % frame_count != 0 || channels < 1 || channels > 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    model->width = width;
    model->height = std::min<uint32_t>(source_height, static_cast<uint32_t>(height / frame_count));
    model->bpp = channels;
    model->color_type = static_cast<unsigned>(type);
    model->palette.clear();
    model->trns.clear();
    png_colorp palette = nullptr;
    int palette_count = 0;
    if (type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &palette_count))
        for (int i = 0; i < palette_count; ++i)
            model->palette.insert(model->palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
    if (type == PNG_COLOR_TYPE_PALETTE && trans_alpha) {
        model->trns.assign(trans_alpha, trans_alpha + trans_count);
    } else if (type == PNG_COLOR_TYPE_GRAY && gray_key >= 0) {
        model->trns = {0, static_cast<uint8_t>(gray_key)};
    } else if (type == PNG_COLOR_TYPE_RGB && trans_color) {
        const int shift = depth == 16 ? 8 : 0;
        model->trns = {0, static_cast<uint8_t>(trans_color->red >> shift),
                       0, static_cast<uint8_t>(trans_color->green >> shift),
                       0, static_cast<uint8_t>(trans_color->blue >> shift)};
    }
    const size_t row = size_t{width} * channels;
    image.resize(row * height);
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.data() + y * row;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    const uint32_t step = static_cast<uint32_t>(height / frame_count);
    model->frames.assign(frame_count - lead, AnimFrame{});
    model->default_image.clear();
    for (size_t i = 0; i < frame_count; ++i) {
        const uint8_t* from = image.data() + i * step * row;
        if (i < lead) {
            model->default_image.assign(from, from + row * model->height);
            continue;
        }
        AnimFrame& f = model->frames[i - lead];
        f.pixels.assign(from, from + row * model->height);
        f.delay_num = loaded.frames[i - lead].delay_num;
        f.delay_den = loaded.frames[i - lead].delay_den;
    }
    return 0;
}

}  // namespace tolvar
