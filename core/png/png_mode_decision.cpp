// The automatic choice between lossless, lossy true-colour and lossy
// palette encoding. A lossy score is summed from the image statistics in
// named phases; a trial quantization settles the close cases; then the
// lossy mode is picked and the rules that keep or drop it are applied.
//
// The score is a count of reasons to go lossy: every phase returns the
// points it adds, and the thresholds are percentages of the neighbour
// statistics (0 to 100) measured by measure_neighbours.
#include "core/png/png_mode_decision.h"

#include <algorithm>

#include "core/png/quantize_palette.h"

namespace tolvar {

namespace {

// The statistics the decision reads, under their own names.
struct ModeEvidence {
    int64_t colors;       // distinct colours counted (may stop at the limit)
    int64_t same;         // % of neighbour pairs that do not change
    int64_t changed;      // % of neighbour pairs that change
    int64_t extreme;      // % of opaque pixels near black or white
    int64_t flat;         // % of smooth neighbourhoods
    int64_t black_white;  // % of pixels that are almost pure black or white
    bool gray;
    bool animated;
    bool palette_type;  // the chosen colour type is 3 (palette)
    bool no_clear_pixels;
    bool flat_and_opaque;  // every neighbourhood smooth and nothing clear
};

ModeEvidence gather_evidence(const ImageJob& job) {
    return ModeEvidence{
        .colors = job.color_count,
        .same = static_cast<int64_t>(job.stat_same),
        .changed = static_cast<int64_t>(job.stat_changed),
        .extreme = static_cast<int64_t>(job.stat_extreme),
        .flat = static_cast<int64_t>(job.stat_flat),
        .black_white = static_cast<int64_t>(job.stat_black_white),
        .gray = job.is_gray != 0,
        .animated = job.animated != 0,
        .palette_type = job.color_type == 3,
        .no_clear_pixels = job.clear_count == 0,
        .flat_and_opaque = job.stat_flat == 100 && job.clear_count == 0,
    };
}

// Few colours fit a palette: a palette file, at most 256 colours, or a
// colour image with a few thousand (animations tolerate a quarter more).
int score_palette_fit(const ModeEvidence& e) {
    int points = e.palette_type ? 1 : 0;
    const int64_t few_thousand = e.animated ? 5120 : 4096;
    if (e.colors <= 256) return points + (e.gray ? 1 : 2);
    if (e.colors < few_thousand && !e.gray) points += 1;
    return points;
}

// Repeated neighbours and near-black or near-white pixels. Also says
// whether the low-smoothness bonus is due whatever the change balance.
struct RepetitionScore {
    int points = 0;
    bool low_smoothness_due = false;
};

int extreme_pixel_points(const ModeEvidence& e) {
    if (e.extreme < 60) return 0;
    return (e.changed < e.extreme ? 1 : 0) + (e.changed / 2 < e.same ? 1 : 0);
}

RepetitionScore score_repetition(const ModeEvidence& e) {
    RepetitionScore score;
    if (e.same >= 40) {
        if (e.changed <= 8)
            score.points = e.same < 60 ? 1 : 2;
        else if (e.same >= 60 && e.changed < 16)
            score.points = 1;
        else if (e.extreme < 40)
            return score;
        if (e.extreme < 40) {
            score.low_smoothness_due = true;
            return score;
        }
        score.points += 1;
    }
    score.points += extreme_pixel_points(e);
    return score;
}

// Images with few smooth neighbourhoods (busy drawings, text) lose little
// to a palette. Works on the running score: one point more when nearly
// nothing is smooth, and two instead of one when repeats reach 60% and the
// raised score is exactly 0 or 255.
int add_low_smoothness_points(int score, const ModeEvidence& e) {
    if (e.flat > 18) return score;
    const int raised = e.flat <= 7 ? score + 1 : score;
    return (e.same < 60 || (raised != 0 && raised != 255)) ? raised + 1 : raised + 2;
}

// U >= 25 (a quarter of the pixels near black or white): one point, two
// from 70.
int black_white_points(const ModeEvidence& e) {
    if (e.black_white < 25) return 0;
    return e.black_white < 70 ? 1 : 2;
}

// Changes balanced against repeats, and the black-and-white share.
int score_change_balance(const ModeEvidence& e) {
    const bool changes_dominate = e.same < e.changed && (e.changed - e.same >= 20 || e.flat > 38);
    int points = 0;
    if (!changes_dominate) {
        if (e.same < e.changed && e.no_clear_pixels) points += e.same >= 40 ? 2 : 1;
        if (e.changed < std::min(e.extreme, e.same)) {
            if (e.extreme + e.same - e.changed >= 90) points += 1;
            return points + black_white_points(e);
        }
    }
    // Changes just above the extreme share: black-and-white art.
    if (e.extreme < e.changed && e.changed - e.extreme <= 16) {
        if (e.black_white >= 50) return points + (e.black_white < 70 ? 2 : 3);
        return points + (e.black_white > 24 ? 1 : 0);
    }
    return points + black_white_points(e);
}

// Mostly translucent repetitive images, small images (at most 192 x 192
// pixels, one point more up to 128 x 128) and animations with under 8192
// colours.
int score_size_and_motion(const ModeEvidence& e, const ImageJob& job) {
    int points = 0;
    if (job.translucent_percent >= 80 && e.same >= 70) points += 1;
    if (job.pixel_count <= 36864) points += job.pixel_count < 16385 ? 2 : 1;
    if (e.animated) {
        if (e.colors < 8192) points += 1;
        if (e.gray) points -= 1;
    }
    return points;
}

// The close cases of a colour image with more than a palette's colours: a
// trial quantization says whether its colours fit in one palette.
struct TrialScore {
    int points = 0;
    int64_t trial_colors = 0;  // 0: no trial was run
};

TrialScore score_trial_quantization(const uint8_t* pixels, const ImageJob& job, const ModeEvidence& e,
                                    int score) {
    if (e.colors <= 257 || e.gray) return {};
    if (score >= 2 || e.colors >= 7169 || e.changed >= e.same) return {};
    // Repeats far above changes settle it without a trial; the score is
    // then at least 2, so the lossy mode is picked below.
    const int64_t repeat_lead = e.same - e.changed;
    if (repeat_lead >= 90) return {.points = 2};
    if (repeat_lead >= 80 && score == 1) return {.points = 1};
    const int lead_points = repeat_lead >= 80 ? 1 : 0;
    const int64_t trial = trial_palette_count(pixels, &job);
    return {.points = lead_points + (trial < 256 ? 2 : 0), .trial_colors = trial};
}

struct LossyChoice {
    int score;
    PngMode mode;
};

// Which lossy mode: true colour for smooth opaque images and low scores,
// else a palette. A smooth colour photograph is decided by flatness alone.
LossyChoice pick_lossy_mode(int score, const ModeEvidence& e, const ImageJob& job) {
    if (job.smooth_photo && !e.gray)
        return e.flat_and_opaque ? LossyChoice{0, PngMode::lossy_truecolor}
                                 : LossyChoice{2, PngMode::lossy_palette};
    if (score <= 1) return {score, PngMode::lossy_truecolor};
    if (e.flat_and_opaque) return {0, PngMode::lossy_truecolor};
    return {score, PngMode::lossy_palette};
}

// The rules that keep the lossy mode or fall back to lossless.
PngMode keep_or_drop_lossy(PngMode mode, int64_t trial_colors, const uint8_t* pixels, bool resized,
                           const ImageJob& job, const ModeEvidence& e) {
    // The lossy modes rework the colours under clear pixels, which
    // -noalpha asks to keep.
    if (job.options.keep_hidden_colors && job.clear_count != 0) return PngMode::lossless;
    if (e.gray && e.colors <= 256) return PngMode::lossless;
    if (resized) return mode;  // resizing blends new colours in
    if (job.few_colors || job.smooth_translucent) return PngMode::lossless;
    if (!e.palette_type && e.colors > 256) return mode;  // many colours in a true-colour image
    if (e.animated) return PngMode::lossless;
    if (trial_colors == 0) trial_colors = trial_palette_count(pixels, &job);
    return trial_colors >= e.colors ? PngMode::lossless : mode;
}

}  // namespace

PngMode choose_png_mode(const uint8_t* pixels, bool resized, ImageJob* job) {
    const ModeEvidence evidence = gather_evidence(*job);
    int score = score_palette_fit(evidence);
    const RepetitionScore repetition = score_repetition(evidence);
    score += repetition.points;
    if (repetition.low_smoothness_due || 2 * evidence.changed < evidence.same)
        score = add_low_smoothness_points(score, evidence);
    score += score_change_balance(evidence);
    score += score_size_and_motion(evidence, *job);
    const TrialScore trial = score_trial_quantization(pixels, *job, evidence, score);
    score += trial.points;
    const LossyChoice lossy = pick_lossy_mode(score, evidence, *job);
    return keep_or_drop_lossy(lossy.mode, trial.trial_colors, pixels, resized, *job, evidence);
}

}  // namespace tolvar
