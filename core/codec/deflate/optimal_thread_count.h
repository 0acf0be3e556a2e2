// Number of block worker threads the optimal compressor has started in this
// process; lets tests and diagnostics see whether a call went parallel.
#pragma once

#include <cstdint>

namespace tolvar::deflate {

uint64_t optimal_threads_started();
void count_optimal_thread_start();

}  // namespace tolvar::deflate
