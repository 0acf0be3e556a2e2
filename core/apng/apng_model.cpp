/*
 * Rewrites all frames of an animation between PNG colour types, so that one colour type, palette
 * and transparency fits every frame. Each conversion expands a frame with frame_to_rgba, which
 * reads the model's current type and tRNS bytes, and those are replaced only after the last frame
 * is done. Reduction first surveys the colours of all frames and then picks a smaller type; the
 * other entry points drop a palette or record an unused colour as transparent key. These three
 * treat the default image as a temporary last frame. Merging and clearing work directly on the
 * stored pixel bytes.
 */
#include "core/apng/apng_model.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace tolvar {

namespace {

// A pixel as one number: every clear pixel is 0 unless the clear colours
// are kept.
uint32_t pack(const uint8_t* p, ClearColours clear) {
    if (p[3] == 0 && clear == ClearColours::ignored) return 0;
    // Alpha sits in the low byte, which to_palette relies on when it sorts and unpacks entries:
    // (255, 128, 0, 255) becomes 0xFF8000FF.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool kept(const AnimationModel& m) {
    return m.clear_colours == ClearColours::kept;
}

// The colour of a 12-bit key code: R = (c >> 4) & 240, G = c & 240, B = (c << 4) & 240.
void code_color(unsigned c, uint8_t* rgb) {
    // Code 0xABC gives (0xA0, 0xB0, 0xC0), and color_code turns that colour back into 0xABC.
    rgb[0] = static_cast<uint8_t>((c >> 4) & 240);
    rgb[1] = static_cast<uint8_t>(c & 240);
    rgb[2] = static_cast<uint8_t>((c << 4) & 240);
}

// The code of a colour whose channels are all multiples of 16, else -1.
int color_code(const uint8_t* p) {
    // A colour with any low four bits set can never equal a key made by code_color, so it needs no
    // tracking.
    if ((p[0] | p[1] | p[2]) & 15) return -1;
    return (p[0] << 4) | p[1] | (p[2] >> 4);
}

// What reduce_frame_colors needs to know about all frames together.
struct ColorSurvey {
    std::unordered_map<uint32_t, uint64_t> counts;  // up to 257 entries
    bool over_256 = false;
    bool gray = true;          // every visible pixel has R = G = B
    bool binary_alpha = true;  // alpha only 0 or 255
    bool any_clear = false;
    bool gray_used[256] = {};   // by visible pixels
    bool code_used[4096] = {};  // by opaque pixels
};

// Gathers the facts for the type choice in one pass over the expanded frames. The flags start out
// true and are only ever cleared, so a single pixel in one frame decides for all of them.
void survey_frames(const AnimationModel& model, ColorSurvey* s) {
    for (const AnimFrame& f : model.frames) {
        const std::vector<uint8_t> rgba = frame_to_rgba(model, f);
        uint32_t last = 1;  // not a packable value with alpha 0
        bool have_last = false;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const uint8_t* p = &rgba[i];
            const uint8_t a = p[3];
            if (a != 0 && a != 255) s->binary_alpha = false;
            if (a == 0) {
                s->any_clear = true;
                // A kept colour under a clear pixel must survive a gray type.
                if (kept(model) && (p[0] != p[1] || p[1] != p[2])) s->gray = false;
            } else {
                if (p[0] != p[1] || p[1] != p[2]) s->gray = false;
                // Partly transparent pixels count here too, since the key must differ from every
                // visible gray. The entry means something only while gray holds, because green
                // alone stands for the colour.
                s->gray_used[p[1]] = true;
                if (a == 255) {
                    const int code = color_code(p);
                    if (code >= 0) s->code_used[code] = true;
                }
            }
            const uint32_t key = pack(p, model.clear_colours);
            // Runs of one colour skip the classification lookup and only raise the count.
            if (have_last && key == last) {
                if (!s->over_256) ++s->counts[key];
                continue;
            }
            have_last = true;
            last = key;
            if (s->over_256) continue;
            auto it = s->counts.find(key);
            if (it != s->counts.end()) {
                ++it->second;
            } else if (s->counts.size() == 256) {
                // The 257th distinct colour sets the flag and is not stored. From then on the
                // counts are incomplete and must not be used to build a palette.
                s->over_256 = true;
            } else {
                s->counts.emplace(key, 1);
            }
        }
    }
}

