#include "core/apng/apng_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/codec/byte_order.h"
#include "core/codec/checksums.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/filter_image.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/scanline_filter.h"
#include "core/codec/search/compressor_select.h"

namespace tolvar {

namespace {

struct Rect {
    uint32_t x = 0, y = 0, w = 1, h = 1;
};

void put_be16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

unsigned magnitude(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// Sum of the filtered bytes taken as signed magnitudes: the usual
// estimate of how well a row compresses.
uint64_t magnitude_sum(const uint8_t* bytes, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += magnitude(bytes[i]);
    return sum;
}

// The filtered rows of a rectangle of a w-wide image: one filter byte and
// the row's bytes each. With adaptive filters every row takes the type of
// smallest magnitude sum (the first row tries None and Sub only, as the
// others only repeat them over a row of zeros).
std::vector<uint8_t> filter_rect(const uint8_t* image, uint32_t image_w, unsigned bpp, const Rect& r,
                                 const ApngWriteFlags& flags) {
    const size_t row_bytes = size_t{r.w} * bpp;
    std::vector<uint8_t> out((row_bytes + 1) * r.h);
    std::vector<uint8_t> trial(row_bytes);
    const std::vector<uint8_t> zeros(row_bytes);
    for (uint32_t y = 0; y < r.h; ++y) {
        const uint8_t* cur = image + (size_t{r.y + y} * image_w + r.x) * bpp;
        const uint8_t* up = y > 0 ? cur - size_t{image_w} * bpp : nullptr;
        uint8_t* dst = &out[y * (row_bytes + 1)];
        dst[0] = 0;
        std::memcpy(dst + 1, cur, row_bytes);
        if (!flags.adaptive_filters) continue;
        uint64_t best_sum = magnitude_sum(cur, row_bytes);
        for (uint8_t type = 1; type <= 4; ++type) {
            if (flags.average_only && type != 3) continue;
            if (type >= 2 && !up) continue;
            filter_row(trial.data(), cur, up ? up : zeros.data(), type, row_bytes, bpp);
            const uint64_t sum = magnitude_sum(trial.data(), row_bytes);
            if (sum < best_sum) {
                best_sum = sum;
                dst[0] = type;
                std::memcpy(dst + 1, trial.data(), row_bytes);
            }
        }
    }
    return out;
}

// Every row of the rectangle with one filter type (the row above the
// rectangle counts as zeros).
std::vector<uint8_t> filter_fixed(const uint8_t* image, uint32_t image_w, unsigned bpp, const Rect& r,
                                  uint8_t type) {
    const size_t row_bytes = size_t{r.w} * bpp;
    std::vector<uint8_t> out((row_bytes + 1) * r.h);
    const std::vector<uint8_t> zeros(row_bytes);
    for (uint32_t y = 0; y < r.h; ++y) {
        const uint8_t* cur = image + (size_t{r.y + y} * image_w + r.x) * bpp;
        const uint8_t* up = y > 0 ? cur - size_t{image_w} * bpp : zeros.data();
        uint8_t* dst = &out[y * (row_bytes + 1)];
        dst[0] = type;
        filter_row(dst + 1, cur, up, type, row_bytes, bpp);
    }
    return out;
}

// The size of a zlib stream of the filtered rows at `level`.
uint64_t deflated_size(const std::vector<uint8_t>& filtered, int level, int strategy, int memory_level = 9) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, memory_level, strategy) != Z_OK)
        return std::numeric_limits<uint64_t>::max();
    uint8_t sink[16384];
    z.next_in = const_cast<uint8_t*>(filtered.data());
    z.avail_in = static_cast<uInt>(filtered.size());
    uint64_t total = 0;
    int rc = Z_OK;
    do {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        rc = ::deflate(&z, Z_FINISH);
        total += sizeof sink - z.avail_out;
    } while (rc == Z_OK);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? total : std::numeric_limits<uint64_t>::max();
}

