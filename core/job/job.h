// The image job record: one per file, carried through every stage of the
// engine. It is four records in one, grouped by who writes them, so that a
// stage or a parallel trial section can copy just the part it changes:
// the options (from the run flags, read-only), the facts found about the
// image, the encoder settings chosen by the effort level and the trials,
// and the outcome that the driver keeps from the road it ran (each road
// returns its RoadOutcome; no stage writes it). Every field keeps its own
// name, so a stage writes `job->width` whichever part holds it. This room
// includes nothing of the engine: every stage may include it.
#pragma once

#include <cstdint>

#include "core/job/flags.h"

namespace tolvar {

// How a PNG is to be encoded: the run asks automatic or lossless; the
// automatic mode's decision settles one of the other three for the file.
enum class PngMode : uint8_t {
    automatic,
    lossless,
    lossy_truecolor,  // reduced pixels, true-colour encoding
    lossy_palette,    // quantized to a palette
};

// What the run asked, copied from the run flags when the job is built. No
// stage changes them: what a stage decides for the file it returns as a
// value (the JPEG road's plan, the PNG analysis's PngSettled).
struct JobOptions {
    uint8_t preview = 0;
    uint8_t preview_original = 0;
    uint8_t preview_check = 0;
    uint8_t worker_count = 0;
    uint8_t single_file = 0;
    uint8_t png_level = 255;
    uint8_t jpg_level = 255;
    PngMode png_mode = PngMode::automatic;
    uint8_t quality = 90;
    uint8_t quality_unset = 1;
    uint8_t keep_hidden_colors = 0;
    uint8_t to_srgb = 0;
    uint16_t resize = 0;
    uint8_t rotate = 0;
    StripMode strip_mode = StripMode::by_rules;
};

// What the stages find out about the file and its pixels, and the choices
// they derive from it.
// The file as the driver took it (after any recovery): a result replaces
// it only while the name still leads to this very file, unchanged.
struct FileStamp {
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;  // status change: catches a rewrite that kept size and time
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct ImageFacts {
    uint32_t file_size = 0;
    FileStamp file_stamp;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_count = 0;
    uint8_t pixel_stride = 0;
    uint8_t color_type = 6;
    uint16_t palette_limit = 256;
    uint8_t animated = 0;
    uint8_t structure_count = 0;
    uint16_t frame_count = 0;
    uint16_t palette_entries = 0;
    uint16_t trns_entries = 0;
    uint8_t has_iccp = 0;
    uint8_t is_gray = 1;
    uint8_t alpha_in_stats = 1;
    uint8_t single_alpha = 1;
    uint64_t translucent_count = 0;
    uint64_t clear_count = 0;
    uint8_t near_opaque = 1;
    uint8_t count_hidden_colors = 0;
    uint32_t color_limit = 8192;
    uint32_t color_count = 0;
    uint64_t stat_red_edges = 0;
    uint64_t stat_flat = 0;
    uint64_t stat_changed = 0;
    uint64_t stat_same = 0;
    uint64_t stat_extreme = 0;
    uint64_t stat_black_white = 0;
    uint8_t translucent_percent = 0;
    uint8_t gray_threshold = 72;
    uint8_t hue_mode = 0;
    uint8_t smooth_photo = 0;
    uint8_t few_colors = 0;
    uint8_t busy_image = 0;
    uint8_t smooth_translucent = 0;
    uint8_t preview_fit_height = 0;
    uint8_t preview_fit_width = 0;
    uint8_t keep_iccp = 1;
};

// The encoder settings of the effort level and the trial rules, and the
// sizes the trials measured. Each parallel trial section has its own copy.
struct TrialSettings {
    uint8_t parallel_trials = 0;
    uint32_t size_baseline = 0;
    uint32_t size_tuned = 0;
    uint32_t size_best = 0;
    uint8_t fast_level = 0;
    uint8_t optimal_level = 5;
    uint8_t optimal_iterations = 1;
    uint8_t optimal_threads = 0;
    uint8_t tuned_better = 0;
    uint8_t final_pass = 0;
    uint32_t final_pass_limit = 409600;
    uint8_t filter_choice = 0;
    uint32_t size_ratio = 0;  // baseline size as a percentage of the tuned size
};

// What a road returns for one file: 0 or the code of the fault that
// stopped it, and, with a zero status, whether the replace found the input
// changed since it was read (the newer file won and the file counts as
// skipped). The driver alone keeps it in the job and judges the file by it.
struct RoadOutcome {
    uint8_t status = 0;
    uint8_t input_changed = 0;
};

// What the dispatcher reads back.
struct JobOutcome : RoadOutcome {
    uint32_t best_size = 0;
    uint8_t preview_unsupported = 0;
};

// What the PNG analysis settles for one file, starting from what the run
// asked: the mode (the automatic mode's choice, or the lossless mode of an
// animation's second try), the quality of the lossy encodings (an
// animation's own when none was asked), whether the colours go to sRGB (not
// where the profile rules keep them), and the size limit the resize took
// (0 when it did nothing). A value: the analysis returns it and the
// encoders after it take it as an argument.
struct PngSettled {
    PngMode png_mode = PngMode::automatic;
    uint8_t quality = 90;
    uint8_t quality_unset = 1;
    uint8_t to_srgb = 0;
    uint16_t resize = 0;
};

inline PngSettled png_settled_as_asked(const JobOptions& asked) {
    return {asked.png_mode, asked.quality, asked.quality_unset, asked.to_srgb, asked.resize};
}

struct ImageJob : ImageFacts, TrialSettings, JobOutcome {
    ImageJob() : ImageJob(JobOptions{}) {}
    explicit ImageJob(const JobOptions& asked) : options(asked) {}
    const JobOptions options;
};

// One trial's view of a job: the options and facts it shares with every
// other trial, and trial settings that are its own. A parallel section
// copies the settings only; a serial trial works on the job itself.
struct TrialJob {
    TrialJob(ImageJob* job) : options(job->options), facts(*job), settings(*job) {}
    TrialJob(const ImageJob& job, TrialSettings& own) : options(job.options), facts(job), settings(own) {}
    const JobOptions& options;
    const ImageFacts& facts;
    TrialSettings& settings;
};

}  // namespace tolvar
