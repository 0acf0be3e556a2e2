#include "core/jpg/jpeg_scan_search.h"

#include <algorithm>
#include <array>

namespace tolvar {

namespace {

constexpr int last_coefficient = 63;

void add_scan(ScanScript* script, int part, int component, int ss, int se, int ah, int al) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = 1;
    scan.component_index[0] = component;
    scan.Ss = ss;
    scan.Se = se;
    scan.Ah = ah;
    scan.Al = al;
    script->scans.push_back(scan);
    script->parts.push_back(part);
}

// Split points tried, luma and chroma paired in one trial each. A short
// low-frequency band (one or two coefficients) codes apart from the long
// tail of high frequencies best on most photos; detailed images prefer a
// longer first band, and chroma sometimes no split at all.
constexpr std::array<int, 4> luma_splits = {1, 5, 8, 12};
constexpr std::array<int, 4> chroma_splits = {1, 5, 8, 0};
// The splits used while the depths are compared: the most common winners.
constexpr int luma_start_split = 2;
constexpr int chroma_start_split = 2;
// Deepest successive approximation tried. Large detailed images keep
// gaining up to depth 4 or 5; past 6 the refinement scans cost more than
// they save on every image measured.
constexpr int max_scan_depth = 6;

struct Best {
    size_t bytes = SIZE_MAX;
    int al = 0;
    int split = 0;
};

}  // namespace

ScanScript build_scan_script(const ScanChoice& choice, int components) {
    ScanScript script;
    components = std::clamp(components, 1, max_scan_components);
    if (choice.dc_interleaved && components > 1) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = components;
        for (int c = 0; c < components; ++c) scan.component_index[c] = c;
        script.scans.push_back(scan);
        script.parts.push_back(dc_part);
    } else {
        for (int c = 0; c < components; ++c) add_scan(&script, dc_part, c, 0, 0, 0, 0);
    }
    for (int c = 0; c < components; ++c) {
        const int split = choice.split[c];
        if (split > 0 && split < last_coefficient) {
            add_scan(&script, c, c, 1, split, 0, choice.al[c]);
            add_scan(&script, c, c, split + 1, last_coefficient, 0, choice.al[c]);
        } else {
            add_scan(&script, c, c, 1, last_coefficient, 0, choice.al[c]);
        }
    }
    for (int c = 0; c < components; ++c)
        for (int bit = choice.al[c]; bit > 0; --bit)
            add_scan(&script, c, c, 1, last_coefficient, bit, bit - 1);
    return script;
}

