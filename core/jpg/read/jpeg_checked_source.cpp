#include "core/jpg/read/jpeg_checked_source.h"

#include <algorithm>

namespace tolvar {

namespace {

// Bytes handed over at a time: below the 512 bytes per block that the fast
// Huffman path needs buffered before it is taken.
constexpr size_t source_portion = 256;

const JOCTET end_marker[2] = {0xFF, JPEG_EOI};

struct CheckedSource {
    jpeg_source_mgr pub;  // first member: the library sees a jpeg_source_mgr*
    const JOCTET* rest;   // bytes not yet handed over
    size_t rest_size;
};

CheckedSource* source_of(j_decompress_ptr codec) {
    return reinterpret_cast<CheckedSource*>(codec->src);
}

void init_source(j_decompress_ptr) {}

void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr codec) {
    CheckedSource* source = source_of(codec);
    if (source->rest_size == 0) {
        WARNMS(codec, JWRN_JPEG_EOF);
        source->pub.next_input_byte = end_marker;
        source->pub.bytes_in_buffer = sizeof end_marker;
        return TRUE;
    }
    const size_t portion = std::min(source->rest_size, source_portion);
    source->pub.next_input_byte = source->rest;
    source->pub.bytes_in_buffer = portion;
    source->rest += portion;
    source->rest_size -= portion;
    return TRUE;
}

// Skips within the portion, then within the bytes not yet handed over; a
// skip past the end leaves the next fill to give the end marker.
void skip_input_data(j_decompress_ptr codec, long count) {
    if (count <= 0) return;
    CheckedSource* source = source_of(codec);
    size_t skip = static_cast<size_t>(count);
    if (skip <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += skip;
        source->pub.bytes_in_buffer -= skip;
        return;
    }
    skip -= source->pub.bytes_in_buffer;
    source->pub.bytes_in_buffer = 0;
    const size_t skipped = std::min(skip, source->rest_size);
    source->rest += skipped;
    source->rest_size -= skipped;
}

}  // namespace

void use_checked_jpeg_source(j_decompress_ptr codec, const std::vector<uint8_t>& bytes) {
    // A fresh manager each time: one set before may be another kind. The
    // pool is freed with the codec.
    auto* source = static_cast<CheckedSource*>((*codec->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(codec), JPOOL_PERMANENT, sizeof(CheckedSource)));
    codec->src = &source->pub;
    source->pub.init_source = init_source;
    source->pub.fill_input_buffer = fill_input_buffer;
    source->pub.skip_input_data = skip_input_data;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = term_source;
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
    source->rest = bytes.data();
    source->rest_size = bytes.size();
}

}  // namespace tolvar
