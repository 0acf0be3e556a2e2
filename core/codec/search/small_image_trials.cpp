// The refinement of small results: gather the colour forms, rank every form
// with every filter strategy by a quick compressor, encode the best few with
// the strongest compressor, keep the smallest file.
#include "core/codec/search/small_image_trials.h"

#include <algorithm>
#include <deque>
#include <new>
#include <span>

#include "core/codec/color_stats.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_decode.h"
#include "core/codec/search/compressor_select.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/search/trial_rules.h"

namespace tolvar {

namespace {

// Up to this many pixels every form and filter is tried: a whole round
// takes about as long as the search itself (level 3 stops earlier, to stay
// quicker than level 4).
constexpr uint32_t tiny_image_pixels = 16384;
constexpr uint32_t tiny_image_pixels_level3 = 4096;
// Up to this many pixels the plain colour forms (gray, alpha, RGB) still
// compete with a few filters: the search's own colour-type trials stop at
// tiny images, and a translucent palette may lose to gray+alpha.
constexpr uint32_t refine_pixel_limit = 65536;
// The lowest level that refines.
constexpr uint8_t lowest_refining_level = 3;
// Ranked candidates that go on to the strongest compressor: the quick
// ranking is not exact, so the first few compete again (fewer at level 3
// and on larger images, where each costs more).
constexpr size_t tiny_finalists = 4;
constexpr size_t small_finalists = 2;
constexpr size_t level3_small_finalists = 1;
// Icons up to this many pixels send sixteen at level 4: each costs little
// there, and the ranking's error is as large as the gaps it ranks.
constexpr uint32_t icon_pixels = 1024;
constexpr size_t icon_finalists = 16;
// The quick compressor of the ranking (the lazy matcher, whose setup costs
// far less per call than the near-optimal ones on inputs of a few
// kilobytes) and the iterations of the optimal compressor for the
// finalists of tiny images.
constexpr deflate::FastCompressor ranking_compressor = deflate::FastCompressor::lazy_depth100;
constexpr unsigned finalist_iterations = 15;

constexpr FilterStrategy every_filter[] = {
    FilterStrategy::none,
    FilterStrategy::sub,
    FilterStrategy::up,
    FilterStrategy::average,
    FilterStrategy::paeth,
    FilterStrategy::min_sum,
    FilterStrategy::min_entropy,
    FilterStrategy::rows_deflated_alone,
    FilterStrategy::rows_in_deflate_stream,
};
// Level 3 leaves out the running-stream filters (the last of the list): they copy the whole
// compressor state for every candidate row, which on a tiny image costs
// more than all the other trials together.
constexpr std::span<const FilterStrategy> level3_filters(every_filter, std::size(every_filter) - 1);
// Every form is first ranked with these filters alone; the leading forms
// then try the others: most forms of a tiny image lose by far whatever
// their filters.
constexpr FilterStrategy probe_filters[] = {FilterStrategy::none, FilterStrategy::min_entropy};
constexpr size_t leading_form_count = 4;
constexpr FilterStrategy few_filters[] = {FilterStrategy::none, FilterStrategy::min_sum,
                                          FilterStrategy::min_entropy};

// How much the refinement tries on an image of the job's size.
struct Effort {
    std::span<const FilterStrategy> filters;
    bool palette_forms = false;  // the palette in every tried order, else the plain forms only
    size_t finalists = 0;
};

bool is_tiny(const ImageJob* job) {
    return job->pixel_count <= (highest_level(job) ? tiny_image_pixels : tiny_image_pixels_level3);
}

Effort effort_for(const ImageJob* job) {
    const bool highest = highest_level(job);
    if (highest && job->pixel_count <= icon_pixels) return {every_filter, true, icon_finalists};
    if (is_tiny(job))
        return highest ? Effort{every_filter, true, tiny_finalists}
                       : Effort{level3_filters, true, small_finalists};
    return {few_filters, false, highest ? small_finalists : level3_small_finalists};
}

constexpr PalettePreset tried_presets[] = {
    PalettePreset::first_appearance,
    PalettePreset::translucent_first,
    PalettePreset::sorted_by_key,
    PalettePreset::chain_from_first,
    PalettePreset::chain_from_highest,
    PalettePreset::chain_from_lowest,
    PalettePreset::chain_from_lowest_ungrouped,
    PalettePreset::chain_from_highest_ungrouped,
    PalettePreset::alpha_chain_from_lowest_ungrouped,
};

constexpr PaletteMethod tried_methods[] = {
    PaletteMethod::red_brightness_chain,    PaletteMethod::blue_distance_chain,
    PaletteMethod::green_brightness_chain,  PaletteMethod::red_distance_chain,
    PaletteMethod::yellow_brightness_chain, PaletteMethod::neighbour_count,
    PaletteMethod::vertical_neighbours,     PaletteMethod::horizontal_neighbours,
};

// One way to store the image: the pixels it encodes (a palette order may
// give hidden colours its own) and the colour mode.
struct ColorForm {
    const std::vector<uint8_t>* pixels = nullptr;
    ColorMode mode;
};

struct Candidate {
    size_t form = 0;
    FilterStrategy filter = FilterStrategy::none;
    uint64_t size = UINT64_MAX;
};

// The pixel sets the forms draw on, kept at stable addresses.
using PixelSets = std::deque<std::vector<uint8_t>>;

bool decode_result(const std::vector<uint8_t>& png, std::vector<uint8_t>& rgba, const ImageJob* job) {
    State decoder;
    unsigned width = 0, height = 0;
    if (decode_png_bytes(rgba, &width, &height, decoder, png) != 0) return false;
    return width == job->width && height == job->height && rgba.size() == uint64_t{width} * height * 4;
}

// The same pixels with every fully transparent one made transparent black;
// empty when nothing changes.
std::vector<uint8_t> unify_hidden_colors(const std::vector<uint8_t>& rgba, const ImageFacts* facts) {
    std::vector<uint8_t> unified = rgba;
    set_transparent_color(unified.data(), 0, 0, 0, facts);
    if (unified == rgba) unified.clear();
    return unified;
}

void add_form(std::vector<ColorForm>& forms, const std::vector<uint8_t>* pixels, const ColorMode& mode) {
    for (const ColorForm& form : forms)
        if (form.mode == mode && *form.pixels == *pixels) return;
    forms.push_back({pixels, mode});
}

std::vector<PaletteOrder> tried_palette_orders() {
    std::vector<PaletteOrder> orders;
    for (PalettePreset preset : tried_presets) {
        PaletteOrder order;
        set_palette_order(preset, &order);
        orders.push_back(order);
    }
    for (PaletteMethod method : tried_methods) {
        PaletteOrder order;
        order.order = method;
        orders.push_back(order);
    }
    return orders;
}

// A palette in each tried order; the neighbour orders work on a copy of the
// pixels, which becomes that form's own.
void add_palette_forms(const std::vector<uint8_t>* pixels, const ColorStats& stats, const ImageJob* job,
                       PixelSets& sets, std::vector<ColorForm>& forms) {
    ColorMode first;
    first.color_type = 3;
    first.bit_depth = palette_bit_depth(stats.color_count);
    for (unsigned i = 0; i < stats.color_count; ++i) {
        const uint8_t* e = stats.stats_palette + 4 * i;
        first.add_palette_entry(e[0], e[1], e[2], e[3]);
    }
    for (const PaletteOrder& order : tried_palette_orders()) {
        ColorMode mode = first;
        if (!rewrites_transparent_pixels(order.order)) {
            order_palette(&mode, order, nullptr, job->width, job->height);
            add_form(forms, pixels, mode);
            continue;
        }
        std::vector<uint8_t> own = *pixels;
        order_palette(&mode, order, own.data(), job->width, job->height);
        if (own == *pixels) {
            add_form(forms, pixels, mode);
        } else {
            sets.push_back(std::move(own));
            add_form(forms, &sets.back(), mode);
        }
    }
}

// Gray, gray with alpha, RGB or RGBA at the least bit depth the pixels
// need, and at each deeper one for gray; a key colour's form also as alpha.
void add_plain_forms(const std::vector<uint8_t>* pixels, const ColorStats& stats,
                     std::vector<ColorForm>& forms) {
    ColorMode mode = plain_color_mode(stats);
    for (unsigned depth = mode.bit_depth; depth <= 8; depth *= 2) {
        ColorMode deeper = mode;
        deeper.bit_depth = depth;
        if (mode.key_defined && mode.color_type == 0) deeper.key_r = stats.key_r & ((1u << depth) - 1);
        add_form(forms, pixels, deeper);
    }
    if (mode.key_defined) {
        ColorMode alpha;
        alpha.color_type = stats.colored ? 6 : 4;
        add_form(forms, pixels, alpha);
    }
}

// Every form of one pixel set: the palette forms when the colours fit, and
// the plain ones.
void add_forms_of(const std::vector<uint8_t>* pixels, const ImageJob* job, const Effort& effort,
                  PixelSets& sets, std::vector<ColorForm>& forms) {
    ColorStats stats;
    gather_color_stats(&stats, pixels->data(), pixels->size() / 4);
    if (effort.palette_forms && stats.color_count <= max_palette_entries)
        add_palette_forms(pixels, stats, job, sets, forms);
    add_plain_forms(pixels, stats, forms);
}

// Encodes one form with one filter strategy and the given compressor setup.
template <typename SelectCompressor>
uint64_t encode_form(std::vector<uint8_t>& out, const ColorForm& form, FilterStrategy filter,
                     SelectCompressor select, const ImageJob* job) {
    State state;
    TrialSettings own = *job;
    const TrialJob trial(*job, own);
    state.settings.auto_color = 0;
    state.settings.clean_transparent = !job->options.keep_hidden_colors;
    state.png_info.color = form.mode;
    set_filter_strategy(filter, state, trial);
    select(state, trial);
    return trial_size(encode_trial(out, *form.pixels, state, PaletteOrder{}, job), out, job);
}

void sort_by_size(std::vector<Candidate>& ranked) {
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size < b.size; });
}

