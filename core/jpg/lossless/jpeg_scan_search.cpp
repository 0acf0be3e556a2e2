#include "core/jpg/lossless/jpeg_scan_search.h"

#include <algorithm>
#include <array>

#include "core/jpg/lossless/gather_huffman_tables.h"
#include "core/jpg/read/jpeg_marker_walk.h"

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
// longer first band, and chroma sometimes no split at all. An unsplit luma
// wins on some high-quality photos with even detail (0.18 % on one).
constexpr std::array<int, 5> luma_splits = {1, 5, 8, 12, 0};
constexpr std::array<int, 5> chroma_splits = {1, 5, 8, 0, 12};
// Steps of one coefficient walked from the winning split each way: the
// gain of a step fades after two or three on the photos measured.
constexpr int max_split_steps = 4;
// The splits used while the depths are compared: the most common winners.
constexpr int luma_start_split = 2;
constexpr int chroma_start_split = 2;
// Deepest successive approximation tried. Large detailed images keep
// gaining up to depth 4 or 5; past 6 the refinement scans cost more than
// they save on every image measured.
constexpr int max_scan_depth = 6;
// Steps of one level that each band's depth walks after the first trial of
// a deeper high band. On a photo whose best low and high depths (by a full
// grid) lay two levels from the split trials' choice, a single step stopped
// short, 0.14 % larger; three bound the extra trials.
constexpr int max_band_depth_steps = 3;

struct Best {
    size_t bytes = SIZE_MAX;
    int al = 0;
    int split = 0;
    int high_band_offset = 0;
    bool first_alone = false;
};

bool splits_bands(int split) {
    return split > 0 && split < last_coefficient;
}

// The last coefficient of a component's low band (the only band when unsplit).
int low_band_end(int split) {
    return splits_bands(split) ? split : last_coefficient;
}

// The search's trials and what they taught: the script priced smallest so
// far, and per part (DC, each component's AC) the setting that coded it
// smallest.
class ScanSearch {
public:
    ScanSearch(int components, bool interleaved_dc_allowed, const ScanPrice& price)
        : components_(components),
          colour_(components > 1),
          interleaved_dc_allowed_(interleaved_dc_allowed),
          price_(price),
          best_dc_interleaved_(colour_ && interleaved_dc_allowed) {}

    bool any() const { return any_; }
    bool beyond(size_t hopeless_size) const {
        return any_ && hopeless_size != 0 && best_total_ > hopeless_size;
    }
    // The script of the trial priced smallest.
    const ScanChoice& best_choice() const { return best_choice_; }
    // The trials that may still end smallest once their tables are
    // gathered, the one priced smallest first.
    std::vector<ScanChoice> contenders() const;

    // Depths: from 1 and 2 upward while a part keeps improving, or down to
    // 0 when 1 already beat 2. Each trial also tries one DC layout.
    void climb_depths();
    void try_first_depth() { pair(1, luma_start_split, 1, chroma_start_split, false); }
    // Split points at the best depths, then the neighbours of every
    // component's best split, one on each side (a component without a split
    // keeps it so).
    void try_splits();
    // The depths once more around the chosen ones, now at the best splits:
    // a split moves the balance between first and refinement scans.
    void retry_depths();
    void try_winner() { run(winner()); }
    // Each band at its own depth, after the trials above: the high band,
    // mostly zeros, often gains from one refinement level more than the low
    // band, or from one less. The first of these trials also codes the
    // chroma DC in one scan apart from the luma's.
    void try_band_depths();
    // The first AC coefficient in a scan of its own: the horizontal and
    // vertical lowest frequencies differ in spread on most photos, and a
    // short low band of 1..2 coded as two single-coefficient scans gets a
    // Huffman table for each (0.4 to 0.7 % smaller on camera photos, where
    // it wins; a longer low band rarely gains). A component split after its
    // first coefficient tries the bands 1, 2 and 3..63.
    void try_first_alone();

private:
    // A priced script's bytes: all, DC scans, each component's AC scans.
    struct PartBytes {
        size_t total = 0;
        size_t dc = 0;
        size_t ac[max_scan_components] = {};
    };
    void run(const ScanChoice& choice);
    PartBytes part_bytes(const ScanScript& script) const;
    bool could_win(const ScanScript& script) const;
    bool price_winning_parts(const ScanScript& script);
    void learn_from(const PartBytes& parts, const ScanChoice& choice);
    // A trial with one setting for the luma and one for every chroma component.
    void pair(int luma_al, int luma_split, int chroma_al, int chroma_split, bool dc_interleaved);
    ScanChoice winner() const;
    // Luma and chroma depths of the best trial so far (chroma: component 1
    // stands for the others while the depths climb together).
    int luma_al() const { return part_[0].al; }
    int chroma_al() const { return colour_ ? part_[1].al : 0; }

