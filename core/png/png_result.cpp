#include "core/png/png_result.h"

#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"
#include "core/codec/whole_file.h"
#include "core/image/job_image_services.h"
#include "core/job/status_codes.h"
#include "core/platform/app_data.h"
#include "core/platform/safe_write.h"
#include "core/png/png_chunks.h"

namespace tolvar {

namespace {

// The preview box: an image taller than 1024 pixels is fitted to 850 pixels
// on its longer side; one at most 1024 pixels tall but wider than 1536 is
// fitted to 1536. These bounds decide whether to fit; the fitted sizes live
// with the resizer.
constexpr uint32_t preview_max_height = 1024;
constexpr uint32_t preview_max_width = 1536;

std::string preview_path(const char* name) {
    return (local_app_data_dir() / name).string();
}

// The preview view: the pixel buffer fitted into the preview box and
// written with stored blocks.
void write_preview_view(std::vector<uint8_t>& pixels, ImageJob* job) {
    if (job->height > preview_max_height) {
        job->preview_fit_height = 1;
        if (job->width > preview_max_width) job->preview_fit_width = 1;
    } else if (job->width > preview_max_width) {
        job->preview_fit_width = 1;
    }
    if (job->preview_fit_height || job->preview_fit_width) {
        job->pixel_stride = 4;
        job->frame_count = 0;
        if (!resize_job_pixels(pixels.data(), job)) {
            job->status = 1;
            return;
        }
        pixels.resize(size_t{job->pixel_count} * 4);
    }
    State state;
    state.png_info.color = rgba8_mode();
    state.settings.auto_color = 0;
    state.settings.block_type = 0;
    std::vector<uint8_t> view;
    job->status = static_cast<uint8_t>(encode_png_bytes(view, pixels, job->width, job->height, state, {}));
    if (job->status == 0) write_whole_file(preview_path(preview_view_name), view);
}

}  // namespace

uint8_t check_png_result(const std::vector<uint8_t>& png, const std::vector<uint8_t>& reference,
                         const ImageJob* job) {
    State state;
    std::vector<uint8_t> decoded;
    unsigned w = 0, h = 0;
    const unsigned code = decode_png_bytes(decoded, &w, &h, state, png);
    if (code == codec_status::out_of_memory) return static_cast<uint8_t>(code);
    if (code != 0) return result_check_failed;
    if (w != job->width || h != job->height || decoded.size() != reference.size()) return result_check_failed;
    for (size_t i = 0; i < reference.size(); i += 4) {
        if (decoded[i + 3] != reference[i + 3]) return result_check_failed;
        if (reference[i + 3] == 0 && !job->keep_hidden_colors) continue;
        if (decoded[i] != reference[i] || decoded[i + 1] != reference[i + 1] ||
            decoded[i + 2] != reference[i + 2])
            return result_check_failed;
    }
    return 0;
}

void write_png_result(const std::string& path, const std::vector<uint8_t>& input,
                      std::vector<uint8_t>& result, std::vector<uint8_t>& pixels,
                      const std::vector<uint8_t>& reference, ImageJob* job) {
    if (job->preview_original && !job->preview) {
        write_preview_view(pixels, job);
        return;
    }
    // Chunks the encoder wrote that cannot be walked: the encoder failed.
    if ((job->keep_iccp || job->strip_mode == 0) && !carry_over_chunks(input, result, job)) {
        job->status = result_check_failed;
        return;
    }
    const bool replacing = !job->preview && result.size() < input.size() && result.size() > 37;
    if (!job->preview && !replacing) return;  // not smaller: the input stays as it is
    job->status = check_png_result(result, reference, job);
    if (job->status != 0) return;
    if (replacing) {
        const ReplaceOutcome outcome = replace_file_contents(path, result.data(), result.size(),
                                                             InputStamp{job->file_size, job->file_mtime_ns});
        job->input_changed = outcome == ReplaceOutcome::input_changed;
        job->status = replace_status(outcome);
        return;
    }
    write_whole_file(preview_path(preview_result_png_name), result);
    write_preview_view(pixels, job);
}

}  // namespace tolvar
