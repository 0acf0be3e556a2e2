#include "core/codec/zlib_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/codec/byte_order.h"
#include "core/codec/checked_math.h"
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
        if (!settings.deflate_callback) return codec_status::no_compressor;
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

namespace {

// DEFLATE cannot expand one input byte to more than about 1032 output bytes
// (a 258-byte match coded in two bits); 1040 leaves a margin. Output buffers
// are never sized beyond what the input can produce, whatever the header says.
constexpr size_t max_expansion = 1040;
// The first output buffer of the streaming path is at most 32 MiB; typical
// images inflate into it with one or two growth steps.
constexpr size_t first_chunk_limit = size_t{32} << 20;
// Output past the expected size is inflated into this scratch only to be
// counted and checksummed.
constexpr size_t discard_size = 64 * 1024;

}  // namespace

size_t inflate_output_bound(size_t in_size) {
    size_t bound;
    if (!checked_mul(in_size, max_expansion, &bound)) return SIZE_MAX;
    return bound;
}

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct InflateStreamEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

unsigned check_zlib_header(const uint8_t* in, size_t in_size) {
    using namespace codec_status;
    if (in_size < 2) return compressed_too_short;
    const unsigned cmf = in[0], flg = in[1];
    if ((cmf * 256 + flg) % 31 != 0) return zlib_header_check;
    if ((cmf & 15) != 8 || (cmf >> 4) > 7) return zlib_method;
    if (flg & 32) return zlib_dictionary;
    return success;
}

// The fast path: one call of libdeflate into a buffer of the expected size.
// It only succeeds for a well-formed stream that fits; anything else goes to
// the streaming path, which finds the exact fault.
bool try_one_shot(const uint8_t* data, size_t data_size, uint8_t* dest, size_t expected, size_t* out_size,
                  uint32_t* adler) {
    // One decompressor per thread, kept between calls: setting one up costs
    // more than inflating a small image.
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
        libdeflate_alloc_decompressor());
    if (!d) return false;
    size_t in_used = 0, out_used = 0;
    if (libdeflate_deflate_decompress_ex(d.get(), data, data_size, dest, expected, &in_used, &out_used) !=
        LIBDEFLATE_SUCCESS)
        return false;
    *adler = adler32_of(dest, out_used);
    *out_size = out_used;
    return true;
}

// zlib's inflate, which finds the exact fault of a bad stream. With `fixed`
// the output goes there (room for the expected size); otherwise into a
// buffer that grows with the output actually produced.
unsigned inflate_streaming(const uint8_t* data, size_t data_size, size_t expected, uint8_t* fixed,
                           InflateOutput* out, uint32_t* adler) {
    using namespace codec_status;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return out_of_memory;
    std::unique_ptr<z_stream, InflateStreamEnd> guard(&zs);

    const size_t limit = fixed ? expected : std::min(expected, inflate_output_bound(data_size));
    size_t capacity = fixed ? limit : std::min(limit, first_chunk_limit);
    MallocBytes buf;
    uint8_t* base = fixed;
    if (!fixed) {
        buf = allocate_bytes(capacity);
        if (!buf) return out_of_memory;
        base = buf.get();
    }
    std::unique_ptr<uint8_t[]> discard;
    size_t stored = 0, total = 0;
    uint32_t running = 1;
    const uint8_t* next_in = data;
    size_t left_in = data_size;

    for (;;) {
        if (zs.avail_in == 0 && left_in > 0) {
            const size_t piece = std::min<size_t>(left_in, UINT_MAX);
            zs.next_in = const_cast<Bytef*>(next_in);
            zs.avail_in = static_cast<uInt>(piece);
            next_in += piece;
            left_in -= piece;
        }
        uint8_t* dest;
        size_t room;
        if (stored < limit) {
            if (stored == capacity) {
                const size_t grown = std::min(limit, capacity > limit / 2 ? limit : capacity * 2);
                uint8_t* moved = static_cast<uint8_t*>(std::realloc(buf.get(), grown));
                if (!moved) return out_of_memory;
                (void)buf.release();
                buf.reset(moved);
                base = moved;
                capacity = grown;
            }
            dest = base + stored;
            room = capacity - stored;
        } else {
            if (!discard) discard = std::make_unique<uint8_t[]>(discard_size);
            dest = discard.get();
            room = discard_size;
        }
        zs.next_out = dest;
        zs.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
        const uInt avail_before = zs.avail_out;
        const int ret = inflate(&zs, Z_SYNC_FLUSH);
        const size_t produced = avail_before - zs.avail_out;
        running = adler32_update(running, dest, produced);
        total += produced;
        if (stored < limit) stored += produced;
        if (ret == Z_STREAM_END) break;
        if (ret == Z_MEM_ERROR) return out_of_memory;
        if (ret == Z_BUF_ERROR) {
            // No progress was possible: with input left that cannot happen
            // (there is always output room), so the stream is truncated.
            if (zs.avail_in == 0 && left_in == 0) return corrupt_deflate;
            continue;
        }
        if (ret != Z_OK) return corrupt_deflate;
        if (produced == 0 && zs.avail_in == 0 && left_in == 0) return corrupt_deflate;
    }
    out->data = std::move(buf);
    out->size = total;
    *adler = running;
    return success;
}

}  // namespace

unsigned inflate_zlib_stream_into(const uint8_t* in, size_t in_size, uint8_t* dest, size_t expected_size,
                                  bool skip_adler, size_t* out_size) {
    using namespace codec_status;
    if (const unsigned code = check_zlib_header(in, in_size)) return code;
    const uint8_t* data = in + 2;
    const size_t data_size = in_size - 2;
    uint32_t adler = 1;
    size_t size = 0;
    if (!try_one_shot(data, data_size, dest, expected_size, &size, &adler)) {
        InflateOutput streamed;
        if (const unsigned code = inflate_streaming(data, data_size, expected_size, dest, &streamed, &adler))
            return code;
        size = streamed.size;
    }
    if (!skip_adler && (in_size < 4 || adler != read_be32(in + in_size - 4))) return adler_mismatch;
    *out_size = size;
    return success;
}

unsigned inflate_zlib_stream(const uint8_t* in, size_t in_size, size_t expected_size, bool skip_adler,
                             InflateOutput* out) {
    using namespace codec_status;
    if (const unsigned code = check_zlib_header(in, in_size)) return code;
    InflateOutput result;
    // Room for the expected size is taken at once only when the data can
    // possibly fill it; otherwise the buffer grows with the real output.
    if (expected_size > 0 && expected_size <= inflate_output_bound(in_size - 2)) {
        result.data = allocate_bytes(expected_size);
        if (!result.data) return out_of_memory;
        if (const unsigned code = inflate_zlib_stream_into(in, in_size, result.data.get(), expected_size,
                                                           skip_adler, &result.size))
            return code;
        *out = std::move(result);
        return success;
    }
    uint32_t adler = 1;
    if (const unsigned code = inflate_streaming(in + 2, in_size - 2, expected_size, nullptr, &result, &adler))
        return code;
    if (!skip_adler && (in_size < 4 || adler != read_be32(in + in_size - 4))) return adler_mismatch;
    *out = std::move(result);
    return success;
}

}  // namespace tolvar
