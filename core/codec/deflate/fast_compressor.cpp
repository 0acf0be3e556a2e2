// The fast compressor: the table from compressor numbers to library levels,
// the literals-only compressor, and the back end that the PNG encoder calls.
#include "core/codec/deflate/fast_compressor.h"

#include <libdeflate.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/deflate/literal_split_heuristic.h"
#include "core/codec/deflate/malloc_bytes.h"

namespace tolvar::deflate {
namespace {

struct LibraryLevel {
    FastCompressor compressor;
    int level;  // libdeflate level; 0 = literals only
};

// The library exposes fixed parameter sets per level only, so every number
// takes the level whose matcher (greedy / lazy / near-optimal), search depth,
// nice length and pass count come closest to the number's own. The library's
// levels in the installed 1.14: 1 one-slot hash table; 2-4 greedy with depth
// 6/12/16 and nice length 10/14/30; 5-7 lazy with 16/35/100 and 30/65/130;
// 8-9 double-lazy with 300/600 and 258; 10-12 near-optimal with depth
// 35/100/300, nice 75/150/258 and 2/4/10 passes.
constexpr std::array<LibraryLevel, 18> library_levels = {{
    // greedy, depth 1, nice 1: the one-slot hash table is the only depth-1 matcher
    {FastCompressor::hash_one_slot, 1},
    {FastCompressor::greedy_depth2, 2},   // greedy 2/8: level 2 (6/10) is the nearest greedy chain search
    {FastCompressor::greedy_depth6, 2},   // greedy 6/10: same as level 2
    {FastCompressor::greedy_depth12, 3},  // greedy 12/14: same as level 3
    {FastCompressor::greedy_depth24, 4},  // greedy 24/24: level 4 (16/30), the deepest greedy level
    {FastCompressor::lazy_depth20, 5},    // lazy 20/30: level 5 (16/30)
    {FastCompressor::lazy_depth40, 6},    // lazy 40/65: level 6 (35/65)
    {FastCompressor::lazy_depth100, 7},   // lazy 100/130: same as level 7
    // near-optimal 10/20, 2 passes: level 10 is the only 2-pass near-optimal level
    {FastCompressor::near_optimal_depth10, 10},
    // near-optimal 30/50, 2 passes: level 10 (35/75, 2)
    {FastCompressor::near_optimal_depth30, 10},
    // near-optimal 30/50, 4 passes: level 10 (35/75) is far closer in depth than 11 (100/150)
    {FastCompressor::near_optimal_depth30_4_passes, 10},
    // near-optimal 60/80, 4 passes: level 11 shares the pass count, depth between 10 and 11
    {FastCompressor::near_optimal_depth60, 11},
    // near-optimal 100/133, 4 passes: level 11 (100/150, 4)
    {FastCompressor::near_optimal_depth100, 11},
    // near-optimal 133/166, 6 passes: the deepest level 12 (300/258, 10)
    {FastCompressor::near_optimal_depth133, 12},
    {FastCompressor::literals_only, 0},  // our own compressor
    // near-optimal 8/13, 2 passes: the double-lazy level 8 (300/258) keeps
    // level 0's quick encoding cheaper than level 1 (docs/tuning.md).
    {FastCompressor::near_optimal_depth8, 8},
    {FastCompressor::near_optimal_depth16, 10},  // near-optimal 16/26, 2 passes: level 10
    {FastCompressor::near_optimal_depth28, 10},  // near-optimal 28/34, 2 passes: level 10
}};

}  // namespace

int library_level_for(FastCompressor compressor) {
    for (const LibraryLevel& entry : library_levels) {
        if (entry.compressor == compressor) return entry.level;
    }
    return library_level_for(FastCompressor::hash_one_slot);
}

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

namespace tolvar {
namespace {

// Below this size every compressor writes one stored block: no coded block
// can be smaller by enough to matter, and the stored form is the safest.
constexpr size_t tiny_input = 16;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

unsigned library_deflate(int level, unsigned char** out, size_t* out_size, const unsigned char* in,
                         size_t in_size) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) return deflate::out_of_memory;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), in_size);
    MallocBytes buffer = allocate_bytes(bound);
    if (!buffer) return deflate::out_of_memory;
    const size_t written = libdeflate_deflate_compress(compressor.get(), in, in_size, buffer.get(), bound);
    // The bound is the library's own worst case, so 0 (no room) cannot happen;
    // treat it as an allocation-class failure all the same.
    if (written == 0) return deflate::out_of_memory;
    *out = buffer.release();
    *out_size = written;
    return 0;
}

}  // namespace

unsigned fast_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                      const CompressorParams* params) {
    try {
        const auto compressor =
            static_cast<deflate::FastCompressor>(params != nullptr ? params->fast_level : 0);
        if (in_size < tiny_input) {
            deflate::BitWriter writer;
            deflate::write_stored_blocks(&writer, in, in_size, true);
            return deflate::copy_to_malloc(writer.finish(), out, out_size);
        }
        const int level = deflate::library_level_for(compressor);
        if (level == 0) {
            deflate::BitWriter writer;
            writer.reserve(in_size / 2 + 64);
            deflate::literals_deflate(in, in_size, &writer);
            return deflate::copy_to_malloc(writer.finish(), out, out_size);
        }
        return library_deflate(level, out, out_size, in, in_size);
    } catch (const std::bad_alloc&) {
        return deflate::out_of_memory;
    }
}

}  // namespace tolvar
