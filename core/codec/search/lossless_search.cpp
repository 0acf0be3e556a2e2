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
#include "core/codec/search/small_image_trials.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/search/trial_rules.h"
#include "core/codec/section_guard.h"

namespace tolvar {

namespace {

// Pixel-count bounds of the search.
// Up to 64 Ki pixels the palette orders that pay off only there are tried.
constexpr uint32_t small_palette_image = 65536;
// Up to 16 Ki pixels the alpha colour type is worth a trial.
constexpr uint32_t tiny_image = 16384;
// Above about 9 million pixels a flat palette image skips the palette-order
// trials: their time no longer pays for the bytes they find.
constexpr uint32_t very_large_palette_image = 8959999;
// Above a megapixel an opaque colour palette's fourth candidate is the
// blue-leaning distance chain.
constexpr uint32_t megapixel = 1048575;
// Above this many pixels a busy image is encoded once, with whichever of
// literals only or the final compressor won on a strip of its first rows.
constexpr uint32_t literal_strip_limit = 16777215;
// Up to this many pixels a busy image at the highest level lets the final
// compressor pick its own row filters; above it, the literal trial's filters
// are reused to save a filter search that no longer pays for its time.
constexpr uint32_t busy_filter_reuse_limit = 10061584;
// Colours from which the strongest filter strategy may pay off.
constexpr uint32_t final_pass_colors = 1281;
// A tuned trial that loses by no more than this (percent of the baseline)
// is still preferred, as it usually wins after the strong compressor.
constexpr uint32_t palette_ratio_threshold = 96;
constexpr uint32_t other_ratio_threshold = 98;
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
// Palette statistics: entries with R + G + B below this count as dark
// (the midpoint of the 0..765 sum, rounded up); more than this many gray
// entries make a mostly gray palette.
constexpr int dark_entry_sum = 387;
constexpr uint32_t gray_palette_entries = 80;
// Neighbour statistics (percent) from which the very large palette rule
// and the tuned recheck treat an image as flat areas with sharp edges.
constexpr uint64_t very_large_palette_same_percent = 69;
constexpr uint64_t recheck_same_percent = 70;
constexpr uint64_t recheck_extreme_percent = 65;
// Trials whose compressor searched harder than this are rechecked too.
constexpr uint8_t recheck_fast_level = static_cast<uint8_t>(deflate::FastCompressor::lazy_depth20);
// Tuned settings rarely survive the final encoding at this few colours.
constexpr uint32_t recheck_color_count = 96;
// Very large palette images with this many entries or fewer take the
// fixed order and strategy instead of the palette-order trials.
constexpr size_t very_large_palette_entries = 128;
// Palettes with this many or more translucent entries keep the order that
// groups them (chain_from_first) when no palette trial is kept.
constexpr uint16_t translucent_group_entries = 24;

bool highest_level(const ImageJob* job) {
    return job->options.png_level >= 4;
}

struct PaletteFacts {
    size_t entries = 0;
    uint32_t gray = 0;
    bool mostly_bright = false;
    uint8_t average[3] = {0, 0, 0};
};

PaletteFacts palette_facts(const ColorMode& palette, ImageJob* job) {
    PaletteFacts facts;
    facts.entries = palette.palette_size;
    uint32_t dark = 0, not_opaque = 0;
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < palette.palette_size; ++i) {
        const uint8_t* entry = &palette.palette[i * 4];
        if (entry[3] < 255) ++not_opaque;
        if (entry[0] == entry[1] && entry[1] == entry[2]) ++facts.gray;
        if (entry[0] + entry[1] + entry[2] < dark_entry_sum) ++dark;
        for (int c = 0; c < 3; ++c) sum[c] += entry[c];
    }
    job->trns_entries = static_cast<uint16_t>(not_opaque);
    facts.mostly_bright = dark > 0 && facts.entries / 2 < facts.entries - dark;
    for (int c = 0; c < 3 && facts.entries; ++c)
        facts.average[c] = static_cast<uint8_t>(sum[c] / facts.entries);
    return facts;
}

// Clears tuned_better again for images where the tuned settings rarely
// survive the final encoding.
void recheck_tuned(ImageJob* job) {
    if (job->color_count <= recheck_color_count ||
        (job->stat_same > recheck_same_percent && job->stat_extreme > recheck_extreme_percent &&
         job->fast_level > recheck_fast_level))
        job->tuned_better = 0;
}

void use_filter_list(State& state, ImageJob* job, const std::vector<uint8_t>& png,
                     std::vector<uint8_t>& list) {
    bool failed = false;
    read_filter_types(png, job->height, list, failed);
    if (failed || list.size() < job->height) return;
    set_filter_strategy(FilterStrategy::predefined, state, job);
    state.settings.predefined_filters = list.data();
}

// Whether the search ends here, and with which status.
struct Stop {
    bool ended = false;
    unsigned status = 0;
};
constexpr Stop keep_searching{};
Stop end_search(unsigned status) {
    return {true, status};
}

// Which phase the search runs next after a trial phase.
enum class Next { color_types, final_pass, palette_orders, final_encoding };

// Which settings the comparison of the first two trials keeps; the second
// baseline form first gives fully transparent pixels black again.
enum class FirstWinner { tuned, baseline, baseline_with_black_transparent };

struct FirstTrials {
    Stop stop;
    uint64_t tuned_size = 0;
};

struct Route {
    Next next = Next::final_encoding;
    bool tuned_kept = false;
};

// One palette order and the size of its trial (the raw size when the trial
// did not run or failed).
struct PaletteCandidate {
    PaletteOrder order;
    uint64_t size = 0;
};

// The vertical-neighbour trial and the three candidate orders that compete with it.
struct PaletteCandidates {
    uint64_t vertical_size = 0;
    PaletteCandidate second, third, fourth;
};

// The candidates that are no larger than any other and than the tuned size.
struct CandidateMarks {
    bool vertical = false, second = false, third = false, fourth = false;
};

// The running choice of the palette phase.
struct PaletteChoice {
    uint64_t best = 0;
    uint64_t tuned = 0;
    bool keep = false;
};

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

// Marks, in order, each candidate no larger than the others and than the
// tuned size so far; a marked candidate lowers the tuned size.
CandidateMarks mark_smallest_candidates(const PaletteCandidates& trials, uint64_t& tuned) {
    const uint64_t vertical = trials.vertical_size, second = trials.second.size, third = trials.third.size,
                   fourth = trials.fourth.size;
    CandidateMarks marks;
    if (vertical <= second && vertical <= third && vertical <= fourth && vertical >= min_png_file_size &&
        vertical <= tuned)
        marks.vertical = true, tuned = vertical;
    if (second <= vertical && second <= third && second <= fourth && second >= min_png_file_size &&
        second <= tuned)
        marks.second = true, tuned = second;
    if (third <= vertical && third <= second && third <= fourth && third >= min_png_file_size &&
        third <= tuned)
        marks.third = true, tuned = third;
    if (fourth <= vertical && fourth <= second && fourth <= third && fourth >= min_png_file_size &&
        fourth <= tuned)
        marks.fourth = true, tuned = fourth;
    return marks;
}

class LosslessSearch {
public:
    LosslessSearch(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, ImageJob* job)
        : result_(result), pixels_(pixels), job_(job), raw_size_(uint64_t{job->pixel_count} * 4) {}