int first_free_gray(const ColorSurvey& s) {
    for (int g = 0; g < 256; ++g)
        if (!s.gray_used[g]) return g;
    return -1;
}

int first_free_code(const bool* used) {
    for (int c = 0; c < 4096; ++c)
        if (!used[c]) return c;
    return -1;
}

// Every frame rewritten as gray (type 0), clear pixels taking `key` (-1 when
// there is none and no pixel is clear).
void to_gray_key(AnimationModel& m, int key) {
    // A key of -1 would be written as 255 for a clear pixel, so callers pass it only when the
    // survey found none. A real key must be a gray no visible pixel has, or that pixel would turn
    // clear.
    for (AnimFrame& f : m.frames) {
        const std::vector<uint8_t> rgba = frame_to_rgba(m, f);
        f.pixels.resize(rgba.size() / 4);
        for (size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = rgba[i * 4 + 3] == 0 ? static_cast<uint8_t>(key) : rgba[i * 4 + 1];
    }
    // Set after the loop, because frame_to_rgba would otherwise read the remaining frames as if
    // they were already gray.
    m.color_type = 0;
    m.bpp = 1;
    m.palette.clear();
    m.trns.clear();
    // tRNS holds the gray as a 16-bit big-endian sample, hence the leading zero; frame_to_rgba
    // compares the second byte.
    if (key >= 0) m.trns = {0, static_cast<uint8_t>(key)};
}

void to_gray_alpha(AnimationModel& m) {
    for (AnimFrame& f : m.frames) {
        const std::vector<uint8_t> rgba = frame_to_rgba(m, f);
        f.pixels.resize(rgba.size() / 2);
        for (size_t i = 0; i < rgba.size() / 4; ++i) {
            // Green stands for all three channels, which holds because this is called only when
            // the survey says gray. With kept colours that includes the colours under clear
            // pixels.
            f.pixels[i * 2] = rgba[i * 4 + 3] == 0 && !kept(m) ? 0 : rgba[i * 4 + 1];
            f.pixels[i * 2 + 1] = rgba[i * 4 + 3];
        }
    }
    m.color_type = 4;
    m.bpp = 2;
    m.palette.clear();
    m.trns.clear();
}

// Needs alpha of only 0 or 255 and a code no opaque pixel uses: alpha is dropped here and
// afterwards exists only as a match with the key.
void to_rgb_key(AnimationModel& m, unsigned code) {
    uint8_t key[3];
    code_color(code, key);
    for (AnimFrame& f : m.frames) {
        const std::vector<uint8_t> rgba = frame_to_rgba(m, f);
        f.pixels.resize(rgba.size() / 4 * 3);
        for (size_t i = 0; i < rgba.size() / 4; ++i)
            std::memcpy(&f.pixels[i * 3], rgba[i * 4 + 3] == 0 ? key : &rgba[i * 4], 3);
    }
    m.color_type = 2;
    m.bpp = 3;
    m.palette.clear();
    m.trns = {0, key[0], 0, key[1], 0, key[2]};
}

void to_palette(AnimationModel& m, const ColorSurvey& s) {
    struct Entry {
        uint32_t color;
        uint64_t count;
    };
    std::vector<Entry> entries;
    for (const auto& [color, count] : s.counts) entries.push_back({color, count});
    // A spare clear entry is added when there is room. It cannot repeat a counted colour, as key 0
    // has alpha 0 and no pixel is clear.
    if (!s.any_clear && entries.size() < 256) entries.push_back({0, 0});
    // Ascending alpha puts opaque entries last, where tRNS can be cut off. Frequent colours come
    // first within one alpha, and the colour value breaks ties so that the order does not depend
    // on the hash map.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const uint8_t aa = a.color & 255, ab = b.color & 255;
        if (aa != ab) return aa < ab;
        if (a.count != b.count) return a.count > b.count;
        return a.color < b.color;
    });
    std::unordered_map<uint32_t, uint8_t> index;
    // The palette can be replaced before the frames are expanded because this is called only for
    // types 2, 4 and 6, whose expansion does not read it.
    m.palette.clear();
    std::vector<uint8_t> alpha;
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t c = entries[i].color;
        index[c] = static_cast<uint8_t>(i);
        m.palette.push_back(static_cast<uint8_t>(c >> 24));
        m.palette.push_back(static_cast<uint8_t>(c >> 16));
        m.palette.push_back(static_cast<uint8_t>(c >> 8));
        alpha.push_back(static_cast<uint8_t>(c));
    }
    // Entries beyond the end of tRNS are opaque, so alphas 0, 128, 255, 255 need only the first
    // two bytes.
    size_t trns_len = 0;
    for (size_t i = 0; i < alpha.size(); ++i)
        if (alpha[i] != 255) trns_len = i + 1;
    for (AnimFrame& f : m.frames) {
        const std::vector<uint8_t> rgba = frame_to_rgba(m, f);
        f.pixels.resize(rgba.size() / 4);
        // The last colour's index, looked up again only when the colour changes.
        std::optional<uint32_t> last;
        uint8_t last_index = 0;
        for (size_t i = 0; i < f.pixels.size(); ++i) {
            const uint32_t key = pack(&rgba[i * 4], m.clear_colours);
            // An empty optional differs from every key, so the first pixel is looked up even when
            // its key is 0.
            if (key != last) {
                last = key;
                last_index = index.at(key);
            }
            f.pixels[i] = last_index;
        }
    }
    // Stored only now, since expanding type 2 frames above still needs the old colour key.
    alpha.resize(trns_len);
    m.trns = alpha;
    m.color_type = 3;
    m.bpp = 1;
}

}  // namespace

