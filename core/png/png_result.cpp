#include "core/png/png_result.h"

#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"
#include "core/codec/whole_file.h"
#include "core/image/resize.h"
#include "core/platform/app_data.h"
#include "core/platform/safe_write.h"
#include "core/png/png_chunks.h"

namespace tolvar {

namespace {

// The preview box: taller previews are fitted to 850 pixels, wider ones
// to 1536.
constexpr uint32_t preview_max_height = 1024;
constexpr uint32_t preview_max_width = 1536;

std::string preview_path(const char* name) {
    return (local_app_data_dir() / name).string();
}

}  // namespace

bool same_visible_pixels(const std::vector<uint8_t>& png, const std::vector<uint8_t>& pixels,
                         const ImageJob* job) {
    State state;
    std::vector<uint8_t> decoded;
    unsigned w = 0, h = 0;
    if (decode_png_bytes(decoded, &w, &h, state, png) != 0) return false;
    if (w != job->width || h != job->height || decoded.size() != pixels.size()) return false;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        if (decoded[i + 3] != pixels[i + 3]) return false;
        if (pixels[i + 3] == 0 && !job->keep_hidden_colors) continue;
        if (decoded[i] != pixels[i] || decoded[i + 1] != pixels[i + 1] || decoded[i + 2] != pixels[i + 2])
            return false;
    }
    return true;
}

void write_png_result(const std::string& path, const std::vector<uint8_t>& input,
                      std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, ImageJob* job) {
    if ((job->keep_iccp || job->strip_mode == 0) && !carry_over_chunks(input, result, job)) return;

    if (job->preview) write_whole_file(preview_path(preview_result_png_name), result);
    if (job->preview || job->preview_original) {
        if (job->height > preview_max_height) {
            job->preview_fit_height = 1;
            if (job->width > preview_max_width) job->preview_fit_width = 1;
        } else if (job->width > preview_max_width) {
            job->preview_fit_width = 1;
        }
        if (job->preview_fit_height || job->preview_fit_width) {
            job->pixel_stride = 4;
            job->frame_count = 0;
            if (!resize_pixels(pixels.data(), job)) {
                job->status = 1;
                return;
            }
            pixels.resize(size_t{job->pixel_count} * 4);
        }
        State state;
        state.png_info.color = rgba8_mode();
        state.settings.auto_color = 0;
        state.settings.block_type = 0;
        result.clear();
        job->status =
            static_cast<uint8_t>(encode_png_bytes(result, pixels, job->width, job->height, state, {}));
        if (job->status == 0) write_whole_file(preview_path(preview_view_name), result);
        return;
    }
    if (result.size() < input.size() && result.size() > 37)
        job->status = replace_status(replace_file_contents(path, result.data(), result.size(),
                                                           InputStamp{job->file_size, job->file_mtime_ns}));
}

}  // namespace tolvar
