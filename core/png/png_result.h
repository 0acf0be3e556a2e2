// The output step of the PNG pipeline: the input replaced by a smaller
// result, or the preview files written.
#pragma once

#include <string>
#include <vector>

#include "core/driver/job.h"

namespace tolvar {

// Names of the preview files in the local application-data folder.
inline constexpr const char* preview_result_png_name = "temp-result-png.png";
inline constexpr const char* preview_view_name = "temp-view.png";

// Splices the kept chunks into the result, then writes the preview files or
// replaces the input when the result is strictly smaller.
void write_png_result(const std::string& path, const std::vector<uint8_t>& input, std::vector<uint8_t>& result,
                      std::vector<uint8_t>& pixels, ImageJob* job);

// True when `png` decodes to `pixels` (width x height RGBA), comparing the
// colour of fully transparent pixels only when hidden colours are kept.
bool same_visible_pixels(const std::vector<uint8_t>& png, const std::vector<uint8_t>& pixels, const ImageJob* job);

}  // namespace tolvar
