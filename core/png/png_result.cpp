/*
 * Takes an encoded PNG to its destination, with the cheap tests ahead of the full decode. Kept
 * input chunks are spliced in first, because they change both the size that is compared and the
 * bytes that are checked. A result that would not be used returns before the decode, and a preview
 * of the original needs neither splice nor check.
 */
#include "core/png/png_result.h"

#include "core/codec/codec_status.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"
#include "core/job/status_codes.h"
#include "core/platform/safe_write.h"
#include "core/png/png_chunks.h"
#include "core/preview/preview_files.h"
#include "core/preview/preview_view.h"

namespace tolvar {

uint8_t check_png_result(const std::vector<uint8_t>& png, const std::vector<uint8_t>& reference,
                         const ImageJob* job) {
    State state;
    std::vector<uint8_t> decoded;
    unsigned w = 0, h = 0;
    const unsigned code = decode_png_bytes(decoded, &w, &h, state, png);
    // Running out of memory says nothing about the result, so it keeps its own code.
    if (code == codec_status::out_of_memory) return static_cast<uint8_t>(code);
    if (code != 0) return result_check_failed;
    // Equal buffer sizes also keep the loop below inside both buffers.
    if (w != job->width || h != job->height || decoded.size() != reference.size()) return result_check_failed;
    for (size_t i = 0; i < reference.size(); i += 4) {
        if (decoded[i + 3] != reference[i + 3]) return result_check_failed;
        // With alpha 0 the colours may differ unless hidden colours are kept; alpha 1 is already
        // compared in full.
        if (reference[i + 3] == 0 && !job->options.keep_hidden_colors) continue;
        if (decoded[i] != reference[i] || decoded[i + 1] != reference[i + 1] ||
            decoded[i + 2] != reference[i + 2])
            return result_check_failed;
    }
    return 0;
}

RoadOutcome write_png_result(const std::string& path, const std::vector<uint8_t>& input,
                             std::vector<uint8_t>& result, std::vector<uint8_t>& pixels,
                             const std::vector<uint8_t>& reference, uint16_t resize, ImageJob* job) {
    const PreviewMode mode = preview_mode(*job);
    if (mode == PreviewMode::original) return {write_preview_view(pixels, resize, job)};
    // Chunks the encoder wrote that cannot be walked: the encoder failed.
    if ((job->keep_iccp || job->options.strip_mode == StripMode::keep_all) &&
        !carry_over_chunks(input, result, job))
        return {result_check_failed};
    const bool previewing = mode == PreviewMode::result;
    // Equal sizes do not replace: 1000 bytes against 1000 leaves the input alone, while a result
    // preview goes ahead at any size.
    const bool replacing = !previewing && result.size() < input.size() && result.size() >= min_png_file_size;
    if (!previewing && !replacing) return {};  // not smaller: the input stays as it is
    if (const uint8_t checked = check_png_result(result, reference, job)) return {checked};
    if (replacing)
        return replace_outcome(replace_file_contents(path, result.data(), result.size(), input_stamp(*job)));
    // A failed write here returns before the view is attempted.
    if (!write_preview_file(preview_result_png_name, result.data(), result.size()))
        return {pipeline_status::preview_write_failed};
    return {write_preview_view(pixels, resize, job)};
}

}  // namespace tolvar
