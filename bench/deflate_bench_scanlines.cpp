#include "deflate_bench_scanlines.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tolvar::bench {
namespace {

// Largest payload the benchmark inflates per file (an hostile file could claim more).
constexpr size_t max_scanlines = size_t(1) << 30;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool read_png_scanlines(const std::filesystem::path& path, std::vector<uint8_t>* scanlines) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), png_signature, 8) != 0) return false;
    std::vector<uint8_t> idat;
    size_t pos = 8;
    while (pos + 12 <= bytes.size()) {
        const size_t len = be32(&bytes[pos]);
        if (len > bytes.size() - pos - 12) return false;
        if (std::memcmp(&bytes[pos + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), &bytes[pos + 8], &bytes[pos + 8] + len);
        pos += 12 + len;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    scanlines->clear();
    z.next_in = idat.data();
    z.avail_in = uInt(idat.size());
    uint8_t buf[1 << 16];
    int rc = Z_OK;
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
