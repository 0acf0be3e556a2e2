#include "core/jpg/lossless/price_jpeg_scans.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "core/jpg/encoder_kit/kit_quant_tables.h"
#include "core/jpg/lossless/gather_huffman_tables.h"
#include "core/jpg/read/jpeg_error_hook.h"

namespace tolvar {

namespace {

using jpeg_kit::size_class;
using jpeg_kit::zigzag_to_natural;

constexpr int block_size = 64;
constexpr int max_code_length = 16;   // the longest code a JPEG table can hold
constexpr int reserved_symbol = 256;  // stands for the all-ones code no table may use
// The library ends an end-of-band run at its longest codable length, and
// in refinement scans before its buffer of correction bits could overflow.
constexpr uint32_t max_eob_run = 0x7FFF;
constexpr uint32_t max_buffered_corrections = 1000 - block_size + 1;
// Bytes of a table segment's marker and length, and of a table's class,
// slot and 16 length counts.
constexpr size_t table_segment_overhead = 4;
constexpr size_t table_header = 17;
// Optimized baseline is only counted, not written: one in 256 bytes of
// entropy data is 0xFF on average and takes a stuffed zero.
constexpr size_t stuffing_period = 256;
constexpr size_t padding_block = SIZE_MAX;  // a block past the image's edge in an interleaved scan

using Counts = std::array<uint32_t, 256>;

// A scan's symbol counts and the bits that follow its symbols.
struct ScanTally {
    Counts counts[2] = {};         // per table the scan uses
    bool used[2] = {true, false};  // which tables the scan sends
    uint64_t extra_bits = 0;
};

// Marker, length, component count, a selector pair per component, band and bits.
size_t scan_header_bytes(int components_in_scan) {
    return 8 + 2 * static_cast<size_t>(components_in_scan);
}

size_t tally_bytes(const ScanTally& tally, int components_in_scan) {
    uint64_t bits = tally.extra_bits;
    size_t table_bytes = table_segment_overhead;
    for (int t = 0; t < 2; ++t) {
        if (!tally.used[t]) continue;
        const std::array<uint8_t, 256> lengths = optimal_code_lengths(tally.counts[t]);
        size_t symbols = 0;
        for (int s = 0; s < 256; ++s) {
            bits += uint64_t{tally.counts[t][s]} * lengths[s];
            symbols += lengths[s] != 0;
        }
        table_bytes += table_header + symbols;
    }
    const size_t data = static_cast<size_t>((bits + 7) / 8);
    return table_bytes + scan_header_bytes(components_in_scan) + data + data / stuffing_period;
}

// Where a scan's symbols and raw bits go: counted for the tables, then
// written through the tables to learn the exact bytes.
struct SymbolCounter {
    ScanTally* tally;
    void symbol(int table, int s) { ++tally->counts[table][s]; }
    void bits(uint32_t, int count) { tally->extra_bits += static_cast<uint64_t>(count); }
};

// Packs the bits as the library's entropy coder does, counting a stuffed
// zero after every 0xFF byte; the last byte is padded with ones.
struct BitCounter {
    const HuffmanCode* tables[2] = {};
    uint64_t buffer = 0;
    int pending = 0;
    size_t bytes = 0;
    void symbol(int table, int s) { put(tables[table]->code[s], tables[table]->length[s]); }
    void bits(uint32_t value, int count) { put(value & ((uint32_t{1} << count) - 1), count); }
    void put(uint32_t value, int count) {
        buffer = buffer << count | value;
        pending += count;
        while (pending >= 8) {
            pending -= 8;
            bytes += ((buffer >> pending) & 0xFF) == 0xFF ? 2 : 1;
        }
        buffer &= (uint64_t{1} << pending) - 1;
    }
    size_t finish() {
        put(0x7F, 7);
        pending = 0;
        return bytes;
    }
};

// Runs of blocks whose band is all zero (or holds no new coefficient)
// are coded as one symbol with the run's length in extra bits; in a
// refinement scan the correction bits of the run's blocks follow it.
struct EobRun {
    uint32_t run = 0;
    uint32_t held = 0;
    uint8_t corrections[max_buffered_corrections + block_size];
    template <typename Out>
    void flush(Out& out) {
        if (run == 0) return;
        const int bits = size_class(static_cast<int>(run)) - 1;
        out.symbol(0, bits << 4);
        out.bits(run, bits);
        for (uint32_t i = 0; i < held; ++i) out.bits(corrections[i], 1);
        run = 0;
        held = 0;
    }
};

// One block of a first AC scan: runs of zeros before each coefficient
// with its size and value bits, sixteen zeros at a time past fifteen, and
// a band ending in zeros joins the run of end-of-band blocks.
template <typename Out>
void code_ac_first(const SparseBlock& block, const jpeg_scan_info& scan, Out& out, EobRun* eob) {
    int last = scan.Ss - 1;  // the last coefficient coded
    for (uint32_t i = 0; i < block.count; ++i) {
        const int k = block.position[i];
        if (k < scan.Ss) continue;
        if (k > scan.Se) break;
        const int value = block.value[i];
        const uint32_t a = static_cast<uint32_t>(std::abs(value)) >> scan.Al;
        if (a == 0) continue;
        eob->flush(out);
        int run = k - last - 1;
        for (; run > 15; run -= 16) out.symbol(0, 0xF0);
        const int bits = size_class(static_cast<int>(a));
        out.symbol(0, (run << 4) + bits);
        out.bits(value < 0 ? ~a : a, bits);
        last = k;
    }
    if (last < scan.Se && ++eob->run == max_eob_run) eob->flush(out);
}

// One block of a refinement scan: a coefficient turning nonzero is a
// symbol (zeros before it, size 1) with its sign bit; one already nonzero
// sends a correction bit, held until the next symbol, or with the run of
// end-of-band blocks when none follows in its block.
template <typename Out>
void code_ac_refine(const SparseBlock& block, const jpeg_scan_info& scan, Out& out, EobRun* eob) {
    uint32_t first = 0;  // the block's coefficients in the band
    while (first < block.count && block.position[first] < scan.Ss) ++first;
    uint32_t end = first;
    int last_new = 0;  // the last coefficient becoming nonzero in this scan
    for (; end < block.count && block.position[end] <= scan.Se; ++end)
        if (static_cast<uint32_t>(std::abs(int{block.value[end]})) >> scan.Al == 1)
            last_new = block.position[end];
    uint8_t held[block_size];
    uint32_t held_count = 0;
    auto release = [&] {
        for (uint32_t i = 0; i < held_count; ++i) out.bits(held[i], 1);
        held_count = 0;
    };
    int run = 0;
    int previous = scan.Ss - 1;  // the last coefficient nonzero at this bit
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t a = static_cast<uint32_t>(std::abs(int{block.value[i]})) >> scan.Al;
        if (a == 0) continue;
        const int k = block.position[i];
        run += k - previous - 1;
        previous = k;
        for (; run > 15 && k <= last_new; run -= 16) {
            eob->flush(out);
            out.symbol(0, 0xF0);
            release();
        }
        if (a > 1) {
            held[held_count++] = static_cast<uint8_t>(a & 1);
            continue;
        }
        eob->flush(out);
        out.symbol(0, (run << 4) + 1);
        out.bits(block.value[i] < 0 ? 0 : 1, 1);
        release();
        run = 0;
    }
    run += scan.Se - previous;
    if (run > 0 || held_count > 0) {
        ++eob->run;
        for (uint32_t i = 0; i < held_count; ++i) eob->corrections[eob->held++] = held[i];
        if (eob->run == max_eob_run || eob->held > max_buffered_corrections) eob->flush(out);
    }
}

// A DC value's difference from the previous block's of its component. A
// padding block repeats its neighbour's DC: a zero difference.
struct DcPredictor {
    int last[max_scan_components] = {};
    template <typename Out>
    void code(int c, int table, int value, Out& out) {
        const int diff = value - last[c];
        last[c] = value;
        const int bits = size_class(std::abs(diff));
        out.symbol(table, bits);
        out.bits(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), bits);
    }
};

