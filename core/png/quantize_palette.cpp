/*
 * Reduces an RGBA image to a palette picked greedily from its own colours. Pixels are gathered
 * into distinct colours with counts, and each colour gets weighted channels on which the later
 * distances rest. Frequent colours are picked first; the others are scored by their distance to
 * the palette and the pixels around them, and score buckets yield the next pick until the palette
 * is full, the candidates run out or the error has been low long enough. The calls preselect,
 * build_neighbourhoods and run_selection must keep that order, as each reads what the one before
 * left behind.
 */
#include "core/png/quantize_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tolvar {

namespace {

// One distinct colour of the image.
struct Entry {
    uint8_t r, g, b, a;
    uint16_t wr, wg, wb;  // weighted channels; weighted green may exceed 255
    uint32_t count = 0;
    // Squared weighted distance to the nearest palette colour so far. The maximum means no pick
    // yet; 0 also occurs for an unpicked colour whose weighted channels and alpha equal those of a
    // picked one.
    int32_t distance = std::numeric_limits<int32_t>::max();
    uint16_t assigned = 0;
    bool selected = false;
};

// Open-addressing table from colour key to entry number. Keys are looked up
// only when a pixel differs from the one before it.
class ColorTable {
public:
    explicit ColorTable(size_t expected) {
        // The capacity stays a power of two so that masking can replace a modulo; 65536 expected
        // keys give 131072 slots.
        size_t capacity = 1024;
        while (capacity < expected * 2) capacity <<= 1;
        keys_.assign(capacity, 0);
        slots_.assign(capacity, empty);
    }
    // Entry number of `key`, or `fresh` after storing it there when new.
    uint32_t find_or_add(uint32_t key, uint32_t fresh, bool* added) {
        // Growing at half load, before the search, guarantees a free slot; without one the probe
        // for a new key would never end.
        if (used_ * 2 >= keys_.size()) grow();
        size_t mask = keys_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            // The slot, not the key, tells whether a place is free, because 0 is a real key: the
            // one shared by fully transparent pixels.
            if (slots_[i] == empty) {
                keys_[i] = key;
                slots_[i] = fresh;
                ++used_;
                *added = true;
                return fresh;
            }
            if (keys_[i] == key) {
                *added = false;
                return slots_[i];
            }
        }
    }

private:
    static constexpr uint32_t empty = 0xFFFFFFFF;
    static size_t hash(uint32_t key) { return (key * 0x9E3779B1u) ^ (key >> 15); }
    void grow() {
        std::vector<uint32_t> old_keys = std::move(keys_), old_slots = std::move(slots_);
        keys_.assign(old_keys.size() * 2, 0);
        slots_.assign(old_keys.size() * 2, empty);
        size_t mask = keys_.size() - 1;
        for (size_t j = 0; j < old_keys.size(); ++j) {
            if (old_slots[j] == empty) continue;
            // The mask has changed, so each key is hashed again. The old keys are distinct, so
            // looking for a free slot is enough.
            size_t i = hash(old_keys[j]) & mask;
            while (slots_[i] != empty) i = (i + 1) & mask;
            keys_[i] = old_keys[j];
            slots_[i] = old_slots[j];
        }
    }
    std::vector<uint32_t> keys_, slots_;
    size_t used_ = 0;
};

// Green weight of the near-lossless weighting: a power curve of the green
// value itself, from a table of the first power.
const std::array<double, 256>& green_power_table() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 1; v < 256; ++v) t[v] = std::pow(v / 255.0, 1.2097678920404704);
        return t;
    }();
    return table;
}

