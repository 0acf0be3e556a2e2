#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/deflate/fast_compressor_table.h"
#include "core/codec/deflate/literals_deflate.h"
#include "core/codec/deflate/malloc_bytes.h"

namespace tolvar {
namespace {

// Below this size every compressor writes one stored block: no coded block
// can be smaller by enough to matter, and the stored form is the safest.
constexpr size_t tiny_input = 16;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

unsigned library_deflate(int level, unsigned char** out, size_t* out_size, const unsigned char* in,
                         size_t in_size) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) return deflate::out_of_memory;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), in_size);
    MallocBytes buffer = allocate_bytes(bound);
    if (!buffer) return deflate::out_of_memory;
    const size_t written = libdeflate_deflate_compress(compressor.get(), in, in_size, buffer.get(), bound);
    // The bound is the library's own worst case, so 0 (no room) cannot happen;
    // treat it as an allocation-class failure all the same.
    if (written == 0) return deflate::out_of_memory;
    *out = buffer.release();
    *out_size = written;
    return 0;
}

}  // namespace

unsigned fast_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                      const CompressorParams* params) {
    try {
        const int number = params != nullptr ? params->fast_level : 0;
        if (in_size < tiny_input) {
            deflate::BitWriter writer;
            deflate::write_stored_blocks(&writer, in, in_size, true);
            return deflate::copy_to_malloc(writer.finish(), out, out_size);
        }
        const int level = deflate::library_level_for(number);
        if (level == 0) {
            deflate::BitWriter writer;
            writer.reserve(in_size / 2 + 64);
            deflate::literals_deflate(in, in_size, &writer);
            return deflate::copy_to_malloc(writer.finish(), out, out_size);
        }
        return library_deflate(level, out, out_size, in, in_size);
    } catch (const std::bad_alloc&) {
        return deflate::out_of_memory;
    }
}

}  // namespace tolvar
