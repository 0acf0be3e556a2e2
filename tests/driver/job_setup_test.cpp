/*
 * Checks how command-line arguments end up in the job record of one file. Arguments pass through
 * the scanner and the validator, and the resulting flags go into build_job together with a file
 * size. Most expected values are literals, so a changed default shows up here.
 */
#include "core/driver/job_setup.h"

#include <gtest/gtest.h>

#include "core/driver/command_line.h"

namespace tolvar {
namespace {

// Both parsing steps return something false when they accept the arguments. The checks are EXPECT
// and not ASSERT because a fatal assertion can only be used in a function that returns void.
DefaultFlags flags_from(const std::vector<std::string>& args) {
    CommandLine line;
    line.flags = initial_flags();
    EXPECT_FALSE(scan_arguments(args, line));
    EXPECT_FALSE(validate_flags(line));
    return line.flags;
}

TEST(BuildJob, FreshRecordHoldsTheInitialValues) {
    const ImageJob job = build_job(flags_from({"-run"}), 1000);
    EXPECT_EQ(job.file_size, 1000u);
    EXPECT_EQ(job.best_size, 1000u);
    EXPECT_EQ(job.color_type, 6);
    EXPECT_EQ(job.color_limit, 8192u);
    EXPECT_EQ(job.final_pass_limit, 409600u);
    EXPECT_EQ(job.palette_limit, 256);
    EXPECT_EQ(job.optimal_level, 5);
    for (uint8_t one : {job.optimal_iterations, job.is_gray, job.alpha_in_stats, job.single_alpha,
                        job.near_opaque, job.keep_iccp})
        EXPECT_EQ(one, 1);
    EXPECT_EQ(job.gray_threshold, 72);
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.options.png_mode, PngMode::automatic);
    EXPECT_EQ(job.options.quality, 90);
    // Marks the 90 above as a default. An explicit -q=75 turns this to 0 in the next test.
    EXPECT_EQ(job.options.quality_unset, 1);
    EXPECT_EQ(job.options.strip_mode, StripMode::by_rules);
    // Compared with each other because no thread count was asked for; -process=1 sets both to 1
    // below.
    EXPECT_EQ(job.options.worker_count, job.optimal_threads);
    EXPECT_EQ(job.options.png_level, 255);
}

TEST(BuildJob, CopiesTheRunOptions) {
    const ImageJob lossless = build_job(flags_from({"-run", "-l", "-process=1"}), 5);
    EXPECT_EQ(lossless.options.png_mode, PngMode::lossless);
    EXPECT_EQ(lossless.options.worker_count, 1);
    EXPECT_EQ(lossless.optimal_threads, 1);
    const ImageJob lossy = build_job(
        flags_from({"-run", "-q=75", "-resize=640", "-srgb", "-rotate", "-strip", "-png-s2", "-jpg-s4"}), 5);
    EXPECT_EQ(lossy.options.quality, 75);
    EXPECT_EQ(lossy.options.quality_unset, 0);
    EXPECT_EQ(lossy.options.resize, 640);
    EXPECT_EQ(lossy.options.to_srgb, 1);
    EXPECT_EQ(lossy.options.rotate, 1);
    EXPECT_EQ(lossy.options.strip_mode, StripMode::strip);
    EXPECT_EQ(lossy.options.png_level, 2);
    EXPECT_EQ(lossy.options.jpg_level, 4);
}

}  // namespace
}  // namespace tolvar