void weigh(Entry& e, unsigned quality, unsigned hue) {
    const uint32_t a = e.a;
    // Example for an opaque colour with red and green 200: red becomes 200 * 128 >> 8 = 100, and
    // green 199, or 388 when hue is 1.
    if (quality != 100 || hue != 0) {
        e.wr = static_cast<uint16_t>((e.r * std::lround(0.5f * a)) >> 8);
        e.wg = static_cast<uint16_t>(hue == 1 ? (e.g * std::lround(1.95f * a)) >> 8 : (e.g * a) >> 8);
        e.wb = static_cast<uint16_t>((e.b * std::lround(hue == 2 ? 0.9f * a : 0.45f * a)) >> 8);
        return;
    }
    e.wr = static_cast<uint16_t>((e.r * a) >> 8);
    // Greys keep equal weights on all three channels, as do colours whose alpha lies outside 181
    // to 254.
    if ((e.r == e.g && e.g == e.b) || a < 181 || a > 254) {
        e.wg = static_cast<uint16_t>((e.g * a) >> 8);
        e.wb = static_cast<uint16_t>((e.b * a) >> 8);
        return;
    }
    // The two exponents multiply to almost exactly 1, so the weight is close to the green value
    // itself and does not depend on alpha: green 100 gives weight 100 and a weighted 39. The cap
    // matters at 255, where the curve reaches 256.
    const double g = std::min(256.0 * std::pow(green_power_table()[e.g], 0.8266048431396484), 255.0);
    e.wg = static_cast<uint16_t>((e.g * static_cast<uint32_t>(g)) >> 8);
    e.wb = static_cast<uint16_t>((e.b * std::lround(0.2f * a)) >> 8);
}

int32_t distance(const Entry& x, const Entry& y) {
    const int dr = x.wr - y.wr, dg = x.wg - y.wg, db = x.wb - y.wb, da = x.a - y.a;
    return dr * dr + dg * dg + db * db + da * da;
}

// Error tolerated per pixel, by quality: the budget is pixels / factor.
double budget_factor(unsigned quality, bool low_quality) {
    // A smaller factor tolerates more error: a million pixels allow 400000 at quality 59, but
    // 181818 at quality 85.
    if (low_quality && quality <= 49) {
        if (quality >= 45) return 1.7;
        if (quality >= 40) return 1.6;
        if (quality >= 35) return 1.5;
        return 1.4;
    }
    if (quality < 60) return 2.5;
    if (quality < 65) return 3.0;
    if (quality < 70) return 3.5;
    if (quality < 75) return 4.0;
    if (quality < 80) return 4.5;
    if (quality < 85) return 5.0;
    if (quality < 90) return 5.5;
    return 5.9;
}

uint32_t round_half_up_sqrt(double x) {
    return static_cast<uint32_t>(std::floor(std::sqrt(x) + 0.5));
}

constexpr int levels = 7;
// Scores above this all land in the top bucket; 16 scores share a bucket.
constexpr uint64_t max_score = 262143;
constexpr uint32_t bucket_width = 16;
// The added one gives the top score a bucket of its own range: 262143 / 16 is 16383, the last of
// 16384 buckets.
constexpr uint32_t bucket_count = max_score / bucket_width + 1;

// Neighbourhood of a candidate colour: the pixel mass found in ever larger
// cells of colour space around it, and the radius of each cell.
struct Neighbourhood {
    // Rings, not totals: each level holds only the pixels that the next smaller cell does not, and
    // level 0 leaves out the colour's own.
    std::array<uint64_t, levels> mass{};
    std::array<uint32_t, levels> radius{};
};

class Quantizer {
public:
    Quantizer(uint32_t max_colors, uint64_t pixel_count)
        : max_colors_(max_colors), pixel_count_(pixel_count) {}

    std::vector<Entry> entries;
    std::vector<uint32_t> pixel_entry;
    std::vector<uint32_t> palette;  // entry numbers, in the order chosen
    uint64_t error = 0;