    const int components_;
    const bool colour_;
    const bool interleaved_dc_allowed_;
    const ScanPrice& price_;
    bool any_ = false;
    size_t best_total_ = SIZE_MAX;
    ScanChoice best_choice_;
    std::vector<ScanChoice> tried_;
    struct Priced {
        ScanChoice choice;
        size_t total;
        size_t allowance;  // what gathering its tables may save
    };
    std::vector<Priced> priced_;
    size_t best_dc_ = SIZE_MAX;
    bool best_dc_interleaved_;
    bool best_dc_chroma_paired_ = false;
    Best part_[max_scan_components];
    std::vector<size_t> scan_bytes_;
};

// Gathering a file's tables saves at most one table segment per scan: a
// script priced within that of the smallest may still end smallest.
constexpr size_t table_segment_bytes = 4;  // marker and length

size_t gather_allowance(const ScanScript& script) {
    return table_segment_bytes * script.scans.size();
}

// A script is written exactly only when its bounds from below leave it a
// chance: a smaller file, or a smaller DC or AC part of some component.
// Every comparison below is strict, so a script whose bounds already lose
// would have changed nothing.
void ScanSearch::run(const ScanChoice& choice) {
    if (std::find(tried_.begin(), tried_.end(), choice) != tried_.end()) return;
    tried_.push_back(choice);
    const ScanScript script = build_scan_script(choice, components_);
    if (any_) {
        if (!price_(&script.scans, Pricing::lower_bound, &scan_bytes_)) return;
        if (!could_win(script)) return;
    }
    const bool total_loses = any_ && part_bytes(script).total > best_total_ + gather_allowance(script);
    if (total_loses) {
        if (!price_winning_parts(script)) return;
    } else if (!price_(&script.scans, Pricing::exact, &scan_bytes_) ||
               scan_bytes_.size() != script.scans.size()) {
        return;
    }
    const PartBytes parts = part_bytes(script);
    priced_.push_back({choice, parts.total, gather_allowance(script)});
    if (!any_ || parts.total < best_total_) {
        best_total_ = parts.total;
        best_choice_ = choice;
        any_ = true;
    }
    learn_from(parts, choice);
}

// A script whose bounds already lose in total (it can be neither the
// smallest nor near enough for gathered tables to reverse the order) needs
// exact prices only for the parts whose bounds beat the best of that part;
// the other parts keep their bounds, which lose as their exact bytes would.
bool ScanSearch::price_winning_parts(const ScanScript& script) {
    const PartBytes bounds = part_bytes(script);
    std::vector<jpeg_scan_info> winning;
    std::vector<size_t> at;
    for (size_t i = 0; i < script.scans.size(); ++i) {
        const int part = script.parts[i];
        const bool wins = part == dc_part ? bounds.dc < best_dc_ : bounds.ac[part] < part_[part].bytes;
        if (!wins) continue;
        winning.push_back(script.scans[i]);
        at.push_back(i);
    }
    if (winning.empty()) return true;  // an empty script would price optimized baseline
    std::vector<size_t> exact;
    if (!price_(&winning, Pricing::exact, &exact) || exact.size() != winning.size()) return false;
    for (size_t k = 0; k < at.size(); ++k) scan_bytes_[at[k]] = exact[k];
    return true;
}

