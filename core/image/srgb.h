// Converting colour-managed pixels to sRGB with their embedded ICC profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct jpeg_decompress_struct;

namespace tolvar {

// Converts `count` pixels in place from the profile to sRGB (perceptual
// intent). `in_format` and `out_format` are lcms2 pixel types. Returns false,
// with the pixels untouched, when the profile cannot be parsed or the
// transform cannot be made (for example a CMYK profile on RGB data).
bool convert_with_profile(const uint8_t* profile, size_t profile_size, uint8_t* pixels, size_t count,
                          uint32_t in_format, uint32_t out_format);

// The decompressed iCCP profile of the PNG file `file`, read with the engine's own
// chunk walk and inflate: the iCCP chunk before PLTE and the image data,
// when no sRGB chunk comes before it, no second profile and no unusable
// gamma beside it, and its header fits the image (RGB or gray as the image
// is). Empty when it has none or it cannot be read.
std::string read_png_icc_profile(const std::vector<uint8_t>& file);

// A pixel buffer to convert and what the conversion changes about it.
struct ProfiledPixels {
    uint32_t pixel_count = 0;
    uint8_t pixel_stride = 4;  // JPEG input: 3 (RGB) or 4 (CMYK)
    uint8_t keep_iccp = 1;     // cleared once the profile has been applied
};

// RGBA working buffer of a PNG: converted with the file's iCCP profile, the
// alpha bytes untouched; clears `keep_iccp` when converted.
void convert_png_to_srgb(const std::vector<uint8_t>& file, uint8_t* pixels, ProfiledPixels& image);

// Decoded JPEG pixels (3 components, or 4 as CMYK: inverted when the file
// has an Adobe segment) with the ICC profile saved by the decompressor:
// converted to packed RGB, `keep_iccp` cleared and `pixel_stride` set to 3.
// Unchanged when the profile is missing, inconsistent or unusable.
void convert_jpeg_to_srgb(jpeg_decompress_struct* decompressor, uint8_t* pixels, ProfiledPixels& image);

}  // namespace tolvar