    // Keeps `error` equal to the sum of count times distance over the entries. The chosen colour's
    // share must be subtracted before its distance is cleared. Needs an earlier first_pick, since
    // the subtraction assumes real distances.
    void select(uint32_t chosen) {
        const uint16_t index = static_cast<uint16_t>(palette.size());
        palette.push_back(chosen);
        Entry& c = entries[chosen];
        error -= static_cast<uint64_t>(c.count) * static_cast<uint32_t>(c.distance);
        c.selected = true;
        c.assigned = index;
        c.distance = 0;
        for (Entry& e : entries) {
            if (e.distance <= 0) continue;
            const int32_t d = distance(e, c);
            // On a tie the earlier palette colour keeps the entry. A drop from 50 to 20 for a
            // colour of 10 pixels lowers the error by 300.
            if (d < e.distance) {
                error -= static_cast<uint64_t>(e.count) * static_cast<uint32_t>(e.distance - d);
                e.distance = d;
                e.assigned = index;
            }
        }
    }

    void preselect() {
        const uint64_t v = entries.size();
        // With more than 256 distinct colours, a million pixels and 256 palette places, a colour
        // needs over 15625 pixels; an image of 100 colours asks for more than 100.
        const uint64_t threshold = v > 256 ? pixel_count_ * 4 / max_colors_ : v;
        // Before the first pick every distance is infinite; the error is
        // counted from the first pick on.
        bool any = false;
        for (uint32_t i = 0; i < entries.size() && palette.size() < max_colors_; ++i) {
            if (entries[i].count > threshold) {
                if (!any)
                    first_pick(i);
                else
                    select(i);
                any = true;
            }
        }
        // The later steps need real distances, so one colour is picked in any case: the most
        // frequent, and among equals the one seen first.
        if (!any) {
            uint32_t best = 0;
            for (uint32_t i = 1; i < entries.size(); ++i)
                if (entries[i].count > entries[best].count) best = i;
            first_pick(best);
        }
    }

    void build_neighbourhoods() {
        std::vector<uint32_t> open;
        for (uint32_t i = 0; i < entries.size(); ++i)
            if (!entries[i].selected) open.push_back(i);
        // Colours already picked keep an empty neighbourhood and add nothing to the others'. The
        // masses are not updated afterwards, so colours picked later still count in them.
        hood_.assign(entries.size(), {});
        std::vector<std::pair<uint32_t, uint32_t>> by_code;  // (cell code, entry)
        by_code.reserve(open.size());
        for (uint32_t i : open) by_code.emplace_back(cell_code(entries[i]), i);
        std::sort(by_code.begin(), by_code.end());
        // Cell masses per level: runs of equal code prefixes in sorted order.
        std::array<std::vector<uint64_t>, levels> cell_mass;
        for (int level = 0; level < levels; ++level) {
            // Each level drops one bit per channel from the code, doubling the cell's side from 4
            // up to 256 at level 6, where a single cell holds everything.
            const int shift = 4 * level;
            std::vector<uint64_t>& mass = cell_mass[level];
            mass.assign(by_code.size(), 0);
            size_t start = 0;
            while (start < by_code.size()) {
                size_t end = start;
                uint64_t sum = 0;
                const uint32_t cell = by_code[start].first >> shift;
                while (end < by_code.size() && (by_code[end].first >> shift) == cell)
                    sum += entries[by_code[end++].second].count;
                for (size_t j = start; j < end; ++j) mass[j] = sum;
                start = end;
            }
        }
        for (size_t j = 0; j < by_code.size(); ++j) {
            Entry& e = entries[by_code[j].second];
            Neighbourhood& n = hood_[by_code[j].second];
            // If the cells of levels 0 and 1 hold 12 and 20 pixels and the colour itself has 5,
            // the rings are 7 and 8.
            n.mass[0] = cell_mass[0][j] - e.count;
            for (int level = 1; level < levels; ++level)
                n.mass[level] = cell_mass[level][j] - cell_mass[level - 1][j];
            for (int level = 0; level < levels; ++level) {
                const uint32_t m = level < 6 ? (1u << (level + 2)) - 1 : 255;
                auto term = [m](uint32_t weighted, uint32_t inverted_source) {
                    // The larger of the offsets to the cell's two sides: a red of 5 in a cell of
                    // side 4 is 1 from the low side and 2 from the high one, giving 2.
                    const uint32_t v = std::max(weighted & m, ~inverted_source & m);
                    return static_cast<double>(v) * v;
                };
                const double sum = term(e.wr, e.wr) + term(e.wg, e.g) + term(e.wb, e.wb) + term(e.a, e.a);
                n.radius[level] = round_half_up_sqrt(0.2 * sum);
            }
        }
    }

