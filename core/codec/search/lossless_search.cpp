#include "core/codec/search/lossless_search.h"

#include <algorithm>

#include "core/codec/search/compressor_select.h"
#include "core/codec/png_decode.h"
#include "core/codec/read_filter_types.h"
#include "core/codec/section_guard.h"
#include "core/codec/search/trial_encode.h"
#include "core/codec/search/trial_rules.h"
#include "core/codec/search/unique_transparent_color.h"

namespace tolvar {

namespace {

// Pixel-count bounds of the search. Small images (up to 64 Ki pixels) try
// the palette orders that pay off only there; the alpha colour type is worth
// a trial only up to 16 Ki pixels; very large palette images skip the
// palette-order trials.
constexpr uint32_t small_palette_image = 65536;
constexpr uint32_t tiny_image = 16384;
constexpr uint32_t very_large_palette_image = 8959999;
constexpr uint32_t megapixel = 1048575;
constexpr uint32_t literal_strip_limit = 16777215;
constexpr uint32_t busy_filter_reuse_limit = 10061584;
// Colours from which the strongest filter strategy may pay off.
constexpr uint32_t final_pass_colors = 1281;
// A tuned trial that loses by no more than this (percent of the baseline)
// is still preferred, as it usually wins after the strong compressor.
constexpr uint32_t palette_ratio_threshold = 96;
constexpr uint32_t other_ratio_threshold = 98;

bool highest_level(const ImageJob* job) {
    return job->png_level >= 4;
}

struct PaletteFacts {
    size_t entries = 0;
    uint32_t gray = 0;
    bool mostly_bright = false;
    uint8_t average[3] = {0, 0, 0};
};

PaletteFacts palette_facts(const ColorMode& p, ImageJob* job) {
    PaletteFacts f;
    f.entries = p.palette_size;
    uint32_t dark = 0, not_opaque = 0;
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < p.palette_size; ++i) {
        const uint8_t* e = &p.palette[i * 4];
        if (e[3] < 255) ++not_opaque;
        if (e[0] == e[1] && e[1] == e[2]) ++f.gray;
        if (e[0] + e[1] + e[2] < 387) ++dark;
        for (int c = 0; c < 3; ++c) sum[c] += e[c];
    }
    job->trns_entries = static_cast<uint16_t>(not_opaque);
    f.mostly_bright = dark > 0 && f.entries / 2 < f.entries - dark;
    for (int c = 0; c < 3 && f.entries; ++c) f.average[c] = static_cast<uint8_t>(sum[c] / f.entries);
    return f;
}

// Clears tuned_better again for images where the tuned settings rarely
// survive the final encoding.
void recheck_tuned(ImageJob* job) {
    if (job->color_count <= 96 || (job->stat_same > 70 && job->stat_extreme > 65 && job->fast_level > 5))
        job->tuned_better = 0;
}

void use_filter_list(State& state, ImageJob* job, const std::vector<uint8_t>& png,
                     std::vector<uint8_t>& list) {
    bool failed = false;
    read_filter_types(png, job->height, list, failed);
    if (failed || list.size() < job->height) return;
    set_filter_strategy(6, state, job);
    state.settings.predefined_filters = list.data();
}

}  // namespace