    void prepare_transparent_pixels();
    Stop run_trials();
    Stop encode_few_colors();
    unsigned encode_final();

private:
    unsigned fail();
    bool clean_in_sections() const { return job_->alpha_in_stats && !job_->single_alpha; }
    static bool fills_transparent(const ImageJob* job) {
        return job->alpha_in_stats && job->color_type > 3 && !job->single_alpha;
    }
    void set_tuned_order(PaletteOrder* order) const {
        set_palette_order(job_->pixel_count < small_palette_image + 1 ? PalettePreset::chain_from_highest
                                                                      : PalettePreset::red_brightness_chain,
                          order);
    }

    FirstTrials run_first_trials_in_parallel();
    FirstTrials run_first_trials_in_turn();
    uint64_t baseline_section(const std::vector<uint8_t>& pixels, ColorMode& mode);
    uint64_t tuned_section(std::optional<FilterStrategy> fixed, std::vector<uint8_t>& pixels,
                           std::vector<uint8_t>& out);
    Route keep_first_winner(FirstWinner winner, uint64_t tuned_size);
    Next try_color_types(bool tuned_kept);
    Next try_opaque_color_type(bool tuned_kept);
    Next try_alpha_color_type();
    bool wins_as_color_type(unsigned type);
    Next run_final_pass();
    void try_stronger_filters();
    Stop try_palette_orders();
    bool takes_very_large_palette_order(const PaletteFacts& facts);
    unsigned run_palette_order_trials(const PaletteFacts& facts, PaletteCandidates& trials);
    void choose_candidate_orders(const PaletteFacts& facts, uint64_t vertical_size, PaletteCandidates& trials,
                                 bool with_fourth);
    void choose_palette_order(const PaletteCandidates& trials);
    bool weigh_marks(const PaletteCandidates& trials, const CandidateMarks& marks, PaletteChoice& choice);
    void take_vertical_if_smaller(const PaletteCandidates& trials, PaletteChoice& choice);
    void adopt_smaller_candidates(const PaletteCandidates& trials, const CandidateMarks& marks,
                                  PaletteChoice& choice);
    Stop encode_busy_strip();
    void try_literals_only();

