/*
 * Keeps one process-wide atomic tally; relaxed ordering keeps the increments exact but orders no
 * other memory between threads.
 */
#include "core/codec/deflate/optimal_thread_count.h"

#include <atomic>

namespace tolvar::deflate {
namespace {

std::atomic<uint64_t> g_started{0};

}  // namespace

uint64_t optimal_threads_started() {
    return g_started.load(std::memory_order_relaxed);
}
void count_optimal_thread_start() {
    g_started.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tolvar::deflate