unsigned bytes_per_pixel(unsigned color_type) {
    switch (color_type) {
        case 0:
        case 3:
            return 1;
        case 4:
            return 2;
        case 2:
            return 3;
        default:
            return 4;
    }
}

// The pixels must hold width x height entries in the model's current colour type; the length is
// taken from the model, not from the frame.
std::vector<uint8_t> frame_to_rgba(const AnimationModel& m, const AnimFrame& f) {
    const size_t n = size_t{m.width} * m.height;
    std::vector<uint8_t> out(n * 4);
    const uint8_t* p = f.pixels.data();
    for (size_t i = 0; i < n; ++i) {
        uint8_t* o = &out[i * 4];
        switch (m.color_type) {
            case 0:
                o[0] = o[1] = o[2] = p[i];
                // A match clears only the alpha and leaves the colour bytes: with tRNS {0, 7},
                // gray 7 expands to (7, 7, 7, 0).
                o[3] = m.trns.size() >= 2 && m.trns[1] == p[i] ? 0 : 255;
                break;
            case 2:
                std::memcpy(o, p + i * 3, 3);
                o[3] = m.trns.size() >= 6 && m.trns[1] == o[0] && m.trns[3] == o[1] && m.trns[5] == o[2]
                           ? 0
                           : 255;
                break;
            case 3: {
                const unsigned idx = p[i];
                // An index past the palette keeps the zero fill of the output, so it reads as
                // black.
                if (idx * 3 + 2 < m.palette.size()) std::memcpy(o, &m.palette[idx * 3], 3);
                o[3] = idx < m.trns.size() ? m.trns[idx] : 255;
                break;
            }
            case 4:
                o[0] = o[1] = o[2] = p[i * 2];
                o[3] = p[i * 2 + 1];
                break;
            default:
                std::memcpy(o, p + i * 4, 4);
        }
    }
    return out;
}

// Only types 6 and 4 store an alpha per pixel; other types are left alone. Afterwards frames that
// differed only under clear pixels have equal bytes, which is what merge_identical_frames
// compares.
void clean_clear_pixels(AnimationModel& m, AnimFrame& f) {
    if (m.color_type == 6) {
        for (size_t i = 0; i + 3 < f.pixels.size(); i += 4)
            if (f.pixels[i + 3] == 0) f.pixels[i] = f.pixels[i + 1] = f.pixels[i + 2] = 0;
    } else if (m.color_type == 4) {
        for (size_t i = 0; i + 1 < f.pixels.size(); i += 2)
            if (f.pixels[i + 1] == 0) f.pixels[i] = 0;
    }
}

