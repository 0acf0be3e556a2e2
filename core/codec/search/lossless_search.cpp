// The lossless search as a sequence of phases. `search_lossless` at the end
// of this file reads top to bottom: prepare the transparent pixels, run the
// trials that settle the encoding settings (baseline against tuned, other
// colour types, a final pass with stronger filters, palette orders), then
// the few-colours re-encode or the final encoding. Each phase says in its
// result which phase comes next.
#include "core/codec/search/lossless_search.h"

#include <algorithm>
#include <optional>

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_decode.h"
#include "core/codec/read_filter_types.h"
#include "core/codec/search/compressor_select.h"
#include "core/codec/search/lossless_search_phases.h"
#include "core/codec/search/small_image_trials.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/search/trial_rules.h"
#include "core/codec/section_guard.h"

namespace tolvar {

namespace search_phases {

namespace {

// Pixel-count bounds of the search.
// Up to 16 Ki pixels the alpha colour type is worth a trial.
constexpr uint32_t tiny_image = 16384;
// Above this many pixels a busy image is encoded once, with whichever of
// literals only or the final compressor won on a strip of its first rows.
constexpr uint32_t literal_strip_limit = 16777215;
// Up to this many pixels a busy image at the highest level lets the final
// compressor pick its own row filters; above it, the literal trial's filters
// are reused to save a filter search that no longer pays for its time.
constexpr uint32_t busy_filter_reuse_limit = 10061584;
// Colours from which the strongest filter strategy may pay off.
constexpr uint32_t final_pass_colors = 1281;
// A translucent palette result competes with an alpha colour type only
// while it is this small: beyond it the palette's compactness always wins.
constexpr uint32_t alpha_type_trial_size_limit = 4095;
// Few-colour images with more colours than this get the depth-8 re-encode;
// with fewer, the packed low-depth palette is already the smallest form.
constexpr uint32_t few_colors_reencode_min = 4;
// Palette results of images in which more than this percentage of pixels
// differ from their neighbours get a literals-only retry: their matches are
// too short for the matcher to gain on plain literals.
constexpr uint64_t literals_retry_changed_percent = 49;
// Neighbour statistics (percent) from which the tuned recheck treats an
// image as flat areas with sharp edges.
constexpr uint64_t recheck_same_percent = 70;
constexpr uint64_t recheck_extreme_percent = 65;
// Trials whose compressor searched harder than this are rechecked too.
constexpr uint8_t recheck_fast_level = static_cast<uint8_t>(deflate::FastCompressor::lazy_depth20);
// Tuned settings rarely survive the final encoding at this few colours.
constexpr uint32_t recheck_color_count = 96;

void use_filter_list(State& state, ImageJob* job, const std::vector<uint8_t>& png,
                     std::vector<uint8_t>& list) {
    bool failed = false;
    read_filter_types(png, job->height, list, failed);
    if (failed || list.size() < job->height) return;
    set_filter_strategy(FilterStrategy::predefined, state, job);
    state.settings.predefined_filters = list.data();
}

FirstWinner judge_tuned_trial(uint64_t tuned_size, ImageJob* job) {
    const uint8_t type = job->color_type;
    const bool palette = type == 3;
    const FirstWinner baseline =
        palette ? FirstWinner::baseline : FirstWinner::baseline_with_black_transparent;
    job->tuned_better = tuned_size < job->size_baseline;
    if (tuned_size < job->size_baseline) return FirstWinner::tuned;
    if (type == 0 || type == 2) return FirstWinner::baseline;
    if (tuned_size == job->size_baseline) return baseline;
    job->size_ratio = static_cast<uint32_t>(100 * uint64_t{job->size_baseline} / tuned_size);
    job->tuned_better = job->size_ratio > (palette ? palette_ratio_threshold : other_ratio_threshold);
    recheck_tuned(job);
    return job->tuned_better ? FirstWinner::tuned : baseline;
}

}  // namespace

void recheck_tuned(ImageJob* job) {
    if (job->color_count <= recheck_color_count ||
        (job->stat_same > recheck_same_percent && job->stat_extreme > recheck_extreme_percent &&
         job->fast_level > recheck_fast_level))
        job->tuned_better = 0;
}

unsigned LosslessSearch::fail() {
    pixels_.clear();
    pixels_.shrink_to_fit();
    return 1u;
}

void LosslessSearch::prepare_transparent_pixels() {
    if (job_->alpha_in_stats && job_->single_alpha && job_->color_type != 3) {
        pick_unique_transparent_color(pixels_.data(), job_);
        state_.settings.clean_transparent = 0;
        job_->alpha_in_stats = 0;
    } else if (job_->alpha_in_stats) {
        set_transparent_color(pixels_.data(), 0, 0, 0, job_);
    } else {
        state_.settings.clean_transparent = 0;
    }
}

// Baseline against tuned, then the colour types, the final pass and the
// palette orders, each phase naming the next.
Stop LosslessSearch::run_trials() {
    choose_compressor(CompressorUse::search_trial, state_, job_);
    decide_parallel_trials(job_);
    const FirstTrials first =
        job_->parallel_trials ? run_first_trials_in_parallel() : run_first_trials_in_turn();
    if (first.stop.ended) return first.stop;
    const Route route = keep_first_winner(judge_tuned_trial(first.tuned_size, job_), first.tuned_size);
    Next next = route.next;
    if (next == Next::color_types) next = try_color_types(route.tuned_kept);
    if (next == Next::final_pass) next = run_final_pass();
    if (next == Next::palette_orders) return try_palette_orders();
    return keep_searching;
}

// The baseline trial of a parallel section: its own state and settings,
// first-appearance palette order, no filter, into the result.
uint64_t LosslessSearch::baseline_section(const std::vector<uint8_t>& pixels, ColorMode& mode) {
    State own;
    TrialSettings own_settings = *job_;
    const TrialJob own_job(*job_, own_settings);
    own.settings.clean_transparent = clean_in_sections();
    choose_compressor(CompressorUse::search_trial, own, own_job);
    PaletteOrder own_order;
    set_palette_order(PalettePreset::first_appearance, &own_order);
    set_filter_strategy(FilterStrategy::none, own, own_job);
    const uint64_t size = trial_size(encode_trial(result_, pixels, own, own_order, job_), result_, job_);
    mode = own.png_info.encoded_color;
    return size;
}

// A tuned trial on its own state and settings: transparent pixels filled
// from their neighbours, the tuned palette order, and the strategy rule
// (no fixed strategy given) or the fixed strategy.
uint64_t LosslessSearch::tuned_section(std::optional<FilterStrategy> fixed, std::vector<uint8_t>& pixels,
                                       std::vector<uint8_t>& out) {
    State own;
    TrialSettings own_settings = *job_;
    const TrialJob own_job(*job_, own_settings);
    own.settings.clean_transparent = clean_in_sections();
    choose_compressor(CompressorUse::search_trial, own, own_job);
    if (fills_transparent(job_)) fill_transparent_from_neighbours(pixels.data(), job_);
    PaletteOrder own_order;
    set_tuned_order(&own_order);
    if (fixed)
        set_filter_strategy(*fixed, own, own_job);
    else
        choose_filter_strategy(own, own_job);
    return trial_size(encode_trial(out, pixels, own, own_order, job_), out, job_);
}

// Baseline, tuned and strongest-filter trials side by side.
FirstTrials LosslessSearch::run_first_trials_in_parallel() {
    const std::vector<uint8_t> baseline_pixels = pixels_;
    std::vector<uint8_t> strong_pixels, strong_bytes;
    const bool strong = highest_level(job_) && job_->pixel_count < job_->final_pass_limit &&
                        job_->color_type != 3 && job_->color_count >= final_pass_colors &&
                        job_->fast_level == static_cast<uint8_t>(deflate::FastCompressor::hash_one_slot);
    if (strong) strong_pixels = pixels_;
    uint64_t baseline_size = raw_size_, tuned_size = raw_size_, strong_size = raw_size_;
    ColorMode baseline_mode;
    SectionGuard guard;
    guard.run_all({
        [&] { baseline_size = baseline_section(baseline_pixels, baseline_mode); },
        [&] { tuned_size = tuned_section(std::nullopt, pixels_, spare_); },
        [&] {
            if (strong)
                strong_size = tuned_section(FilterStrategy::rows_in_rle_stream, strong_pixels, strong_bytes);
        },
    });
    if (guard.failed()) return {end_search(guard.code())};
    job_->final_pass_limit = 0;
    job_->size_baseline = static_cast<uint32_t>(baseline_size);
    job_->size_tuned = static_cast<uint32_t>(std::min(tuned_size, strong_size));
    if (strong_size < tuned_size) spare_.swap(strong_bytes);
    if (baseline_size < tuned_size) {
        set_palette_order(PalettePreset::first_appearance, &order_);
        set_filter_strategy(FilterStrategy::none, state_, job_);
    } else {
        set_palette_order(PalettePreset::red_brightness_chain, &order_);
        choose_filter_strategy(state_, job_);
    }
    if (job_->color_count <= 256) job_->color_type = 3;
    baseline_palette_ = baseline_mode;
    return {keep_searching, job_->size_tuned};
}

// Baseline, then tuned, one after the other.
FirstTrials LosslessSearch::run_first_trials_in_turn() {
    set_palette_order(PalettePreset::first_appearance, &order_);
    set_filter_strategy(FilterStrategy::none, state_, job_);
    unsigned code = encode_trial(result_, pixels_, state_, order_, job_);
    if (code != 0 || result_.empty()) return {end_search(fail())};
    job_->size_baseline = static_cast<uint32_t>(result_.size());
    job_->color_type = job_color_type(state_.png_info.encoded_color_type);
    baseline_palette_ = state_.png_info.encoded_color;
    if (fills_transparent(job_)) fill_transparent_from_neighbours(pixels_.data(), job_);
    set_tuned_order(&order_);
    choose_filter_strategy(state_, job_);
    if (job_->color_type == 4) {
        std::vector<uint8_t> scratch;
        clean_transparent_round_trip(pixels_, scratch, state_, order_, job_);
    }
    code = encode_trial(result_, pixels_, state_, order_, job_);
    if (code != 0 || result_.empty()) return {end_search(fail())};
    job_->size_tuned = static_cast<uint32_t>(result_.size());
    return {keep_searching, result_.size()};
}

Route LosslessSearch::keep_first_winner(FirstWinner winner, uint64_t tuned_size) {
    if (winner == FirstWinner::tuned) {
        job_->size_best = static_cast<uint32_t>(tuned_size);
        if (job_->color_type == 3) return {Next::color_types, true};
        if (spare_.size() >= min_png_file_size) result_.swap(spare_);
        return {Next::final_pass, true};
    }
    if (winner == FirstWinner::baseline_with_black_transparent && job_->alpha_in_stats)
        set_transparent_color(pixels_.data(), 0, 0, 0, job_);
    set_palette_order(PalettePreset::first_appearance, &order_);
    set_filter_strategy(FilterStrategy::none, state_, job_);
    job_->size_best = job_->size_baseline;
    if (job_->color_type == 3) return {Next::color_types, false};
    return {Next::final_encoding, false};
}

// A palette result against a palette without translucency (256 entries),
// an opaque colour type or an alpha colour type.
Next LosslessSearch::try_color_types(bool tuned_kept) {
    if (job_->translucent_percent > 0)
        return job_->size_best <= alpha_type_trial_size_limit ? try_alpha_color_type() : Next::palette_orders;
    if (baseline_palette_.palette_size == 256 && !tuned_kept) {
        if (job_->is_gray) {
            job_->color_type = 0;
            state_.settings.auto_color = 0;
            state_.png_info.color = rgba8_mode();
            state_.png_info.color.color_type = 0;
            return Next::final_encoding;
        }
        result_.clear();
        return Next::palette_orders;
    }
    return try_opaque_color_type(tuned_kept);
}

// Encodes into the result as colour type `type`; true when that beats the
// best size, which then becomes the job's colour type.
bool LosslessSearch::wins_as_color_type(unsigned type) {
    state_.png_info.color = rgba8_mode();
    state_.png_info.color.color_type = type;
    const unsigned code = encode_trial(result_, pixels_, state_, order_, job_);
    if (code != 0 || result_.size() < min_png_file_size || result_.size() >= job_->size_best) return false;
    job_->size_best = static_cast<uint32_t>(result_.size());
    job_->color_type = static_cast<uint8_t>(type);
    state_.png_info.encoded_color_type = type;
    return true;
}

// A gray image as gray, a coloured one as RGB when the tuned trial won.
Next LosslessSearch::try_opaque_color_type(bool tuned_kept) {
    state_.settings.auto_color = 0;
    if ((job_->is_gray || tuned_kept) && wins_as_color_type(job_->is_gray ? 0 : 2))
        return job_->tuned_better ? Next::final_pass : Next::final_encoding;
    state_.settings.auto_color = 1;
    return Next::palette_orders;
}

// Small translucent images as gray+alpha or RGBA.
Next LosslessSearch::try_alpha_color_type() {
    if (job_->pixel_count <= tiny_image) {
        state_.settings.auto_color = 0;
        set_filter_strategy(FilterStrategy::none, state_, job_);
        if (wins_as_color_type(job_->is_gray ? 4 : 6)) {
            job_->tuned_better = 0;
            return Next::final_encoding;
        }
    }
    state_.settings.auto_color = 1;
    if (job_->color_type == 3) return Next::palette_orders;
    return job_->tuned_better ? Next::final_pass : Next::final_encoding;
}

// The strongest filter strategy once more where it may pay off.
void LosslessSearch::try_stronger_filters() {
    if (highest_level(job_) && job_->pixel_count < job_->final_pass_limit &&
        job_->color_count >= final_pass_colors &&
        job_->fast_level == static_cast<uint8_t>(deflate::FastCompressor::hash_one_slot)) {
        job_->final_pass = 1;
        choose_filter_strategy(state_, job_);
        const unsigned code = encode_trial(spare_, pixels_, state_, order_, job_);
        if (code == 0 && spare_.size() >= min_png_file_size && spare_.size() < result_.size()) {
            result_.swap(spare_);
            job_->size_tuned = job_->size_best = static_cast<uint32_t>(result_.size());
        }
    } else {
        job_->final_pass = 0;
    }
}

// The final pass, then the result's own row filters for what follows;
// translucent RGBA results give their decoded pixels back.
Next LosslessSearch::run_final_pass() {
    try_stronger_filters();
    use_filter_list(state_, job_, result_, result_filters_);
    if (job_->color_type == 6 && job_->alpha_in_stats && job_->translucent_percent >= 3 && !result_.empty()) {
        State decoder;
        std::vector<uint8_t> decoded;
        unsigned width = 0, height = 0;
        if (decode_png_bytes(decoded, &width, &height, decoder, result_) == 0 &&
            decoded.size() == pixels_.size())
            pixels_.swap(decoded);
    }
    return job_->color_type == 3 ? Next::palette_orders : Next::final_encoding;
}

// Few colours: first-appearance order and no filter; from level 3 an image with more
// than a handful of colours is decoded from its own trial and encoded
// again at depth 8, and the smaller of the two ends the search.
Stop LosslessSearch::encode_few_colors() {
    set_palette_order(PalettePreset::first_appearance, &order_);
    set_filter_strategy(FilterStrategy::none, state_, job_);
    if (job_->options.png_level <= 2 || job_->color_count <= few_colors_reencode_min) return keep_searching;
    choose_compressor(CompressorUse::search_trial, state_, job_);
    const unsigned code = encode_trial(result_, pixels_, state_, order_, job_);
    if (code != 0 || result_.empty()) return end_search(fail());
    std::vector<uint8_t> decoded;
    unsigned width = 0, height = 0;
    if (decode_png_bytes(decoded, &width, &height, state_, result_) == 0 &&
        decoded.size() == pixels_.size()) {
        pixels_.swap(decoded);
        state_.settings.auto_color = 0;
        state_.png_info.color.bit_depth = 8;
        if (encode_trial(spare_, pixels_, state_, order_, job_) == 0 && spare_.size() >= min_png_file_size &&
            spare_.size() <= result_.size())
            result_.swap(spare_);
        state_.settings.auto_color = 1;
    }
    job_->size_best = static_cast<uint32_t>(result_.size());
    return end_search(0);
}

// Busy images: very large ones are encoded here once, with the compressor
// a strip of their first rows chose; the others get a literals-only trial
// whose row filters the final encoding may reuse.
Stop LosslessSearch::encode_busy_strip() {
    order_.order = PaletteMethod::red_brightness_chain;
    set_filter_strategy(FilterStrategy::min_entropy, state_, job_);
    if (job_->pixel_count > literal_strip_limit) {
        if (literals_win_on_strip(pixels_, state_, order_, job_,
                                  deflate::FastCompressor::near_optimal_depth30_4_passes))
            select_fast_compressor(deflate::FastCompressor::literals_only, state_, job_);
        else
            choose_compressor(CompressorUse::final_encoding, state_, job_);
        const unsigned code = encode_trial(result_, pixels_, state_, order_, job_);
        if (code != 0 || result_.empty()) return end_search(fail());
        job_->size_best = static_cast<uint32_t>(result_.size());
        return end_search(0);
    }
    select_fast_compressor(deflate::FastCompressor::literals_only, state_, job_);
    const unsigned code = encode_trial(spare_, pixels_, state_, order_, job_);
    if (code != 0 || spare_.empty()) return end_search(fail());
    choose_compressor(CompressorUse::search_trial, state_, job_);
    if (job_->options.png_level < 4 || job_->pixel_count > busy_filter_reuse_limit)
        use_filter_list(state_, job_, spare_, strip_filters_);
    return keep_searching;
}

// Literals only with the result's own row filters, kept when smaller.
void LosslessSearch::try_literals_only() {
    State literal = state_;
    select_fast_compressor(deflate::FastCompressor::literals_only, literal, job_);
    use_filter_list(literal, job_, result_, result_filters_);
    if (encode_trial(spare_, pixels_, literal, order_, job_) == 0 && spare_.size() >= min_png_file_size &&
        spare_.size() < result_.size())
        result_.swap(spare_);
}

// The final encoding with the compressor of the level; a tuned palette
// result of a busy-edged image, or a busy image's literal trial, may still
// replace it.
unsigned LosslessSearch::encode_final() {
    if (job_->busy_image) {
        const Stop stop = encode_busy_strip();
        if (stop.ended) return stop.status;
    }
    choose_compressor(CompressorUse::final_encoding, state_, job_);
    const unsigned code = encode_trial(result_, pixels_, state_, order_, job_);
    if (code != 0 || result_.empty()) return fail();
    if (job_->tuned_better && state_.png_info.encoded_color_type == 3 &&
        job_->stat_changed > literals_retry_changed_percent) {
        try_literals_only();
    } else if (job_->busy_image && spare_.size() >= min_png_file_size && spare_.size() < result_.size()) {
        result_.swap(spare_);
    }
    job_->size_best = static_cast<uint32_t>(result_.size());
    return 0;
}

}  // namespace search_phases

namespace {

using search_phases::LosslessSearch;
using search_phases::Stop;

// The trials, then the encoding they settled on.
unsigned search_and_encode(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, ImageJob* job) {
    LosslessSearch search(result, pixels, job);
    search.prepare_transparent_pixels();
    if (!job->few_colors && !job->busy_image) {
        const Stop stop = search.run_trials();
        if (stop.ended) return stop.status;
    }
    if (job->few_colors) {
        const Stop stop = search.encode_few_colors();
        if (stop.ended) return stop.status;
    }
    return search.encode_final();
}

}  // namespace

unsigned search_lossless(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, ImageJob* job) {
    const unsigned status = search_and_encode(result, pixels, job);
    if (status == 0) refine_small_result(result, job);
    return status;
}

}  // namespace tolvar
