/*
 * Lets the compressor write straight into a vector's storage. The library calls the three hooks in
 * order: the first sizes the vector, the second doubles it whenever it is full, and the last trims
 * it. Until that trim the vector's size is its capacity for output, not the count of bytes
 * written.
 */
#include "core/jpg/read/jpeg_memory_destination.h"

#include <new>
#include <stdexcept>

#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

namespace {

// First buffer size: small JPEGs finish in one buffer; larger ones double.
constexpr size_t initial_bytes = 64 * 1024;

JpegMemoryDestination* self(j_compress_ptr codec) {
    return reinterpret_cast<JpegMemoryDestination*>(codec->dest);
}

// Grows the vector to `size`; false when memory runs out.
bool grow(std::vector<uint8_t>* out, size_t size) {
    // Exceptions are turned into a result here, so that none unwinds through the library's C
    // frames.
    try {
        out->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void init_destination(j_compress_ptr codec) {
    JpegMemoryDestination* dest = self(codec);
    bool ok = grow(dest->out, initial_bytes);
    // Raised outside grow, since this call does not return and would otherwise leave a catch block
    // by a jump.
    if (!ok) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 10);
    dest->manager.next_output_byte = dest->out->data();
    dest->manager.free_in_buffer = dest->out->size();
}

boolean empty_output_buffer(j_compress_ptr codec) {
    // The library calls this with the whole buffer used.
    JpegMemoryDestination* dest = self(codec);
    const size_t used = dest->out->size();
    // Halving max_size keeps the doubling from overflowing; 65536 used bytes become 131072, with
    // 65536 free.
    bool ok = used <= dest->out->max_size() / 2 && grow(dest->out, used * 2);
    if (!ok) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 11);
    // Resizing may have moved the storage, so the pointer is taken afresh.
    dest->manager.next_output_byte = dest->out->data() + used;
    dest->manager.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void term_destination(j_compress_ptr codec) {
    JpegMemoryDestination* dest = self(codec);
    // With 131072 bytes held and 31072 free, 100000 remain.
    dest->out->resize(dest->out->size() - dest->manager.free_in_buffer);
}

}  // namespace

void use_memory_destination(j_compress_ptr codec, JpegMemoryDestination* dest, std::vector<uint8_t>* out) {
    out->clear();
    dest->out = out;
    dest->manager.init_destination = init_destination;
    dest->manager.empty_output_buffer = empty_output_buffer;
    dest->manager.term_destination = term_destination;
    codec->dest = &dest->manager;
}

}  // namespace tolvar
