#include "core/apng/apng_stacked.h"

#include <algorithm>
#include <new>

#include "core/codec/byte_order.h"
#include "core/codec/color_convert.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/palette_order.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"

namespace tolvar {

namespace {

// The tallest image the stacked frames may make: PNG heights are 31-bit.
constexpr uint64_t max_stacked_height = 0x7fffffff;

// The stacked image is decoded again right after it is written, and only
// its pixels count there: it is written the quickest way, every row
// unfiltered and the fastest compressor, in 8-bit RGBA with every pixel
// exactly as given (clear pixels keep their colours).
void set_quick_rgba_encoding(State* state) {
    state->settings.auto_color = 0;
    state->png_info.color = rgba8_mode();
    state->settings.clean_transparent = 0;
    state->settings.filter_strategy = filter_strategy_number(FilterStrategy::none);
    state->settings.deflate_callback = fast_deflate;
    state->settings.compressor.fast_level = 0;
}

// The frames one below the other in one buffer, the default image first.
bool stack_frames(const ApngFrames& frames, size_t count, std::vector<uint8_t>* tall) {
    const size_t frame_bytes = size_t{frames.width} * frames.height * 4;
    try {
        tall->reserve(frame_bytes * count);
        if (!frames.default_image.empty())
            tall->insert(tall->end(), frames.default_image.begin(),
                         frames.default_image.begin() + frame_bytes);
        for (const DecodedFrame& f : frames.frames)
            tall->insert(tall->end(), f.rgba.begin(), f.rgba.begin() + frame_bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The processed tall image as our decoder reads it in the file's own mode:
// the samples packed as stored (rows not padded to whole bytes), and the
// length of its tRNS chunk, which for a palette is the alpha table's size.
struct TallImage {
    unsigned width = 0, height = 0;
    ColorMode mode;
    size_t trns_length = 0;
    std::vector<uint8_t> packed;
};

// Bytes of the first tRNS chunk before the image data; 0 without one.
size_t trns_chunk_length(const std::vector<uint8_t>& png) {
    PngChunkWalk walk(png);
    PngChunk chunk;
    while (walk.next(&chunk) && chunk.fits() && !chunk.is("IDAT"))
        if (chunk.is("tRNS")) return chunk.length;
    return 0;
}

bool read_tall_png(const std::vector<uint8_t>& png, TallImage* image) {
    State state;
    state.decoder.convert_to_raw = 0;
    if (decode_png_bytes(image->packed, &image->width, &image->height, state, png) != 0) return false;
    image->mode = state.png_info.color;
    image->trns_length = trns_chunk_length(png);
    return true;
}

// One byte per sample, in place: palette indices below 8 bits as they
// are, gray below 8 bits scaled to 0..255 (a 4-bit 15 is 255), 16-bit
// samples cut to their high byte.
void widen_to_bytes(TallImage& image, unsigned channels) {
    const unsigned depth = image.mode.bit_depth;
    if (depth == 8) return;
    const size_t samples = size_t{image.width} * image.height * channels;
    std::vector<uint8_t>& packed = image.packed;
    if (depth == 16) {
        for (size_t i = 0; i < samples; ++i) packed[i] = packed[2 * i];
        packed.resize(samples);
        return;
    }
    const unsigned scale = image.mode.color_type == 3 ? 1 : 255 / ((1u << depth) - 1);
    std::vector<uint8_t> wide(samples);
    for (size_t i = 0; i < samples; ++i)
        wide[i] = static_cast<uint8_t>(packed_sample(packed.data(), i, depth) * scale);
    packed.swap(wide);
}

// A 16-bit key sample as the 8-bit samples compare with it: its high byte;
// a gray key below 8 bits scaled as its samples are.
uint8_t key_byte(unsigned key, unsigned depth) {
    if (depth == 16) return static_cast<uint8_t>(key >> 8);
    if (depth == 8) return static_cast<uint8_t>(key);
    return static_cast<uint8_t>(key * 255 / ((1u << depth) - 1));
}

// The model's palette (RGB triplets) and transparency: the palette's alpha
// table as long as the file's, or the key of a gray or RGB image.
void set_model_colours(const TallImage& image, AnimationModel* model) {
    const ColorMode& mode = image.mode;
    model->palette.clear();
    model->trns.clear();
    if (mode.color_type == 3) {
        for (size_t i = 0; i < mode.palette_size; ++i)
            model->palette.insert(model->palette.end(), &mode.palette[4 * i], &mode.palette[4 * i] + 3);
        for (size_t i = 0; i < std::min(image.trns_length, mode.palette_size); ++i)
            model->trns.push_back(mode.palette[4 * i + 3]);
    } else if (mode.key_defined && mode.color_type == 0) {
        model->trns = {0, key_byte(mode.key_r, mode.bit_depth)};
    } else if (mode.key_defined && mode.color_type == 2) {
        model->trns = {0, key_byte(mode.key_r, mode.bit_depth), 0, key_byte(mode.key_g, mode.bit_depth),
                       0, key_byte(mode.key_b, mode.bit_depth)};
    }
}

}  // namespace

bool write_stacked_png(std::vector<uint8_t>& out, const ApngFrames& frames, ImageJob* job) {
    out.clear();
    const uint32_t w = frames.width, h = frames.height;
    const size_t count = frames.frames.size() + (frames.default_image.empty() ? 0 : 1);
    const uint64_t tall = uint64_t{h} * count;
    if (frames.frames.empty() || tall > max_stacked_height) return false;
    std::vector<uint8_t> pixels;
    if (!stack_frames(frames, count, &pixels)) return false;
    State state;
    set_quick_rgba_encoding(&state);
    if (encode_png_bytes(out, pixels, w, static_cast<unsigned>(tall), state, PaletteOrder{}) != 0) {
        out.clear();
        return false;
    }
    job->width = w;
    job->height = static_cast<uint32_t>(tall);
    job->pixel_count = static_cast<uint32_t>(uint64_t{w} * tall);
    return true;
}

int split_frames(const std::vector<uint8_t>& in, size_t frame_count, uint32_t source_height,
                 const ApngFrames& loaded, AnimationModel* model) {
    const size_t lead = loaded.default_image.empty() ? 0 : 1;
    if (frame_count == 0 || loaded.frames.size() + lead != frame_count) return 1;
    TallImage image;
    if (!read_tall_png(in, &image) || image.height % frame_count != 0) return 1;
    const unsigned channels = channel_count(image.mode.color_type);
    widen_to_bytes(image, channels);
    model->width = image.width;
    model->height = std::min<uint32_t>(source_height, static_cast<uint32_t>(image.height / frame_count));
    model->bpp = channels;
    model->color_type = image.mode.color_type;
    set_model_colours(image, model);

    const size_t row = size_t{image.width} * channels;
    const size_t step = image.height / frame_count;
    model->frames.assign(frame_count - lead, AnimFrame{});
    model->default_image.clear();
    for (size_t i = 0; i < frame_count; ++i) {
        const uint8_t* from = image.packed.data() + i * step * row;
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
