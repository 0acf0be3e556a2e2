// The kit's matrix flattening, checked against an independent computation
// of the geometric mean of the AC steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/jpg/encoder_kit/kit_quant_tables.h"

namespace tolvar::test {
namespace {

using jpeg_kit::QuantTable;

double log_mean_of_ac(const QuantTable& table) {
    double sum = 0.0;
    for (int i = 1; i < 64; ++i) sum += std::log(static_cast<double>(table[i]));
    return sum / 63.0;
}

struct FlattenCase {
    int table;
    double quality;
    double strength;
};

class FlattenSteps : public ::testing::TestWithParam<FlattenCase> {};

// Each AC step's log distance from the geometric mean shrinks by the
// strength (within the rounding to whole steps); the DC step is kept.
TEST_P(FlattenSteps, PullsEveryAcStepTowardsTheGeometricMean) {
    const FlattenCase c = GetParam();
    const QuantTable ijg = jpeg_kit::ijg_quant_table(c.table, c.quality);
    QuantTable flat = ijg;
    jpeg_kit::flatten_ac_steps(c.strength, &flat);
    EXPECT_EQ(flat[0], ijg[0]);
    const double log_mean = log_mean_of_ac(ijg);
    for (int i = 1; i < 64; ++i) {
        SCOPED_TRACE(i);
        const double wanted = std::exp(log_mean + (1.0 - c.strength) * (std::log(ijg[i]) - log_mean));
        EXPECT_LE(std::abs(flat[i] - wanted), 0.5 + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlattenSteps,
                         ::testing::Values(FlattenCase{0, 90, 0.0}, FlattenCase{0, 90, 0.5},
                                           FlattenCase{0, 80, 1.0}, FlattenCase{1, 95, 0.5},
                                           FlattenCase{0, 50, 0.25}),
                         [](const auto& info) {
                             const FlattenCase& c = info.param;
                             return "table" + std::to_string(c.table) + "_q" +
                                    std::to_string(static_cast<int>(c.quality)) + "_strength" +
                                    std::to_string(static_cast<int>(c.strength * 100));
                         });

}  // namespace
}  // namespace tolvar::test
