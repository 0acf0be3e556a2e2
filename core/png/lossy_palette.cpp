#include "core/png/lossy_palette.h"

#include "core/codec/png_state.h"
#include "core/codec/search/lossless_search.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/search/trial_rules.h"
#include "core/png/png_analysis.h"
#include "core/png/png_result.h"
#include "core/png/quantize_palette.h"

namespace tolvar {

namespace {

// The palette image, its pixels unchanged, through the lossless search of
// the job's level: palette orders, filter choices and the level's
// compressor often code it smaller than the palette encoding alone (3.7 %
// on the gathered PNGs that take a palette by default). The search works on
// a copy of the job whose image facts are measured anew on the palette
// image, and its result is kept only when it decodes to the same pixels and
// is smaller.
void search_palette_image(std::vector<uint8_t>& result, const std::vector<uint8_t>& palette_pixels,
                          const PngSettled& settled, const ImageJob* job) {
    ImageJob lossless = *job;
    const PngSettled asked{PngMode::lossless, settled.quality, settled.quality_unset, 0, 0};
    std::vector<uint8_t> pixels = palette_pixels;
    const State no_palette;
    const PngAnalysis found =
        analyse_png_pixels(pixels, no_palette, 6, PixelSource::still_image, {}, asked, &lossless);
    if (found.outcome != AnalysisOutcome::done) return;
    std::vector<uint8_t> searched;
    if (search_lossless(searched, pixels, &lossless) != 0) return;
    if (searched.empty() || searched.size() >= result.size()) return;
    if (check_png_result(searched, palette_pixels, job) != 0) return;
    result.swap(searched);
}

}  // namespace

unsigned encode_lossy_palette(std::vector<uint8_t>& result, const std::vector<uint8_t>& pixels,
                              bool stored_blocks, const PngSettled& settled, ImageJob* job,
                              std::vector<uint8_t>* encoded_pixels) {
    job->palette_limit = lossy_palette_limit(settled, job);
    std::vector<uint8_t> palette(1024, 0);
    std::vector<uint8_t> indices(job->pixel_count, 0);
    const uint32_t bytes =
        quantize_palette(pixels.data(), indices.data(), palette.data(), job->width, job->height,
                         job->palette_limit, settled.quality, job->hue_mode, job->animated, false);
    const uint32_t colors = bytes / 4;
    if (colors == 0) return 1;

    State state;
    ColorMode& mode = state.png_info.color;
    mode = ColorMode{};
    mode.color_type = 3;
    mode.bit_depth = 8;
    for (uint32_t i = 0; i < colors; ++i) {
        uint8_t* e = &palette[i * 4];
        // Invisible entries carry no colour.
        if (e[3] == 0) e[0] = e[1] = e[2] = 0;
        mode.add_palette_entry(e[0], e[1], e[2], e[3]);
    }
    state.settings.auto_color = 0;
    state.settings.filter_strategy = 0;
    state.settings.block_type = stored_blocks ? 0 : 2;
    choose_lossy_compressor(state, job);

    // The encoder takes RGBA; every pixel is its palette colour, which the
    // palette mode maps back to the same index.
    std::vector<uint8_t> mapped(size_t{job->pixel_count} * 4);
    for (size_t i = 0; i < job->pixel_count; ++i)
        for (int c = 0; c < 4; ++c) mapped[i * 4 + c] = palette[indices[i] * 4 + c];
    const unsigned code = encode_trial(result, mapped, state, PaletteOrder{}, job);
    if (code == 0 && !stored_blocks && job->options.png_level >= 1)
        search_palette_image(result, mapped, settled, job);
    if (encoded_pixels != nullptr) encoded_pixels->swap(mapped);
    return code;
}

}  // namespace tolvar
