#include "core/jpg/encoder_kit/jpeg_kit.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "core/jpg/encoder_kit/kit_blocks.h"
#include "core/jpg/encoder_kit/kit_chroma.h"
#include "core/jpg/encoder_kit/kit_jpeg_writer.h"
#include "core/jpg/encoder_kit/kit_quant_tables.h"
#include "core/jpg/encoder_kit/kit_quantize.h"

namespace tolvar {

using namespace jpeg_kit;

namespace {

// The encoder's tuned constants; docs/tuning.md has what each was measured
// against and what the alternatives gave.

// Blocks sampled, over evenly spaced MCU rows, for the image statistics.
constexpr size_t sampled_block_count = 8192;
// Blocks whose histograms tune the matrices (each step tried at seven values).
constexpr size_t tuning_blocks = 4096;
// Blocks whose trellis levels estimate the Huffman code the trellis prices with.
constexpr size_t estimation_blocks = 4096;
// Lagrange multiplier of the trellis, in squared quantizer steps per bit.
constexpr float trellis_lambda = static_cast<float>(std::numbers::ln2 / 6.0) * 0.25f;
// Activity masking: weight = ((var + C) / (ref + C))^gamma, C = SSIM's C2.
constexpr double masking_floor = 58.5225;
constexpr double masking_exponent = 0.3;
// Bounds of the masking weight, so that neither extreme of activity starves.
constexpr float masking_min_weight = 0.4f;
constexpr float masking_max_weight = 2.5f;
// Dark luma blocks weigh up to 1 + gain, falling to 1 at this mean sample.
constexpr double dark_mean_level = 120.0;
constexpr double dark_weight_gain = 3.0;
// Rounding offset below 0.5 of plain quantization, lowest to highest AC frequency.
constexpr float bias_low_frequency = 0.06f;
constexpr float bias_high_frequency = 0.20f;
// Chroma steps of a tuned 4:2:0 image, as a factor of the flattened IJG ones.
constexpr double refined_chroma_step_factor = 0.85;
// Flattening of the 4:2:0 chroma matrix (see flatten_ac_steps).
constexpr double chroma_flattening = 0.3;
// Flattening of the luma matrix before its tuning (see flatten_ac_steps).
constexpr double luma_flattening = 0.5;
// Both flattenings fade linearly from full at this quality to none at the next.
constexpr double full_flattening_quality = 80.0;
constexpr double flattening_fade_quality = 50.0;

struct SampledBlock {
    CoefficientBlock coefficients;
    int table = 0;
};

struct EncodePlan {
    ImageGeometry geometry;
    std::array<QuantTable, 2> tables{};
    std::array<QuantizerSettings, 2> settings{};
    std::array<SymbolCosts, 2> costs{};
    std::array<double, 2> masking_reference{};  // mean of log(var + C) per table
    bool masking = false;
};

bool dimensions_ok(int width, int height) {
    return width <= jpeg_kit_max_dimension && height <= jpeg_kit_max_dimension &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= jpeg_kit_max_pixels;
}

double block_log_variance(const CoefficientBlock& b) {
    double energy = 0.0;
    for (int i = 1; i < block_coefficients; ++i) energy += static_cast<double>(b[i]) * b[i];
    return std::log(energy / block_coefficients + masking_floor);
}

// 1 for blocks of mean sample dark_mean_level and brighter, rising
// linearly towards black. The orthonormal DC is 8 times the block's mean
// level-shifted sample.
float darkness_gain(const CoefficientBlock& b) {
    const double mean = b[0] / 8.0 + level_shift;
    const double darkness = std::clamp((dark_mean_level - mean) / dark_mean_level, 0.0, 1.0);
    return static_cast<float>(1.0 + dark_weight_gain * darkness);
}

float masking_weight(const EncodePlan& plan, int table, const CoefficientBlock& b) {
    if (!plan.masking) return 1.0f;
    const double activity =
        std::exp(masking_exponent * (block_log_variance(b) - plan.masking_reference[table]));
    const float weight = std::clamp(static_cast<float>(activity), masking_min_weight, masking_max_weight);
    return table == 0 ? weight * darkness_gain(b) : weight;
}

// Evenly spaced MCU rows whose blocks number about sampled_block_count.
std::vector<SampledBlock> sample_blocks(McuRowTransformer* transformer, const ImageGeometry& g) {
    size_t blocks_per_row = 0;
    for (int c = 0; c < g.components; ++c)
        blocks_per_row += static_cast<size_t>(g.comp[c].blocks_wide) * g.comp[c].v_samp;
    const size_t rows_wanted = std::max<size_t>(1, sampled_block_count / std::max<size_t>(1, blocks_per_row));
    const int stride = static_cast<int>(std::max<size_t>(1, g.mcus_high / rows_wanted));
    std::vector<SampledBlock> samples;
    samples.reserve((static_cast<size_t>(g.mcus_high) / stride + 1) * blocks_per_row);
    for (int r = stride / 2; r < g.mcus_high; r += stride) {
        transformer->transform(r);
        for (int c = 0; c < g.components; ++c)
            for (int row = 0; row < g.comp[c].v_samp; ++row)
                for (int col = 0; col < g.comp[c].blocks_wide; ++col)
                    samples.push_back({transformer->block(c, row, col), g.comp[c].table});
    }
    return samples;
}

void measure_masking_reference(const std::vector<SampledBlock>& samples, EncodePlan* plan) {
    std::array<double, 2> sum{};
    std::array<double, 2> count{};
    for (const SampledBlock& s : samples) {
        sum[s.table] += block_log_variance(s.coefficients);
        count[s.table] += 1.0;
    }
    for (int t = 0; t < 2; ++t) plan->masking_reference[t] = count[t] > 0 ? sum[t] / count[t] : 0.0;
}

void tune_tables(const std::vector<SampledBlock>& samples, EncodePlan* plan) {
    std::array<SpectrumSamples, 2> spectra;
    const size_t stride = std::max<size_t>(1, samples.size() / tuning_blocks);
    for (size_t k = 0; k < samples.size(); k += stride)
        for (int i = 1; i < block_coefficients; ++i)
            spectra[samples[k].table].magnitudes[i].push_back(std::fabs(samples[k].coefficients[i]));
    for (int t = 0; t < 2; ++t) tune_quant_table(spectra[t], &plan->tables[t]);
}

void fill_settings(const JpegKitParams& params, EncodePlan* plan) {
    for (int t = 0; t < 2; ++t) {
        QuantizerSettings& s = plan->settings[t];
        s.steps = plan->tables[t];
        s.trellis = params.trellis;
        s.lambda = trellis_lambda;
        for (int z = 0; z < block_coefficients; ++z) {
            const float position = static_cast<float>(z) / (block_coefficients - 1);
            const float bias = bias_low_frequency + (bias_high_frequency - bias_low_frequency) * position;
            s.rounding[z] = params.adaptive_bias ? 0.5f - bias : 0.5f;
            // The trellis weighs every frequency alike: the steps already
            // carry the eye's sensitivity, and its own choice of levels
            // replaces the rounding bias (a tilt towards dropping high
            // frequencies measured 1.5 % worse at equal SSIM).
            s.weight[z] = 1.0f;
        }
    }
}

bool estimate_code(const JpegKitParams& params, const std::vector<SampledBlock>& samples, EncodePlan* plan) {
    std::array<std::array<uint8_t, symbol_count>, 2> lengths{};
    if (!standard_ac_code_lengths(&lengths)) return false;
    for (int t = 0; t < 2; ++t) plan->costs[t] = costs_from_code_lengths(lengths[t]);
    if (!params.trellis || !params.optimize_huffman) return true;  // the standard code is the code
    int16_t levels[block_coefficients];
    std::array<SymbolCounts, 2> counts{};
    const size_t stride = std::max<size_t>(1, samples.size() / estimation_blocks);
    for (size_t k = 0; k < samples.size(); k += stride) {
        const SampledBlock& s = samples[k];
        const float weight = masking_weight(*plan, s.table, s.coefficients);
        quantize_block(s.coefficients, plan->settings[s.table], plan->costs[s.table], weight, levels,
                       &counts[s.table]);
    }
    for (int t = 0; t < 2; ++t) plan->costs[t] = costs_from_counts(counts[t]);
    return true;
}

void quantize_image(McuRowTransformer* transformer, const EncodePlan& plan, CoefficientWriter* writer) {
    const ImageGeometry& g = plan.geometry;
    for (int r = 0; r < g.mcus_high; ++r) {
        transformer->transform(r);
        for (int c = 0; c < g.components; ++c) {
            const ComponentGeometry& comp = g.comp[c];
            for (int row = 0; row < comp.v_samp; ++row) {
                for (int col = 0; col < comp.blocks_wide; ++col) {
                    const CoefficientBlock& b = transformer->block(c, row, col);
                    const float weight = masking_weight(plan, comp.table, b);
                    quantize_block(b, plan.settings[comp.table], plan.costs[comp.table], weight,
                                   writer->block(c, r * comp.v_samp + row, col), nullptr);
                }
            }
        }
    }
}

JpegKitStatus check_arguments(const uint8_t* rgb, int width, int height, size_t stride,
                              const JpegKitParams& params) {
    const int mode = static_cast<int>(params.subsampling);
    if (!rgb || width <= 0 || height <= 0 || std::isnan(params.quality)) return JpegKitStatus::bad_arguments;
    if (mode != 1 && mode != 3 && mode != 4) return JpegKitStatus::bad_arguments;
    if (!dimensions_ok(width, height)) return JpegKitStatus::too_large;
    if (stride < static_cast<size_t>(width) * 3) return JpegKitStatus::bad_arguments;
    if (!metadata_fits(params.metadata)) return JpegKitStatus::metadata_too_large;
    const size_t needed = estimate_jpeg_kit_memory(width, height, params.subsampling);
    if (params.max_memory_bytes != 0 && needed > params.max_memory_bytes) return JpegKitStatus::out_of_memory;
    return JpegKitStatus::ok;
}

// The IJG matrices, reshaped for the kit's tools when the matrices are
// tuned to the image.
void plan_tables(const JpegKitParams& params, bool halves_chroma, EncodePlan* plan) {
    for (int t = 0; t < 2; ++t) plan->tables[t] = ijg_quant_table(t, params.quality);
    if (!params.adaptive_quantization) return;
    const double fade = std::clamp(
        (params.quality - flattening_fade_quality) / (full_flattening_quality - flattening_fade_quality), 0.0,
        1.0);
    flatten_ac_steps(luma_flattening * fade, &plan->tables[0]);
    if (!halves_chroma) return;
    flatten_ac_steps(chroma_flattening * fade, &plan->tables[1]);
    scale_steps(1.0 + (refined_chroma_step_factor - 1.0) * fade, &plan->tables[1]);
}

JpegKitStatus encode_checked(const RgbView& image, const JpegKitParams& params, std::vector<uint8_t>* out) {
    EncodePlan plan;
    const int components = params.subsampling == JpegKitSubsampling::gray ? 1 : 3;
    plan.geometry = plan_geometry(image.width, image.height, components,
                                  params.subsampling == JpegKitSubsampling::yuv420);
    plan.masking = params.adaptive_quantization && params.trellis;
    const bool halves_chroma = params.subsampling == JpegKitSubsampling::yuv420;
    plan_tables(params, halves_chroma, &plan);
    std::optional<HalvedChroma> halved;
    if (halves_chroma) halved.emplace(image);
    McuRowTransformer transformer(image, plan.geometry, halved ? &*halved : nullptr);
    const std::vector<SampledBlock> samples = sample_blocks(&transformer, plan.geometry);
    measure_masking_reference(samples, &plan);
    if (params.adaptive_quantization) tune_tables(samples, &plan);
    fill_settings(params, &plan);
    if (!estimate_code(params, samples, &plan)) return JpegKitStatus::library_error;

    CoefficientWriter writer;
    if (!writer.start(plan.geometry, plan.tables, params.optimize_huffman, params.max_memory_bytes))
        return JpegKitStatus::out_of_memory;
    quantize_image(&transformer, plan, &writer);
    return writer.finish(params.metadata, out);
}

}  // namespace

void JpegKitMetadata::clear() {
    raw.clear();
    exif.clear();
    icc.clear();
    xmp.clear();
}

bool JpegKitMetadata::add_raw_segments(const uint8_t* bytes, size_t size) {
    constexpr size_t header_bytes = 4;  // 0xFF, marker, two length bytes
    std::vector<JpegKitSegment> parsed;
    size_t at = 0;
    while (at < size) {
        if (size - at < header_bytes || bytes[at] != 0xFF || bytes[at + 1] < 0xE0 || bytes[at + 1] > 0xEF)
            return false;
        const size_t length = (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        if (length < 2 || size - at - 2 < length) return false;
        parsed.push_back(
            {bytes[at + 1], std::vector<uint8_t>(bytes + at + header_bytes, bytes + at + 2 + length)});
        at += 2 + length;
    }
    raw.insert(raw.end(), parsed.begin(), parsed.end());
    return true;
}

size_t estimate_jpeg_kit_memory(int width, int height, JpegKitSubsampling subsampling) {
    if (width <= 0 || height <= 0) return 0;
    const int components = subsampling == JpegKitSubsampling::gray ? 1 : 3;
    const ImageGeometry g =
        plan_geometry(width, height, components, subsampling == JpegKitSubsampling::yuv420);
    constexpr size_t level_block_bytes = 64 * sizeof(int16_t);
    size_t blocks = 0;
    for (int c = 0; c < components; ++c)
        blocks += static_cast<size_t>(g.comp[c].blocks_wide) * g.comp[c].blocks_high;
    // Row buffers: full and coded planes and the blocks of one MCU row.
    const size_t strip = static_cast<size_t>(g.mcus_wide) * 8 * g.max_h * 8 * g.max_v * sizeof(float);
    const size_t row_buffers = strip * components * 3;
    // Samples: the blocks, then their magnitudes sorted by frequency.
    const size_t statistics = 2 * sampled_block_count * (sizeof(SampledBlock) + 64 * sizeof(float));
    // Halved chroma of 4:2:0, whole-image planes (the two scratch planes of
    // their refinement and fit are gone before the coefficients are allocated).
    const size_t halved_chroma =
        components == 3 && subsampling == JpegKitSubsampling::yuv420
            ? 2 * (static_cast<size_t>(width) / 2 + 1) * (static_cast<size_t>(height) / 2 + 1) * sizeof(float)
            : 0;
    // Output: a generous 1.5 bytes per pixel covers the doubling buffer and
    // its copy even at quality 100 on noise-free photos.
    const size_t output = static_cast<size_t>(width) * height * 3 / 2;
    return blocks * level_block_bytes + row_buffers + statistics + halved_chroma + output;
}

JpegKitStatus encode_jpeg_kit(const uint8_t* rgb, int width, int height, size_t stride,
                              const JpegKitParams& params, std::vector<uint8_t>* out) {
    out->clear();
    const JpegKitStatus checked = check_arguments(rgb, width, height, stride, params);
    if (checked != JpegKitStatus::ok) return checked;
    JpegKitStatus status = JpegKitStatus::library_error;
    try {
        status = encode_checked(RgbView{rgb, width, height, stride}, params, out);
    } catch (const std::bad_alloc&) {
        status = JpegKitStatus::out_of_memory;
    } catch (const std::length_error&) {
        status = JpegKitStatus::out_of_memory;
    }
    if (status != JpegKitStatus::ok) out->clear();
    return status;
}

}  // namespace tolvar
