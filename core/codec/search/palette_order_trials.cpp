// The palette-order phase of the lossless search: the baseline palette's
// statistics pick candidate orders, their trials the order of the final
// encoding.
#include "core/codec/png_chunk_io.h"
#include "core/codec/search/lossless_search_phases.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/section_guard.h"

namespace tolvar::search_phases {

namespace {

// Above about 9 million pixels a flat palette image skips the palette-order
// trials: their time no longer pays for the bytes they find.
constexpr uint32_t very_large_palette_image = 8959999;
// Above a megapixel an opaque colour palette's fourth candidate is the
// blue-leaning distance chain.
constexpr uint32_t megapixel = 1048575;
// Palette statistics: entries with R + G + B below this count as dark
// (the midpoint of the 0..765 sum, rounded up); more than this many gray
// entries make a mostly gray palette.
constexpr int dark_entry_sum = 387;
constexpr uint32_t gray_palette_entries = 80;
// Neighbour statistics (percent) from which the very large palette rule
// treats an image as flat areas with sharp edges.
constexpr uint64_t very_large_palette_same_percent = 69;
// Very large palette images with this many entries or fewer take the
// fixed order and strategy instead of the palette-order trials.
constexpr size_t very_large_palette_entries = 128;
// Palettes with this many or more translucent entries keep the order that
// groups them (chain_from_first) when no palette trial is kept.
constexpr uint16_t translucent_group_entries = 24;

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

}  // namespace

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

}  // namespace tolvar::search_phases