jpeg_scan_info scan_of(std::initializer_list<int> components, int ss, int se, int ah, int al) {
    jpeg_scan_info scan{};
    for (int c : components) scan.component_index[scan.comps_in_scan++] = c;
    scan.Ss = ss;
    scan.Se = se;
    scan.Ah = ah;
    scan.Al = al;
    return scan;
}

// The library's simple progression: its script for YCbCr, and the
// all-purpose one for other images.
std::vector<jpeg_scan_info> simple_progression(int n, bool ycbcr) {
    if (ycbcr)
        return {scan_of({0, 1, 2}, 0, 0, 0, 1), scan_of({0}, 1, 5, 0, 2),  scan_of({2}, 1, 63, 0, 1),
                scan_of({1}, 1, 63, 0, 1),      scan_of({0}, 6, 63, 0, 2), scan_of({0}, 1, 63, 2, 1),
                scan_of({0, 1, 2}, 0, 0, 1, 0), scan_of({2}, 1, 63, 1, 0), scan_of({1}, 1, 63, 1, 0),
                scan_of({0}, 1, 63, 1, 0)};
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{};
    for (int c = 0; c < n; ++c) dc.component_index[dc.comps_in_scan++] = c;
    dc.Al = 1;
    script.push_back(dc);
    auto each = [&](int ss, int se, int ah, int al) {
        for (int c = 0; c < n; ++c) script.push_back(scan_of({c}, ss, se, ah, al));
    };
    each(1, 5, 0, 2);
    each(6, 63, 0, 2);
    each(1, 63, 2, 1);
    dc.Ah = 1;
    dc.Al = 0;
    script.push_back(dc);
    each(1, 63, 1, 0);
    return script;
}