ScanSearch::PartBytes ScanSearch::part_bytes(const ScanScript& script) const {
    PartBytes parts;
    for (size_t i = 0; i < scan_bytes_.size() && i < script.parts.size(); ++i) {
        parts.total += scan_bytes_[i];
        if (script.parts[i] == dc_part)
            parts.dc += scan_bytes_[i];
        else
            parts.ac[script.parts[i]] += scan_bytes_[i];
    }
    return parts;
}

std::vector<ScanChoice> ScanSearch::contenders() const {
    std::vector<const Priced*> near;
    for (const Priced& p : priced_)
        if (p.total <= best_total_ + p.allowance) near.push_back(&p);
    std::stable_sort(near.begin(), near.end(),
                     [](const Priced* a, const Priced* b) { return a->total < b->total; });
    std::vector<ScanChoice> choices;
    for (const Priced* p : near)
        if (std::find(choices.begin(), choices.end(), p->choice) == choices.end())
            choices.push_back(p->choice);
    return choices;
}

bool ScanSearch::could_win(const ScanScript& script) const {
    if (scan_bytes_.size() != script.scans.size()) return false;
    const PartBytes parts = part_bytes(script);
    bool could = parts.total < best_total_ + gather_allowance(script) || parts.dc < best_dc_;
    for (int c = 0; c < components_; ++c) could = could || parts.ac[c] < part_[c].bytes;
    return could;
}

void ScanSearch::learn_from(const PartBytes& parts, const ScanChoice& choice) {
    if (parts.dc < best_dc_) {
        best_dc_ = parts.dc;
        best_dc_interleaved_ = choice.dc_interleaved;
        best_dc_chroma_paired_ = choice.dc_chroma_paired;
    }
    for (int c = 0; c < components_; ++c)
        if (parts.ac[c] < part_[c].bytes)
            part_[c] = {parts.ac[c], choice.al[c], choice.split[c], choice.high_band_offset[c],
                        choice.first_alone[c]};
}

void ScanSearch::pair(int luma_al, int luma_split, int chroma_al, int chroma_split, bool dc_interleaved) {
    ScanChoice c;
    c.al[0] = luma_al;
    c.split[0] = luma_split;
    for (int i = 1; i < components_; ++i) {
        c.al[i] = chroma_al;
        c.split[i] = chroma_split;
    }
    c.dc_interleaved = colour_ && interleaved_dc_allowed_ && dc_interleaved;
    run(c);
}

ScanChoice ScanSearch::winner() const {
    ScanChoice c;
    for (int i = 0; i < components_; ++i) {
        c.al[i] = part_[i].al;
        c.split[i] = part_[i].split;
        c.high_band_offset[i] = part_[i].high_band_offset;
        c.first_alone[i] = part_[i].first_alone;
    }
    c.dc_interleaved = best_dc_interleaved_;
    c.dc_chroma_paired = best_dc_chroma_paired_;
    return c;
}

void ScanSearch::climb_depths() {
    pair(2, luma_start_split, 2, chroma_start_split, true);
    if (luma_al() == 1 || chroma_al() == 1)
        pair(luma_al() == 1 ? 0 : luma_al(), luma_start_split, chroma_al() == 1 ? 0 : chroma_al(),
             chroma_start_split, true);
    bool luma_climbing = luma_al() == 2;
    bool chroma_climbing = colour_ && chroma_al() == 2;
    for (int depth = 3; depth <= max_scan_depth && (luma_climbing || chroma_climbing); ++depth) {
        pair(luma_climbing ? depth : luma_al(), luma_start_split, chroma_climbing ? depth : chroma_al(),
             chroma_start_split, true);
        luma_climbing = luma_climbing && luma_al() == depth;
        chroma_climbing = chroma_climbing && chroma_al() == depth;
    }
}