// The forms of the first candidates, each once, at most `count`.
std::vector<size_t> leading_forms(const std::vector<Candidate>& ranked, size_t count) {
    std::vector<size_t> leading;
    for (const Candidate& c : ranked) {
        if (leading.size() == count) break;
        if (std::find(leading.begin(), leading.end(), c.form) == leading.end()) leading.push_back(c.form);
    }
    return leading;
}

// Every form with the probe filters first; the leading forms then with
// every filter of the effort, and all of it sorted by size.
std::vector<Candidate> rank_candidates(const std::vector<ColorForm>& forms, const Effort& effort,
                                       const ImageJob* job) {
    std::vector<Candidate> ranked;
    std::vector<uint8_t> out;
    const auto quick = [](State& state, TrialJob trial) {
        select_fast_compressor(ranking_compressor, state, trial);
    };
    const auto probed = [](FilterStrategy filter) {
        return std::find(std::begin(probe_filters), std::end(probe_filters), filter) !=
               std::end(probe_filters);
    };
    for (size_t f = 0; f < forms.size(); ++f)
        for (FilterStrategy filter : probe_filters)
            ranked.push_back({f, filter, encode_form(out, forms[f], filter, quick, job)});
    sort_by_size(ranked);
    for (size_t f : leading_forms(ranked, leading_form_count))
        for (FilterStrategy filter : effort.filters)
            if (!probed(filter))
                ranked.push_back({f, filter, encode_form(out, forms[f], filter, quick, job)});
    sort_by_size(ranked);
    return ranked;
}