    uint64_t score(uint32_t i) const {
        const Entry& e = entries[i];
        // Uses the same 0.2 scale as the radii, so that the two can be compared; a distance of 100
        // gives 4.
        const uint32_t w = round_half_up_sqrt(0.2 * static_cast<double>(e.distance));
        uint64_t s = static_cast<uint64_t>(e.count) * w;
        for (int level = 0; level < levels; ++level) {
            if (s >= max_score) break;  // saturated: the bucket cannot change
            const uint32_t r = hood_[i].radius[level];
            // A ring counts only when its radius is below the distance to the palette. Capping its
            // mass cannot alter the result, since a capped mass times at least 1 already saturates
            // the score.
            if (r < w)
                s += static_cast<uint64_t>(w - r) * std::min<uint64_t>(hood_[i].mass[level], max_score);
        }
        return std::min(s, max_score);
    }

    void run_selection(uint64_t budget) {
        std::vector<std::vector<uint32_t>> buckets(bucket_count);
        for (uint32_t i = 0; i < entries.size(); ++i)
            if (!entries[i].selected) buckets[score(i) / bucket_width].push_back(i);
        // Distances only shrink and the neighbourhoods stay fixed, so scores never rise. That is
        // why k only moves down and scores are refreshed lazily, when a candidate comes up.
        long k = bucket_count - 1;
        while (k >= 0 && buckets[k].empty()) --k;
        // Stop once the error has stayed under budget long enough: the
        // patience grows with the image, from 10 to 256 steps' worth.
        const uint64_t patience = pixel_count_ < 200000    ? 10
                                  : pixel_count_ > 5139999 ? 256
                                                           : pixel_count_ / 20000;
        uint64_t slack = 0;
        while (palette.size() < max_colors_ && k >= 0) {
            if (error < budget) {
                // Slack grows on each pass under budget, even one that only moves a candidate.
                // With a patience of 10, an error of 0 ends the loop after 10 passes, one of half
                // the budget after 20. A budget of 0 never gets here.
                slack += budget - error;
                if (slack >= patience * budget) break;
            }
            const uint32_t i = buckets[k].back();
            buckets[k].pop_back();
            const uint32_t now = static_cast<uint32_t>(score(i) / bucket_width);
            // The stored score was out of date: the candidate moves to its present bucket and
            // waits there. Otherwise no bucket above holds a better one.
            if (now < static_cast<uint32_t>(k))
                buckets[now].push_back(i);
            else
                select(i);
            while (k >= 0 && buckets[k].empty()) --k;
        }
    }

private:
    void first_pick(uint32_t i) {
        // Every distance is still "none": make them real, then pick.
        Entry& c = entries[i];
        const uint16_t index = static_cast<uint16_t>(palette.size());
        palette.push_back(i);
        c.selected = true;
        c.assigned = index;
        c.distance = 0;
        // The error is summed afresh, because select would subtract the initial maximum distance
        // from a total that never contained it.
        error = 0;
        for (Entry& e : entries) {
            if (&e == &c) continue;
            e.distance = distance(e, c);
            e.assigned = index;
            error += static_cast<uint64_t>(e.count) * static_cast<uint32_t>(e.distance);
        }
    }

    static uint32_t cell_code(const Entry& e) {
        // Weighted green can exceed 255; without the clamp, 388 would lose its high bit and be
        // filed as 132.
        const uint32_t ch[4] = {std::min<uint32_t>(e.wr, 255), std::min<uint32_t>(e.wg, 255),
                                std::min<uint32_t>(e.wb, 255), e.a};
        uint32_t code = 0;
        // Interleaving the channels' bits, highest first, makes every larger cell a prefix of the
        // code, so that its colours lie side by side once sorted.
        for (int bit = 7; bit >= 2; --bit)
            for (uint32_t c : ch) code = (code << 1) | ((c >> bit) & 1);
        return code;
    }

