/*
 * Assembles PNG files byte by byte for the codec tests and takes finished ones apart again. The
 * builder starts with the signature, and its calls append to one buffer and return the builder, so
 * the order of calls is the order in the file. Chunk order and contents are not checked, which
 * lets a test write malformed files. In the other direction, parse_chunks splits a file and
 * chunk_data joins the data of all chunks of one type.
 */
#include "codec/png_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace tolvar::test {

namespace {

void put32(ByteVec& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

ByteVec zlib_compress(const ByteVec& data) {
    // An upper bound for the output. compress2 replaces it with the real length, to which the
    // buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    ByteVec out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::vector<Chunk> parse_chunks(const ByteVec& png) {
    std::vector<Chunk> chunks;
    // Skips the 8-byte signature without checking it.
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t len = (uint32_t(png[pos]) << 24) | (uint32_t(png[pos + 1]) << 16) |
                             (uint32_t(png[pos + 2]) << 8) | png[pos + 3];
        // The loop condition guarantees 12 bytes for length, type and CRC, so the subtraction
        // cannot wrap. A chunk cut short ends the walk, and those before it are kept.
        if (len > png.size() - pos - 12) break;
        chunks.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                          ByteVec(png.begin() + pos + 8, png.begin() + pos + 8 + len)});
        pos += 12 + len;
    }
    return chunks;
}

ByteVec chunk_data(const ByteVec& png, const std::string& type) {
    ByteVec data;
    for (const Chunk& c : parse_chunks(png))
        if (c.type == type) data.insert(data.end(), c.data.begin(), c.data.end());
    return data;
}

ByteVec large_gray_png(uint32_t width, uint32_t height) {
    ByteVec row(size_t{width} + 1, 0);  // filter byte 0, then the ramp
    for (uint32_t x = 0; x < width; ++x) row[x + 1] = static_cast<uint8_t>(x);
    z_stream z{};
    // Level 1: every row repeats the one before, found at once by the
    // fastest matcher; higher levels only cost time here.
    if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit failed");
    ByteVec out;
    uint8_t buffer[1 << 16];
    for (uint32_t y = 0; y < height; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        // Only the last row finishes the stream. Earlier rows may stay buffered inside zlib.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean more output is waiting, so deflate runs until it
        // leaves space over.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return PngBuilder().ihdr(width, height, 8, 0).idat(out).iend().bytes();
}

PngBuilder::PngBuilder() : bytes_{137, 80, 78, 71, 13, 10, 26, 10} {}

PngBuilder& PngBuilder::ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                             uint8_t interlace) {
    ByteVec data;
    put32(data, width);
    put32(data, height);
    data.insert(data.end(), {depth, color_type, 0, 0, interlace});
    return chunk("IHDR", data);
}

PngBuilder& PngBuilder::chunk(const std::string& type, const ByteVec& data, bool bad_crc) {
    put32(bytes_, static_cast<uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so its start is noted after the length is
    // written.
    const size_t type_at = bytes_.size();
    bytes_.insert(bytes_.end(), type.begin(), type.end());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, bytes_.data() + type_at, static_cast<uInt>(bytes_.size() - type_at)));
    if (bad_crc) crc ^= 1;
    put32(bytes_, crc);
    return *this;
}

PngBuilder& PngBuilder::raw(const ByteVec& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace tolvar::test
