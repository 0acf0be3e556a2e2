// Choosing the coded levels of one block: plain rounding with a perceptual
// bias, or a rate-distortion trellis over the run/size symbols of the
// Huffman code the block will be written with.
#pragma once

#include <array>
#include <cstdint>

#include "core/jpg/encoder_kit/kit_blocks.h"
#include "core/jpg/encoder_kit/kit_quant_tables.h"

namespace tolvar::jpeg_kit {

inline constexpr int symbol_count = 256;
inline constexpr uint8_t end_of_block = 0x00;
inline constexpr uint8_t zero_run16 = 0xF0;

// Bits of each AC run/size symbol's code word (without the extra bits).
struct SymbolCosts {
    std::array<float, symbol_count> bits{};
};

// AC symbol occurrences, for re-estimating the code.
struct SymbolCounts {
    std::array<uint32_t, symbol_count> counts{};
};

// Costs from the code lengths of a Huffman table (0 = no code word; such
// symbols get a cost no code word can have, so the trellis avoids them).
SymbolCosts costs_from_code_lengths(const std::array<uint8_t, symbol_count>& lengths);
// Costs that an optimal code built from `counts` would roughly have.
SymbolCosts costs_from_counts(const SymbolCounts& counts);

// Per-table settings of the quantizer, in zigzag order.
struct QuantizerSettings {
    QuantTable steps{};                // natural order
    std::array<float, 64> weight{};    // distortion weight per zigzag position (squared steps)
    std::array<float, 64> rounding{};  // rounding offset of plain quantization per zigzag position
    bool trellis = false;
    float lambda = 0.0f;  // bits -> weighted squared steps
};

// Quantizes `block` into `levels` (natural order). `block_weight` scales the
// distortion of this block (activity weighting; 1 = neutral). `costs` is
// used by the trellis only. Counts the AC symbols written when `counts` is
// not null.
void quantize_block(const CoefficientBlock& block, const QuantizerSettings& settings,
                    const SymbolCosts& costs, float block_weight, int16_t* levels, SymbolCounts* counts);

// Adds the AC symbols that `levels` (natural order) will be coded with.
void count_ac_symbols(const int16_t* levels, SymbolCounts* counts);

}  // namespace tolvar::jpeg_kit
