// The animation model and the frame simplifications: every
// frame is a full canvas in the model's one colour type.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvar {

struct AnimFrame {
    std::vector<uint8_t> pixels;  // height rows of width x bytes-per-pixel bytes
    uint16_t delay_num = 0;
    uint16_t delay_den = 100;
};

// Whether the colours under fully transparent pixels are part of the
// picture ("-noalpha"): ignored, every clear pixel is one colour and may be
// written as any clear value; kept, they must come back byte for byte.
enum class ClearColours : uint8_t { ignored, kept };

struct AnimationModel {
    ClearColours clear_colours = ClearColours::ignored;
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned bpp = 4;              // bytes per pixel: 1, 2, 3 or 4
    unsigned color_type = 6;       // 0, 2, 3, 4 or 6, all at bit depth 8
    std::vector<uint8_t> palette;  // RGB triplets
    std::vector<uint8_t> trns;     // alpha table (type 3) or key (2 bytes for type 0, 6 for type 2)
    std::vector<AnimFrame> frames;
    // A default image outside the animation, in the frames' colour type
    // (written as IDAT before the first fcTL), else empty.
    std::vector<uint8_t> default_image;
};

// Bytes per pixel of an 8-bit PNG colour type.
unsigned bytes_per_pixel(unsigned color_type);

// The frame's pixels as 8-bit RGBA, by the model's colour type, palette and
// transparency.
std::vector<uint8_t> frame_to_rgba(const AnimationModel& model, const AnimFrame& frame);

// An RGBA frame: every pixel with alpha 0 becomes (0, 0, 0, 0); a gray-alpha
// frame: the gray byte of every clear pixel becomes 0. Only for a model whose
// clear colours are ignored.
void clean_clear_pixels(AnimationModel& model, AnimFrame& frame);

// Removes every frame whose pixels equal the next frame's, adding its delay
// to that frame (exact fractions, reduced by their greatest common divisor).
void merge_identical_frames(AnimationModel& model);

// a/b + c/d as an exact fraction in 16-bit terms; false when the reduced sum
// does not fit (the frames then stay apart).
bool add_delays(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t* num, uint16_t* den);

// The colour type all frames can share, chosen over all frames together.
// With the clear colours kept, a clear pixel is a colour of its own: no key
// stands for clear pixels, and gray types need gray under them too.
void reduce_frame_colors(AnimationModel& model);

// The smallest colour type without a palette that holds every frame
// exactly: gray or RGB, with alpha only when a pixel is not opaque (a
// palette's table costs more than its indexes save on small animations).
void remove_palette(AnimationModel& model);

// Colour types 0 and 2 without tRNS get an unused value as their key.
void add_transparent_key(AnimationModel& model);

}  // namespace tolvar