// Adds a/b and c/d seconds. On false the outputs are left untouched.
bool add_delays(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t* num, uint16_t* den) {
    if (b == 0) b = 100;
    if (d == 0) d = 100;
    uint64_t n, q;
    if (b == d) {
        // Equal denominators are kept unreduced: 1/100 and 1/100 give 2/100.
        n = uint64_t{a} + c;
        q = b;
    } else {
        n = uint64_t{a} * d + uint64_t{c} * b;
        q = uint64_t{b} * d;
        // 1/10 and 1/25 give 35/250, which the divisor 5 brings down to 7/50. The 64-bit products
        // cannot overflow with 16-bit inputs.
        const uint64_t g = std::gcd(n, q);
        if (g > 1) {
            n /= g;
            q /= g;
        }
    }
    if (n > 0xFFFF || q > 0xFFFF) return false;
    *num = static_cast<uint16_t>(n);
    *den = static_cast<uint16_t>(q);
    return true;
}

void merge_identical_frames(AnimationModel& m) {
    std::vector<AnimFrame> kept;
    kept.reserve(m.frames.size());
    for (size_t i = 0; i < m.frames.size(); ++i) {
        AnimFrame& f = m.frames[i];
        // The earlier frame is dropped and its delay passes to the next one, so time adds up along
        // a run: three equal frames of 1/10 leave one of 3/10. If the sum does not fit 16 bits,
        // the earlier frame stays as its own.
        if (i + 1 < m.frames.size() && f.pixels == m.frames[i + 1].pixels) {
            AnimFrame& next = m.frames[i + 1];
            uint16_t num = 0, den = 0;
            if (add_delays(f.delay_num, f.delay_den, next.delay_num, next.delay_den, &num, &den)) {
                next.delay_num = num;
                next.delay_den = den;
                continue;
            }
        }
        kept.push_back(std::move(f));
    }
    m.frames.swap(kept);
}

static void reduce_colors_of_frames(AnimationModel& m) {
    if (m.frames.empty()) return;
    ColorSurvey s;
    survey_frames(m, &s);
    // 257 stands for any larger number of colours.
    const size_t n = s.over_256 ? 257 : s.counts.size();
    const int free_gray = first_free_gray(s);
    // A key makes every clear pixel one colour: not when their colours are kept.
    const bool key_allowed = !s.any_clear || !kept(m);
    // Gray with a key for the clear pixels; false when no key can be had.
    auto gray_with_key = [&](bool key_always) {
        // Without clear pixels the key is optional, so having no free gray is no obstacle then.
        if ((free_gray < 0 && s.any_clear) || !key_allowed) return false;
        to_gray_key(m, (s.any_clear || key_always) ? free_gray : -1);
        return true;
    };
    switch (m.color_type) {
        case 6:
            if (n > 256) {
                // This also catches 256 opaque grays plus the clear colour: 257 colours, and no
                // gray left to serve as key.
                if (s.gray) {
                    to_gray_alpha(m);
                } else if (s.binary_alpha && key_allowed) {
                    const int code = first_free_code(s.code_used);
                    // With all 4096 codes in use the frames stay RGBA.
                    if (code >= 0) to_rgb_key(m, static_cast<unsigned>(code));
                }
            } else if (s.gray && s.binary_alpha && n > 128) {
                // With at most 256 colours a free gray exists whenever a pixel is clear, so the
                // palette fallback is reached only when colours under clear pixels are kept.
                if (!gray_with_key(false)) to_palette(m, s);
            } else {
                to_palette(m, s);
            }
            break;
        case 2:
            if (n > 256) break;
            if (s.gray && n > 128) {
                if (!gray_with_key(false)) to_palette(m, s);
            } else {
                to_palette(m, s);
            }
            break;
        case 4:
            if (n > 256) break;
            if (s.binary_alpha) {
                if (!gray_with_key(false)) to_palette(m, s);
            } else {
                to_palette(m, s);
            }
            break;
        case 3:
            // Both types take one byte per pixel. When no key can be had the result is ignored and
            // the palette stays.
            if (s.gray && s.binary_alpha) gray_with_key(true);
            break;
        default:
            break;
    }
}

