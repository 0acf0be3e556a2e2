// The trial rules' setters: what a named filter strategy or palette preset
// writes into the trial's settings and the job record.
#include "core/codec/search/trial_rules.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

// Every strategy reaches the encoder settings and the job's record of the
// choice as its own number, the one filter_image reads.
TEST(TrialRules, FilterStrategyReachesSettingsAndJob) {
    using enum FilterStrategy;
    struct Case {
        FilterStrategy strategy;
        unsigned number;
    };
    const Case cases[] = {
        {none, 0},
        {sub, 1},
        {up, 2},
        {average, 3},
        {paeth, 4},
        {rows_deflated_alone, 5},
        {predefined, 6},
        {min_sum, 7},
        {min_entropy, 8},
        {rows_rle_alone, 9},
        {rows_in_deflate_stream, 10},
        {rows_in_rle_stream, 11},
        {rows_in_rle_stream_short, 12},
        {rows_rle_alone_short, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        State state;
        ImageJob job;
        job.filter_choice = 99;
        set_filter_strategy(c.strategy, state, &job);
        EXPECT_EQ(state.settings.filter_strategy, c.number);
        EXPECT_EQ(job.filter_choice, c.number);
    }
    EXPECT_EQ(filter_strategy_number(last_filter_strategy), 13u);
}

// With no level given and a final pass, an RGB image takes the running
// run-length strategy and a gray+alpha image the minimum sum.
TEST(TrialRules, FinalPassStrategyByColorType) {
    struct Case {
        uint8_t color_type;
        FilterStrategy want;
    };
    const Case cases[] = {
        {2, FilterStrategy::rows_in_rle_stream},
        {4, FilterStrategy::min_sum},
        {0, FilterStrategy::rows_in_rle_stream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.color_type));
        State state;
        ImageJob job;
        job.color_type = c.color_type;
        job.pixel_count = 1000;
        job.final_pass = 1;
        choose_filter_strategy(state, &job);
        EXPECT_EQ(state.settings.filter_strategy, filter_strategy_number(c.want));
        EXPECT_EQ(job.filter_choice, filter_strategy_number(c.want));
    }
}

}  // namespace
}  // namespace tolvar
