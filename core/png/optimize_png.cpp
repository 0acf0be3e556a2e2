#include "core/png/optimize_png.h"

#include <cstring>

#include "core/codec/codec_status.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_header.h"
#include "core/codec/png_state.h"
#include "core/codec/search/lossless_search.h"
#include "core/codec/search/lossy_truecolor.h"
#include "core/codec/search/quick_lossless.h"
#include "core/codec/whole_file.h"
#include "core/job/status_codes.h"
#include "core/png/alpha_stages.h"
#include "core/png/lossy_palette.h"
#include "core/png/png_analysis.h"
#include "core/png/png_chunks.h"
#include "core/png/png_result.h"

namespace tolvar {

namespace {

// Decodes the input; returns the decoder's code.
unsigned decode_input(const std::vector<uint8_t>& input, std::vector<uint8_t>& pixels, State& state,
                      ImageJob* job) {
    pixels.clear();
    unsigned w = 0, h = 0;
    const unsigned code = decode_png_bytes(pixels, &w, &h, state, input);
    job->width = w;
    job->height = h;
    return code;
}

// The pixels a result must decode back to: a copy of its own when the
// encoder changes or swaps its input, else the pixel buffer itself.
struct ResultReference {
    std::vector<uint8_t> copy;
    bool is_pixels = false;
    const std::vector<uint8_t>& of(const std::vector<uint8_t>& pixels) const {
        return is_pixels ? pixels : copy;
    }
};

// The reduced image did not pay: a quick lossless encoding of the input's
// own pixels instead.
unsigned encode_lossless_fallback(const std::vector<uint8_t>& input, std::vector<uint8_t>& pixels,
                                  std::vector<uint8_t>& result, ResultReference& reference, ImageJob* job) {
    State fresh;
    if (const unsigned code = decode_input(input, pixels, fresh, job)) return code;
    job->pixel_count = job->width * job->height;
    reference.copy = pixels;
    reference.is_pixels = false;
    return encode_quick_lossless(result, pixels, fresh, job);
}

// The still image on its way through the road: its pixels, what the
// analysis settled for it, and the encoded result with the pixels it must
// decode back to.
struct StillImage {
    std::vector<uint8_t> pixels;
    PngSettled settled;
    std::vector<uint8_t> result;
    ResultReference reference;
};

// Encodes by the settled mode. The reference names the pixels the final
// encode was handed, which the result must decode back to: the lossless
// encoders may change hidden colours of their input and swap it for a
// decoded trial, so a copy is taken first; the lossy ones hand back the
// reduced image they encoded.
unsigned encode_by_mode(const std::vector<uint8_t>& input, State& state, StillImage& image, ImageJob* job) {
    std::vector<uint8_t>& pixels = image.pixels;
    const PngSettled& settled = image.settled;
    if (settled.png_mode == PngMode::lossless) {
        image.reference.copy = pixels;
        return job->options.png_level == 0 ? encode_quick_lossless(image.result, pixels, state, job)
                                           : search_lossless(image.result, pixels, job);
    }
    if (settled.png_mode == PngMode::lossy_palette)
        return encode_lossy_palette(image.result, pixels, false, settled, job, &image.reference.copy);
    if (settled.png_mode != PngMode::lossy_truecolor) return 0;
    const unsigned code = encode_lossy_truecolor(image.result, pixels, settled, job);
    if (code == 0 && image.result.size() <= input.size()) {
        image.reference.is_pixels = true;
        return 0;
    }
    return encode_lossless_fallback(input, pixels, image.result, image.reference, job);
}

// The signature and IHDR, judged from the first bytes: a file whose header
// is broken fails at once, however long it is, before it is read whole.
unsigned check_header_first(const std::string& path) {
    const std::vector<uint8_t> head = read_file_head(path, header_end);
    State state;
    return inspect_png_header(nullptr, nullptr, state, head.data(), head.size());
}

// Decodes, analyses and encodes the still image; 0 or the code that
// stopped it. The result stays empty when the pixels go to a view of the
// file as it is.
unsigned encode_png_stages(PngInput& input, StillImage& image, ImageJob* job) {
    const unsigned header_type = input.state.png_info.color.color_type;
    if (const unsigned code = decode_input(input.bytes, image.pixels, input.state, job)) return code;
    if (header_type == 3 && job->trns_entries == 0 && job->pixel_count > 0)
        force_opaque_palette(image.pixels.data(), job);
    if (job->options.preview_original) return 0;
    const PngAnalysis found = analyse_png_pixels(image.pixels, input.state, header_type,
                                                 PixelSource::still_image, input.bytes, image.settled, job);
    if (found.outcome == AnalysisOutcome::resize_failed) return pipeline_status::resize_failed;
    image.settled = found.settled;
    return encode_by_mode(input.bytes, input.state, image, job);
}

RoadOutcome run_png_stages(const std::string& path, PngInput& input, ImageJob* job) {
    if (job->options.preview_check) return {};
    StillImage image;
    image.settled = png_settled_as_asked(job->options);
    if (const unsigned code = encode_png_stages(input, image, job)) return {static_cast<uint8_t>(code)};
    const std::vector<uint8_t>& reference = image.reference.of(image.pixels);
    return write_png_result(path, input.bytes, image.result, image.pixels, reference, image.settled.resize,
                            job);
}

unsigned read_png_stages(const std::string& path, PngInput& input, ImageJob* job) {
    if (const unsigned code = check_header_first(path)) return code;
    input.bytes = read_whole_file(path);
    return scan_png_chunks(input.bytes, input.state, job);
}

}  // namespace

unsigned read_png_input(const std::string& path, PngInput& input, ImageJob* job) {
    return with_memory_outcome([&] { return read_png_stages(path, input, job); });
}

RoadOutcome optimize_png(const std::string& path, PngInput& input, ImageJob* job) {
    return with_memory_outcome([&] { return run_png_stages(path, input, job); });
}

}  // namespace tolvar
