/*
 * Prices a block's symbols in the three DEFLATE forms and writes the cheapest. Sizes come from a
 * symbol histogram: the fixed and dynamic forms share one data-cost sum, and the dynamic form also
 * tries several smoothed versions of the counts and keeps the code with the smallest total. The
 * stored size depends on the writer's bit position, so it has to be computed before the block's
 * first bit goes out. The symbols are then written with the same code lengths that were priced,
 * which keeps the estimate and the output in step.
 */
#include "core/codec/deflate/block_writer.h"

#include <algorithm>

#include "core/codec/deflate/huffman.h"

namespace tolvar::deflate {
namespace {

// The format's limit for one stored block.
constexpr size_t max_stored_block = 65535;
// The fewest bits a dynamic block header can take: the three counts (5, 5
// and 4 bits) and four code-length-code lengths of 3 bits.
constexpr uint64_t smallest_dynamic_header_bits = 5 + 5 + 4 + 4 * 3;

// Count smoothing tried for each dynamic block: none, then ever coarser
// equalising of neighbouring counts. Small blocks gain most from the coarse
// ones (their code-length header is a large share of the block), large
// blocks from none; the writer keeps whichever is smallest in total.
struct Smoothing {
    double tolerance;
    bool fill_gaps;
};
// The zero-tolerance entry must stay first: quick planning stops at the first positive tolerance,
// so with another order it would try no code at all.
constexpr Smoothing smoothing_trials[] = {{0.0, false}, {0.25, false}, {0.5, false},
                                          {1.0, false}, {2.0, false},  {0.25, true},
                                          {0.5, true},  {1.0, true},   {2.0, true}};

void fixed_lengths(uint8_t* litlen, uint8_t* dist) {
    for (int i = 0; i < num_lit_len_symbols; ++i) litlen[i] = uint8_t(fixed_lit_len_length(i));
    for (int i = 0; i < num_dist_symbols; ++i) dist[i] = uint8_t(fixed_dist_length);
}

// Each count pays for its code length plus the extra bits that belong to the symbol. The
// end-of-block code is included only as far as the histogram counts it, and block header bits are
// left to the callers.
uint64_t data_bits(const SymbolHistogram& h, const uint8_t* litlen, const uint8_t* dist) {
    uint64_t bits = 0;
    for (int i = 0; i < num_lit_len_symbols; ++i) {
        bits += uint64_t(h.litlen[i]) * uint64_t(litlen[i] + length_symbol_extra_bits(i));
    }
    for (int i = 0; i < num_dist_symbols; ++i) {
        bits += uint64_t(h.dist[i]) * uint64_t(dist[i] + dist_symbol_extra_bits(i));
    }
    return bits;
}

// Every symbol that occurs needs a nonzero length in these tables, end of block included; with
// length 0 it would add no code bits and the stream could not be decoded.
void write_symbols(BitWriter* writer, const Lz77Symbol* symbols, size_t count, const uint8_t* litlen_lengths,
                   const uint8_t* dist_lengths) {
    uint16_t litlen_codes[num_lit_len_symbols];
    uint16_t dist_codes[num_dist_symbols];
    canonical_codes(litlen_lengths, num_lit_len_symbols, litlen_codes);
    canonical_codes(dist_lengths, num_dist_symbols, dist_codes);
    for (size_t i = 0; i < count; ++i) {
        const Lz77Symbol& s = symbols[i];
        // A zero distance marks a literal, whose byte value sits in litlen; otherwise litlen is a
        // match length.
        if (s.dist == 0) {
            writer->write_bits(litlen_codes[s.litlen], litlen_lengths[s.litlen]);
            continue;
        }
        const int ls = length_symbol(s.litlen);
        writer->write_bits(litlen_codes[ls], litlen_lengths[ls]);
        // The format fixes this order: length code, length extra bits, distance code, distance
        // extra bits.
        writer->write_bits(uint32_t(length_extra_value(s.litlen)), length_extra_bits(s.litlen));
        const int ds = dist_symbol(s.dist);
        writer->write_bits(dist_codes[ds], dist_lengths[ds]);
        writer->write_bits(uint32_t(dist_extra_value(s.dist)), dist_extra_bits(s.dist));
    }
    writer->write_bits(litlen_codes[end_of_block], litlen_lengths[end_of_block]);
}

// Whether `trial` has the code lengths of one of the first `count` codes
// tried before it (the smoothing of small histograms often changes nothing).
bool tried_before(const DynamicCode& trial, const DynamicCode* tried, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::equal(trial.litlen_lengths, trial.litlen_lengths + num_lit_len_symbols,
                       tried[i].litlen_lengths) &&
            std::equal(trial.dist_lengths, trial.dist_lengths + num_dist_symbols, tried[i].dist_lengths))
            return true;
    }
    return false;
}

}  // namespace