    std::vector<uint8_t>& result_;
    std::vector<uint8_t>& pixels_;
    ImageJob* job_;
    // Trials that failed or are too short to be a PNG count as this size.
    const uint64_t raw_size_;
    State state_;
    PaletteOrder order_;
    // The spare trial output: the tuned trial, the final pass, the busy
    // literal trial and the retries compete from it with the result.
    std::vector<uint8_t> spare_;
    // Row filter lists the state may point to until the final encoding.
    std::vector<uint8_t> result_filters_, strip_filters_;
    // The colour mode the baseline trial encoded with.
    ColorMode baseline_palette_;
};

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

// Very large, few-entry, flat palette images of a coloured image skip the
// palette-order trials for a fixed order and strategy.
bool LosslessSearch::takes_very_large_palette_order(const PaletteFacts& facts) {
    if (job_->pixel_count <= very_large_palette_image || facts.entries > very_large_palette_entries ||
        job_->stat_same <= very_large_palette_same_percent || !job_->tuned_better || job_->is_gray)
        return false;
    set_palette_order(PalettePreset::chain_from_first, &order_);
    set_filter_strategy(FilterStrategy::rows_deflated_alone, state_, job_);
    return true;
}

// The palette statistics of the baseline palette decide the candidate
// palette orders; their trials decide the order of the final encoding.
Stop LosslessSearch::try_palette_orders() {
    if (baseline_palette_.palette_size == 0 || baseline_palette_.color_type != 3) return keep_searching;
    const PaletteFacts facts = palette_facts(baseline_palette_, job_);
    bool small_translucent = false;
    if (job_->alpha_in_stats && job_->translucent_percent > 0) {
        small_translucent = job_->pixel_count <= small_palette_image;
        if (!small_translucent)
            set_transparent_color(pixels_.data(), facts.average[0], facts.average[1], facts.average[2], job_);
    }
    if (!small_translucent && takes_very_large_palette_order(facts)) return keep_searching;
    PaletteCandidates trials;
    const unsigned code = run_palette_order_trials(facts, trials);
    if (code != 0) return end_search(code);
    choose_palette_order(trials);
    return keep_searching;
}

// The second to fourth candidate orders, from the palette facts and from whether the
// vertical-neighbour trial beat the tuned size.
void LosslessSearch::choose_candidate_orders(const PaletteFacts& facts, uint64_t vertical_size,
                                             PaletteCandidates& trials, bool with_fourth) {
    const uint32_t pixel_count = job_->pixel_count;
    const bool gray = job_->is_gray;
    set_palette_order(pixel_count < small_palette_image + 1 ? PalettePreset::chain_from_lowest_ungrouped
                                                            : PalettePreset::sorted_by_key,
                      &trials.second.order);
    if (vertical_size < job_->size_tuned) trials.second.order.order = PaletteMethod::neighbour_count;
    PaletteOrder& third = trials.third.order;
    third.order = facts.gray > gray_palette_entries
                      ? PaletteMethod::red_distance_chain
                      : (facts.mostly_bright ? PaletteMethod::green_brightness_chain
                                             : PaletteMethod::yellow_brightness_chain);
    if (pixel_count <= small_palette_image)
        set_palette_order(PalettePreset::chain_from_highest_ungrouped, &third);
    if (!(facts.gray > gray_palette_entries && pixel_count > small_palette_image) &&
        vertical_size < job_->size_tuned && facts.gray < gray_palette_entries)
        third.order = PaletteMethod::horizontal_neighbours;
    if (!with_fourth) return;
    if (gray)
        set_palette_order(PalettePreset::alpha_chain_from_lowest_ungrouped, &trials.fourth.order);
    else
        set_palette_order(pixel_count < small_palette_image + 1 ? PalettePreset::chain_from_lowest
                                                                : PalettePreset::chain_from_lowest_ungrouped,
                          &trials.fourth.order);
    if (!gray && job_->trns_entries == 0 && pixel_count > megapixel)
        trials.fourth.order.order = PaletteMethod::blue_distance_chain;
}

// The vertical-neighbour trial, then (from level 2) the candidates, side by side when
// the trials run in parallel, each on its own copy of the main state.
unsigned LosslessSearch::run_palette_order_trials(const PaletteFacts& facts, PaletteCandidates& trials) {
    set_filter_strategy(FilterStrategy::min_entropy, state_, job_);
    trials.second.size = trials.third.size = trials.fourth.size = raw_size_;
    trials.second.order.order = PaletteMethod::vertical_neighbours;
    trials.vertical_size =
        trial_size(encode_trial(spare_, pixels_, state_, trials.second.order, job_), spare_, job_);
    if (job_->options.png_level == 1) return 0;
    const bool with_fourth = highest_level(job_);
    choose_candidate_orders(facts, trials.vertical_size, trials, with_fourth);
    std::vector<uint8_t> second_bytes, third_bytes;
    const auto run_candidate = [&](PaletteCandidate& candidate, std::vector<uint8_t>& out, State& state,
                                   const ImageJob* job) {
        candidate.size = trial_size(encode_trial(out, pixels_, state, candidate.order, job), out, job);
    };
    if (!job_->parallel_trials) {
        run_candidate(trials.second, second_bytes, state_, job_);
        run_candidate(trials.third, third_bytes, state_, job_);
        if (with_fourth) run_candidate(trials.fourth, result_, state_, job_);
        return 0;
    }
    const auto run_candidate_on_copy = [&](PaletteCandidate& candidate, std::vector<uint8_t>& out) {
        State own = state_;
        run_candidate(candidate, out, own, job_);
    };
    SectionGuard guard;
    guard.run_all({
        [&] { run_candidate_on_copy(trials.second, second_bytes); },
        [&] { run_candidate_on_copy(trials.third, third_bytes); },
        [&] {
            if (with_fourth) run_candidate_on_copy(trials.fourth, result_);
        },
    });
    return guard.failed() ? guard.code() : 0;
}

void LosslessSearch::take_vertical_if_smaller(const PaletteCandidates& trials, PaletteChoice& choice) {
    if (trials.vertical_size < choice.best) {
        order_.order = PaletteMethod::vertical_neighbours;
        choice.best = trials.vertical_size;
    }
}

// A marked candidate keeps the palette trials' settings; the vertical-neighbour trial
// becomes the order to beat. Returns the keep flag.
bool LosslessSearch::weigh_marks(const PaletteCandidates& trials, const CandidateMarks& marks,
                                 PaletteChoice& choice) {
    if (marks.vertical || marks.second) {
        job_->tuned_better = 1;
        if (marks.vertical || trials.vertical_size < choice.best) {
            order_.order = PaletteMethod::vertical_neighbours;
            choice.best = trials.vertical_size;
        }
        return true;
    }
    if (marks.third || marks.fourth) {
        job_->tuned_better = 1;
        take_vertical_if_smaller(trials, choice);
        return true;
    }
    take_vertical_if_smaller(trials, choice);
    return job_->tuned_better;
}

// Candidates 2, 3 and 4 in turn take over when smaller or marked.
void LosslessSearch::adopt_smaller_candidates(const PaletteCandidates& trials, const CandidateMarks& marks,
                                              PaletteChoice& choice) {
    const PaletteCandidate* candidates[3] = {&trials.second, &trials.third, &trials.fourth};
    const bool marked[3] = {marks.second, marks.third, marks.fourth};
    for (int i = 0; i < 3; ++i) {
        if (candidates[i]->size < choice.best || marked[i]) {
            order_ = candidates[i]->order;
            choice.best = candidates[i]->size;
        }
    }
}

// The palette order of the final encoding, from the trials' sizes against
// the best and the tuned size.
void LosslessSearch::choose_palette_order(const PaletteCandidates& trials) {
    PaletteChoice choice{job_->size_best, job_->size_tuned, false};
    CandidateMarks marks;
    bool marks_count = true;
    if (job_->tuned_better) {
        set_tuned_order(&order_);
    } else {
        marks = mark_smallest_candidates(trials, choice.tuned);
        if (choice.best < choice.tuned) {
            job_->size_ratio = static_cast<uint32_t>(100 * choice.best / choice.tuned);
            job_->tuned_better = job_->size_ratio > palette_ratio_threshold;
            recheck_tuned(job_);
            if (job_->tuned_better) {
                set_tuned_order(&order_);
            } else {
                marks = CandidateMarks{};
                marks_count = false;
                take_vertical_if_smaller(trials, choice);
            }
        }
    }
    if (marks_count) choice.keep = weigh_marks(trials, marks, choice);
    adopt_smaller_candidates(trials, marks, choice);
    job_->size_best = static_cast<uint32_t>(std::min<uint64_t>(choice.best, UINT32_MAX));
    job_->size_tuned = static_cast<uint32_t>(std::min<uint64_t>(choice.tuned, UINT32_MAX));
    if (!choice.keep) {
        set_palette_order(job_->trns_entries < translucent_group_entries ? PalettePreset::translucent_first
                                                                         : PalettePreset::chain_from_first,
                          &order_);
        if (job_->trns_entries == 0) set_palette_order(PalettePreset::first_appearance, &order_);
        set_filter_strategy(FilterStrategy::none, state_, job_);
    }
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
