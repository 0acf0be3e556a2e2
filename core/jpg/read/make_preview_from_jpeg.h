// The view image of a JPEG file: "temp-view.png" in the
// application-data folder, written by the preview protocol of core/preview.
#pragma once

#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// Decodes the file (at a reduced scale when a resize is pending), converts
// a four-component file to RGB, fits it into the preview box and writes the
// view. Returns 0 when written, the damaged status when the file cannot
// be read or decoded cleanly (nothing is written then), else the PNG
// encoder's code. The file itself is only read.
unsigned make_preview_from_jpeg(const std::filesystem::path& jpeg_path, ImageJob* job);

// Four-component pixels (CMYK, or YCCK decoded to CMYK) of `count` pixels,
// 4 bytes each, turned into packed RGB in place, 3 bytes each. `inverted`:
// the values are stored as 255 minus the ink, as Adobe applications write
// them (files with an Adobe segment). With an ICC profile of the CMYK
// space, the colours go through it to sRGB; without one (or when it cannot
// be used) each channel is the ink-free part of paper under its ink and the
// black: R = (1 - C)(1 - K), and so on.
void cmyk_to_rgb(uint8_t* pixels, size_t count, bool inverted, const uint8_t* profile, size_t profile_size);

}  // namespace tolvar
