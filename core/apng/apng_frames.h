// Reading an animated PNG into the sequence of composed canvases it shows
// (load_apng_frames). The chunks are walked with the PNG road's
// own chunk walk and every frame is decoded with the codec's decoder: the
// frame's data (IDAT, or fdAT payloads without their sequence numbers) go
// into a small PNG of the frame's size with the file's palette and
// transparency.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

// Largest edge of a canvas or frame.
inline constexpr uint32_t apng_max_edge = 16384;
// Most frames an animation may have (the job's frame count is 16-bit).
inline constexpr uint64_t apng_max_frames = 65535;
// A chunk longer than this ends the reading.
inline constexpr uint64_t apng_max_chunk = 8000000;

// One composed canvas (width x height RGBA, 8 bits) and how long it shows.
struct DecodedFrame {
    std::vector<uint8_t> rgba;
    uint16_t delay_num = 0;
    uint16_t delay_den = 100;  // never 0: a zero denominator means 1/100 s
};

// Why a reading stopped before IEND (or `none` when it reached IEND).
enum class ApngStop : uint8_t {
    none,
    bad_header,         // no signature, IHDR not 13 bytes, canvas size out of range
    chunk_past_end,     // a chunk's data or CRC runs past the file, or no IEND
    chunk_too_long,     // a chunk longer than apng_max_chunk
    bad_crc,            // a chunk up to IEND has a wrong CRC
    bad_sequence,       // fcTL/fdAT sequence numbers not 0, 1, 2, ...
    bad_frame_control,  // fcTL size, rectangle outside the canvas, dispose or blend out of range
    data_out_of_place,  // fdAT without its fcTL, IDAT after fdAT, fdAT for an IDAT frame, or
                        // PLTE, tRNS or IDAT against the chunk rules (png_chunk_rules.h)
    frame_count,        // acTL frame count differs from the fcTL chunks
    too_large,          // frames x width x height over the limit (nothing allocated)
    decode_failed,      // a frame's data do not decode
};

struct ApngFrames {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t plays = 0;  // acTL number of plays, 0 = forever
    std::vector<DecodedFrame> frames;
    // The default image when it is not part of the animation (IDAT before
    // the first fcTL): width x height RGBA, else empty.
    std::vector<uint8_t> default_image;
    // True only when the reading got to IEND without a fault: a result is
    // never made from a partial read.
    bool complete = false;
    ApngStop stop = ApngStop::none;
};

// Reads `file`. Returns 0 for an animation (acTL and at least one fcTL
// frame), 1 for a still image read as one frame, -1 when nothing usable was
// read. `max_pixels` bounds frames x width x height; it is checked before
// any canvas is allocated. A default image outside the animation (IDAT
// before the first fcTL) is not one of the animation's frames and is left
// out of the frames and read into `default_image`.
int load_apng_frames(const std::vector<uint8_t>& file, ApngFrames* out, uint64_t max_pixels);
int load_apng_frames(const std::string& path, ApngFrames* out, uint64_t max_pixels);

// Puts frame `s` (w x h RGBA) onto `canvas` (canvas_w wide) at (x, y) with
// blend source (0) or over (1), by the format's integer compositing rule.
void compose_frame(uint8_t* canvas, uint32_t canvas_w, const uint8_t* s, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h, unsigned blend);

}  // namespace tolvar