void ScanSearch::try_splits() {
    const int chosen_luma_al = luma_al();
    const int chosen_chroma_al = chroma_al();
    for (size_t i = 0; i < luma_splits.size(); ++i)
        pair(chosen_luma_al, luma_splits[i], chosen_chroma_al, chroma_splits[i], best_dc_interleaved_);
    // Then each way from the winning splits, one coefficient at a time for
    // as long as some component's band codes smaller.
    for (int side : {-1, 1}) {
        for (int step = 0; step < max_split_steps; ++step) {
            ScanChoice c = winner();
            const std::array<int, max_scan_components> winner_split = {c.split[0], c.split[1], c.split[2],
                                                                       c.split[3]};
            bool moved = false;
            for (int i = 0; i < components_; ++i) {
                if (part_[i].split <= 0) continue;
                c.split[i] = std::clamp(part_[i].split + side, 1, last_coefficient - 1);
                moved = moved || c.split[i] != part_[i].split;
            }
            if (!moved) break;
            run(c);
            bool improved = false;
            for (int i = 0; i < components_; ++i)
                improved = improved || (part_[i].split == c.split[i] && c.split[i] != winner_split[i]);
            if (!improved) break;
        }
    }
}

void ScanSearch::retry_depths() {
    ScanChoice deeper = winner(), shallower = winner();
    bool any_shallower = false;
    for (int c = 0; c < components_; ++c) {
        deeper.al[c] = std::min(deeper.al[c] + 1, max_scan_depth);
        if (shallower.al[c] > 0) {
            --shallower.al[c];
            any_shallower = true;
        }
    }
    run(deeper);
    if (any_shallower) run(shallower);
}

void ScanSearch::try_band_depths() {
    const ScanChoice before = winner();
    ScanChoice deeper_high = before;
    for (int i = 0; i < components_; ++i)
        if (splits_bands(deeper_high.split[i]))
            deeper_high.high_band_offset[i] =
                std::min(deeper_high.al[i] + deeper_high.high_band_offset[i] + 1, max_scan_depth) -
                deeper_high.al[i];
    if (components_ >= 3 && interleaved_dc_allowed_) {
        deeper_high.dc_interleaved = false;
        deeper_high.dc_chroma_paired = true;
    }
    run(deeper_high);
    // Where the deeper high band paid, deeper still; elsewhere the low band
    // shallower under the same high band: each component one level a trial
    // for as long as its steps pay.
    bool deepen[max_scan_components] = {};
    bool moving[max_scan_components] = {};
    const ScanChoice after_first = winner();
    for (int i = 0; i < components_; ++i) {
        deepen[i] = after_first.high_band_offset[i] != before.high_band_offset[i];
        moving[i] = splits_bands(after_first.split[i]);
    }
    for (int step = 0; step < max_band_depth_steps; ++step) {
        const ScanChoice previous = winner();
        ScanChoice next = previous;
        bool moved = false;
        for (int i = 0; i < components_; ++i) {
            if (!moving[i]) continue;
            if (deepen[i] && next.al[i] + next.high_band_offset[i] < max_scan_depth) {
                ++next.high_band_offset[i];
            } else if (!deepen[i] && next.al[i] > 0) {
                --next.al[i];
                ++next.high_band_offset[i];
            } else {
                moving[i] = false;
                continue;
            }
            moved = true;
        }
        if (!moved) break;
        run(next);
        const ScanChoice now = winner();
        for (int i = 0; i < components_; ++i)
            moving[i] = moving[i] && (now.al[i] != previous.al[i] ||
                                      now.high_band_offset[i] != previous.high_band_offset[i]);
    }
    try_winner();
}

void ScanSearch::try_first_alone() {
    ScanChoice c = winner();
    bool any_alone = false;
    for (int i = 0; i < components_; ++i) {
        if (c.first_alone[i]) continue;
        if (c.split[i] == 1) c.split[i] = 2;
        c.first_alone[i] = true;
        any_alone = true;
    }
    if (!any_alone) return;
    run(c);
    try_winner();
}