// The size of the zlib stream of level 2 (the candidates' measure).
uint64_t estimate_size(const std::vector<uint8_t>& filtered, const ApngWriteFlags& flags) {
    return deflated_size(filtered, 2, flags.adaptive_filters ? Z_FILTERED : Z_DEFAULT_STRATEGY, 8);
}

// The zlib stream of the filtered rows by the level's compressor.
std::vector<uint8_t> compress_final(const std::vector<uint8_t>& filtered, const ImageJob* job) {
    EncoderSettings settings;
    const unsigned level = job->options.png_level > 4 ? 4 : job->options.png_level;
    DeflateCallback compressor = fast_deflate;
    // Levels 0 to 2 take ever deeper near-optimal parses.
    constexpr deflate::FastCompressor by_level[] = {deflate::FastCompressor::near_optimal_depth10,
                                                    deflate::FastCompressor::near_optimal_depth30,
                                                    deflate::FastCompressor::near_optimal_depth30_4_passes};
    if (level <= 2) {
        settings.compressor.fast_level = static_cast<uint8_t>(by_level[level]);
    } else {
        compressor = optimal_deflate;
        settings.compressor.optimal_level = search_optimal_preset;
        settings.compressor.optimal_iterations = level == 3 ? 2 : 4;
        settings.compressor.optimal_threads = job->options.worker_count ? job->options.worker_count : 1;
    }
    unsigned char* raw = nullptr;
    size_t raw_size = 0;
    std::vector<uint8_t> z;
    const size_t s = filtered.size();
    const size_t bound = s + (s + 7) / 8 + (s + 63) / 64 + 11;
    if (compressor(&raw, &raw_size, filtered.data(), filtered.size(), &settings.compressor) == 0 &&
        raw_size + 6 <= bound) {
        z.reserve(raw_size + 6);
        z.push_back(0x78);
        z.push_back(0xDA);
        z.insert(z.end(), raw, raw + raw_size);
        const uint32_t adler = adler32_of(filtered.data(), filtered.size());
        z.resize(z.size() + 4);
        write_be32(&z[z.size() - 4], adler);
    } else {
        // Does not fit the data buffer: zlib's own stream instead.
        uLongf n = compressBound(static_cast<uLong>(s));
        z.resize(n);
        if (compress2(z.data(), &n, filtered.data(), static_cast<uLong>(s), 9) != Z_OK) z.clear();
        z.resize(n);
    }
    std::free(raw);
    return z;
}

// The frame encoder's state.
class Writer {
public:
    Writer(const AnimationModel& m, const ApngWriteFlags& f, const ImageJob* job)
        : m_(m),
          flags_(f),
          job_(job),
          bpp_(m.bpp),
          row_(size_t{m.width} * m.bpp),
          keep_hidden_(m.clear_colours == ClearColours::kept) {
        if (m.color_type == 0 && m.trns.size() >= 2) {
            tv_ = {m.trns[1]};
        } else if (m.color_type == 2 && m.trns.size() >= 6) {
            tv_ = {m.trns[1], m.trns[3], m.trns[5]};
        } else if (m.color_type == 3) {
            for (size_t i = 0; i < m.trns.size(); ++i)
                if (m.trns[i] == 0) {
                    tv_ = {static_cast<uint8_t>(i)};
                    break;
                }
        }
        background_ = keep_hidden_ ? clear_black_value() : tv_;
    }

    unsigned write(std::vector<uint8_t>& out, uint32_t plays);

private:
    struct Candidate {
        bool valid = false;
        uint64_t size = std::numeric_limits<uint64_t>::max();
        Rect rect;
        std::vector<uint8_t> filtered;
        // What was filtered: a frame (at `rect`), or an image of its own
        // (the over-image, at 0, 0).
        const uint8_t* frame = nullptr;
        std::vector<uint8_t> own;
    };

