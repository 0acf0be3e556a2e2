#include "core/codec/deflate/fast_compressor_table.h"

#include <array>

namespace tolvar::deflate {
namespace {

struct FastCompressor {
    int number;
    int level;  // libdeflate level; 0 = literals only
};

// The library exposes fixed parameter sets per level only, so every number
// takes the level whose matcher (greedy / lazy / near-optimal), search depth,
// nice length and pass count come closest to the number's own. The library's
// levels in the installed 1.14: 1 one-slot hash table; 2-4 greedy with depth
// 6/12/16 and nice length 10/14/30; 5-7 lazy with 16/35/100 and 30/65/130;
// 8-9 double-lazy with 300/600 and 258; 10-12 near-optimal with depth
// 35/100/300, nice 75/150/258 and 2/4/10 passes.
constexpr std::array<FastCompressor, 18> fast_compressors = {{
    {0, 1},    // greedy, depth 1, nice 1: the one-slot hash table is the only depth-1 matcher
    {1, 2},    // greedy 2/8: level 2 (6/10) is the nearest greedy chain search
    {2, 2},    // greedy 6/10: same as level 2
    {3, 3},    // greedy 12/14: same as level 3
    {4, 4},    // greedy 24/24: level 4 (16/30), the deepest greedy level
    {5, 5},    // lazy 20/30: level 5 (16/30)
    {6, 6},    // lazy 40/65: level 6 (35/65)
    {7, 7},    // lazy 100/130: same as level 7
    {8, 10},   // near-optimal 10/20, 2 passes: level 10 is the only 2-pass near-optimal level
    {9, 10},   // near-optimal 30/50, 2 passes: level 10 (35/75, 2)
    {10, 10},  // near-optimal 30/50, 4 passes: level 10 (35/75) is far closer in depth than 11 (100/150)
    {11, 11},  // near-optimal 60/80, 4 passes: level 11 shares the pass count, depth between 10 and 11
    {12, 11},  // near-optimal 100/133, 4 passes: level 11 (100/150, 4)
    {13, 12},  // near-optimal 133/166, 6 passes: the deepest level 12 (300/258, 10)
    {literals_only_compressor, 0},  // our own compressor
    // near-optimal 8/13, 2 passes: the stock near-optimal level searches
    // four times deeper (35/75) and made the quick encoding of level 0 cost
    // more CPU than level 1 (1.11x on the gathered PNGs). The double-lazy
    // level 8 (300/258) stands nearer to so shallow a parse: level 0 then
    // takes 0.55 of level 1's CPU for 6 % more bytes than with level 10.
    {80, 8},
    {88, 10},  // near-optimal 16/26, 2 passes: level 10
    {89, 10},  // near-optimal 28/34, 2 passes: level 10
}};

}  // namespace

int library_level_for(int compressor_number) {
    for (const FastCompressor& entry : fast_compressors) {
        if (entry.number == compressor_number) return entry.level;
    }
    return library_level_for(0);
}

}  // namespace tolvar::deflate