void add_interleaved_dc(ScanScript* script, int first, int components) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = components - first;
    for (int c = first; c < components; ++c) scan.component_index[c - first] = c;
    script->scans.push_back(scan);
    script->parts.push_back(dc_part);
}

void add_dc_scans(ScanScript* script, const ScanChoice& choice, int components) {
    if (choice.dc_interleaved && components > 1) {
        add_interleaved_dc(script, 0, components);
        return;
    }
    add_scan(script, dc_part, 0, 0, 0, 0, 0);
    if (choice.dc_chroma_paired && components >= 3) {
        add_interleaved_dc(script, 1, components);
        return;
    }
    for (int c = 1; c < components; ++c) add_scan(script, dc_part, c, 0, 0, 0, 0);
}

// Refinement scans from the deepest band's depth down to bit 0: one scan
// over 1..63 where both bands still have the bit to send, else one over the
// band that has.
void add_refinements(ScanScript* script, const ScanChoice& choice, int component) {
    const int split = choice.split[component];
    const int low = choice.al[component];
    const int high = splits_bands(split) ? low + choice.high_band_offset[component] : low;
    for (int bit = std::max(low, high); bit > 0; --bit) {
        if (low >= bit && high >= bit)
            add_scan(script, component, component, 1, last_coefficient, bit, bit - 1);
        else if (low >= bit)
            add_scan(script, component, component, 1, split, bit, bit - 1);
        else
            add_scan(script, component, component, split + 1, last_coefficient, bit, bit - 1);
    }
}

}  // namespace

ScanScript build_scan_script(const ScanChoice& choice, int components) {
    ScanScript script;
    components = std::clamp(components, 1, max_scan_components);
    add_dc_scans(&script, choice, components);
    for (int c = 0; c < components; ++c) {
        const int split = choice.split[c];
        int low_start = 1;
        if (choice.first_alone[c] && low_band_end(split) > 1) {
            add_scan(&script, c, c, 1, 1, 0, choice.al[c]);
            low_start = 2;
        }
        if (splits_bands(split)) {
            add_scan(&script, c, c, low_start, split, 0, choice.al[c]);
            add_scan(&script, c, c, split + 1, last_coefficient, 0,
                     std::max(0, choice.al[c] + choice.high_band_offset[c]));
        } else {
            add_scan(&script, c, c, low_start, last_coefficient, 0, choice.al[c]);
        }
    }
    for (int c = 0; c < components; ++c) add_refinements(&script, choice, c);
    return script;
}

bool measure_scan_bytes(const std::vector<uint8_t>& jpeg, std::vector<size_t>* sizes) {
    sizes->clear();
    JpegMarkerWalk walk(jpeg);
    JpegMarker marker;
    size_t pending = 0;  // table segments waiting for their scan
    size_t scan_start = 0;
    bool in_scan = false;
    while (walk.next(&marker)) {
        if (in_scan) {  // the scan's data ends where this marker starts
            sizes->push_back(pending + (marker.start - scan_start));
            pending = 0;
        }
        if (marker.marker == marker_eoi) return true;
        if (marker.marker == marker_dht || marker.marker == marker_dri) pending += marker.end - marker.start;
        if (marker.marker == marker_sos) scan_start = marker.start;
        in_scan = marker.marker == marker_sos;
    }
    return false;
}

// Encodes each script of `scripts` for real (an empty script: optimized
// baseline; null: the simple progression) and keeps the smallest once its
// tables are gathered.
bool encode_smallest(const std::vector<const std::vector<jpeg_scan_info>*>& scripts, const ScanTrial& trial,
                     std::vector<uint8_t>* best) {
    size_t best_size = SIZE_MAX;
    std::vector<uint8_t> out;
    for (const std::vector<jpeg_scan_info>* script : scripts) {
        if (!trial(script, &out)) continue;
        const size_t size = gathered_huffman_size(out);
        if (size >= best_size) continue;
        best->swap(out);
        best_size = size;
    }
    return best_size != SIZE_MAX;
}

