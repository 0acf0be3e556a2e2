// The automatic choice between lossless, lossy true-colour and lossy
// palette encoding: a score summed from the image statistics, then a trial
// quantization and the rules that keep or drop the lossy mode.
#include <algorithm>

#include "core/png/pixel_analysis.h"
#include "core/png/quantize_palette.h"

namespace tolvar {

namespace {

constexpr uint8_t mode_lossless = 1;
constexpr uint8_t mode_lossy_truecolor = 2;
constexpr uint8_t mode_lossy_palette = 3;

}  // namespace

void choose_png_mode(const uint8_t* pixels, ImageJob* job) {
    const int64_t C = job->color_count;
    const int64_t E = static_cast<int64_t>(job->stat_same);
    const int64_t F = static_cast<int64_t>(job->stat_changed);
    const int64_t G = static_cast<int64_t>(job->stat_extreme);
    const int64_t H = static_cast<int64_t>(job->stat_flat);
    const int64_t U = static_cast<int64_t>(job->stat_black_white);
    const bool gray = job->is_gray;
    const bool flat_and_opaque = job->stat_flat == 100 && job->clear_count == 0;
    int s = 0;
    int64_t trial = 0;
    uint8_t mode = job->png_mode;

    if (job->color_type == 3) s += 1;
    if (C <= 256) {
        s += 1;
        if (!gray) s += 1;
    } else if ((job->animated ? C < 5120 : C < 4096) && !gray) {
        s += 1;
    }

    if (E >= 40) {
        if (F <= 8) {
            s += 1;
            if (E < 60) {
                if (G < 40) goto step5;
                s += 1;
                if (G >= 60) {
                    s += 1;
                    if (F / 2 < E) s += 1;
                }
                goto step4;
            }
            s += 1;
        } else if (E >= 60 && F < 16) {
            s += 1;
        } else if (G < 40) {
            goto step4;
        }
        if (G < 40) goto step5;
        s += 1;
    }
    if (G >= 60) {
        if (F < G) s += 1;
        if (F / 2 < E) s += 1;
    }
step4:
    if (!(2 * F < E)) goto step6;
step5:
    if (H <= 18) {
        const int l = H <= 7 ? s + 1 : s;
        s = (E < 60 || (l != 0 && l != 255)) ? l + 1 : l + 2;
    }
step6:
    if (E < F) {
        if (F - E >= 20 || H > 38) goto step8;
        if (job->clear_count == 0) s += E >= 40 ? 2 : 1;
    }
    if (F < std::min(G, E)) {
        if (G + E - F >= 90) s += 1;
        if (U >= 25) s += U < 70 ? 1 : 2;
        goto step9;
    }
step8:
    if (G < F && F - G <= 16) {
        if (U >= 50)
            s += U < 70 ? 2 : 3;
        else if (U > 24)
            s += 1;
    } else if (U >= 25) {
        s += U < 70 ? 1 : 2;
    }
step9:
    if (job->translucent_percent >= 80 && E >= 70) s += 1;
    if (job->pixel_count <= 36864) {
        s += 1;
        if (job->pixel_count < 16385) s += 1;
    }
    if (job->animated) {
        if (C < 8192) s += 1;
        if (gray) s -= 1;
    }

    if (C > 257 && !gray) {
        if (s >= 2 || C >= 7169 || F >= E) goto step12;
        const int64_t d = E - F;
        if (d >= 90) {
            s += 2;
            if (job->smooth_photo) goto flat_rule;
            goto step13;
        }
        if (d >= 80) {
            const int before = s;
            s += 1;
            if (before == 1) {
                if (job->smooth_photo) goto flat_rule;
                goto step13;
            }
        }
        trial = trial_palette_count(pixels, job);
        if (trial < 256) s += 2;
    }
step12:
    if (job->smooth_photo && !gray) {
    flat_rule:
        if (flat_and_opaque) {
            s = 0;
            mode = mode_lossy_truecolor;
        } else {
            s = 2;
            mode = mode_lossy_palette;
        }
        goto step14;
    }
    if (s <= 1) {
        mode = mode_lossy_truecolor;
        goto step14;
    }
step13:
    if (flat_and_opaque) {
        s = 0;
        mode = mode_lossy_truecolor;
    } else {
        mode = mode_lossy_palette;
    }
step14:
    if (job->resize) {
        // resizing blends new colours in: the lossy mode stays
    } else if (job->few_colors || job->smooth_translucent) {
        mode = mode_lossless;
    } else if (job->color_type != 3 && C > 256) {
        // many colours in a true-colour image: the lossy mode stays
    } else if (job->animated) {
        mode = mode_lossless;
    } else {
        if (trial == 0) trial = trial_palette_count(pixels, job);
        if (trial >= C) mode = mode_lossless;
    }
    if (gray && C <= 256) mode = mode_lossless;
    job->lossy_score = static_cast<uint8_t>(std::clamp(s, 0, 255));
    job->png_mode = mode;
}

}  // namespace tolvar
