#include "core/codec/deflate/dynamic_header.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "core/codec/deflate/huffman.h"

namespace tolvar::deflate {
namespace {

// Rounds of "parse the runs, rebuild the code-length code, parse again".
// The parse settles after two or three rounds on real blocks; a fourth round
// changed no header of the benchmark corpus.
constexpr int header_rounds = 3;

// Cost given to a code-length symbol that the previous round's code lacks:
// one bit more than the longest code, so that it is tried only where it pays.
constexpr int unused_symbol_cost = max_code_length_code_length + 1;

// Longest code-length sequence: 286 literal/length and 30 distance lengths.
constexpr int max_sequence = 286 + 30;

struct Step {
    uint8_t symbol;
    uint8_t run;  // lengths covered
    bool operator==(const Step&) const = default;
};

// Indices of the positions a repeat-zero code (18) may jump to from the
// current position, with the cheapest first: a run of zeros offers
// positions 11 to 138 ahead, and scanning them all at every zero made the
// run parse the larger part of the compressor's time on small images. As
// the parse moves back one position, one index enters at the near end and
// at most one leaves at the far end, so the cheapest stays at hand.
class CheapestAhead {
public:
    void clear() { near_ = far_ = max_sequence; }
    // Adds index `at` (below every index held): indices whose cost is no
    // lower can never be chosen again, as `at` is as cheap and nearer.
    void add_nearest(int at, const uint32_t* best) {
        while (near_ < far_ && best[index_[near_]] >= best[at]) ++near_;
        index_[--near_] = at;
    }
    void drop_beyond(int last) {
        while (near_ < far_ && index_[far_ - 1] > last) --far_;
    }
    // The nearest of the cheapest indices held.
    int cheapest() const { return index_[far_ - 1]; }

private:
    int index_[max_sequence];
    int near_ = max_sequence;
    int far_ = max_sequence;
};

// Cheapest run-length coding of `seq` under the given per-symbol bit costs.
void parse_runs(const std::vector<uint8_t>& seq, const int* cost, std::vector<Step>* steps) {
    constexpr int shortest_long_zero_run = 11;  // code 18 covers 11 to 138 zeros
    const int n = int(seq.size());
    uint32_t best[max_sequence + 1];
    Step choice[max_sequence];
    int run_length[max_sequence + 1];
    CheapestAhead long_zero_runs;
    run_length[n] = 0;
    best[n] = 0;
    for (int i = n - 1; i >= 0; --i) {
        const int v = seq[size_t(i)];
        // Equal values from i on, capped at the longest run code 18 covers.
        run_length[i] = i + 1 < n && seq[size_t(i + 1)] == v ? std::min(run_length[i + 1] + 1, 138) : 1;
        const int run = run_length[i];
        uint32_t best_cost = uint32_t(cost[v]) + best[i + 1];
        Step step{uint8_t(v), 1};
        if (v == 0) {
            for (int k = 3; k <= std::min(run, 10); ++k) {
                const uint32_t c = uint32_t(cost[17] + 3) + best[i + k];
                if (c < best_cost) best_cost = c, step = {17, uint8_t(k)};
            }
        }
        if (v != 0 || run < shortest_long_zero_run) {
            long_zero_runs.clear();
        } else {
            long_zero_runs.add_nearest(i + shortest_long_zero_run, best);
            long_zero_runs.drop_beyond(i + run);
            const int k = long_zero_runs.cheapest() - i;
            const uint32_t c = uint32_t(cost[18] + 7) + best[i + k];
            if (c < best_cost) best_cost = c, step = {18, uint8_t(k)};
        }
        if (i > 0 && seq[size_t(i - 1)] == v) {
            for (int k = 3; k <= std::min(run, 6); ++k) {
                const uint32_t c = uint32_t(cost[16] + 2) + best[i + k];
                if (c < best_cost) best_cost = c, step = {16, uint8_t(k)};
            }
        }
        best[i] = best_cost;
        choice[i] = step;
    }
    steps->clear();
    for (int i = 0; i < n; i += choice[i].run) steps->push_back(choice[i]);
}

int extra_bits_of(int symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}
int extra_base_of(int symbol) {
    return symbol == 18 ? 11 : 3;
}

// The cheapest run-length coding of one code-length sequence, and the
// code-length code that sends it.
struct HeaderPlan {
    uint64_t bits = UINT64_MAX;
    int hclen = 4;
    uint8_t code_length_lengths[19] = {};
    int step_count = 0;
    Step steps[max_sequence];
};

void plan_runs(const std::vector<uint8_t>& seq, HeaderPlan* plan) {
    plan->bits = UINT64_MAX;
    int cost[19];
    std::fill(cost, cost + 19, 4);  // a flat first guess
    std::vector<Step> steps;
    std::vector<Step> previous_steps;
    for (int round = 0; round < header_rounds; ++round) {
        parse_runs(seq, cost, &steps);
        // The same runs give the same code, and every later round the same again.
        if (round > 0 && steps == previous_steps) break;
        previous_steps = steps;
        uint32_t freq[19] = {};
        for (const Step& s : steps) ++freq[s.symbol];
        uint8_t lengths[19];
        length_limited_code_lengths(freq, 19, max_code_length_code_length, lengths);
        int hclen = 4;
        for (int i = 18; i >= 4; --i) {
            if (lengths[code_length_order[size_t(i)]] != 0) {
                hclen = i + 1;
                break;
            }
        }
        uint64_t bits = 5 + 5 + 4 + 3 * uint64_t(hclen);
        for (const Step& s : steps) bits += lengths[s.symbol] + uint64_t(extra_bits_of(s.symbol));
        if (bits < plan->bits) {
            plan->bits = bits;
            plan->hclen = hclen;
            std::copy(lengths, lengths + 19, plan->code_length_lengths);
            plan->step_count = int(steps.size());
            std::copy(steps.begin(), steps.end(), plan->steps);
        }
        for (int i = 0; i < 19; ++i) cost[i] = lengths[i] != 0 ? lengths[i] : unused_symbol_cost;
    }
}

// Plans of the sequences met lately on this thread. The optimal
// compressor's rounds, its block splitter and the block writer plan the
// same code lengths again and again: 4 in 10 plans repeat an earlier one
// on small images. A plan depends on the sequence alone, so a repeat takes
// the stored plan. Direct-mapped by a hash of the sequence; 64 slots
// (about 64 KiB a thread) hold the repeats of one block's rounds.
class RecentHeaderPlans {
public:
    // The stored plan of `seq`, or nullptr.
    const HeaderPlan* find(const std::vector<uint8_t>& seq, uint64_t hash) const {
        const Slot& slot = slots_[hash % slot_count];
        if (!slot.used || slot.hash != hash || slot.length != seq.size()) return nullptr;
        if (!std::equal(seq.begin(), seq.end(), slot.sequence)) return nullptr;
        return &slot.plan;
    }
    // Plans `seq` into its slot, replacing what the slot held.
    const HeaderPlan& plan_and_store(const std::vector<uint8_t>& seq, uint64_t hash) {
        Slot& slot = slots_[hash % slot_count];
        slot.used = true;
        slot.hash = hash;
        slot.length = seq.size();
        std::copy(seq.begin(), seq.end(), slot.sequence);
        plan_runs(seq, &slot.plan);
        return slot.plan;
    }

private:
    static constexpr size_t slot_count = 64;
    struct Slot {
        bool used = false;
        uint64_t hash = 0;
        size_t length = 0;
        uint8_t sequence[max_sequence];
        HeaderPlan plan;
    };
    std::array<Slot, slot_count> slots_;
};

}  // namespace

void plan_dynamic_header(DynamicCode* code) {
    code->hlit = end_of_block + 1;
    for (int i = num_lit_len_symbols - 1; i > end_of_block; --i) {
        if (code->litlen_lengths[i] != 0) {
            code->hlit = i + 1;
            break;
        }
    }
    code->hlit = std::min(code->hlit, 286);
    code->hdist = 1;
    for (int i = num_dist_symbols - 1; i > 0; --i) {
        if (code->dist_lengths[i] != 0) {
            code->hdist = i + 1;
            break;
        }
    }
    code->hdist = std::min(code->hdist, 30);
    std::vector<uint8_t> seq(code->litlen_lengths, code->litlen_lengths + code->hlit);
    seq.insert(seq.end(), code->dist_lengths, code->dist_lengths + code->hdist);

    thread_local RecentHeaderPlans recent;
    // Any well-spread hash serves: a slot is taken only when its sequence
    // compares equal in full.
    const uint64_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(seq.data()), seq.size()));
    const HeaderPlan* plan = recent.find(seq, hash);
    if (plan == nullptr) plan = &recent.plan_and_store(seq, hash);
    code->header_bits = plan->bits;
    code->hclen = plan->hclen;
    std::copy(plan->code_length_lengths, plan->code_length_lengths + 19, code->code_length_lengths);
    code->rle_symbols.clear();
    code->rle_extra.clear();
    for (int i = 0; i < plan->step_count; ++i) {
        const Step& s = plan->steps[i];
        code->rle_symbols.push_back(s.symbol);
        code->rle_extra.push_back(s.symbol >= 16 ? uint8_t(s.run - extra_base_of(s.symbol)) : 0);
    }
}

void write_dynamic_header(const DynamicCode& code, BitWriter* writer) {
    writer->write_bits(uint32_t(code.hlit - 257), 5);
    writer->write_bits(uint32_t(code.hdist - 1), 5);
    writer->write_bits(uint32_t(code.hclen - 4), 4);
    for (int i = 0; i < code.hclen; ++i)
        writer->write_bits(code.code_length_lengths[code_length_order[size_t(i)]], 3);
    uint16_t codes[19];
    canonical_codes(code.code_length_lengths, 19, codes);
    for (size_t i = 0; i < code.rle_symbols.size(); ++i) {
        const int s = code.rle_symbols[i];
        writer->write_bits(codes[s], code.code_length_lengths[s]);
        if (s >= 16) writer->write_bits(code.rle_extra[i], extra_bits_of(s));
    }
}

}  // namespace tolvar::deflate