    // IHDR, acTL for an animation, PLTE and tRNS.
    void write_head(std::vector<uint8_t>& out, bool animated, uint32_t plays);
    // The candidate's filtered rows through the level's compressor, with the
    // one-filter variants of levels 2 to 4; empty when compression failed.
    std::vector<uint8_t> compress_candidate(Candidate& c) const;
    // A rectangle's rows filtered by one of the still image's strategies;
    // empty when the filter failed.
    std::vector<uint8_t> filter_by_strategy(const uint8_t* image, uint32_t image_w, const Rect& r,
                                            unsigned strategy) const;

    uint8_t alpha_of(const uint8_t* p) const {
        switch (m_.color_type) {
            case 3:
                return p[0] < m_.trns.size() ? m_.trns[p[0]] : 255;
            case 0:
            case 2:
                return !tv_.empty() && std::memcmp(p, tv_.data(), bpp_) == 0 ? 0 : 255;
            case 4:
                return p[1];
            default:
                return p[3];
        }
    }
    // Two clear pixels show the same unless the colours under them are kept.
    bool changed(const uint8_t* b, const uint8_t* n) const {
        if (std::memcmp(b, n, bpp_) == 0) return false;
        if (!keep_hidden_ && (m_.color_type == 4 || m_.color_type == 6) && b[bpp_ - 1] == 0 &&
            n[bpp_ - 1] == 0)
            return false;
        return true;
    }
    // A decoder clears a disposed rectangle to transparent black. With the
    // colours under clear pixels kept, only a value showing exactly that may
    // stand for the cleared area: a palette entry (0, 0, 0) with alpha 0, or
    // a key of 0. Empty when the model has none (no dispose to background).
    std::vector<uint8_t> clear_black_value() const {
        if (m_.color_type == 3) {
            for (size_t i = 0; i < m_.trns.size() && i * 3 + 2 < m_.palette.size(); ++i)
                if (m_.trns[i] == 0 && m_.palette[i * 3] == 0 && m_.palette[i * 3 + 1] == 0 &&
                    m_.palette[i * 3 + 2] == 0)
                    return {static_cast<uint8_t>(i)};
            return {};
        }
        const bool black_key =
            !tv_.empty() && std::all_of(tv_.begin(), tv_.end(), [](uint8_t v) { return v == 0; });
        return black_key ? tv_ : std::vector<uint8_t>{};
    }
    void fill_rect(std::vector<uint8_t>& canvas, const Rect& r) const {
        for (uint32_t y = r.y; y < r.y + r.h; ++y)
            for (uint32_t x = r.x; x < r.x + r.w; ++x)
                std::memcpy(&canvas[y * row_ + x * bpp_], background_.data(), bpp_);
    }
    // Filters the rectangle and measures it. With the adaptive-filters flag
    // clear, the per-row choice is tried as well and kept when its
    // estimate is smaller (the candidate records which one it used).
    void filter_and_estimate(const uint8_t* image, uint32_t image_w, const Rect& r, Candidate* c) {
        c->filtered = filter_rect(image, image_w, bpp_, r, flags_);
        c->size = estimate_size(c->filtered, flags_);
        if (flags_.adaptive_filters) return;
        ApngWriteFlags adaptive = flags_;
        adaptive.adaptive_filters = true;
        std::vector<uint8_t> other = filter_rect(image, image_w, bpp_, r, adaptive);
        const uint64_t size = estimate_size(other, adaptive);
        if (size < c->size) {
            c->size = size;
            c->filtered.swap(other);
        }
    }
    void measure(const std::vector<uint8_t>& base, const std::vector<uint8_t>& next, Candidate* source,
                 Candidate* over);
    void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size,
                   bool sequenced);
    void put_fctl(std::vector<uint8_t>& out, const AnimFrame& f, const Rect& r, unsigned dispose,
                  unsigned blend);

    const AnimationModel& m_;
    ApngWriteFlags flags_;
    const ImageJob* job_;
    const unsigned bpp_;
    const size_t row_;
    const bool keep_hidden_;   // the colours under clear pixels are part of the picture
    std::vector<uint8_t> tv_;  // the transparent value, empty when there is none
    // The value a disposed-to-background area holds in the model, empty
    // when none shows exactly what a decoder clears it to.
    std::vector<uint8_t> background_;
    uint32_t sequence_ = 0;
};

