/*
 * Maps the level, pixel count, colour type and measured facts of an image to concrete encoder
 * settings, and rewrites the colours hidden under fully transparent pixels. The filter and
 * compressor choosers write into the encoder state, so they have to run before the encode they are
 * meant for. Lossless compressors come from two separate ladders, one for the final encoding and
 * one for trials. The pixel helpers work in place on RGBA bytes and keep alpha, except for the
 * round trip, which takes over whatever an encode and a decode give back.
 */
#include "core/codec/search/trial_rules.h"

#include <cstddef>
#include <random>
#include <unordered_set>

#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/search/compressor_select.h"

namespace tolvar {

namespace {

// Pixel-count bounds of the rules below: where a costlier filter or
// compressor stops paying for itself in time.
// Up to about 147 thousand pixels the strongest fast compressors pay off.
constexpr uint32_t small_image = 147455;
// Up to about 3.7 million pixels the next strongest still do.
constexpr uint32_t medium_image = 3686400;
// From about 10 million pixels the compressors step down a notch: the
// stronger ones' time grows faster than what they save.
constexpr uint32_t large_image = 10061585;
// Above 16 Mi pixels level 1 takes its cheapest compressor and trials run one at a time.
constexpr uint32_t huge_image = 16777216;
// Below about 2.8 million pixels RGBA rows may take the trial-compression filters.
constexpr uint32_t rgba_trial_filter_limit = 2795585;
// Above 64 Mi pixels the fast filters take over from the trial-compression ones.
constexpr uint32_t trial_filter_limit = 67108863;
// About 786 thousand pixels: where palette images change compressor settings.
constexpr uint32_t big_palette_image = 786431;

// Level 255 (none given) counts as the highest level.
bool is_level(const TrialJob& job, unsigned level) {
    // The comparison is exact, so 255 matches none of the levels asked for below and drops through
    // to the code after the last test.
    return job.options.png_level == level;
}

}  // namespace

bool highest_level(const ImageJob* job) {
    return job->options.png_level >= 4;
}

void set_filter_strategy(FilterStrategy strategy, State& state, TrialJob job) {
    // The state takes the translated number and the job keeps the enum's own value; both are
    // written here so that they cannot disagree.
    state.settings.filter_strategy = filter_strategy_number(strategy);
    job.settings.filter_choice = static_cast<uint8_t>(strategy);
}

// Size and level matter only to trials: whichever branch it takes, a final pass ends with
// rows_in_rle_stream, or with min_sum for colour type 4. Trials that match none of the first three
// branches, such as palette images or levels 0 and 1, keep min_entropy.
void choose_filter_strategy(State& state, TrialJob job) {
    using enum FilterStrategy;
    FilterStrategy strategy = min_entropy;
    const bool final_pass = job.settings.final_pass;
    const uint32_t n = job.facts.pixel_count;
    if (job.options.png_level >= 2 && job.facts.color_type == 2 && n <= trial_filter_limit) {
        strategy = final_pass ? rows_in_rle_stream : rows_rle_alone;
    } else if (job.options.png_level >= 2 && job.facts.color_type == 6 && n < rgba_trial_filter_limit) {
        // RGBA trials change filter by size: at level 3, two million pixels give rows_rle_alone
        // here, while three million reach the next branch and its short stream variant.
        strategy = final_pass ? rows_in_rle_stream : rows_rle_alone;
    } else if (job.options.png_level >= 2 && job.facts.color_type == 6 && n <= trial_filter_limit) {
        strategy = final_pass ? rows_in_rle_stream : rows_in_rle_stream_short;
    } else if (final_pass) {
        strategy = job.facts.color_type == 4 ? min_sum : rows_in_rle_stream;
    }
    set_filter_strategy(strategy, state, job);
}

// Each path returns as soon as it has selected a compressor, so the order of the tests is the
// priority of the rules.
void choose_compressor(CompressorUse use, State& state, TrialJob job) {
    const uint32_t n = job.facts.pixel_count;
    const bool palette = job.facts.color_type == 3;
    const uint32_t colors = job.facts.color_count;
    // fast(c): the fast compressor c (deflate/fast_compressor.h); optimal(n):
    // n rounds of the optimal compressor.
    using enum deflate::FastCompressor;
    auto fast = [&](deflate::FastCompressor compressor) { select_fast_compressor(compressor, state, job); };
    auto optimal = [&](unsigned iterations) {
        select_optimal_compressor(search_optimal_preset, iterations, state, job);
    };
    if (use == CompressorUse::final_encoding) {
        if (is_level(job, 0)) {
            // More than 96 colours move a level 0 palette image off the depth 10 default; its
            // pixel count then picks between depth 16 and 30.
            if (palette && colors > 96)
                return fast(n > big_palette_image ? near_optimal_depth30 : near_optimal_depth16);
            return fast(near_optimal_depth10);
        }
        if (is_level(job, 1)) {
            if (n <= small_image) return fast(near_optimal_depth60);
            if (n <= medium_image) return fast(near_optimal_depth30_4_passes);
            // The palette test keeps palette images of any greater size at this depth, so only the
            // other colour types step down in the two lines below.
            if (n < large_image || palette) return fast(near_optimal_depth30);
            if (n <= huge_image) return fast(near_optimal_depth28);
            return fast(near_optimal_depth16);
        }
        if (is_level(job, 2)) {
            if (n <= small_image) return fast(near_optimal_depth133);
            if (n < large_image) return fast(near_optimal_depth100);
            // Only images of at least large_image pixels get here; with four or more workers they
            // switch to two optimal rounds.
            if (job.options.worker_count <= 3) return fast(near_optimal_depth30_4_passes);
            return optimal(2);
        }
        // With four colours or fewer the rounds jump to 60, whatever tuned_better says.
        if (is_level(job, 3)) return optimal(colors > 4 ? (job.settings.tuned_better ? 4 : 2) : 60);
        // Level 4, or no level given.
        if (colors <= 4) return optimal(80);
        if (!palette) return optimal(job.settings.tuned_better ? 8 : 4);
        if (job.settings.tuned_better) return optimal(n > big_palette_image ? 16 : 10);
        // The middle sizes get fewer rounds: a 300 x 300 palette image (90,000 pixels) takes 8,
        // while 200 x 200 (40,000) and 1000 x 1000 both take 10.
        return optimal(n >= 65537 && n <= big_palette_image ? 8 : 10);
    }

    // From here on the choice is for trials. This base is used only when the image has neither
    // few_colors nor busy_image set.
    deflate::FastCompressor base = hash_one_slot;
    if (palette) {
        base = lazy_depth100;
    } else {
        // The sum wraps at 256, so 300 counts as 44 and fails the test below. That test comes down
        // to s above 85 with more than 40 changed, or s above 90 with at most 7 changed and at
        // most 4095 colours. For example, s = 95 with 5 changed and 1000 colours takes the lazy
        // matcher, but with 20 changed it stays on hash_one_slot.
        const unsigned s = (job.facts.translucent_percent + job.facts.stat_same) % 256;
        const uint64_t changed = job.facts.stat_changed;
        if (s > 85 &&
            (((s <= 90 || changed > 7) && changed > 40) || ((s > 90 && changed <= 7) && colors <= 4095)))
            base = lazy_depth100;
    }
    const bool low_level = job.options.png_level <= 2;
    // Tested before busy_image, so an image with both flags follows this branch; there busy_image
    // matters only at the low levels.
    if (job.facts.few_colors) {
        if (low_level) return fast(job.facts.busy_image ? lazy_depth100 : near_optimal_depth60);
        if (is_level(job, 3)) return optimal(2);
        return optimal(8);
    }
    if (!job.facts.busy_image) return fast(base);
    if (low_level) return fast(lazy_depth100);
    if (is_level(job, 3)) {
        // The + 1 and - 1 forms give the same cut-offs as the final ladder: 147,455 pixels still
        // count as small, and 10,061,585 already count as large.
        if (n < small_image + 1) return fast(near_optimal_depth60);
        if (n < medium_image + 1) return fast(near_optimal_depth30_4_passes);
        if (n <= large_image - 1) return fast(near_optimal_depth30);
        return fast(near_optimal_depth10);
    }
    // Levels 0 to 3 have returned by now, which leaves level 4 and above.
    if (n <= large_image - 1) return fast(near_optimal_depth10);
    if (job.options.worker_count <= 3) return fast(near_optimal_depth30);
    return select_optimal_compressor(search_optimal_preset, 1, state, job);
}

void choose_lossy_compressor(State& state, TrialJob job) {
    using enum deflate::FastCompressor;
    auto fast = [&](deflate::FastCompressor compressor) { select_fast_compressor(compressor, state, job); };
    // Above a megapixel the optimal compressor is worth its time only with
    // enough cores to spread it over.
    constexpr uint32_t megapixel = 1048577;
    // The bound is one more than 2^20, so a 1024 x 1024 image is still below it and gets 4 rounds
    // at level 4. The switch matches levels exactly, which sends 255 to the default branch and not
    // to case 4.
    switch (job.options.png_level) {
        case 0:
            // A smooth photo is settled first at levels 0 and 1, so busy_image has no say once
            // smooth_photo is set.
            return fast(job.facts.smooth_photo
                            ? lazy_depth40
                            : (job.facts.busy_image ? literals_only : near_optimal_depth10));
        case 1:
            return fast(job.facts.smooth_photo
                            ? lazy_depth100
                            : (job.facts.busy_image ? lazy_depth40 : near_optimal_depth16));
        case 2:
            return fast(job.facts.smooth_photo || job.facts.busy_image ? near_optimal_depth10
                                                                       : near_optimal_depth30);
        case 3:
            if (job.options.worker_count >= 4 && job.facts.pixel_count >= megapixel)
                return select_optimal_compressor(light_optimal_preset, 1, state, job);
            return fast(job.facts.busy_image ? near_optimal_depth30 : near_optimal_depth30_4_passes);
        case 4:
            return select_optimal_compressor(search_optimal_preset, job.facts.pixel_count < megapixel ? 4 : 2,
                                             state, job);
        default:
            return fast(job.facts.busy_image ? near_optimal_depth30 : near_optimal_depth30_4_passes);
    }
}

void set_palette_order(PalettePreset preset, PaletteOrder* order) {
    apply_palette_preset(order, preset);
}

void decide_parallel_trials(ImageJob* job) {
    const uint32_t n = job->pixel_count;
    // Every condition must hold. A 128 x 128 image (16,384 pixels) is one pixel short, and a
    // palette image needs at least 90,000, such as 300 x 300.
    job->parallel_trials = job->options.single_file && job->options.worker_count >= 2 && n >= 16385 &&
                           n <= huge_image && !(job->color_type == 3 && n < 90000) && !job->is_gray;
}

// The buffer must hold four bytes for each of the facts' pixels. Pixels with even a little alpha
// keep their colour.
void set_transparent_color(uint8_t* pixels, uint8_t r, uint8_t g, uint8_t b, const ImageFacts* facts) {
    for (size_t i = 0; i < facts->pixel_count; ++i) {
        uint8_t* p = pixels + i * 4;
        if (p[3] == 0) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

// Two passes per row give a hidden pixel the colour of the nearest visible one to its right, or to
// its left when none follows in the row. With A and B visible and dots hidden, ". A . . B ."
// becomes "A A B B B B".
void fill_transparent_from_neighbours(uint8_t* pixels, const ImageFacts* facts) {
    const uint32_t w = facts->width, h = facts->height;
    // Kept from row to row, so a wholly transparent row repeats the last visible colour above it;
    // before any visible pixel it is black.
    uint8_t remembered[3] = {0, 0, 0};
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = row + x * 4;
            if (p[3] != 0) {
                remembered[0] = p[0];
                remembered[1] = p[1];
                remembered[2] = p[2];
            } else {
                p[0] = remembered[0];
                p[1] = remembered[1];
                p[2] = remembered[2];
            }
        }
        if (w < 2) continue;
        // Starting from the last visible colour lets the hidden pixels at the row's end keep what
        // the forward pass gave them.
        uint8_t right[3] = {remembered[0], remembered[1], remembered[2]};
        // The index is signed because the loop ends by going below zero.
        for (long x = static_cast<long>(w) - 2; x >= 0; --x) {
            uint8_t* p = row + x * 4;
            const uint8_t* next = p + 4;
            if (next[3] != 0) {
                right[0] = next[0];
                right[1] = next[1];
                right[2] = next[2];
            }
            if (p[3] == 0) {
                p[0] = right[0];
                p[1] = right[1];
                p[2] = right[2];
            }
        }
    }
}

// Replaces the pixels by what the encoder stores for them, so that its own changes to hidden
// colours become visible to the caller. On a failed encode or decode the pixels stay as they were
// and the code is returned.
unsigned clean_transparent_round_trip(std::vector<uint8_t>& pixels, std::vector<uint8_t>& scratch,
                                      State& state, const PaletteOrder& order, const ImageJob* job) {
    // Automatic colour choice is off so that the RGBA mode set here is kept, and block type 0 is
    // deflate's stored form, which spares a match search on a temporary file.
    state.settings.auto_color = 0;
    state.settings.block_type = 0;
    state.png_info.color = rgba8_mode();
    scratch.clear();
    unsigned code = encode_png_bytes(scratch, pixels, job->width, job->height, state, order);
    // Reset before the error check, so a failed encode leaves them set too. They become fixed
    // values, not the caller's earlier ones, and the colour mode stays RGBA.
    state.settings.auto_color = 1;
    state.settings.block_type = 2;
    if (code != 0) return code;
    State decoder;
    std::vector<uint8_t> decoded;
    unsigned w = 0, h = 0;
    code = decode_png_bytes(decoded, &w, &h, decoder, scratch);
    // A decode of another length is dropped without an error code.
    if (code == 0 && decoded.size() == pixels.size()) pixels.swap(decoded);
    return code;
}

namespace {

uint32_t rgb_key(const uint8_t* p) {
    // Alpha is left out, so pixels that differ only in alpha share a key; bytes 0x12, 0x34, 0x56
    // give 0x123456.
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

}  // namespace

void pick_unique_transparent_color(uint8_t* pixels, const ImageFacts* facts) {
    const size_t count = facts->pixel_count;
    uint8_t color[3] = {0, 0, 0};
    if (!facts->is_gray) {
        for (size_t i = 0; i < count; ++i) {
            // The first pixel that is not fully transparent supplies the starting colour, even a
            // translucent one. If there is none, black stays and the set below is empty.
            if (pixels[i * 4 + 3] != 0) {
                color[0] = pixels[i * 4];
                color[1] = pixels[i * 4 + 1];
                color[2] = pixels[i * 4 + 2];
                break;
            }
        }
        std::unordered_set<uint32_t> opaque;
        for (size_t i = 0; i < count; ++i)
            if (pixels[i * 4 + 3] == 255) opaque.insert(rgb_key(pixels + i * 4));
        // A starting colour that no opaque pixel has is used unchanged. Translucent pixels are not
        // in the set, so their colours do not count as taken.
        if (opaque.count(rgb_key(color))) {
            bool found = false;
            // One channel at a time, upwards from its value, the others kept.
            for (int c = 0; c < 3 && !found; ++c) {
                // Channels at 0 or 255 are passed over, so pure black or white goes straight to
                // the random search. From (10, 20, 30), with (11, 20, 30) also taken, the loop
                // settles on (12, 20, 30).
                if (color[c] < 1 || color[c] > 254) continue;
                uint8_t trial[3] = {color[0], color[1], color[2]};
                for (int v = color[c] + 1; v <= 254 && !found; ++v) {
                    trial[c] = static_cast<uint8_t>(v);
                    if (!opaque.count(rgb_key(trial))) {
                        color[c] = static_cast<uint8_t>(v);
                        found = true;
                    }
                }
            }
            // Last resort: random colours; at most 255^3 - 1 can be taken,
            // and far fewer opaque colours exist in any image we read.
            std::mt19937 rng(static_cast<uint32_t>(count));
            // Seeding by the pixel count makes the draws repeatable from run to run.
            std::uniform_int_distribution<int> channel(0, 254);
            while (!found) {
                const uint8_t trial[3] = {static_cast<uint8_t>(channel(rng)),
                                          static_cast<uint8_t>(channel(rng)),
                                          static_cast<uint8_t>(channel(rng))};
                if (!opaque.count(rgb_key(trial))) {
                    color[0] = trial[0];
                    color[1] = trial[1];
                    color[2] = trial[2];
                    found = true;
                }
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * 4;
        if (p[3] == 0) {
            p[0] = color[0];
            p[1] = color[1];
            p[2] = color[2];
        }
    }
}

}  // namespace tolvar