uint64_t plan_dynamic_block(const SymbolHistogram& histogram, DynamicCode* code, bool quick) {
    uint64_t best = UINT64_MAX;
    DynamicCode tried[std::size(smoothing_trials)];
    size_t tried_count = 0;
    for (const Smoothing& smoothing : smoothing_trials) {
        if (quick && smoothing.tolerance > 0.0) break;
        // Smoothing works on a copy, because the original counts are still needed to price the
        // resulting code.
        SymbolHistogram shaped = histogram;
        if (smoothing.tolerance > 0.0) {
            smooth_counts_for_runs(shaped.litlen, num_lit_len_symbols, smoothing.tolerance,
                                   smoothing.fill_gaps);
            smooth_counts_for_runs(shaped.dist, num_dist_symbols, smoothing.tolerance, smoothing.fill_gaps);
        }
        // The trial is built in the next free slot. The slot is claimed only when the code proves
        // new, so a duplicate is overwritten by the next trial.
        DynamicCode& trial = tried[tried_count];
        length_limited_code_lengths(shaped.litlen, num_lit_len_symbols, max_code_length,
                                    trial.litlen_lengths);
        length_limited_code_lengths(shaped.dist, num_dist_symbols, max_code_length, trial.dist_lengths);
        if (tried_before(trial, tried, tried_count)) continue;  // same code, same size
        ++tried_count;
        // Priced with the true counts, since those are the symbols really written. With best at
        // 500, for instance, 471 data bits plus the 29 bits of the smallest possible header
        // already reach it, and the trial is dropped.
        const uint64_t data = data_bits(histogram, trial.litlen_lengths, trial.dist_lengths);
        // A code whose data alone leaves no room for the smallest header
        // cannot win: its header is not planned.
        if (3 + smallest_dynamic_header_bits + data >= best) continue;
        plan_dynamic_header(&trial);
        const uint64_t bits = 3 + trial.header_bits + data;
        // Strictly smaller, so on a tie the earlier, less altered code stays.
        if (bits < best) {
            best = bits;
            *code = trial;
        }
    }
    return best;
}

uint64_t dynamic_block_bits(const SymbolHistogram& histogram) {
    DynamicCode code;
    return plan_dynamic_block(histogram, &code, false);
}

uint64_t quick_dynamic_block_bits(const SymbolHistogram& histogram) {
    DynamicCode code;
    return plan_dynamic_block(histogram, &code, true);
}

uint64_t fixed_block_bits(const SymbolHistogram& histogram) {
    uint8_t litlen[num_lit_len_symbols];
    uint8_t dist[num_dist_symbols];
    fixed_lengths(litlen, dist);
    return 3 + data_bits(histogram, litlen, dist);
}

uint64_t stored_block_bits(size_t bytes, int bit_offset) {
    // Rounds up, and an empty input still takes one chunk: 65,535 bytes need one, 65,536 need two.
    const uint64_t chunks = bytes == 0 ? 1 : (uint64_t(bytes) + max_stored_block - 1) / max_stored_block;
    // Padding after the 3 header bits: at offset 0 it is 5 bits, at offset 5 none, at offset 6 it
    // is 7. Ten bytes at offset 0 thus cost 3 + 5 + 32 + 80 = 120 bits.
    const int first_pad = (8 - (bit_offset + 3) % 8) % 8;
    // Later chunks start on a byte boundary: 3 header bits and 5 padding bits.
    return uint64_t(3 + first_pad) + (chunks - 1) * 8 + chunks * 32 + uint64_t(bytes) * 8;
}

BlockType cheapest_block_type(const SymbolHistogram& histogram, size_t raw_size, int bit_offset,
                              uint64_t* bits) {
    const uint64_t dynamic = dynamic_block_bits(histogram);
    const uint64_t fixed = fixed_block_bits(histogram);
    const uint64_t stored = stored_block_bits(raw_size, bit_offset);
    // Ties go to stored first, then to fixed. write_block tests in the same order, and the two
    // must agree for this answer to predict what is written.
    if (stored <= fixed && stored <= dynamic) {
        *bits = stored;
        return BlockType::stored;
    }
    if (fixed <= dynamic) {
        *bits = fixed;
        return BlockType::fixed;
    }
    *bits = dynamic;
    return BlockType::dynamic;
}

void write_stored_blocks(BitWriter* writer, const uint8_t* raw, size_t size, bool final) {
    size_t pos = 0;
    // The body runs once even for size 0, giving the empty stored block that stored_block_bits
    // counts.
    do {
        const size_t chunk = std::min(size - pos, max_stored_block);
        // Only the last chunk may carry the final flag; a decoder would stop at an earlier one.
        const bool last = pos + chunk == size;
        writer->write_bits(last && final ? 1u : 0u, 1);
        writer->write_bits(0, 2);
        writer->align_to_byte();
        // Length, then its complement, low byte first: a chunk of 300 bytes gives 2C 01 D3 FE.
        const uint8_t len_bytes[4] = {uint8_t(chunk), uint8_t(chunk >> 8), uint8_t(~chunk),
                                      uint8_t(~chunk >> 8)};
        writer->write_aligned_bytes(len_bytes, 4);
        writer->write_aligned_bytes(raw + pos, chunk);
        pos += chunk;
    } while (pos < size);
}

BlockType write_block(BitWriter* writer, const Lz77Symbol* symbols, size_t count, const uint8_t* raw,
                      size_t raw_size, bool final) {
    const SymbolHistogram histogram = count_symbols(symbols, count);
    DynamicCode code;
    const uint64_t dynamic = plan_dynamic_block(histogram, &code, false);
    const uint64_t fixed = fixed_block_bits(histogram);
    const uint64_t stored = stored_block_bits(raw_size, writer->bit_offset());
    if (stored <= fixed && stored <= dynamic) {
        write_stored_blocks(writer, raw, raw_size, final);
        return BlockType::stored;
    }
    // Written only after the stored case has returned, because write_stored_blocks puts out its
    // own header bits for each chunk.
    writer->write_bits(final ? 1u : 0u, 1);
    if (fixed <= dynamic) {
        writer->write_bits(1, 2);
        uint8_t litlen[num_lit_len_symbols];
        uint8_t dist[num_dist_symbols];
        fixed_lengths(litlen, dist);
        write_symbols(writer, symbols, count, litlen, dist);
        return BlockType::fixed;
    }
    writer->write_bits(2, 2);
    // The header must describe the very lengths passed to write_symbols below, as the decoder
    // rebuilds its codes from them.
    write_dynamic_header(code, writer);
    write_symbols(writer, symbols, count, code.litlen_lengths, code.dist_lengths);
    return BlockType::dynamic;
}

}  // namespace tolvar::deflate
