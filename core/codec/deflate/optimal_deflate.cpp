/*
 * Wraps the optimal compressor for callers that expect a status code, not an exception, when
 * memory runs out.
 */
#include <new>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/deflate/optimal_compressor.h"
#include "core/codec/deflate/optimal_options.h"

namespace tolvar {

unsigned optimal_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                         const CompressorParams* requested) {
    // A null request means default-constructed parameters.
    const CompressorParams params = requested != nullptr ? *requested : CompressorParams{};
    // optimal_compress rethrows a worker thread's bad_alloc on the calling thread, so this one
    // handler covers threaded runs too.
    try {
        const deflate::OptimalOptions options = deflate::make_optimal_options(
            params.optimal_level, params.optimal_iterations, params.optimal_threads);
        return deflate::copy_to_malloc(deflate::optimal_compress(in, in_size, options), out, out_size);
    } catch (const std::bad_alloc&) {
        return deflate::out_of_memory;
    }
}

}  // namespace tolvar
