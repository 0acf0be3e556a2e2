#include "core/codec/deflate/literals_deflate.h"

#include <vector>

#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/literal_split_heuristic.h"

namespace tolvar::deflate {
namespace {

// Longest literal block: bounds the statistics work per block.
constexpr size_t max_literal_block = 300000;
// The split heuristic is asked only once the block holds at least this many
// symbols and more than min_split_bytes bytes, and while more than
// min_split_bytes bytes of input remain: smaller blocks cannot earn back the
// header of the block that would follow.
constexpr size_t min_split_symbols = 512;
constexpr size_t min_split_bytes = 9999;
// Bytes between two checkpoints: large enough for the byte statistics of a
// checkpoint to mean something, small enough to place splits within a few
// rows of a typical image.
constexpr size_t checkpoint_bytes = 2048;

void write_literal_block(BitWriter* writer, const uint8_t* data, size_t size, bool final,
                         std::vector<Lz77Symbol>* symbols) {
    symbols->clear();
    for (size_t i = 0; i < size; ++i) symbols->push_back({data[i], 0});
    write_block(writer, symbols->data(), symbols->size(), data, size, final);
}

}  // namespace

void literals_deflate(const uint8_t* in, size_t size, BitWriter* writer) {
    LiteralSplitHeuristic heuristic;
    heuristic.reset();
    std::vector<Lz77Symbol> symbols;
    size_t block_start = 0;
    size_t pos = 0;
    while (pos < size) {
        heuristic.observe(in[pos]);
        ++pos;
        if (pos - block_start >= max_literal_block) {
            write_literal_block(writer, in + block_start, pos - block_start, pos == size, &symbols);
            block_start = pos;
            heuristic.reset();
            continue;
        }
        if (heuristic.recent_count() < checkpoint_bytes) continue;
        const size_t older = heuristic.block_count() - heuristic.recent_count();
        if (heuristic.block_count() >= min_split_symbols && older > min_split_bytes &&
            size - pos > min_split_bytes && heuristic.should_split()) {
            const size_t split = pos - heuristic.recent_count();
            write_literal_block(writer, in + block_start, split - block_start, false, &symbols);
            block_start = split;
            heuristic.start_block_from_recent();
        } else if (heuristic.recent_count() != 0) {
            heuristic.absorb_recent();
        }
    }
    if (block_start < size || size == 0) {
        write_literal_block(writer, in + block_start, size - block_start, true, &symbols);
    }
}

}  // namespace tolvar::deflate