// A floor is encoded when its price comes near the winner's: prices miss
// only the stuffed zero bytes (about one in 256 bytes, nearly the same
// share for every script of a file) and the table segments that gathering
// saves (four bytes each, a few per script).
constexpr size_t floor_margin_per_mille = 5;
constexpr size_t floor_margin_bytes = 64;

size_t priced_total(const ScanPrice& price, const std::vector<jpeg_scan_info>* script, Pricing pricing) {
    std::vector<size_t> bytes;
    if (!price(script, pricing, &bytes)) return 0;  // unknown: always worth encoding
    size_t total = 0;
    for (size_t b : bytes) total += b;
    return total;
}

// Progressive prices are exact, gathered tables included: of the
// progressive candidates only the first whose gathered file is smallest
// needs encoding, as encode_smallest would keep it. The baseline floor is
// only estimated, so it stays. The order of `candidates` is kept, so that
// equal sizes keep the first as before. All of them when a price is unknown.
std::vector<const std::vector<jpeg_scan_info>*> priced_smallest(
    const ScanPrice& price, const std::vector<const std::vector<jpeg_scan_info>*>& candidates,
    const std::vector<jpeg_scan_info>* baseline) {
    size_t smallest = SIZE_MAX;
    size_t chosen = candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i] == baseline) continue;
        const size_t total = priced_total(price, candidates[i], Pricing::gathered);
        if (total == 0) return candidates;
        if (total < smallest) {
            smallest = total;
            chosen = i;
        }
    }
    std::vector<const std::vector<jpeg_scan_info>*> kept;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] == baseline || i == chosen) kept.push_back(candidates[i]);
    return kept;
}

bool search_scan_scripts(int components, bool interleaved_dc_allowed, const ScanPrice& price,
                         const ScanTrial& trial, std::vector<uint8_t>* best, size_t hopeless_size) {
    best->clear();
    components = std::clamp(components, 1, max_scan_components);
    ScanSearch search(components, interleaved_dc_allowed, price);
    search.try_first_depth();
    const std::vector<jpeg_scan_info> baseline;
    const std::vector<jpeg_scan_info>* simple_progression = nullptr;
    if (!search.any()) return encode_smallest({&baseline, simple_progression}, trial, best);
    const ScanScript first = build_scan_script(search.best_choice(), components);
    if (search.beyond(hopeless_size)) return encode_smallest({&first.scans}, trial, best);
    search.climb_depths();
    search.try_splits();
    search.retry_depths();
    search.try_winner();
    search.try_band_depths();
    search.try_first_alone();
    // The candidates: the priced winner, the scripts priced so near it that
    // gathered tables could reverse the order, and the floors that could
    // beat it (an optimized baseline file wins on some small or flat
    // images, and the simple progression keeps the search from losing to
    // level 2). Of the progressive ones only the smallest once gathered is
    // encoded.
    std::vector<ScanScript> scripts;
    for (const ScanChoice& choice : search.contenders())
        scripts.push_back(build_scan_script(choice, components));
    const size_t winner_total = priced_total(price, &scripts.front().scans, Pricing::exact);
    const size_t reach = winner_total + winner_total * floor_margin_per_mille / 1000 + floor_margin_bytes;
    std::vector<const std::vector<jpeg_scan_info>*> candidates;
    for (const ScanScript& script : scripts) candidates.push_back(&script.scans);
    for (const std::vector<jpeg_scan_info>* floor : {&baseline, simple_progression})
        if (priced_total(price, floor, Pricing::lower_bound) <= reach) candidates.push_back(floor);
    // A failed encode leaves the others to try, as before.
    return encode_smallest(priced_smallest(price, candidates, &baseline), trial, best) ||
           encode_smallest(candidates, trial, best);
}

}  // namespace tolvar
