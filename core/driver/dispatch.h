// The file threads and the work on one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/driver/flags.h"

namespace tolvar {

// What the threads share: the next list position, the run result (ORed)
// and two set-only flags.
struct RunShared {
    std::atomic<uint64_t> next_index{0};
    std::atomic<uint32_t> run_result{0};
    std::atomic<bool> preview_refused{false};
    std::atomic<bool> single_file_failed{false};
};

// Classifies one path, runs its pipeline and returns the per-file result:
// 0 done, skipped or refused before a pipeline; 1 classification failure;
// otherwise the job's status.
uint8_t process_one_file(const std::string& path, const DefaultFlags& flags, RunShared& shared);

// Body of a file thread: takes list positions from the shared index until
// the list is exhausted.
void file_worker(std::vector<std::string> files, RunShared* shared, DefaultFlags flags);

}  // namespace tolvar