void Writer::measure(const std::vector<uint8_t>& base, const std::vector<uint8_t>& next, Candidate* source,
                     Candidate* over) {
    uint32_t x0 = m_.width, y0 = m_.height, x1 = 0, y1 = 0;
    bool any = false;
    for (uint32_t y = 0; y < m_.height; ++y) {
        const uint8_t* b = &base[y * row_];
        const uint8_t* n = &next[y * row_];
        if (std::memcmp(b, n, row_) == 0) continue;
        for (uint32_t x = 0; x < m_.width; ++x) {
            if (!changed(b + x * bpp_, n + x * bpp_)) continue;
            any = true;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
        }
    }
    Rect r;
    if (any) r = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    source->valid = true;
    source->rect = r;
    filter_and_estimate(next.data(), m_.width, r, source);
    source->frame = next.data();
    source->own.clear();
    over->valid = false;
    if (!over || tv_.empty()) return;
    // The over-image: unchanged pixels transparent, changed ones N's. Over
    // puts a pixel exactly only when it is opaque or lands on a clear one.
    std::vector<uint8_t> image(size_t{r.w} * r.h * bpp_);
    for (uint32_t y = 0; y < r.h; ++y)
        for (uint32_t x = 0; x < r.w; ++x) {
            const size_t at = (size_t{r.y + y} * m_.width + r.x + x) * bpp_;
            uint8_t* o = &image[(size_t{y} * r.w + x) * bpp_];
            if (!changed(&base[at], &next[at])) {
                std::memcpy(o, tv_.data(), bpp_);
                continue;
            }
            if (std::memcmp(&next[at], tv_.data(), bpp_) == 0) return;
            // Over leaves the canvas under a clear pixel as it was: its
            // hidden colour cannot be put there.
            if (keep_hidden_ && alpha_of(&next[at]) == 0) return;
            if (alpha_of(&next[at]) != 255 && alpha_of(&base[at]) != 0) return;
            std::memcpy(o, &next[at], bpp_);
        }
    over->valid = true;
    over->rect = r;
    filter_and_estimate(image.data(), r.w, Rect{0, 0, r.w, r.h}, over);
    over->frame = nullptr;
    over->own = std::move(image);
}

void Writer::put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size,
                       bool sequenced) {
    if (!sequenced) {
        append_chunk(out, type, data, size);
        return;
    }
    std::vector<uint8_t> body(size + 4);
    write_be32(body.data(), sequence_++);
    if (size) std::memcpy(&body[4], data, size);
    append_chunk(out, type, body.data(), body.size());
}

void Writer::put_fctl(std::vector<uint8_t>& out, const AnimFrame& f, const Rect& r, unsigned dispose,
                      unsigned blend) {
    uint8_t d[22];
    write_be32(d, r.w);
    write_be32(d + 4, r.h);
    write_be32(d + 8, r.x);
    write_be32(d + 12, r.y);
    put_be16(d + 16, f.delay_num);
    put_be16(d + 18, f.delay_den);
    d[20] = static_cast<uint8_t>(dispose);
    d[21] = static_cast<uint8_t>(blend);
    put_chunk(out, "fcTL", d, sizeof d, true);
}