unsigned search_lossless(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels, ImageJob* job) {
    State a;
    std::vector<uint8_t> s1, s2, s3;
    PaletteOrder o, o2, o3, o4;
    std::vector<uint8_t> filters, strip_filters;
    ColorMode baseline_palette;
    PaletteFacts facts;
    const uint64_t r0 = uint64_t{job->pixel_count} * 4;
    const uint32_t n = job->pixel_count;
    const bool gray = job->is_gray;
    uint64_t u = 0, v = r0, c2 = r0, c3 = r0, c4 = r0;
    bool tuned_flag = false, busy_done = false;
    unsigned code = 0;
    auto fail = [&]() {
        pixels.clear();
        pixels.shrink_to_fit();
        return 1u;
    };
    auto clean_for_sections = [&]() { return job->alpha_in_stats && !job->single_alpha; };
    auto fill_condition = [&](const ImageJob* j) {
        return j->alpha_in_stats && j->color_type > 3 && !j->single_alpha;
    };
    auto tuned_preset = [&](PaletteOrder* order) { set_palette_order(n < 65537 ? 10 : 1, order); };

    // 1. Fully transparent pixels.
    if (job->alpha_in_stats && job->single_alpha && job->color_type != 3) {
        pick_unique_transparent_color(pixels.data(), job);
        a.settings.clean_transparent = 0;
        job->alpha_in_stats = 0;
    } else if (job->alpha_in_stats) {
        set_transparent_color(pixels.data(), 0, 0, 0, job);
    } else {
        a.settings.clean_transparent = 0;
    }

    // 2.
    if (job->few_colors) goto step18;
    if (job->busy_image) goto step20;

    // 3.
    choose_compressor(1, a, job);
    decide_parallel_trials(job);

    if (job->parallel_trials) {
        // 4. Baseline, tuned and strongest-filter trials side by side.
        const std::vector<uint8_t> copy1 = pixels;
        std::vector<uint8_t> copy3;
        const bool third = highest_level(job) && n < job->final_pass_limit && job->color_type != 3 &&
                           job->color_count >= final_pass_colors && job->fast_level == 0;
        if (third) copy3 = pixels;
        uint64_t size1 = r0, size2 = r0, size3 = r0;
        // A tuned trial on its own state and job copy: transparent pixels
        // filled from their neighbours, the tuned palette order, and the
        // strategy rule (strategy 0) or a fixed strategy.
        auto tuned_section = [&](unsigned strategy, std::vector<uint8_t>& px, std::vector<uint8_t>& out) {
            State own;
            ImageJob own_job = *job;
            own.settings.clean_transparent = clean_for_sections();
            choose_compressor(1, own, &own_job);
            if (fill_condition(&own_job)) fill_transparent_from_neighbours(px.data(), &own_job);
            PaletteOrder own_order;
            tuned_preset(&own_order);
            if (strategy == 0)
                choose_filter_strategy(own, &own_job);
            else
                set_filter_strategy(strategy, own, &own_job);
            return trial_size(encode_trial(out, px, own, own_order, &own_job), out, &own_job);
        };
        ColorMode b_mode;
        SectionGuard guard;
#pragma omp parallel sections num_threads(3)
        {
#pragma omp section
            guard.run([&] {
                State b;
                ImageJob jb = *job;
                b.settings.clean_transparent = clean_for_sections();
                choose_compressor(1, b, &jb);
                PaletteOrder ob;
                set_palette_order(4, &ob);
                set_filter_strategy(0, b, &jb);
                size1 = trial_size(encode_trial(result, copy1, b, ob, &jb), result, &jb);
                b_mode = b.png_info.encoded_color;
            });
#pragma omp section
            guard.run([&] { size2 = tuned_section(0, pixels, s1); });
#pragma omp section
            guard.run([&] {
                if (third) size3 = tuned_section(11, copy3, s2);
            });
        }
        if (guard.failed()) return guard.code();
        job->final_pass_limit = 0;
        job->size_baseline = static_cast<uint32_t>(size1);
        job->size_tuned = static_cast<uint32_t>(std::min(size2, size3));
        if (size3 < size2) s1.swap(s2);
        if (size1 < size2) {
            set_palette_order(4, &o);
            set_filter_strategy(0, a, job);
        } else {
            set_palette_order(1, &o);
            choose_filter_strategy(a, job);
        }
        if (job->color_count <= 256) job->color_type = 3;
        baseline_palette = b_mode;
        u = job->size_tuned;
    } else {
        // 5. Baseline, then tuned, one after the other.
        set_palette_order(4, &o);
        set_filter_strategy(0, a, job);
        code = encode_trial(result, pixels, a, o, job);
        if (code != 0 || result.empty()) return fail();
        job->size_baseline = static_cast<uint32_t>(result.size());
        job->color_type = job_color_type(a.png_info.encoded_color_type);
        baseline_palette = a.png_info.encoded_color;
        if (fill_condition(job)) fill_transparent_from_neighbours(pixels.data(), job);
        tuned_preset(&o);
        choose_filter_strategy(a, job);
        if (job->color_type == 4) clean_transparent_round_trip(pixels, s3, a, o, job);
        code = encode_trial(result, pixels, a, o, job);
        if (code != 0 || result.empty()) return fail();
        u = result.size();
        job->size_tuned = static_cast<uint32_t>(u);
    }

    // 6. Baseline against tuned.
    {
        const uint8_t type = job->color_type;
        const bool palette = type == 3;
        job->tuned_better = u < job->size_baseline;
        if (u < job->size_baseline) goto step8;
        if (type == 0 || type == 2) goto step7;
        if (u == job->size_baseline) {
            if (palette) goto step7;
            goto step6a;
        }
        job->size_ratio = static_cast<uint32_t>(100 * uint64_t{job->size_baseline} / u);
        job->tuned_better = job->size_ratio > (palette ? palette_ratio_threshold : other_ratio_threshold);
        recheck_tuned(job);
        if (job->tuned_better) goto step8;
        if (palette) goto step7;
    }
step6a:
    if (job->alpha_in_stats) set_transparent_color(pixels.data(), 0, 0, 0, job);
step7:
    set_palette_order(4, &o);
    set_filter_strategy(0, a, job);
    job->size_best = job->size_baseline;
    if (job->color_type == 3) {
        tuned_flag = false;
        goto step9;
    }
    goto step17;
step8:
    job->size_best = static_cast<uint32_t>(u);
    if (job->color_type != 3) {
        if (s1.size() >= min_result_size) result.swap(s1);
        goto step16;
    }
    tuned_flag = true;

step9:
    if (job->translucent_percent > 0) {
        if (job->size_best <= 4095) goto step11;
        goto step12;
    }
    if (baseline_palette.palette_size == 256 && !tuned_flag) {
        if (gray) {
            job->color_type = 0;
            a.settings.auto_color = 0;
            a.png_info.color = rgba8_mode();
            a.png_info.color.color_type = 0;
            goto step17;
        }
        result.clear();
        goto step12;
    }
    // 10. A non-palette colour type for an opaque image.
    a.settings.auto_color = 0;
    if (gray || tuned_flag) {
        const unsigned type = gray ? 0 : 2;
        a.png_info.color = rgba8_mode();
        a.png_info.color.color_type = type;
        const unsigned c = encode_trial(result, pixels, a, o, job);
        if (c == 0 && result.size() >= min_result_size && result.size() < job->size_best) {
            job->size_best = static_cast<uint32_t>(result.size());
            job->color_type = static_cast<uint8_t>(type);
            a.png_info.encoded_color_type = type;
            if (job->tuned_better) goto step16;
            goto step17;
        }
    }
    a.settings.auto_color = 1;
    goto step12;

step11:
    if (n <= tiny_image) {
        a.settings.auto_color = 0;
        a.png_info.color = rgba8_mode();
        a.png_info.color.color_type = gray ? 4 : 6;
        set_filter_strategy(0, a, job);
        const unsigned c = encode_trial(result, pixels, a, o, job);
        if (c == 0 && result.size() >= min_result_size && result.size() < job->size_best) {
            job->size_best = static_cast<uint32_t>(result.size());
            job->color_type = gray ? 4 : 6;
            a.png_info.encoded_color_type = job->color_type;
            job->tuned_better = 0;
            goto step17;
        }
    }
    a.settings.auto_color = 1;
    if (job->color_type != 3) {
        if (job->tuned_better) goto step16;
        goto step17;
    }

step12:
    if (baseline_palette.palette_size == 0 || baseline_palette.color_type != 3) goto step17;
    facts = palette_facts(baseline_palette, job);
    if (job->alpha_in_stats && job->translucent_percent > 0) {
        if (n <= small_palette_image) goto step14;
        set_transparent_color(pixels.data(), facts.average[0], facts.average[1], facts.average[2], job);
    }
    // 13.
    if (n > very_large_palette_image && facts.entries <= 128 && job->stat_same > 69 && job->tuned_better &&
        !gray) {
        set_palette_order(3, &o);
        set_filter_strategy(5, a, job);
        goto step17;
    }

step14 : {
    // Palette orders, all with strategy 8 and the compressor already chosen.
    set_filter_strategy(8, a, job);
    o2.order = 12;
    v = trial_size(encode_trial(s1, pixels, a, o2, job), s1, job);
    if (job->png_level == 1) goto step15;
    set_palette_order(n < 65537 ? 11 : 2, &o2);
    if (v < job->size_tuned) o2.order = 11;
    o3.order = facts.gray > 80 ? 9 : (facts.mostly_bright ? 8 : 10);
    if (n <= small_palette_image) set_palette_order(12, &o3);
    if (!(facts.gray > 80 && n > small_palette_image) && v < job->size_tuned && facts.gray < 80)
        o3.order = 13;
    const bool fourth = highest_level(job);
    if (fourth) {
        if (gray)
            set_palette_order(14, &o4);
        else
            set_palette_order(n < 65537 ? 13 : 11, &o4);
        if (!gray && job->trns_entries == 0 && n > megapixel) o4.order = 7;
    }
    if (job->parallel_trials) {
        SectionGuard guard;
#pragma omp parallel sections num_threads(3)
        {
#pragma omp section
            guard.run([&] {
                State copy = a;
                ImageJob j = *job;
                c2 = trial_size(encode_trial(s2, pixels, copy, o2, &j), s2, &j);
            });
#pragma omp section
            guard.run([&] {
                State copy = a;
                ImageJob j = *job;
                c3 = trial_size(encode_trial(s3, pixels, copy, o3, &j), s3, &j);
            });
#pragma omp section
            guard.run([&] {
                if (fourth) {
                    State copy = a;
                    ImageJob j = *job;
                    c4 = trial_size(encode_trial(result, pixels, copy, o4, &j), result, &j);
                }
            });
        }
        if (guard.failed()) return guard.code();
    } else {
        c2 = trial_size(encode_trial(s2, pixels, a, o2, job), s2, job);
        c3 = trial_size(encode_trial(s3, pixels, a, o3, job), s3, job);
        if (fourth) c4 = trial_size(encode_trial(result, pixels, a, o4, job), result, job);
    }
}

step15 : {
    uint64_t b = job->size_best, tuned = job->size_tuned;
    bool keep = false, mark_v = false, mark2 = false, mark3 = false, mark4 = false;
    bool to_marks = false;
    if (job->tuned_better) {
        tuned_preset(&o);
        to_marks = true;
    }
    if (!to_marks) {
        if (v <= c2 && v <= c3 && v <= c4 && v >= min_result_size && v <= tuned) mark_v = true, tuned = v;
        if (c2 <= v && c2 <= c3 && c2 <= c4 && c2 >= min_result_size && c2 <= tuned) mark2 = true, tuned = c2;
        if (c3 <= v && c3 <= c2 && c3 <= c4 && c3 >= min_result_size && c3 <= tuned) mark3 = true, tuned = c3;
        if (c4 <= v && c4 <= c2 && c4 <= c3 && c4 >= min_result_size && c4 <= tuned) mark4 = true, tuned = c4;
        if (b < tuned) {
            job->size_ratio = static_cast<uint32_t>(100 * b / tuned);
            job->tuned_better = job->size_ratio > palette_ratio_threshold;
            recheck_tuned(job);
            if (job->tuned_better) {
                tuned_preset(&o);
            } else {
                mark2 = mark3 = mark4 = false;
                keep = false;
                if (v < b) {
                    o.order = 12;
                    b = v;
                }
                goto choice5;
            }
        }
    }
    // 15.4
    if (mark_v || mark2) {
        job->tuned_better = 1;
        keep = true;
        if (!(v >= b && !mark_v)) {
            o.order = 12;
            b = v;
        }
    } else if (mark3 || mark4) {
        job->tuned_better = 1;
        keep = true;
        if (v < b) {
            o.order = 12;
            b = v;
        }
    } else {
        keep = job->tuned_better;
        if (v < b) {
            o.order = 12;
            b = v;
        }
    }
choice5:
    if (c2 < b || mark2) {
        o = o2;
        b = c2;
    }
    if (c3 < b || mark3) {
        o = o3;
        b = c3;
    }
    if (c4 < b || mark4) {
        o = o4;
        b = c4;
    }
    job->size_best = static_cast<uint32_t>(std::min<uint64_t>(b, UINT32_MAX));
    job->size_tuned = static_cast<uint32_t>(std::min<uint64_t>(tuned, UINT32_MAX));
    if (!keep) {
        set_palette_order(job->trns_entries < 24 ? 0 : 3, &o);
        if (job->trns_entries == 0) set_palette_order(4, &o);
        set_filter_strategy(0, a, job);
    }
    goto step17;
}

step16:
    if (highest_level(job) && n < job->final_pass_limit && job->color_count >= final_pass_colors &&
        job->fast_level == 0) {
        job->final_pass = 1;
        choose_filter_strategy(a, job);
        const unsigned c = encode_trial(s1, pixels, a, o, job);
        if (c == 0 && s1.size() >= min_result_size && s1.size() < result.size()) {
            result.swap(s1);
            job->filter_best = job->filter_choice;
            job->size_tuned = job->size_best = static_cast<uint32_t>(result.size());
        }
    } else {
        job->final_pass = 0;
    }
    use_filter_list(a, job, result, filters);
    if (job->color_type == 6 && job->alpha_in_stats && job->translucent_percent >= 3 && !result.empty()) {
        State decoder;
        std::vector<uint8_t> decoded;
        unsigned w = 0, h = 0;
        if (decode_png_bytes(decoded, &w, &h, decoder, result) == 0 && decoded.size() == pixels.size())
            pixels.swap(decoded);
    }
    if (job->color_type == 3) goto step12;

step17:
    if (!job->few_colors) goto step19;

step18:
    set_palette_order(4, &o);
    set_filter_strategy(0, a, job);
    if (job->png_level > 2 && job->color_count > 4) {
        choose_compressor(1, a, job);
        code = encode_trial(result, pixels, a, o, job);
        if (code != 0 || result.empty()) return fail();
        std::vector<uint8_t> decoded;
        unsigned w = 0, h = 0;
        if (decode_png_bytes(decoded, &w, &h, a, result) == 0 && decoded.size() == pixels.size()) {
            pixels.swap(decoded);
            a.settings.auto_color = 0;
            a.png_info.color.bit_depth = 8;
            if (encode_trial(s1, pixels, a, o, job) == 0 && s1.size() >= min_result_size &&
                s1.size() <= result.size())
                result.swap(s1);
            a.settings.auto_color = 1;
        }
        job->size_best = static_cast<uint32_t>(result.size());
        return 0;
    }

step19:
    if (job->busy_image && !busy_done) goto step20;
    choose_compressor(0, a, job);
    code = encode_trial(result, pixels, a, o, job);
    if (code != 0 || result.empty()) return fail();
    if (job->tuned_better && a.png_info.encoded_color_type == 3 && job->stat_changed > 49) {
        State literal = a;
        select_fast_compressor(77, literal, job);
        use_filter_list(literal, job, result, filters);
        if (encode_trial(s1, pixels, literal, o, job) == 0 && s1.size() >= min_result_size &&
            s1.size() < result.size())
            result.swap(s1);
    } else if (job->busy_image && s1.size() >= min_result_size && s1.size() < result.size()) {
        result.swap(s1);
    }
    job->size_best = static_cast<uint32_t>(result.size());
    return 0;

step20:
    busy_done = true;
    o.order = 6;
    set_filter_strategy(8, a, job);
    if (n > literal_strip_limit) {
        if (literals_win_on_strip(pixels, a, o, job, 10))
            select_fast_compressor(77, a, job);
        else
            choose_compressor(0, a, job);
        code = encode_trial(result, pixels, a, o, job);
        if (code != 0 || result.empty()) return fail();
        job->size_best = static_cast<uint32_t>(result.size());
        return 0;
    }
    select_fast_compressor(77, a, job);
    code = encode_trial(s1, pixels, a, o, job);
    if (code != 0 || s1.empty()) return fail();
    choose_compressor(1, a, job);
    if (job->png_level < 4 || n > busy_filter_reuse_limit) use_filter_list(a, job, s1, strip_filters);
    goto step19;
}

}  // namespace tolvar
