// Decoding a JPEG into one packed pixel buffer, as the lossy road and the
// preview writer both do: header with the chosen segments saved, the size
// bounded before anything is allocated, decode at 1/scale_denom,
// one-component files as RGB, the first width x stride bytes of each row
// kept. The file is read up to its end marker; a fatal library error,
// damaged entropy data or any other warning about the image fails it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/resize.h"
#include "core/job/job.h"
#include "core/jpg/read/jpeg_codec.h"

namespace tolvar {

// The decoder, its input bytes and the packed pixels: they live together,
// because the saved segments and the ICC profile are read from the decoder
// after the pixels are in.
struct PackedJpegDecode {
    std::vector<uint8_t> bytes;  // the whole file; the decoder reads from it
    JpegDecoder decoder;
    std::vector<uint8_t> pixels;
    int source_components = 0;
    bool chroma_subsampled = false;  // the first component is sampled at half resolution
};

// Reads the header of `d->bytes` (saving the segments of `saved_segments`,
// a mask of jpeg_codec.h) and refuses an empty image or one over the pixel
// limit. Sets `width` and `height` to the full image size.
bool read_packed_header(PackedJpegDecode* d, uint16_t saved_segments, ImageFacts* facts);

// The decode scale for a pending resize to `resize` (0: none) of the image
// whose header size `facts` holds; the plan's `resize` is 0 when the scale
// or the image's own size leaves nothing to resize.
JpegScalePlan plan_decode_scale(const ImageFacts& facts, uint16_t resize);

// Decodes at 1/`scale_denom` into `d->pixels` (with `slack` zero bytes
// behind the image) and sets `width`, `height` (the scaled sizes, rounded
// down), `pixel_stride`, `pixel_count` and `d->chroma_subsampled`.
bool decode_packed_pixels(PackedJpegDecode* d, size_t slack, uint8_t scale_denom, ImageFacts* facts);

}  // namespace tolvar
