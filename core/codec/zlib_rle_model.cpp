#include "core/codec/zlib_rle_model.h"

#include <algorithm>

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar {
namespace {

constexpr int max_match = deflate::max_match;
constexpr int min_match = deflate::min_match_length;
// zlib parses a position only while more than one longest match of input
// lies ahead of it, unless the stream is being finished.
constexpr size_t streaming_lookahead = size_t(max_match) + 1;
// zlib's minimum lookahead: its window slides once a position reaches twice
// the window less this.
constexpr size_t min_lookahead = size_t(max_match) + size_t(min_match) + 1;
constexpr int lit_len_codes = 286;
constexpr int dist_codes = 30;
constexpr int bit_length_codes = 19;
constexpr int end_of_block = deflate::end_of_block;
// zlib keeps every tree's heap in one array of this size.
constexpr int heap_size = 2 * lit_len_codes + 1;
constexpr int max_bits = 15;
constexpr int max_bit_length_bits = 7;
constexpr int repeat_previous = 16;    // copy the previous length 3 to 6 times
constexpr int repeat_zero_short = 17;  // 3 to 10 zeros
constexpr int repeat_zero_long = 18;   // 11 to 138 zeros
constexpr int bit_length_extra[bit_length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

enum class Alphabet { lit_len, dist, bit_length };

int extra_bits(Alphabet alphabet, int code) {
    switch (alphabet) {
        case Alphabet::lit_len:
            return code > end_of_block ? deflate::length_symbol_extra_bits(code) : 0;
        case Alphabet::dist:
            return deflate::dist_symbol_extra_bits(code);
        case Alphabet::bit_length:
            return bit_length_extra[code];
    }
    return 0;
}

// zlib's Huffman tree construction, step for step: the heap ordered by
// frequency then depth, at least two codes, the lengths read off the tree
// and then cut to the limit as zlib cuts them. The block sizes zlib chooses
// by come from these lengths, so nothing may differ.
class ZlibTree {
public:
    struct Sizes {
        int64_t dynamic_bits = 0;  // codes and extra bits under the built code
        int64_t fixed_bits = 0;    // the same under the fixed code (literal/length and distance only)
    };

    // Builds the code for `counts` (`codes` entries); returns the highest
    // code used and leaves the lengths in `lengths`.
    int build(const uint32_t* counts, int codes, Alphabet alphabet, uint16_t* lengths, Sizes* sizes) {
        const int max_length = alphabet == Alphabet::bit_length ? max_bit_length_bits : max_bits;
        heap_len_ = 0;
        heap_max_ = heap_size;
        int max_code = -1;
        for (int n = 0; n < codes; ++n) {
            freq_[n] = counts[n];
            if (counts[n] != 0) {
                heap_[++heap_len_] = max_code = n;
                depth_[n] = 0;
            } else {
                len_[n] = 0;
            }
        }
        // At least two codes, each sent with at least one bit.
        while (heap_len_ < 2) {
            const int node = heap_[++heap_len_] = max_code < 2 ? ++max_code : 0;
            freq_[node] = 1;
            depth_[node] = 0;
            sizes->dynamic_bits -= 1;
            if (alphabet != Alphabet::bit_length) sizes->fixed_bits -= fixed_length(alphabet, node);
        }
        for (int n = heap_len_ / 2; n >= 1; --n) sift_down(n);
        combine(codes);
        lengths_from_tree(max_code, max_length, alphabet, sizes);
        std::copy(len_, len_ + codes, lengths);
        return max_code;
    }

private:
    static int fixed_length(Alphabet alphabet, int code) {
        return alphabet == Alphabet::lit_len ? deflate::fixed_lit_len_length(code)
                                             : deflate::fixed_dist_length;
    }

    bool smaller(int n, int m) const {
        return freq_[n] < freq_[m] || (freq_[n] == freq_[m] && depth_[n] <= depth_[m]);
    }

    void sift_down(int k) {
        const int v = heap_[k];
        int j = k << 1;
        while (j <= heap_len_) {
            if (j < heap_len_ && smaller(heap_[j + 1], heap_[j])) ++j;
            if (smaller(v, heap_[j])) break;
            heap_[k] = heap_[j];
            k = j;
            j <<= 1;
        }
        heap_[k] = v;
    }

    void combine(int codes) {
        int node = codes;
        do {
            const int n = heap_[1];
            heap_[1] = heap_[heap_len_--];
            sift_down(1);
            const int m = heap_[1];
            heap_[--heap_max_] = n;
            heap_[--heap_max_] = m;
            freq_[node] = freq_[n] + freq_[m];
            depth_[node] = uint8_t(std::max(depth_[n], depth_[m]) + 1);
            dad_[n] = dad_[m] = uint16_t(node);
            heap_[1] = node++;
            sift_down(1);
        } while (heap_len_ >= 2);
        heap_[--heap_max_] = heap_[1];
    }

    void lengths_from_tree(int max_code, int max_length, Alphabet alphabet, Sizes* sizes) {
        int bl_count[max_bits + 1] = {};
        int overflow = 0;
        len_[heap_[heap_max_]] = 0;  // the root
        int h = heap_max_ + 1;
        for (; h < heap_size; ++h) {
            const int n = heap_[h];
            int bits = len_[dad_[n]] + 1;
            if (bits > max_length) bits = max_length, ++overflow;
            len_[n] = uint16_t(bits);
            if (n > max_code) continue;  // not a leaf
            ++bl_count[bits];
            const int extra = extra_bits(alphabet, n);
            sizes->dynamic_bits += int64_t(freq_[n]) * (bits + extra);
            if (alphabet != Alphabet::bit_length)
                sizes->fixed_bits += int64_t(freq_[n]) * (fixed_length(alphabet, n) + extra);
        }
        if (overflow == 0) return;
        do {
            int bits = max_length - 1;
            while (bl_count[bits] == 0) --bits;
            --bl_count[bits];
            bl_count[bits + 1] += 2;
            --bl_count[max_length];
            overflow -= 2;
        } while (overflow > 0);
        for (int bits = max_length; bits != 0; --bits) {
            int n = bl_count[bits];
            while (n != 0) {
                const int m = heap_[--h];
                if (m > max_code) continue;
                if (len_[m] != bits) {
                    sizes->dynamic_bits += (int64_t(bits) - len_[m]) * freq_[m];
                    len_[m] = uint16_t(bits);
                }
                --n;
            }
        }
    }

    // Left uninitialised: every entry is written before it is read, and
    // clearing them took a third of a block's cost.
    uint32_t freq_[heap_size];
    uint16_t dad_[heap_size];
    uint16_t len_[heap_size];
    uint8_t depth_[heap_size];
    int heap_[heap_size];
    int heap_len_ = 0;
    int heap_max_ = 0;
};

// Counts the code-length code's symbols the header of a code with `lengths`
// (codes 0..max_code) uses, as zlib does.
void count_header_runs(const uint16_t* lengths, int max_code, uint32_t* bl_freq) {
    int prevlen = -1;
    int nextlen = lengths[0];
    int count = 0;
    int max_count = nextlen == 0 ? 138 : 7;
    int min_count = nextlen == 0 ? 3 : 4;
    for (int n = 0; n <= max_code; ++n) {
        const int curlen = nextlen;
        nextlen = n + 1 <= max_code ? lengths[n + 1] : 0xffff;  // zlib's guard
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            bl_freq[curlen] += uint32_t(count);
        } else if (curlen != 0) {
            if (curlen != prevlen) ++bl_freq[curlen];
            ++bl_freq[repeat_previous];
        } else if (count <= 10) {
            ++bl_freq[repeat_zero_short];
        } else {
            ++bl_freq[repeat_zero_long];
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) {
            max_count = 138, min_count = 3;
        } else if (curlen == nextlen) {
            max_count = 6, min_count = 3;
        } else {
            max_count = 7, min_count = 4;
        }
    }
}

}  // namespace

ZlibRleModel::ZlibRleModel(int window_bits, int mem_level)
    : window_(size_t(1) << std::max(window_bits, 9)),  // zlib raises 8 to 9
      block_symbols_((size_t(1) << (mem_level + 6)) - 1) {}

void ZlibRleModel::fill_window(Parse* state, size_t input_end) const {
    do {
        size_t room = 2 * window_ - (state->read_end - state->window_base);
        if (state->pos - state->window_base >= 2 * window_ - min_lookahead) {
            state->window_base += window_;  // the upper half moves down
            room += window_;
        }
        if (state->read_end == input_end) break;
        state->read_end += std::min(room, input_end - state->read_end);
    } while (state->read_end - state->pos < min_lookahead && state->read_end != input_end);
}

void ZlibRleModel::parse(Parse* state, const uint8_t* bytes, size_t origin, size_t input_end,
                         bool finish) const {
    for (;;) {
        if (state->read_end - state->pos < streaming_lookahead) {
            fill_window(state, input_end);
            const size_t lookahead = state->read_end - state->pos;
            if (lookahead < streaming_lookahead && !finish) return;
            if (lookahead == 0) return;
        }
        const size_t pos = state->pos;
        const size_t lookahead = state->read_end - pos;
        size_t run = 0;
        if (lookahead >= size_t(min_match) && pos > 0) {
            const uint8_t* here = bytes + (pos - origin);
            const uint8_t previous = here[-1];
            const size_t limit = std::min(lookahead, size_t(max_match));
            while (run < limit && here[run] == previous) ++run;
        }
        Block& block = state->block;
        if (run >= size_t(min_match)) {
            ++block.lit_len[deflate::length_symbol(int(run))];
            ++block.dist[0];  // distance 1
            state->pos += run;
        } else {
            ++block.lit_len[bytes[pos - origin]];
            ++state->pos;
        }
        if (++block.symbols == block_symbols_) end_block(state);
    }
}

void ZlibRleModel::end_block(Parse* state) const {
    Block& block = state->block;
    std::array<uint32_t, lit_len_codes> lit_len = block.lit_len;
    lit_len[end_of_block] = 1;
    ZlibTree tree;
    ZlibTree::Sizes sizes;
    uint16_t lit_len_lengths[lit_len_codes];
    uint16_t dist_lengths[dist_codes];
    uint16_t bl_lengths[bit_length_codes];
    const int lit_len_max =
        tree.build(lit_len.data(), lit_len_codes, Alphabet::lit_len, lit_len_lengths, &sizes);
    const int dist_max = tree.build(block.dist.data(), dist_codes, Alphabet::dist, dist_lengths, &sizes);
    uint32_t bl_freq[bit_length_codes] = {};
    count_header_runs(lit_len_lengths, lit_len_max, bl_freq);
    count_header_runs(dist_lengths, dist_max, bl_freq);
    tree.build(bl_freq, bit_length_codes, Alphabet::bit_length, bl_lengths, &sizes);
    int max_blindex = bit_length_codes - 1;
    while (max_blindex >= 3 && bl_lengths[deflate::code_length_order[size_t(max_blindex)]] == 0)
        --max_blindex;
    // Counts of the three alphabets (5, 5, 4 bits) and 3 bits per code-length length.
    const int64_t dynamic_bits = sizes.dynamic_bits + 3 * (max_blindex + 1) + 5 + 5 + 4;
    const uint64_t dynamic_bytes = uint64_t(dynamic_bits + 3 + 7) >> 3;
    const uint64_t fixed_bytes = uint64_t(sizes.fixed_bits + 3 + 7) >> 3;
    const uint64_t best_coded = std::min(dynamic_bytes, fixed_bytes);
    const uint64_t stored_bytes = state->pos - state->block_start;
    // A block whose first byte has left the window cannot be stored.
    const bool in_window = state->block_start >= state->window_base;
    if (in_window && stored_bytes + 4 <= best_coded) {
        // The 3-bit header, padding to a byte, the length and its complement.
        state->bits += 3;
        state->bits += (8 - state->bits % 8) % 8;
        state->bits += 32 + 8 * stored_bytes;
    } else if (fixed_bytes == best_coded) {
        state->bits += 3 + uint64_t(sizes.fixed_bits);
    } else {
        state->bits += 3 + uint64_t(dynamic_bits);
    }
    block = Block{};
    state->block_start = state->pos;
}

void ZlibRleModel::reserve(size_t candidate_bytes) {
    tail_.reserve(streaming_lookahead + candidate_bytes);
    scratch_.reserve(streaming_lookahead + candidate_bytes);
}

void ZlibRleModel::append(const uint8_t* data, size_t n) {
    tail_.insert(tail_.end(), data, data + n);
    parse(&state_, tail_.data(), origin_, origin_ + tail_.size(), false);
    // Only the bytes not parsed yet and the one before them are needed again.
    const size_t keep_from = state_.pos > 0 ? state_.pos - 1 : 0;
    tail_.erase(tail_.begin(), tail_.begin() + std::ptrdiff_t(keep_from - origin_));
    origin_ = keep_from;
}

size_t ZlibRleModel::finished_size(const uint8_t* first, size_t n1, const uint8_t* second, size_t n2) const {
    scratch_.assign(tail_.begin(), tail_.end());
    if (n1) scratch_.insert(scratch_.end(), first, first + n1);
    if (n2) scratch_.insert(scratch_.end(), second, second + n2);
    Parse state = state_;
    parse(&state, scratch_.data(), origin_, origin_ + scratch_.size(), true);
    end_block(&state);
    return size_t((state.bits + 7) / 8);
}

}  // namespace tolvar
