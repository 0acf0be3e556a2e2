#include "core/codec/zlib_stream.h"

#include "core/codec/byte_order.h"
#include "core/codec/checksums.h"
#include "core/codec/codec_status.h"
#include "core/codec/deflate/malloc_bytes.h"

namespace tolvar {

namespace {

// A compressor's status is returned as the codec's own, out of memory included.
static_assert(deflate_out_of_memory == codec_status::out_of_memory);

// Longest stored block: its length field has 16 bits.
constexpr size_t max_stored_block = 65535;

void append_stored_blocks(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    size_t pos = 0;
    do {
        const size_t len = size - pos < max_stored_block ? size - pos : max_stored_block;
        const bool last = pos + len == size;
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(len));
        out.push_back(static_cast<uint8_t>(len >> 8));
        out.push_back(static_cast<uint8_t>(~len));
        out.push_back(static_cast<uint8_t>(~len >> 8));
        out.insert(out.end(), data + pos, data + pos + len);
        pos += len;
    } while (pos < size);
}

}  // namespace

unsigned build_zlib_stream(std::vector<uint8_t>& out, const uint8_t* data, size_t size,
                           const EncoderSettings& settings) {
    // CMF 0x78: DEFLATE with a 32 KiB window; FLG 0xDA: maximum compression
    // level hint, no dictionary, check bits making the pair divisible by 31.
    out.push_back(0x78);
    out.push_back(0xDA);
    if (settings.block_type == 0) {
        // Each stored block adds a 5-byte header; 6 more for the zlib frame.
        out.reserve(out.size() + size + (size / max_stored_block + 1) * 5 + 6);
        append_stored_blocks(out, data, size);
    } else {
        if (!settings.deflate_callback) return no_compressor;
        unsigned char* compressed = nullptr;
        size_t compressed_size = 0;
        const unsigned code =
            settings.deflate_callback(&compressed, &compressed_size, data, size, &settings.compressor);
        MallocBytes owner(compressed);
        if (code) return code;
        if (!compressed && compressed_size) return codec_status::out_of_memory;
        out.reserve(out.size() + compressed_size + 4);
        out.insert(out.end(), compressed, compressed + compressed_size);
    }
    uint8_t adler[4];
    write_be32(adler, adler32_of(data, size));
    out.insert(out.end(), adler, adler + 4);
    return codec_status::success;
}

}  // namespace tolvar