    uint32_t max_colors_;
    uint64_t pixel_count_;
    std::vector<Neighbourhood> hood_;
};

}  // namespace

uint32_t quantize_palette(const uint8_t* pixels, uint8_t* indices, uint8_t* palette, uint32_t width,
                          uint32_t height, uint32_t max_colors, unsigned quality, unsigned hue_weighting,
                          bool low_quality, bool counting_only) {
    const uint64_t count = static_cast<uint64_t>(width) * height;
    max_colors = std::min<uint32_t>(max_colors, 256);
    if (count == 0 || max_colors == 0) return 0;
    Quantizer q(max_colors, count);
    q.pixel_entry.resize(count);

    ColorTable table(std::min<uint64_t>(count, 1 << 16));
    uint32_t previous_key = 0, previous_entry = 0;
    for (uint64_t p = 0; p < count; ++p) {
        const uint8_t* px = pixels + p * 4;
        const uint32_t key =
            px[3] == 0 ? 0
                       : (uint32_t{px[0]} << 24) | (uint32_t{px[1]} << 16) | (uint32_t{px[2]} << 8) | px[3];
        uint32_t entry = previous_entry;
        // The first pixel must always be looked up: if it is transparent, its key equals the
        // initial previous_key although no entry exists yet.
        if (p == 0 || key != previous_key) {
            bool added = false;
            entry = table.find_or_add(key, static_cast<uint32_t>(q.entries.size()), &added);
            if (added) {
                // Transparent pixels share one entry, which keeps the red, green and blue of the
                // first of them.
                Entry e{px[0], px[1], px[2], px[3], 0, 0, 0};
                weigh(e, quality, hue_weighting);
                q.entries.push_back(e);
            }
            previous_key = key;
            previous_entry = entry;
        }
        q.pixel_entry[p] = entry;
        ++q.entries[entry].count;
    }

    const uint64_t budget =
        quality >= 95 ? 0 : static_cast<uint64_t>(count / budget_factor(quality, low_quality));
    q.preselect();
    q.build_neighbourhoods();
    q.run_selection(budget);

    // Returns before either output buffer is touched, so a counting call may pass null for both.
    if (counting_only) return static_cast<uint32_t>(q.palette.size());
    for (size_t i = 0; i < q.palette.size(); ++i) {
        const Entry& e = q.entries[q.palette[i]];
        palette[i * 4 + 0] = e.r;
        palette[i * 4 + 1] = e.g;
        palette[i * 4 + 2] = e.b;
        palette[i * 4 + 3] = e.a;
    }
    for (uint64_t p = 0; p < count; ++p)
        indices[p] = static_cast<uint8_t>(q.entries[q.pixel_entry[p]].assigned);
    return static_cast<uint32_t>(q.palette.size() * 4);
}

uint32_t trial_palette_count(const uint8_t* pixels, const ImageFacts* facts) {
    return quantize_palette(pixels, nullptr, nullptr, facts->width, facts->height, 256, 90, facts->animated,
                            facts->hue_mode != 0, true);
}

uint16_t lossy_palette_limit(const PngSettled& settled, const ImageFacts* facts) {
    if (settled.png_mode != PngMode::lossy_palette || settled.resize == 0) return facts->palette_limit;
    // 100 colours give a limit of 160 up to quality 94. A product of 47 or less, as from 29
    // colours, is replaced by a step chosen by quality alone.
    const long n = std::lround(static_cast<double>(facts->color_count) * 1.6);
    if (n > 47) return n < 257 && settled.quality <= 94 ? static_cast<uint16_t>(n) : 256;
    const unsigned q = settled.quality;
    if (q < 75) return 48;
    if (q < 80) return 88;
    if (q < 85) return 128;
    if (q < 90) return 168;
    if (q < 95) return 208;
    return 256;
}

}  // namespace tolvar