// Ranks every candidate, then encodes the first few with the strongest
// compressor; a smaller file replaces the result.
void refine(std::vector<uint8_t>& result, ImageJob* job) {
    const Effort effort = effort_for(job);
    PixelSets sets(1);
    if (!decode_result(result, sets.front(), job)) return;
    std::vector<ColorForm> forms;
    add_forms_of(&sets.front(), job, effort, sets, forms);
    if (!job->options.keep_hidden_colors) {
        std::vector<uint8_t> unified = unify_hidden_colors(sets.front(), job);
        if (!unified.empty()) {
            sets.push_back(std::move(unified));
            add_forms_of(&sets.back(), job, effort, sets, forms);
        }
    }
    const std::vector<Candidate> ranked = rank_candidates(forms, effort, job);
    const bool tiny = is_tiny(job);
    const auto strongest = [tiny](State& state, TrialJob trial) {
        if (tiny)
            select_optimal_compressor(search_optimal_preset, finalist_iterations, state, trial);
        else
            choose_compressor(CompressorUse::final_encoding, state, trial);
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < ranked.size() && i < effort.finalists; ++i) {
        const uint64_t size = encode_form(out, forms[ranked[i].form], ranked[i].filter, strongest, job);
        if (size < result.size() && out.size() == size) {
            result.swap(out);
            job->size_best = static_cast<uint32_t>(result.size());
        }
    }
}

}  // namespace

bool refines_small_result(const ImageJob* job) {
    return job->options.png_level >= lowest_refining_level && job->pixel_count <= refine_pixel_limit;
}

void refine_small_result(std::vector<uint8_t>& result, ImageJob* job) {
    if (!refines_small_result(job) || result.size() < min_png_file_size) return;
    // Running out of memory ends the refinement, not the file: the result
    // is replaced only by a finished smaller one.
    try {
        refine(result, job);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace tolvar