static void remove_palette_of_frames(AnimationModel& m) {
    if (m.color_type != 3) return;
    bool gray = true, opaque = true;
    for (const AnimFrame& f : m.frames)
        for (uint8_t v : f.pixels) {
            // Only indexes that pixels use are judged, so unused palette entries cannot force a
            // larger type. An index past the palette counts as gray, matching the black it expands
            // to.
            const uint8_t* c = v * 3u + 2 < m.palette.size() ? &m.palette[v * 3u] : nullptr;
            const uint8_t a = v < m.trns.size() ? m.trns[v] : 255;
            if (a != 255) opaque = false;
            if ((a != 0 || kept(m)) && c && (c[0] != c[1] || c[1] != c[2])) gray = false;
        }
    // The smallest type that loses nothing: gray 0, gray with alpha 4, RGB 2, RGBA 6.
    const unsigned type = gray ? (opaque ? 0 : 4) : (opaque ? 2 : 6);
    const unsigned bpp = bytes_per_pixel(type);
    for (AnimFrame& f : m.frames) {
        const std::vector<uint8_t> rgba = frame_to_rgba(m, f);
        const size_t n = rgba.size() / 4;
        f.pixels.resize(n * bpp);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &rgba[i * 4];
            uint8_t* o = &f.pixels[i * bpp];
            switch (type) {
                case 0:
                    o[0] = p[1];
                    break;
                case 4:
                    o[0] = p[3] || kept(m) ? p[1] : 0, o[1] = p[3];
                    break;
                case 2:
                    std::memcpy(o, p, 3);
                    break;
                default:
                    if (p[3] || kept(m))
                        std::memcpy(o, p, 4);
                    else
                        std::memset(o, 0, 4);
            }
        }
    }
    // The palette and tRNS had to survive until every frame was expanded.
    m.color_type = type;
    m.bpp = bpp;
    m.palette.clear();
    m.trns.clear();
}

// Changes only tRNS, never a pixel, so the key must be a colour no frame contains. An existing key
// is kept, and when every candidate is taken tRNS stays empty.
static void add_key_to_frames(AnimationModel& m) {
    if ((m.color_type != 0 && m.color_type != 2) || !m.trns.empty()) return;
    if (m.color_type == 0) {
        bool used[256] = {};
        for (const AnimFrame& f : m.frames)
            for (uint8_t v : f.pixels) used[v] = true;
        for (int g = 0; g < 256; ++g)
            if (!used[g]) {
                m.trns = {0, static_cast<uint8_t>(g)};
                return;
            }
        return;
    }
    std::vector<bool> used(4096, false);
    for (const AnimFrame& f : m.frames)
        for (size_t i = 0; i + 2 < f.pixels.size(); i += 3) {
            const int code = color_code(&f.pixels[i]);
            if (code >= 0) used[code] = true;
        }
    // The lowest unused code wins: if black is taken and code 1 is not, the key is (0, 0, 16).
    for (unsigned c = 0; c < 4096; ++c)
        if (!used[c]) {
            uint8_t key[3];
            code_color(c, key);
            m.trns = {0, key[0], 0, key[1], 0, key[2]};
            return;
        }
}

namespace {

// Runs `work` with the default image as one more frame at the end, so that
// it shares every colour decision of the frames.
template <class Work>
void with_default_image(AnimationModel& m, Work work) {
    const bool has = !m.default_image.empty();
    // The delay is a filler that is dropped again with the frame.
    if (has) m.frames.push_back(AnimFrame{std::move(m.default_image), 0, 100});
    work(m);
    if (has) {
        // The image is taken back from the last position, so the work must not add, remove or
        // reorder frames.
        m.default_image = std::move(m.frames.back().pixels);
        m.frames.pop_back();
    }
}

}  // namespace

// May leave the model as it is when no smaller type fits.
void reduce_frame_colors(AnimationModel& m) {
    with_default_image(m, reduce_colors_of_frames);
}

void remove_palette(AnimationModel& m) {
    with_default_image(m, remove_palette_of_frames);
}

void add_transparent_key(AnimationModel& m) {
    with_default_image(m, add_key_to_frames);
}

}  // namespace tolvar
