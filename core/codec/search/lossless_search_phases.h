// The lossless search's phases, for the files that hold them: the search
// itself (lossless_search.cpp: the first trials, colour types, final pass,
// few colours and the final encoding) and its palette-order phase
// (palette_order_trials.cpp). Nothing outside the search includes it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/codec/color_mode.h"
#include "core/codec/palette_order.h"
#include "core/codec/png_state.h"
#include "core/codec/search/trial_rules.h"
#include "core/job/job.h"

namespace tolvar::search_phases {

// Up to 64 Ki pixels the palette orders that pay off only there are tried.
constexpr uint32_t small_palette_image = 65536;
// A tuned trial that loses by no more than this (percent of the baseline)
// is still preferred, as it usually wins after the strong compressor.
constexpr uint32_t palette_ratio_threshold = 96;
constexpr uint32_t other_ratio_threshold = 98;

// Clears tuned_better again for images where the tuned settings rarely
// survive the final encoding.
void recheck_tuned(ImageJob* job);

struct PaletteFacts {
    size_t entries = 0;
    uint32_t gray = 0;
    bool mostly_bright = false;
    uint8_t average[3] = {0, 0, 0};
};

// Whether the search ends here, and with which status.
struct Stop {
    bool ended = false;
    unsigned status = 0;
};
inline constexpr Stop keep_searching{};
inline Stop end_search(unsigned status) {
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

}  // namespace tolvar::search_phases