bool measure_scan_bytes(const std::vector<uint8_t>& jpeg, std::vector<size_t>* sizes) {
    sizes->clear();
    const size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    size_t at = 2;
    size_t pending = 0;  // table segments waiting for their scan
    while (at + 1 < n) {
        if (jpeg[at] != 0xFF) return false;
        const size_t start = at;
        while (at < n && jpeg[at] == 0xFF) ++at;
        if (at >= n) return false;
        const uint8_t marker = jpeg[at++];
        if (marker == 0xD9) return true;  // EOI
        if (at + 2 > n) return false;
        const size_t length = size_t{jpeg[at]} << 8 | jpeg[at + 1];
        if (length < 2 || at + length > n) return false;
        at += length;
        if (marker == 0xC4 || marker == 0xDD) {  // DHT, DRI
            pending += at - start;
            continue;
        }
        if (marker != 0xDA) continue;  // SOS: entropy data follows until the next marker
        while (at + 1 < n &&
               !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
            ++at;
        sizes->push_back(pending + (at - start));
        pending = 0;
    }
    return false;
}

bool search_scan_scripts(int components, bool interleaved_dc_allowed, const ScanTrial& trial,
                         std::vector<uint8_t>* best, size_t hopeless_size) {
    best->clear();
    components = std::clamp(components, 1, max_scan_components);
    const bool colour = components > 1;
    bool any = false;
    std::vector<ScanChoice> tried;
    size_t best_dc = SIZE_MAX;
    bool best_dc_interleaved = colour && interleaved_dc_allowed;
    Best part[max_scan_components];

    std::vector<uint8_t> out;
    std::vector<size_t> scan_bytes;
    auto run = [&](const ScanChoice& choice) {
        if (std::find(tried.begin(), tried.end(), choice) != tried.end()) return;
        tried.push_back(choice);
        const ScanScript script = build_scan_script(choice, components);
        if (!trial(&script.scans, &out)) return;
        if (!any || out.size() < best->size()) *best = out;
        any = true;
        if (!measure_scan_bytes(out, &scan_bytes) || scan_bytes.size() != script.scans.size()) return;
        size_t dc = 0;
        size_t ac[max_scan_components] = {};
        for (size_t i = 0; i < scan_bytes.size(); ++i) {
            if (script.parts[i] == dc_part)
                dc += scan_bytes[i];
            else
                ac[script.parts[i]] += scan_bytes[i];
        }
        if (dc < best_dc) {
            best_dc = dc;
            best_dc_interleaved = choice.dc_interleaved;
        }
        for (int c = 0; c < components; ++c)
            if (ac[c] < part[c].bytes) part[c] = {ac[c], choice.al[c], choice.split[c]};
    };
    // A trial with one setting for the luma and one for every chroma component.
    auto pair = [&](int luma_al, int luma_split, int chroma_al, int chroma_split, bool dc_interleaved) {
        ScanChoice c;
        c.al[0] = luma_al;
        c.split[0] = luma_split;
        for (int i = 1; i < components; ++i) {
            c.al[i] = chroma_al;
            c.split[i] = chroma_split;
        }
        c.dc_interleaved = colour && interleaved_dc_allowed && dc_interleaved;
        run(c);
    };
    auto winner = [&] {
        ScanChoice c;
        for (int i = 0; i < components; ++i) {
            c.al[i] = part[i].al;
            c.split[i] = part[i].split;
        }
        c.dc_interleaved = best_dc_interleaved;
        return c;
    };
    // Luma and chroma depths of the best trial so far (chroma: component 1
    // stands for the others while the depths climb together).
    auto luma_al = [&] { return part[0].al; };
    auto chroma_al = [&] { return colour ? part[1].al : 0; };

    // Depths: from 1 and 2 upward while a part keeps improving, or down to
    // 0 when 1 already beat 2. Each trial also tries one DC layout.
    pair(1, luma_start_split, 1, chroma_start_split, false);
    if (any && hopeless_size != 0 && best->size() > hopeless_size) return true;
    pair(2, luma_start_split, 2, chroma_start_split, true);
    if (luma_al() == 1 || chroma_al() == 1)
        pair(luma_al() == 1 ? 0 : luma_al(), luma_start_split, chroma_al() == 1 ? 0 : chroma_al(),
             chroma_start_split, true);
    bool luma_climbing = luma_al() == 2;
    bool chroma_climbing = colour && chroma_al() == 2;
    for (int depth = 3; depth <= max_scan_depth && (luma_climbing || chroma_climbing); ++depth) {
        pair(luma_climbing ? depth : luma_al(), luma_start_split, chroma_climbing ? depth : chroma_al(),
             chroma_start_split, true);
        luma_climbing = luma_climbing && luma_al() == depth;
        chroma_climbing = chroma_climbing && chroma_al() == depth;
    }
    // Split points at the best depths.
    const int chosen_luma_al = luma_al();
    const int chosen_chroma_al = chroma_al();
    for (size_t i = 0; i < luma_splits.size(); ++i)
        pair(chosen_luma_al, luma_splits[i], chosen_chroma_al, chroma_splits[i], best_dc_interleaved);
    // The neighbours of every component's best split, one on each side
    // (a component without a split keeps it so).
    for (int side : {-1, 1}) {
        ScanChoice c = winner();
        for (int i = 0; i < components; ++i)
            if (part[i].split > 0) c.split[i] = std::max(1, part[i].split + side);
        run(c);
    }
    // The depths once more around the chosen ones, now at the best splits:
    // a split moves the balance between first and refinement scans.
    {
        ScanChoice deeper = winner(), shallower = winner();
        bool any_shallower = false;
        for (int c = 0; c < components; ++c) {
            deeper.al[c] = std::min(deeper.al[c] + 1, max_scan_depth);
            if (shallower.al[c] > 0) {
                --shallower.al[c];
                any_shallower = true;
            }
        }
        run(deeper);
        if (any_shallower) run(shallower);
    }
    run(winner());
    // An optimized baseline file wins on some small or flat images; the
    // simple progression is kept as a floor.
    const std::vector<jpeg_scan_info> baseline;
    for (const std::vector<jpeg_scan_info>* script :
         {&baseline, static_cast<const std::vector<jpeg_scan_info>*>(nullptr)}) {
        if (trial(script, &out) && (!any || out.size() < best->size())) {
            *best = out;
            any = true;
        }
    }
    return any;
}

}  // namespace tolvar
