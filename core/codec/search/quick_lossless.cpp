#include "core/codec/search/quick_lossless.h"

#include <algorithm>

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/search/compressor_select.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/search/trial_rules.h"
#include "core/codec/section_guard.h"

namespace tolvar {

namespace {

// The quick encoding's compressor: the shallow near-optimal parse that keeps
// level 0 cheaper than level 1 (see the fast compressor table).
constexpr deflate::FastCompressor quick_compressor = deflate::FastCompressor::near_optimal_depth8;

// A busy image: a strip of its first rows decides between literals only
// and a fast matcher for the whole image.
unsigned encode_busy(std::vector<uint8_t>& result, const std::vector<uint8_t>& pixels, State& state,
                     const PaletteOrder& order, ImageJob* job) {
    set_filter_strategy(FilterStrategy::min_entropy, state, job);
    using enum deflate::FastCompressor;
    const bool literals = literals_win_on_strip(pixels, state, order, job, lazy_depth100);
    select_fast_compressor(literals ? literals_only : near_optimal_depth10, state, job);
    return encode_trial(result, pixels, state, order, job);
}

// How the quick encoding treats fully transparent pixels: one unique
// colour for them when a single alpha value is transparent, black for them
// otherwise, and no cleaning when the statistics saw no alpha at all.
void prepare_transparent_pixels(std::vector<uint8_t>& pixels, State& state, ImageJob* job) {
    if (!job->alpha_in_stats) {
        state.settings.clean_transparent = 0;
    } else if (job->single_alpha) {
        pick_unique_transparent_color(pixels.data(), job);
        state.settings.clean_transparent = 0;
        job->alpha_in_stats = 0;
    } else {
        set_transparent_color(pixels.data(), 0, 0, 0, job);
    }
}

// Palette and gray images: the palette order and filter strategy that suit
// their statistics. Later rules override earlier ones.
PaletteOrder choose_palette_plan(std::vector<uint8_t>& pixels, State& state, ImageJob* job) {
    PaletteOrder order;
    if (job->color_type != 3 && job->color_type != 0) return order;
    if (job->stat_changed < job->stat_same) {
        set_palette_order(PalettePreset::translucent_first, &order);
        set_filter_strategy(FilterStrategy::none, state, job);
    } else {
        set_palette_order(PalettePreset::sorted_by_key, &order);
        set_filter_strategy(FilterStrategy::paeth, state, job);
    }
    if (job->is_gray && job->stat_same < job->stat_changed) {
        set_palette_order(PalettePreset::translucent_first, &order);
        set_filter_strategy(FilterStrategy::min_entropy, state, job);
        if (job->alpha_in_stats && !job->single_alpha)
            set_transparent_color(pixels.data(), 255, 255, 255, job);
    }
    if (job->color_count <= 96) {
        set_palette_order(PalettePreset::first_appearance, &order);
        set_filter_strategy(FilterStrategy::none, state, job);
    }
    return order;
}

// Which trial an equal size goes to.
enum class TieGoesTo { baseline, tuned };

// Keeps the smaller of the baseline and tuned results in `result`, and
// records both sizes. A failed tuned trial does not undo a good baseline.
unsigned keep_smaller_trial(std::vector<uint8_t>& result, std::vector<uint8_t>& baseline,
                            unsigned code_baseline, std::vector<uint8_t>& tuned, unsigned code_tuned,
                            TieGoesTo tie, ImageJob* job) {
    job->size_baseline = static_cast<uint32_t>(trial_size(code_baseline, baseline, job));
    job->size_tuned = static_cast<uint32_t>(trial_size(code_tuned, tuned, job));
    const bool tuned_smaller =
        tie == TieGoesTo::tuned ? tuned.size() <= baseline.size() : tuned.size() < baseline.size();
    if (code_tuned == 0 && (code_baseline != 0 || tuned_smaller)) {
        result.swap(tuned);
        return 0;
    }
    result.swap(baseline);
    return code_baseline == 0 ? 0 : code_tuned;
}

// The baseline (no filter) and the tuned trial (minimum entropy, hidden
// colours taken from their neighbours) in two sections, each with its own
// state and settings, the quick compressor and first-appearance order.
unsigned encode_sections(std::vector<uint8_t>& result, const std::vector<uint8_t>& pixels, ImageJob* job) {
    std::vector<uint8_t> baseline, tuned;
    unsigned code_baseline = 0, code_tuned = 0;
    const bool clean = job->alpha_in_stats && !job->single_alpha;
    auto section_trial = [&](FilterStrategy strategy, std::vector<uint8_t>& out,
                             const std::vector<uint8_t>& px) {
        State own;
        TrialSettings own_settings = *job;
        const TrialJob own_job(*job, own_settings);
        own.settings.clean_transparent = clean;
        PaletteOrder own_order;
        set_palette_order(PalettePreset::first_appearance, &own_order);
        select_fast_compressor(quick_compressor, own, own_job);
        set_filter_strategy(strategy, own, own_job);
        return encode_trial(out, px, own, own_order, job);
    };
    SectionGuard guard;
    guard.run_all({
        [&] { code_baseline = section_trial(FilterStrategy::none, baseline, pixels); },
        [&] {
            std::vector<uint8_t> copy = pixels;
            if (job->alpha_in_stats && job->color_type > 3 && !job->single_alpha)
                fill_transparent_from_neighbours(copy.data(), job);
            code_tuned = section_trial(FilterStrategy::min_entropy, tuned, copy);
        },
    });
    if (guard.failed()) return guard.code();
    return keep_smaller_trial(result, baseline, code_baseline, tuned, code_tuned, TieGoesTo::tuned, job);
}

// The same two trials one after the other on the caller's state; the tuned
// trial works on the pixels with their hidden colours cleaned.
unsigned encode_in_turn(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, State& state,
                        const PaletteOrder& order, ImageJob* job) {
    set_filter_strategy(FilterStrategy::none, state, job);
    std::vector<uint8_t> baseline;
    const unsigned code_baseline = encode_trial(baseline, pixels, state, order, job);
    if (!(job->alpha_in_stats && job->color_type <= 3)) {
        if (job->alpha_in_stats && !job->single_alpha) fill_transparent_from_neighbours(pixels.data(), job);
        if (job->color_type == 4) {
            std::vector<uint8_t> scratch;
            clean_transparent_round_trip(pixels, scratch, state, order, job);
        }
    }
    set_filter_strategy(FilterStrategy::min_entropy, state, job);
    std::vector<uint8_t> tuned;
    const unsigned code_tuned = encode_trial(tuned, pixels, state, order, job);
    return keep_smaller_trial(result, baseline, code_baseline, tuned, code_tuned, TieGoesTo::baseline, job);
}

}  // namespace

unsigned encode_quick_lossless(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, State& state,
                               ImageJob* job) {
    prepare_transparent_pixels(pixels, state, job);
    const PaletteOrder order = choose_palette_plan(pixels, state, job);
    if (job->color_type == 3 && !job->busy_image) {
        choose_compressor(CompressorUse::final_encoding, state, job);
        return encode_trial(result, pixels, state, order, job);
    }
    if (job->busy_image) return encode_busy(result, pixels, state, order, job);

    select_fast_compressor(quick_compressor, state, job);
    decide_parallel_trials(job);
    if (job->parallel_trials) return encode_sections(result, pixels, job);
    return encode_in_turn(result, pixels, state, order, job);
}

}  // namespace tolvar