void Writer::write_head(std::vector<uint8_t>& out, bool animated, uint32_t plays) {
    out.assign(png_signature, png_signature + 8);
    uint8_t ihdr[13] = {};
    write_be32(ihdr, m_.width);
    write_be32(ihdr + 4, m_.height);
    ihdr[8] = 8;
    ihdr[9] = static_cast<uint8_t>(m_.color_type);
    put_chunk(out, "IHDR", ihdr, 13, false);
    if (animated) {
        uint8_t actl[8];
        write_be32(actl, static_cast<uint32_t>(m_.frames.size()));
        write_be32(actl + 4, plays);
        put_chunk(out, "acTL", actl, 8, false);
    }
    if (!m_.palette.empty()) put_chunk(out, "PLTE", m_.palette.data(), m_.palette.size(), false);
    if (!m_.trns.empty()) put_chunk(out, "tRNS", m_.trns.data(), m_.trns.size(), false);
}

// The still image's row-by-row filter choices tried at levels 3 and 4:
// least entropy, and each row measured inside one running stream at zlib
// level 9. On the test animations they take level 4 from 108,949 to
// 108,786 bytes, mostly on small RGBA and gray frames.
constexpr unsigned row_choice_strategies[] = {8, 10};

std::vector<uint8_t> Writer::filter_by_strategy(const uint8_t* image, uint32_t image_w, const Rect& r,
                                                unsigned strategy) const {
    const size_t row_bytes = size_t{r.w} * bpp_;
    std::vector<uint8_t> rows(row_bytes * r.h);
    for (uint32_t y = 0; y < r.h; ++y)
        std::memcpy(&rows[y * row_bytes], image + (size_t{r.y + y} * image_w + r.x) * bpp_, row_bytes);
    ColorMode mode;
    mode.color_type = m_.color_type;
    mode.bit_depth = 8;
    EncoderSettings settings;
    settings.filter_strategy = strategy;
    settings.clean_transparent = 0;  // the pixels are the model's, hidden colours included
    std::vector<uint8_t> out;
    if (filter_image(out, rows.data(), r.w, r.h, mode, settings, false) != 0) out.clear();
    return out;
}

