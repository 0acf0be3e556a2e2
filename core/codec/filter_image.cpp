/*
 * Filters an image row by row, choosing a filter type for each row and appending the type byte and
 * filtered bytes to the output. `filter_image` validates the settings and sizes, then
 * `filter_rows` maps the strategy to a rule and drives a `RowFilter`. For each row it prepares one
 * or all candidates, scores them where the rule calls for it, and commits the chosen one. The
 * committed row becomes the previous row for the next, so rows must be handled top to bottom and a
 * type must be prepared before it is committed.
 */
#include "core/codec/filter_image.h"

#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "core/codec/checked_math.h"
#include "core/codec/codec_status.h"
#include "core/codec/filter_scores.h"
#include "core/codec/filter_trials.h"
#include "core/codec/scanline_filter.h"
#include "core/codec/transparent_cleaning.h"

namespace tolvar {

namespace {

using namespace codec_status;

// zlib's defaults for levels 4-9 as far as the tuning goes; the strategies
// that measure candidates with zlib use them as a middle-weight search.
constexpr DeflateTuning medium_tuning{4, 32, 32, 25};
// A short search: good enough to rank candidate rows at a fraction of the cost.
constexpr DeflateTuning short_tuning{1, 8, 8, 24};

enum class Rule { fixed, predefined, min_sum, entropy, separate, running };

struct StrategyInfo {
    Rule rule;
    int level = 0;
    int zlib_strategy = Z_DEFAULT_STRATEGY;
    DeflateTuning tuning{};
};

// Level, zlib strategy and tuning matter only to the two rules that measure by compressing; the
// other rules leave them at their defaults.
StrategyInfo strategy_info(FilterStrategy strategy) {
    switch (strategy) {
        case FilterStrategy::rows_deflated_alone:
            return {Rule::separate, 9, Z_FILTERED, medium_tuning};
        case FilterStrategy::predefined:
            return {Rule::predefined};
        case FilterStrategy::min_sum:
            return {Rule::min_sum};
        case FilterStrategy::min_entropy:
            return {Rule::entropy};
        case FilterStrategy::rows_rle_alone:
            return {Rule::separate, 1, Z_RLE, medium_tuning};
        case FilterStrategy::rows_in_deflate_stream:
            return {Rule::running, 9, Z_FILTERED, medium_tuning};
        case FilterStrategy::rows_in_rle_stream:
            return {Rule::running, 1, Z_RLE, medium_tuning};
        case FilterStrategy::rows_in_rle_stream_short:
            return {Rule::running, 1, Z_RLE, short_tuning};
        case FilterStrategy::rows_rle_alone_short:
            return {Rule::separate, 1, Z_RLE, short_tuning};
        default:
            // None to Paeth end up here; `filter_image` has already refused numbers past the last
            // strategy.
            return {Rule::fixed};
    }
}

// Works through the rows, keeping the candidate rows and the previous row
// as stored.
class RowFilter {
public:
    RowFilter(size_t row_bytes, size_t byte_width, size_t width, bool clean, bool full)
        : n_(row_bytes), bw_(byte_width), width_(width), clean_(clean), full_(full) {}

