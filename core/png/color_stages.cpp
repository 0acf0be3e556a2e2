// The stages that look at the colours themselves, and the colour profile
// flags.
#include "core/png/color_stages.h"

#include <cstddef>
#include <vector>

namespace tolvar {

namespace {

// A set of 32-bit pixel values sized up front; value 0 (an all-zero pixel)
// is never counted, so it marks an empty slot.
class PixelValueSet {
public:
    explicit PixelValueSet(uint32_t expected) {
        size_t capacity = 64;
        while (capacity < size_t{expected} * 2) capacity <<= 1;
        slots_.assign(capacity, 0);
    }
    // True when the value was new.
    bool insert(uint32_t v) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = (v * 0x9E3779B1u) >> 7 & mask;; i = (i + 1) & mask) {
            if (slots_[i] == v) return false;
            if (slots_[i] == 0) {
                slots_[i] = v;
                return true;
            }
        }
    }

private:
    std::vector<uint32_t> slots_;
};

uint32_t pixel_value(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

void detect_gray(const uint8_t* pixels, ImageJob* job) {
    for (size_t i = 0; i < job->pixel_count; ++i) {
        const uint8_t* p = pixels + i * 4;
        if (p[3] == 0 && !job->options.keep_hidden_colors) continue;
        if (p[0] != p[1] || p[1] != p[2]) {
            job->is_gray = 0;
            return;
        }
    }
}

void count_colors(const uint8_t* pixels, ImageFacts* facts) {
    // The set never holds more than limit + 1 values before counting stops.
    PixelValueSet seen(facts->color_limit + 1);
    uint32_t count = 0;
    for (size_t i = 0; i < facts->pixel_count; ++i) {
        const uint8_t* p = pixels + i * 4;
        const uint32_t v = pixel_value(p);
        if (v == 0 || (p[3] == 0 && !facts->count_hidden_colors)) continue;
        if (seen.insert(v) && ++count > facts->color_limit) break;
    }
    facts->color_count = count;
}

void choose_color_type(const uint8_t* pixels, const State& state, unsigned header_color_type, ImageJob* job) {
    if (job->palette_entries >= 3)
        job->palette_entries =
            header_color_type == 3 ? static_cast<uint16_t>(state.png_info.color.palette_size) : 0;
    // Colour-count limits: a gray image beyond 96 shades, a palette beyond
    // 256 entries, a true-colour image beyond 8192 colours gains nothing
    // from counting further.
    uint32_t limit;
    if (job->is_gray) {
        if (job->translucent_count > 0) {
            job->color_type = job->single_alpha ? 0 : 4;
            limit = 257;
        } else {
            job->color_type = 0;
            limit = 96;
        }
    } else if (job->palette_entries != 0) {
        job->color_type = 3;
        limit = 256;
    } else {
        job->color_type = (job->translucent_count == 0 || job->single_alpha) ? 2 : 6;
        limit = 8192;
    }
    job->color_limit = limit;
    job->count_hidden_colors = job->options.keep_hidden_colors;
    count_colors(pixels, job);
    if (job->color_count >= 1 && job->color_count <= 256 && job->color_type != 0 && job->color_type != 3)
        job->color_type = 3;
}

void snap_black_white(uint8_t* pixels, const ImageFacts* facts) {
    for (size_t i = 0; i < facts->pixel_count; ++i) {
        uint8_t* p = pixels + i * 4;
        const int sum = p[0] + p[1] + p[2];
        if (sum > 755)
            p[0] = p[1] = p[2] = 255;
        else if (sum <= 9)
            p[0] = p[1] = p[2] = 0;
    }
}

uint8_t settle_profile_flags(uint8_t to_srgb, ImageJob* job) {
    if (!job->has_iccp) {
        to_srgb = 0;
        job->keep_iccp = 0;
    } else if (to_srgb) {
        job->keep_iccp = 0;
    }
    if (job->options.strip_mode == StripMode::strip) job->keep_iccp = 0;
    if (job->is_gray) {
        to_srgb = 0;
        job->has_iccp = 0;
    }
    if (job->translucent_count == 0) job->single_alpha = 0;
    return to_srgb;
}

}  // namespace tolvar
