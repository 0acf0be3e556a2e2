// The optimal compressor working on a byte vector, for callers inside the
// library, tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/optimal_options.h"

namespace tolvar::deflate {

// Compresses `size` bytes into one complete raw DEFLATE stream. Throws
// std::bad_alloc when memory runs out (optimal_deflate turns that into a
// status code).
std::vector<uint8_t> optimal_compress(const uint8_t* data, size_t size, const OptimalOptions& options);

}  // namespace tolvar::deflate