    // Kept apart from the constructor so that a failed allocation comes back as false. The zeroed
    // `prev_` stands for the row above the first one, as PNG filtering defines it.
    bool allocate() {
        try {
            prev_.assign(n_, 0);
            for (auto& c : candidates_) c.resize(n_);
            for (auto& f : filtered_) f.resize(n_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Prepares the candidate of `type` for `row`: cleaned (when cleaning is
    // on) and filtered against the previous stored row.
    const uint8_t* candidate(const uint8_t* row, unsigned type, bool first_row) {
        const uint8_t* source = row;
        // Cleaning picks colors to suit one filter type, so each type works on its own copy. The
        // caller's row is not modified, and the other candidates still start from the original
        // pixels.
        if (clean_) {
            std::memcpy(candidates_[type].data(), row, n_);
            clean_transparent_row(candidates_[type].data(), first_row ? nullptr : prev_.data(), width_, type,
                                  full_);
            source = candidates_[type].data();
        }
        filter_row(filtered_[type].data(), source, prev_.data(), type, n_, bw_);
        return filtered_[type].data();
    }

    // Stores the prepared candidate of `type` and makes its row the
    // previous one.
    void commit(std::vector<uint8_t>& out, const uint8_t* row, unsigned type) {
        out.push_back(static_cast<uint8_t>(type));
        out.insert(out.end(), filtered_[type].begin(), filtered_[type].end());
        // The next row must be filtered against the pixels a decoder will rebuild, so a cleaned
        // row replaces the raw one here. The swap avoids a copy; the old previous row becomes
        // scratch that the next `candidate` call for this type overwrites.
        if (clean_)
            prev_.swap(candidates_[type]);
        else
            std::memcpy(prev_.data(), row, n_);
    }

    size_t row_bytes() const { return n_; }

private:
    size_t n_, bw_, width_;
    bool clean_, full_;
    std::vector<uint8_t> prev_;
    std::array<std::vector<uint8_t>, filter_types> candidates_, filtered_;
};

// The measuring rules prepare all filter types, and the winner's buffers are still intact at the
// commit, so nothing is filtered twice. On a failure partway, `out` keeps the rows committed so
// far; callers must go by the status.
unsigned filter_rows(std::vector<uint8_t>& out, const uint8_t* rows, unsigned height, RowFilter& rf,
                     FilterStrategy strategy, const EncoderSettings& settings) {
    const StrategyInfo info = strategy_info(strategy);
    const size_t n = rf.row_bytes();
    SeparateRowTrial separate;
    RunningStreamTrial running;
    if (info.rule == Rule::separate && !separate.init(info.level, info.zlib_strategy, info.tuning, n))
        return out_of_memory;
    if (info.rule == Rule::running) {
        // The running stream sees the type byte as well as the row, hence n + 1 bytes a row: 10
        // rows of 300 bytes make 3010. The total sizes the stream's window.
        size_t total = 0;
        if (!checked_mul(height, n + 1, &total) ||
            !running.init(info.level, info.zlib_strategy, info.tuning, total))
            return out_of_memory;
    }

    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = rows + size_t{y} * n;
        const bool first = y == 0;
        unsigned chosen = 0;
        switch (info.rule) {
            case Rule::fixed:
                // The fixed strategies are numbered as their filter types.
                chosen = filter_strategy_number(strategy);
                rf.candidate(row, chosen, first);
                break;
            case Rule::predefined: {
                const uint8_t wanted = settings.predefined_filters ? settings.predefined_filters[y] : 0;
                // A list entry that is no filter type falls back to None.
                chosen = wanted < filter_types ? wanted : 0;
                rf.candidate(row, chosen, first);
                break;
            }
            case Rule::min_sum: {
                // The strict comparison below lets the lowest type number win a tie, so equal
                // scores favor None.
                uint64_t best = UINT64_MAX;
                for (unsigned t = 0; t < filter_types; ++t) {
                    const uint64_t s = min_sum_score(rf.candidate(row, t, first), n, t);
                    if (s < best) best = s, chosen = t;
                }
                break;
            }
            case Rule::entropy: {
                float best = 0;
                for (unsigned t = 0; t < filter_types; ++t) {
                    const float s = entropy_score(rf.candidate(row, t, first), n, t);
                    // Type 0 seeds `best`, so its starting value of 0 never takes part in the
                    // comparison.
                    if (t == 0 || s < best) best = s, chosen = t;
                }
                break;
            }
            case Rule::separate: {
                size_t best = SIZE_MAX;
                for (unsigned t = 0; t < filter_types; ++t) {
                    const size_t s = separate.measure(rf.candidate(row, t, first), n);
                    if (s < best) best = s, chosen = t;
                }
                break;
            }
            case Rule::running: {
                // Tried from Paeth down to None; a tie keeps the type tried first.
                size_t best = SIZE_MAX;
                for (int t = filter_types - 1; t >= 0; --t) {
                    const uint8_t type_byte = static_cast<uint8_t>(t);
                    const size_t s = running.measure(&type_byte, rf.candidate(row, t, first), n);
                    // A size of 0 is the trial's failure signal and must be caught before the
                    // comparison, where it would win as the smallest.
                    if (s == 0) return out_of_memory;
                    if (s < best) best = s, chosen = static_cast<unsigned>(t);
                }
                break;
            }
        }
        rf.commit(out, row, chosen);
        // The chosen row goes into the running stream for good, so that the next row's candidates
        // are measured against the history they will really follow. It is read back from the last
        // n bytes of `out`, which is why this comes after the commit.
        if (info.rule == Rule::running) {
            const uint8_t type_byte = static_cast<uint8_t>(chosen);
            if (!running.append(&type_byte, out.data() + out.size() - n, n)) return out_of_memory;
        }
    }
    return success;
}

}  // namespace

unsigned filter_image(std::vector<uint8_t>& out, const uint8_t* rows, unsigned width, unsigned height,
                      const ColorMode& mode, const EncoderSettings& settings, bool full_cleaning) {
    // The range check has to precede the cast, since the settings hold a plain number.
    if (settings.filter_strategy > filter_strategy_number(last_filter_strategy))
        return unknown_filter_strategy;
    const auto strategy = static_cast<FilterStrategy>(settings.filter_strategy);
    const unsigned bpp = bits_per_pixel(mode);
    if (mode.color_type > 6 || bpp == 0) return bad_color_type;
    size_t n = 0, total = 0;
    // Each row takes one type byte more than its data: 3 pixels at 4 bits fill 2 bytes, so 5 rows
    // need 5 * 3 = 15. Keeping n below UINT_MAX lets a row's length fit zlib's 32-bit input
    // counter. Sizes that overflow are reported as out of memory.
    if (!row_bytes(width, bpp, &n) || !checked_mul(n + 1, height, &total) || n >= UINT_MAX)
        return out_of_memory;
    // `predefined` is numbered between `rows_deflated_alone` and `min_sum`, so the two comparisons
    // leave it out together with the fixed types. For those strategies the pixels are stored
    // exactly as given.
    const bool clean =
        settings.clean_transparent && mode.color_type == 6 && mode.bit_depth == 8 && !mode.key_defined &&
        (strategy == FilterStrategy::rows_deflated_alone || strategy >= FilterStrategy::min_sum);
    // Filters look back one whole pixel, or one byte when pixels are smaller: 48 bits give 6, 32
    // give 4, and 1, 2 or 4 bits give 1.
    RowFilter rf(n, bpp >= 8 ? bpp / 8 : 1, width, clean, full_cleaning);
    if (!rf.allocate()) return out_of_memory;
    try {
        // Reserving the full size up front keeps the per-row appends from reallocating, and
        // existing contents of `out` are kept.
        out.reserve(out.size() + total);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    }
    // Setting up the trials and measuring rows can also throw on allocation; this turns it into a
    // status for the caller.
    try {
        return filter_rows(out, rows, height, rf, strategy, settings);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    }
}

}  // namespace tolvar
