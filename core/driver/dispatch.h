// The file threads and the work on one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/driver/file_claims.h"
#include "core/driver/memory_budget.h"
#include "core/job/flags.h"
#include "core/job/job.h"

namespace tolvar {

// What the threads share: the next list position, the run result (ORed),
// two set-only flags, the files the run has taken and the memory budget.
struct RunShared {
    std::atomic<uint64_t> next_index{0};
    std::atomic<uint32_t> run_result{0};
    std::atomic<bool> preview_refused{false};
    std::atomic<bool> single_file_failed{false};
    RunFileClaims claims;
    MemoryBudget memory{run_memory_budget()};
};

// Classifies one path, runs its pipeline and returns the per-file result:
// 0 done, skipped (also: taken before in this run, or held by another
// process) or refused before a pipeline; 1 classification failure;
// otherwise the job's status.
uint8_t process_one_file(const std::string& path, const DefaultFlags& flags, RunShared& shared);

// Body of a file thread: takes list positions from the shared index until
// the list is exhausted.
void file_worker(std::vector<std::string> files, RunShared* shared, DefaultFlags flags);

// "-notime": the old modification time goes back on a file that got
// smaller, unless the replace found that someone else had changed the file
// meanwhile (the newer file keeps its own time).
bool should_restore_time(const ImageJob& job, uint64_t size_before, std::optional<uint64_t> size_now);

}  // namespace tolvar