struct LoadStep {
    j_decompress_ptr decoder;
    jvirt_barray_ptr array;
    int height;
    JBLOCKROW* rows;
};

// Runs inside run_jpeg_step: no object with a destructor lives here. The
// arrays were read whole into memory, so a row stays where it was found.
void load_step(void* arg) {
    auto* s = static_cast<LoadStep*>(arg);
    auto common = reinterpret_cast<j_common_ptr>(s->decoder);
    for (int y = 0; y < s->height; ++y)
        s->rows[y] =
            s->decoder->mem->access_virt_barray(common, s->array, static_cast<JDIMENSION>(y), 1, FALSE)[0];
}

}  // namespace

namespace {

// The tree: the two least frequent nodes merge until one is left, the
// later symbol first among equals; the reserved symbol keeps any code from
// being all ones. Fills each symbol's depth in the tree (0: unused).
void tree_depths(const std::array<uint32_t, 256>& counts, int* code_size) {
    std::vector<int> live;
    uint64_t freq[reserved_symbol + 1];
    int others[reserved_symbol + 1];
    for (int i = 0; i <= reserved_symbol; ++i) {
        freq[i] = i == reserved_symbol ? 1 : counts[i];
        others[i] = -1;
        code_size[i] = 0;
        if (freq[i] != 0) live.push_back(i);
    }
    auto least = [&](int skip) {
        int found = -1;
        uint64_t v = std::numeric_limits<uint64_t>::max();
        for (int i : live)
            if (freq[i] != 0 && freq[i] <= v && i != skip) {
                v = freq[i];
                found = i;
            }
        return found;
    };
    for (;;) {
        int c1 = least(-1);
        int c2 = least(c1);
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++code_size[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++code_size[c1];
        }
        others[c1] = c2;
        ++code_size[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++code_size[c2];
        }
    }
}

// How many codes each length gets: lengths over 16 bits move up the tree
// in pairs, then the reserved code point goes from the longest length.
std::vector<int> limited_length_counts(const int* code_size, int* longest) {
    std::vector<int> bits(reserved_symbol + 2, 0);
    *longest = 0;
    for (int i = 0; i <= reserved_symbol; ++i) {
        if (code_size[i] == 0) continue;
        ++bits[code_size[i]];
        *longest = std::max(*longest, code_size[i]);
    }
    for (int i = *longest; i > max_code_length; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    int i = std::min(*longest, max_code_length);
    while (i > 0 && bits[i] == 0) --i;
    if (i > 0) --bits[i];
    return bits;
}

}  // namespace

HuffmanCode optimal_huffman_code(const std::array<uint32_t, 256>& counts) {
    int code_size[reserved_symbol + 1];
    tree_depths(counts, code_size);
    int longest = 0;
    std::vector<int> bits = limited_length_counts(code_size, &longest);
    // Symbols in order of their tree depth, then value, take the lengths
    // in turn, and the canonical codes with them.
    HuffmanCode table;
    int length = 1;
    uint32_t code = 0;
    for (int size = 1; size <= longest; ++size) {
        for (int s = 0; s < reserved_symbol; ++s) {
            if (code_size[s] != size) continue;
            const int from = length;
            while (length <= max_code_length && bits[length] == 0) ++length;
            if (length > max_code_length) return table;
            code <<= length - from;
            table.length[s] = static_cast<uint8_t>(length);
            table.code[s] = static_cast<uint16_t>(code++);
            --bits[length];
        }
    }
    return table;
}

std::array<uint8_t, 256> optimal_code_lengths(const std::array<uint32_t, 256>& counts) {
    return optimal_huffman_code(counts).length;
}

bool ScanPricer::load(const CoefficientSource& source) {
    planes_.clear();
    j_decompress_ptr d = source.decoder;
    const JpegTransformPlan* plan = source.transform;
    const int n = plan != nullptr ? plan->components : d->num_components;
    if (n <= 0 || n > max_scan_components) return false;
    const long width = plan != nullptr ? plan->output_width : d->image_width;
    const long height = plan != nullptr ? plan->output_height : d->image_height;
    const bool gray = plan != nullptr && plan->grayscale;
    const bool luma_chroma = !gray && (d->jpeg_color_space == JCS_YCbCr || d->jpeg_color_space == JCS_YCCK);
    planes_.resize(static_cast<size_t>(n));
    max_h_ = max_v_ = 1;
    for (int ci = 0; ci < n; ++ci) {
        Plane& p = planes_[static_cast<size_t>(ci)];
        p.h_samp = plan != nullptr ? plan->output_h_samp[ci] : d->comp_info[ci].h_samp_factor;
        p.v_samp = plan != nullptr ? plan->output_v_samp[ci] : d->comp_info[ci].v_samp_factor;
        p.dc_table = luma_chroma && (ci == 1 || ci == 2) ? 1 : 0;
        max_h_ = std::max(max_h_, p.h_samp);
        max_v_ = std::max(max_v_, p.v_samp);
    }
    for (int ci = 0; ci < n; ++ci) {
        Plane& p = planes_[static_cast<size_t>(ci)];
        p.width = static_cast<int>((width * p.h_samp + max_h_ * 8 - 1) / (max_h_ * 8));
        p.height = static_cast<int>((height * p.v_samp + max_v_ * 8 - 1) / (max_v_ * 8));
        if (!load_plane(d, source.arrays[ci], &p)) {
            planes_.clear();
            return false;
        }
    }
    simple_progression_ = simple_progression(n, luma_chroma && n == 3);
    mcus_wide_ = static_cast<int>((width + max_h_ * 8 - 1) / (max_h_ * 8));
    mcus_high_ = static_cast<int>((height + max_v_ * 8 - 1) / (max_v_ * 8));
    return true;
}

bool ScanPricer::load_plane(j_decompress_ptr decoder, jvirt_barray_ptr array, Plane* plane) {
    std::vector<JBLOCKROW> rows(size_t(plane->height), nullptr);
    LoadStep step{decoder, array, plane->height, rows.data()};
    if (!run_jpeg_step(reinterpret_cast<JpegErrorHook*>(decoder->err), load_step, &step)) return false;
    plane->dc.resize(plane->blocks());
    plane->starts.assign(plane->blocks() + 1, 0);
    size_t b = 0;
    for (int y = 0; y < plane->height; ++y) {
        for (int x = 0; x < plane->width; ++x, ++b) {
            const JCOEF* block = rows[size_t(y)][x];
            plane->dc[b] = block[0];
            plane->starts[b] = static_cast<uint32_t>(plane->position.size());
            for (int k = 1; k < block_size; ++k) {
                const JCOEF v = block[zigzag_to_natural[k]];
                if (v == 0) continue;
                plane->position.push_back(static_cast<uint8_t>(k));
                plane->value.push_back(v);
            }
        }
    }
    plane->starts[b] = static_cast<uint32_t>(plane->position.size());
    return true;
}

// Calls visit(position in the scan, plane, block index) for every block a
// scan of `components` codes, in coding order: raster order for one
// component, else MCU by MCU, where a block past the image's edge is
// padding (index `padding_block`).
template <typename Visit>
void ScanPricer::visit_blocks(const int* components, int count, Visit&& visit) const {
    if (count == 1) {
        const Plane& p = planes_[static_cast<size_t>(components[0])];
        for (size_t b = 0; b < p.blocks(); ++b) visit(0, p, b);
        return;
    }
    for (int my = 0; my < mcus_high_; ++my)
        for (int mx = 0; mx < mcus_wide_; ++mx)
            for (int c = 0; c < count; ++c) {
                const Plane& p = planes_[static_cast<size_t>(components[c])];
                for (int by = 0; by < p.v_samp; ++by)
                    for (int bx = 0; bx < p.h_samp; ++bx) {
                        const int x = mx * p.h_samp + bx, y = my * p.v_samp + by;
                        const bool inside = x < p.width && y < p.height;
                        visit(c, p, inside ? size_t(y) * size_t(p.width) + size_t(x) : padding_block);
                    }
            }
}

template <typename Out>
void ScanPricer::code_scan(const jpeg_scan_info& scan, Out& out) const {
    if (scan.Ss == 0) {
        DcPredictor predictor;
        visit_blocks(scan.component_index, scan.comps_in_scan, [&](int c, const Plane& p, size_t b) {
            // A padding block repeats the DC of the block before it.
            if (scan.Ah != 0) {
                if (b != padding_block) predictor.last[c] = p.dc[b] >> scan.Al;
                out.bits(static_cast<uint32_t>(predictor.last[c]), 1);
            } else if (b == padding_block)
                out.symbol(p.dc_table, 0);
            else
                predictor.code(c, p.dc_table, p.dc[b] >> scan.Al, out);
        });
        return;
    }
    EobRun eob;
    const Plane& p = planes_[static_cast<size_t>(scan.component_index[0])];
    for (size_t b = 0; b < p.blocks(); ++b) {
        if (scan.Ah == 0)
            code_ac_first(p.block_coefficients(b), scan, out, &eob);
        else
            code_ac_refine(p.block_coefficients(b), scan, out, &eob);
    }
    eob.flush(out);
}

// Counts the scan's symbols and builds its tables: the bytes it takes
// with no zero stuffed, a bound from below.
ScanPricer::PricedScan ScanPricer::count_scan(const jpeg_scan_info& scan) const {
    ScanTally tally;
    tally.used[0] = scan.Ss != 0;
    if (scan.Ss == 0 && scan.Ah == 0)
        for (int c = 0; c < scan.comps_in_scan; ++c)
            tally.used[planes_[static_cast<size_t>(scan.component_index[c])].dc_table] = true;
    SymbolCounter counter{&tally};
    code_scan(scan, counter);
    PricedScan priced;
    size_t table_bytes = 0;
    uint64_t bits = tally.extra_bits;
    for (int t = 0; t < 2; ++t) {
        if (!tally.used[t]) continue;
        priced.used[t] = true;
        priced.tables[t] = optimal_huffman_code(tally.counts[t]);
        table_bytes += table_header;
        for (int symbol = 0; symbol < 256; ++symbol) {
            table_bytes += priced.tables[t].length[symbol] != 0;
            bits += uint64_t{tally.counts[t][symbol]} * priced.tables[t].length[symbol];
        }
    }
    if (table_bytes != 0) table_bytes += table_segment_overhead;
    priced.overhead = table_bytes + scan_header_bytes(scan.comps_in_scan);
    priced.lower_bound = priced.overhead + static_cast<size_t>((bits + 7) / 8);
    return priced;
}

// Writes the scan through its tables: the exact bytes.
size_t ScanPricer::write_scan(const jpeg_scan_info& scan, const PricedScan& priced) const {
    BitCounter writer;
    for (int t = 0; t < 2; ++t)
        if (priced.used[t]) writer.tables[t] = &priced.tables[t];
    code_scan(scan, writer);
    return priced.overhead + writer.finish();
}

// Sequential coding, one scan of every component with a DC and an AC table
// per table slot; a padding block codes a zero difference and an end of block.
size_t ScanPricer::price_baseline() const {
    ScanTally dc, ac;
    dc.used[0] = ac.used[0] = false;
    DcPredictor predictor;
    int components[max_scan_components] = {};
    for (int c = 0; c < this->components(); ++c) components[c] = c;
    visit_blocks(components, this->components(), [&](int c, const Plane& p, size_t b) {
        dc.used[p.dc_table] = ac.used[p.dc_table] = true;
        Counts* ac_counts = &ac.counts[p.dc_table];
        if (b == padding_block) {
            ++dc.counts[p.dc_table][0];
            ++(*ac_counts)[0];
            return;
        }
        SymbolCounter dc_counter{&dc};
        predictor.code(c, p.dc_table, p.dc[b], dc_counter);
        const SparseBlock block = p.block_coefficients(b);
        int last = 0;
        for (uint32_t i = 0; i < block.count; ++i) {
            int run = block.position[i] - last - 1;
            for (; run > 15; run -= 16) ++(*ac_counts)[0xF0];
            const int bits = size_class(std::abs(int{block.value[i]}));
            ++(*ac_counts)[(run << 4) + bits];
            ac.extra_bits += static_cast<uint64_t>(bits);
            last = block.position[i];
        }
        if (last < block_size - 1) ++(*ac_counts)[0];
    });
    // One scan: both tallies' tables in one segment, one header.
    return tally_bytes(dc, this->components()) + tally_bytes(ac, 0) - table_segment_overhead -
           scan_header_bytes(0);
}

namespace {

// A scan's components, band and bit positions in one number.
uint64_t scan_key(const jpeg_scan_info& scan) {
    uint64_t key = static_cast<uint64_t>(scan.comps_in_scan);
    for (int c = 0; c < scan.comps_in_scan; ++c)
        key = key << 3 | static_cast<uint64_t>(scan.component_index[c]);
    for (int field : {scan.Ss, scan.Se, scan.Ah, scan.Al}) key = key << 6 | static_cast<uint64_t>(field);
    return key;
}

// A table as the library sends it after its class and slot: the number of
// codes of each length, then the symbols in code order.
void append_table_body(const HuffmanCode& table, std::vector<uint8_t>* out) {
    std::array<uint8_t, max_code_length> counts{};
    std::vector<std::pair<uint32_t, uint8_t>> in_code_order;
    for (int s = 0; s < 256; ++s) {
        if (table.length[s] == 0) continue;
        ++counts[table.length[s] - 1];
        in_code_order.emplace_back(uint32_t{table.length[s]} << 16 | table.code[s], static_cast<uint8_t>(s));
    }
    std::sort(in_code_order.begin(), in_code_order.end());
    out->insert(out->end(), counts.begin(), counts.end());
    for (const auto& entry : in_code_order) out->push_back(entry.second);
}

void append_segment(uint8_t marker, const std::vector<uint8_t>& payload, std::vector<uint8_t>* out) {
    const size_t length = payload.size() + 2;
    out->insert(out->end(),
                {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
    out->insert(out->end(), payload.begin(), payload.end());
}

// A progressive frame header; gathering reads nothing of it but its marker.
constexpr uint8_t marker_sof_progressive = 0xC2;
const std::vector<uint8_t> skeleton_frame = {8, 0, 1, 0, 1, 1, 1, 0x11, 0};
constexpr uint8_t skeleton_scan_data = 0;  // one byte of entropy data per scan
constexpr uint8_t dc_class = 0x00, ac_class = 0x10;

}  // namespace

// The library's file for `scans` without its entropy data: the table
// segment it sends before each scan (a first DC scan sends each component's
// DC table slot once, in component order; an AC scan its component's AC
// table, in the slot of its DC table; a DC refinement none), merged as the
// encode merges it, and the scan header. Every scan must have been priced.
std::vector<uint8_t> ScanPricer::table_skeleton(const std::vector<jpeg_scan_info>& scans) const {
    std::vector<uint8_t> file = {0xFF, marker_soi};
    append_segment(marker_sof_progressive, skeleton_frame, &file);
    for (const jpeg_scan_info& scan : scans) {
        const PricedScan& priced = priced_.at(scan_key(scan));
        std::vector<uint8_t> tables;
        std::vector<uint8_t> header = {static_cast<uint8_t>(scan.comps_in_scan)};
        bool sent[2] = {};
        for (int c = 0; c < scan.comps_in_scan; ++c) {
            const int slot = planes_[static_cast<size_t>(scan.component_index[c])].dc_table;
            const bool dc = scan.Ss == 0;
            header.push_back(static_cast<uint8_t>(scan.component_index[c] + 1));
            header.push_back(static_cast<uint8_t>(dc ? slot << 4 : slot));
            if ((dc && scan.Ah != 0) || sent[slot]) continue;
            sent[slot] = true;
            tables.push_back(static_cast<uint8_t>((dc ? dc_class : ac_class) | slot));
            append_table_body(priced.tables[dc ? slot : 0], &tables);
        }
        header.insert(header.end(), {static_cast<uint8_t>(scan.Ss), static_cast<uint8_t>(scan.Se),
                                     static_cast<uint8_t>(scan.Ah << 4 | scan.Al)});
        if (!tables.empty()) append_segment(marker_dht, tables, &file);
        append_segment(marker_sos, header, &file);
        file.push_back(skeleton_scan_data);
    }
    file.insert(file.end(), {0xFF, marker_eoi});
    return file;
}

size_t ScanPricer::gathering_saving(const std::vector<jpeg_scan_info>& scans) const {
    const std::vector<uint8_t> skeleton = table_skeleton(scans);
    return skeleton.size() - gathered_huffman_size(skeleton);
}

size_t ScanPricer::price_scan(const jpeg_scan_info& scan, Pricing pricing) {
    const uint64_t key = scan_key(scan);
    auto found = priced_.find(key);
    if (found == priced_.end()) found = priced_.emplace(key, count_scan(scan)).first;
    PricedScan& priced = found->second;
    if (pricing == Pricing::lower_bound) return priced.exact != 0 ? priced.exact : priced.lower_bound;
    if (priced.exact == 0) priced.exact = write_scan(scan, priced);
    return priced.exact;
}

bool ScanPricer::price(const std::vector<jpeg_scan_info>* scans, Pricing pricing,
                       std::vector<size_t>* bytes) {
    bytes->clear();
    if (planes_.empty()) return false;
    if (scans != nullptr && scans->empty()) {
        bytes->push_back(price_baseline());
        return true;
    }
    const std::vector<jpeg_scan_info>& script = scans != nullptr ? *scans : simple_progression_;
    for (const jpeg_scan_info& scan : script) {
        if (scan.comps_in_scan < 1 || scan.comps_in_scan > components()) return false;
        for (int c = 0; c < scan.comps_in_scan; ++c)
            if (scan.component_index[c] < 0 || scan.component_index[c] >= components()) return false;
        const bool dc = scan.Ss == 0 && scan.Se == 0;
        const bool ac = scan.Ss > 0 && scan.Ss <= scan.Se && scan.Se < block_size && scan.comps_in_scan == 1;
        const bool bits_valid = scan.Al >= 0 && scan.Al < 14 && scan.Ah >= 0 && scan.Ah < 14;
        if ((!dc && !ac) || !bits_valid) return false;
        bytes->push_back(price_scan(scan, pricing));
    }
    // The saving of gathered tables goes to the first scan: only the sum
    // of a gathered pricing means anything.
    if (pricing == Pricing::gathered && !bytes->empty()) bytes->front() -= gathering_saving(script);
    return true;
}

}  // namespace tolvar
