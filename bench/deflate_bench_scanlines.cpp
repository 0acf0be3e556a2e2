/*
 * Extracts a PNG's filtered scanlines by joining the payloads of its IDAT chunks and inflating
 * them as one zlib stream. The filter byte of each row stays in place, since nothing is
 * unfiltered. Data is appended to the caller's vector, which may hold partial output when the
 * result is false.
 */
#include "deflate_bench_scanlines.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/codec/png_chunk_io.h"

namespace tolvar::bench {
namespace {

// Largest payload the benchmark inflates per file (an hostile file could claim more).
constexpr size_t max_scanlines = size_t(1) << 30;

}  // namespace

bool read_png_scanlines(const std::filesystem::path& path, std::vector<uint8_t>* scanlines) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < png_signature_size ||
        std::memcmp(bytes.data(), png_signature, png_signature_size) != 0)
        return false;
    std::vector<uint8_t> idat;
    PngChunkWalk walk(bytes);
    PngChunk chunk;
    while (walk.next(&chunk) && chunk.remaining >= chunk_frame_bytes) {
        if (!chunk.fits()) return false;
        if (chunk.is("IDAT")) idat.insert(idat.end(), chunk.data, chunk.data + chunk.length);
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    scanlines->clear();
    z.next_in = idat.data();
    z.avail_in = uInt(idat.size());
    uint8_t buf[1 << 16];
    int rc = Z_OK;
    // The limit is tested between passes of 64 KiB, so the output can exceed it by up to one
    // buffer. Stopping there leaves rc at Z_OK, which counts as failure below, as does truncated
    // data.
    while (rc == Z_OK && scanlines->size() <= max_scanlines) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        scanlines->insert(scanlines->end(), buf, buf + (sizeof buf - z.avail_out));
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace tolvar::bench
