/*
 * Makes one left-to-right pass in which a block keeps absorbing its successor while the joint
 * estimate is strictly smaller. Survivors are packed to the front of the range and the rest
 * erased.
 */
#include "core/codec/deflate/block_merge.h"

#include <iterator>

#include "core/codec/deflate/iterated_parse.h"

namespace tolvar::deflate {

size_t merge_neighbour_blocks(std::vector<ParsedBlock>* blocks, size_t first, size_t last) {
    if (last - first < 2) return last;
    std::vector<ParsedBlock>& b = *blocks;
    size_t kept = first;  // b[first, kept] are settled or being grown
    uint64_t kept_bits = estimated_block_bits(b[kept].symbols.data(), b[kept].symbols.size());
    std::vector<Lz77Symbol> joined;
    for (size_t i = first + 1; i < last; ++i) {
        const uint64_t next_bits = estimated_block_bits(b[i].symbols.data(), b[i].symbols.size());
        // Joined in a scratch vector, so a rejected merge leaves both blocks untouched.
        joined = b[kept].symbols;
        joined.insert(joined.end(), b[i].symbols.begin(), b[i].symbols.end());
        const uint64_t joined_bits = estimated_block_bits(joined.data(), joined.size());
        if (joined_bits < kept_bits + next_bits) {
            b[kept].symbols.swap(joined);
            // Only the end moves: begin already marks the start of the grown range.
            b[kept].end = b[i].end;
            kept_bits = joined_bits;
            continue;
        }
        ++kept;
        // Without a gap the block is already in place, and the test avoids a self-move.
        if (kept != i) b[kept] = std::move(b[i]);
        kept_bits = next_bits;
    }
    ++kept;
    // Close the gap left by merged blocks.
    b.erase(b.begin() + std::ptrdiff_t(kept), b.begin() + std::ptrdiff_t(last));
    return kept;
}

}  // namespace tolvar::deflate