std::vector<uint8_t> Writer::compress_candidate(Candidate& c) const {
    const uint64_t raw_size = uint64_t{m_.height} * (row_ + 1);
    const unsigned level = job_->options.png_level > 4 ? 4 : job_->options.png_level;
    std::vector<uint8_t> z = compress_final(c.filtered, job_);
    if (level >= 2) {
        // Levels 2 to 4 also try every row with one filter: the variants
        // are ranked by a level-9 DEFLATE size; the best one (the best
        // two at levels 3 and 4) goes through the final compressor too.
        const uint8_t* image = c.own.empty() ? c.frame : c.own.data();
        const uint32_t image_w = c.own.empty() ? m_.width : c.rect.w;
        const Rect at = c.own.empty() ? c.rect : Rect{0, 0, c.rect.w, c.rect.h};
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> variants;
        for (uint8_t type = 0; type <= 4; ++type) {
            std::vector<uint8_t> f = filter_fixed(image, image_w, bpp_, at, type);
            const uint64_t size = deflated_size(f, 9, type == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED);
            variants.emplace_back(size, std::move(f));
        }
        if (level >= 3) {
            for (const unsigned strategy : row_choice_strategies) {
                std::vector<uint8_t> f = filter_by_strategy(image, image_w, at, strategy);
                if (f.empty()) continue;
                const uint64_t size = deflated_size(f, 9, Z_FILTERED);
                variants.emplace_back(size, std::move(f));
            }
        }
        std::sort(variants.begin(), variants.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        const uint64_t own = deflated_size(c.filtered, 9, Z_FILTERED);
        const size_t tries = level >= 3 ? 2 : 1;
        for (size_t k = 0; k < tries && k < variants.size(); ++k) {
            if (k > 0 && variants[k].first > own) break;
            std::vector<uint8_t> other = compress_final(variants[k].second, job_);
            if (!other.empty() && (z.empty() || other.size() < z.size())) z.swap(other);
        }
    }
    shrink_zlib_window(z, raw_size);
    return z;
}

unsigned Writer::write(std::vector<uint8_t>& out, uint32_t plays) {
    const size_t n = m_.frames.size();
    // A default image outside the animation is the IDAT; every frame is
    // then fdAT, and even one frame is an animation.
    const bool lead = !m_.default_image.empty();
    const bool animated = n > 1 || lead;
    write_head(out, animated, plays);
    auto finish = [&](Candidate& c) { return compress_candidate(c); };
    Rect rect{0, 0, m_.width, m_.height};
    unsigned blend = 0;
    if (lead) {
        Candidate image;
        filter_and_estimate(m_.default_image.data(), m_.width, rect, &image);
        image.frame = m_.default_image.data();
        image.rect = rect;
        const std::vector<uint8_t> z = finish(image);
        if (z.empty()) return 1;
        put_chunk(out, "IDAT", z.data(), z.size(), false);
    }
    Candidate whole;
    filter_and_estimate(m_.frames[0].pixels.data(), m_.width, rect, &whole);
    whole.frame = m_.frames[0].pixels.data();
    whole.rect = rect;
    std::vector<uint8_t> data = finish(whole);
    if (data.empty()) return 1;
    std::vector<uint8_t> restore;  // R: what dispose previous of frame i shows
    for (size_t i = 0; i + 1 < n; ++i) {
        const std::vector<uint8_t>& shown = m_.frames[i].pixels;
        const std::vector<uint8_t>& next = m_.frames[i + 1].pixels;
        Candidate c[6];
        measure(shown, next, &c[0], &c[1]);
        if (!background_.empty()) {
            std::vector<uint8_t> cleared = shown;
            fill_rect(cleared, rect);
            measure(cleared, next, &c[2], &c[3]);
        }
        if (i >= 1) measure(restore, next, &c[4], &c[5]);
        int win = 0;
        for (int k = 1; k < 6; ++k)
            if (c[k].valid && c[k].size < c[win].size) win = k;
        const unsigned dispose = static_cast<unsigned>(win / 2);
        put_fctl(out, m_.frames[i], rect, dispose, blend);
        const bool idat = i == 0 && !lead;
        put_chunk(out, idat ? "IDAT" : "fdAT", data.data(), data.size(), !idat);
        if (dispose != 2) {
            restore = shown;
            if (dispose == 1) fill_rect(restore, rect);
        }
        rect = c[win].rect;
        blend = static_cast<unsigned>(win % 2);
        data = finish(c[win]);
        if (data.empty()) return 1;
    }
    if (animated) put_fctl(out, m_.frames[n - 1], rect, 0, blend);
    const bool idat = n == 1 && !lead;
    put_chunk(out, idat ? "IDAT" : "fdAT", data.data(), data.size(), !idat);
    put_chunk(out, "IEND", nullptr, 0, false);
    return 0;
}

}  // namespace

void shrink_zlib_window(std::vector<uint8_t>& z, uint64_t raw_size) {
    if (z.size() < 2) return;
    unsigned cmf = z[0];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7) return;
    unsigned code = cmf >> 4;
    while (code > 0) {
        const uint64_t half = uint64_t{1} << (code + 7);
        if (half < raw_size || half < 256) break;
        --code;
    }
    cmf = (code << 4) | 8;
    unsigned flg = z[1] & 0xE0;
    if (const unsigned rest = (cmf * 256 + flg) % 31) flg += 31 - rest;
    z[0] = static_cast<uint8_t>(cmf);
    z[1] = static_cast<uint8_t>(flg);
}

unsigned write_apng(std::vector<uint8_t>& out, const AnimationModel& model, uint32_t plays,
                    const ApngWriteFlags& flags, const ImageJob* job) {
    if (model.frames.empty() || model.width == 0 || model.height == 0) return 1;
    const size_t bytes = size_t{model.width} * model.height * model.bpp;
    for (const AnimFrame& f : model.frames)
        if (f.pixels.size() != bytes) return 1;
    if (!model.default_image.empty() && model.default_image.size() != bytes) return 1;
    Writer writer(model, flags, job);
    return writer.write(out, plays);
}

}  // namespace tolvar
