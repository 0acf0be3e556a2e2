#include "core/jpg/lossless/encode_jpeg_coefficients.h"
#include "core/jpg/lossless/gather_huffman_tables.h"
#include "core/jpg/lossless/jpeg_scan_search.h"
#include "core/jpg/lossless/price_jpeg_scans.h"

namespace tolvar {

namespace {

// The library's limits for one interleaved scan: four components and ten
// blocks per MCU.
constexpr int max_components_in_scan = 4;
constexpr int max_blocks_in_mcu = 10;

bool interleaved_dc_fits(const CoefficientSource& source, int components) {
    if (components > max_components_in_scan) return false;
    int blocks = 0;
    for (int ci = 0; ci < components; ++ci) {
        if (source.transform != nullptr)
            blocks += source.transform->output_h_samp[ci] * source.transform->output_v_samp[ci];
        else
            blocks +=
                source.decoder->comp_info[ci].h_samp_factor * source.decoder->comp_info[ci].v_samp_factor;
    }
    return blocks <= max_blocks_in_mcu;
}

// A progressive result's Huffman tables travel in fewer segments. The
// rewritten file is checked as a whole before it replaces anything
// (holds_jpeg_coefficients, on the write path).
bool gather_tables(std::vector<uint8_t>* out) {
    gather_huffman_tables(out);
    return true;
}

}  // namespace

bool encode_at_jpeg_level(const CoefficientSource& source, uint8_t level, uint32_t input_size,
                          std::vector<uint8_t>* out) {
    if (level < 3) return encode_jpeg_coefficients(source, level, nullptr, out) && gather_tables(out);
    const int components =
        source.transform != nullptr ? source.transform->components : source.decoder->num_components;
    ScanPricer pricer;
    const bool priced = pricer.load(source);
    const ScanPrice price = [&](const std::vector<jpeg_scan_info>* script, Pricing pricing,
                                std::vector<size_t>* scan_bytes) {
        return priced && pricer.price(script, pricing, scan_bytes);
    };
    const ScanTrial trial = [&](const std::vector<jpeg_scan_info>* script, std::vector<uint8_t>* trial_out) {
        return encode_jpeg_coefficients(source, level, script, trial_out);
    };
    // Scripts differ by a few percent, so a first trial half again as large
    // as the input cannot end below it and would not be written: such files
    // (arithmetic-coded ones expanding to Huffman codes, tiny files
    // declaring huge flat images) are not searched further.
    const size_t hopeless = size_t{input_size} + input_size / 2;
    return search_scan_scripts(components, interleaved_dc_fits(source, components), price, trial, out,
                               hopeless) &&
           gather_tables(out);
}

}  // namespace tolvar
