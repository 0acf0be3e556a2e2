// The file threads and the work on one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/driver/file_claims.h"
#include "core/driver/file_report.h"
#include "core/driver/memory_budget.h"
#include "core/job/flags.h"
#include "core/job/job.h"

namespace tolvar {

// What the threads share: the next list position, the run result (ORed),
// two set-only flags, the files the run has taken, the memory budget and,
// with "-report", the report stream (whose breaking stops the run taking
// new files).
struct RunShared {
    std::atomic<uint64_t> next_index{0};
    std::atomic<uint32_t> run_result{0};
    std::atomic<bool> preview_refused{false};
    std::atomic<bool> single_file_failed{false};
    RunFileClaims claims;
    MemoryBudget memory{run_memory_budget()};
    ReportStream* report = nullptr;
};

// What became of one file: the result the exit code and the report count,
// why (for skipped and failed files), and the file's size before and after
// (equal unless it shrank).
struct FileOutcome {
    FileResult result = FileResult::unchanged;
    FileReason reason = FileReason::none;
    uint8_t status = 0;  // the pipeline's status code, for FileReason::pipeline
    uint64_t size_before = 0;
    uint64_t size_after = 0;

    // done: shrunk, left as it was, or skipped; failed: missing, unreadable,
    // not an image, damaged, or its result could not be written.
    bool done() const { return result != FileResult::failed && result != FileResult::out_of_memory; }
};

// What one file adds to the run's result; with -quiet the exit code is the
// OR of these (so never 2, 22 or 57, which say other things).
inline constexpr uint32_t file_failed_bit = 1;
inline constexpr uint32_t file_out_of_memory_bit = 4;
uint32_t result_bits(const FileOutcome& outcome);

// Classifies one path and runs its pipeline. A file named on the command
// line is judged by its first bytes alone; the walk of a folder lists only
// files with an image extension (collect_inputs.h).
FileOutcome process_one_file(const std::string& path, const DefaultFlags& flags, RunShared& shared);

// Body of a file thread: takes list positions from the shared index until
// the list is exhausted or the report stream breaks; with a report stream,
// writes each file's record when the file is finished.
void file_worker(std::vector<std::string> files, RunShared* shared, DefaultFlags flags);

// "-notime": the old modification time goes back on a file that got
// smaller, unless the replace found that someone else had changed the file
// meanwhile (the newer file keeps its own time).
bool should_restore_time(const ImageJob& job, uint64_t size_before, std::optional<uint64_t> size_now);

}  // namespace tolvar
