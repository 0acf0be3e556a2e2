/*
 * Decodes raw DEFLATE in two ways for tests. The hand-written path reads single bits, rebuilds the
 * Huffman codes of each block and writes into a StreamFacts, counting literals and matches on the
 * way; the output collected so far doubles as the match window. Malformed input is thrown as an
 * exception inside it and turned into an error text before returning. The second path runs zlib
 * over the same kind of stream, so a result can be compared with an established decoder.
 */
#include "deflate/stream_inspector.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tolvar::test {
namespace {

// Reads bits from the lowest of each byte upwards, and the first bit read becomes the lowest of
// the result. It refers to the input without copying it, so the vector must outlive it.
struct Bits {
    const std::vector<uint8_t>& in;
    size_t pos = 0;  // in bits
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            if (pos / 8 >= in.size()) throw std::runtime_error("read past end");
            v |= uint32_t((in[pos / 8] >> (pos % 8)) & 1u) << i;
        }
        return v;
    }
};

// Canonical Huffman decoding by counting, one bit at a time.
struct Huffman {
    // count[l] is the number of codes of length l. `symbols` lists the symbols by code length and
    // then by value, which is the order of canonical codes. Lengths must lie in 0..15, and 0 means
    // the symbol has no code.
    std::array<int, 16> count{};
    std::vector<int> symbols;
    explicit Huffman(const std::vector<int>& lengths) {
        for (int l : lengths) ++count[size_t(l)];
        count[0] = 0;
        std::array<int, 16> offs{};
        // offs[l] is where the symbols of length l start. Lengths {2, 1, 3, 3} give starts 0, 1
        // and 2 for lengths 1 to 3, and symbols {1, 0, 2, 3}.
        for (int l = 1; l < 15; ++l) offs[size_t(l + 1)] = offs[size_t(l)] + count[size_t(l)];
        symbols.resize(lengths.size());
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != 0) symbols[size_t(offs[size_t(lengths[s])]++)] = int(s);
        }
    }
    // `first` is the first code of the current length and `index` its place in `symbols`. With
    // lengths {2, 1, 3, 3}, the bits 1, 1, 0 reach length 3 with code 6, first 6 and index 2,
    // which yields symbol 2. Huffman codes arrive highest bit first, hence one bit at a time.
    int decode(Bits& b) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; ++len) {
            code |= int(b.get(1));
            const int c = count[size_t(len)];
            if (code - c < first) return symbols[size_t(index + (code - first))];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        throw std::runtime_error("bad code");
    }
};

// Indexed by length symbol minus 257. Symbol 265 has base 11 and one extra bit, so it means 11 or
// 12.
constexpr int len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol. The last, 29, has 13 extra bits and so reaches 24577 + 8191 = 32768,
// the full window.
constexpr int dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Decodes the symbols of one block until its end marker, 256. The bit order is fixed: length
// symbol, its extra bits, distance symbol, its extra bits.
void codes(Bits& b, const Huffman& lit, const Huffman& dist, StreamFacts* f) {
    for (;;) {
        const int s = lit.decode(b);
        if (s < 256) {
            f->output.push_back(uint8_t(s));
            ++f->literals;
        } else if (s == 256) {
            return;
        } else {
            // The fixed code also assigns codes to 286 and 287, which have no entry in the length
            // tables.
            if (s > 285) throw std::runtime_error("bad length symbol");
            const int len = len_base[s - 257] + int(b.get(len_extra[s - 257]));
            const int ds = dist.decode(b);
            if (ds > 29) throw std::runtime_error("bad distance symbol");
            const size_t d = size_t(dist_base[ds]) + b.get(dist_extra[ds]);
            // The output holds all earlier blocks too, so a match may reach back across a block
            // boundary but not before the start of the stream.
            if (d > f->output.size() || d > 32768) throw std::runtime_error("distance too far");
            // Copying byte by byte lets a match overlap itself: distance 1 and length 4 repeat the
            // last byte four times.
            for (int i = 0; i < len; ++i) f->output.push_back(f->output[f->output.size() - d]);
            ++f->matches;
            f->max_distance = std::max(f->max_distance, d);
        }
    }
}

}  // namespace

// On failure `ok` stays false, `error` holds the reason and the facts gathered so far remain, but
// bytes_read stays 0. Bytes after the final block are not an error here; comparing bytes_read with
// the stream size reveals them.
StreamFacts inspect_deflate(const std::vector<uint8_t>& stream) {
    StreamFacts f;
    Bits b{stream};
    try {
        bool final = false;
        while (!final) {
            final = b.get(1) != 0;
            const int type = int(b.get(2));
            f.block_types.push_back(type);
            f.block_final.push_back(final);
            if (type == 0) {
                // Stored data starts on a byte boundary: after the 3 header bits, position 3 moves
                // to 8, while a position already on a multiple of 8 stays. Stored bytes are not
                // counted as literals.
                b.pos = (b.pos + 7) / 8 * 8;
                const uint32_t len = b.get(16);
                const uint32_t nlen = b.get(16);
                if ((len ^ 0xFFFFu) != nlen) throw std::runtime_error("stored length check");
                for (uint32_t i = 0; i < len; ++i) f.output.push_back(uint8_t(b.get(8)));
            } else if (type == 1) {
                std::vector<int> lit(288), dist(30, 5);
                for (int i = 0; i < 288; ++i) lit[size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                codes(b, Huffman(lit), Huffman(dist), &f);
            } else if (type == 2) {
                // These give 257 to 288 literal/length codes, 1 to 32 distance codes and 4 to 19
                // code-length codes.
                const int hlit = int(b.get(5)) + 257, hdist = int(b.get(5)) + 1, hclen = int(b.get(4)) + 4;
                // Code lengths are sent in this order so that rarely used ones at the end can be
                // left out; those stay 0.
                static constexpr int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};
                std::vector<int> cl(19, 0);
                for (int i = 0; i < hclen; ++i) cl[size_t(order[i])] = int(b.get(3));
                const Huffman clh(cl);
                std::vector<int> lengths;
                // Both alphabets form one sequence, so a repeat may run from the literal lengths
                // into the distance lengths. Symbol 16 repeats the previous length 3 to 6 times,
                // 17 adds 3 to 10 zeros and 18 adds 11 to 138.
                while (int(lengths.size()) < hlit + hdist) {
                    const int s = clh.decode(b);
                    if (s < 16) {
                        lengths.push_back(s);
                    } else if (s == 16) {
                        if (lengths.empty()) throw std::runtime_error("repeat without previous");
                        const int prev = lengths.back();
                        for (int r = 3 + int(b.get(2)); r > 0; --r) lengths.push_back(prev);
                    } else {
                        for (int r = (s == 17 ? 3 + int(b.get(3)) : 11 + int(b.get(7))); r > 0; --r)
                            lengths.push_back(0);
                    }
                }
                // A repeat can overshoot: with 258 lengths expected and 257 read, a repeat of 3
                // ends at 260.
                if (int(lengths.size()) != hlit + hdist) throw std::runtime_error("lengths overrun");
                std::vector<int> lit(lengths.begin(), lengths.begin() + hlit);
                std::vector<int> dist(lengths.begin() + hlit, lengths.end());
                codes(b, Huffman(lit), Huffman(dist), &f);
            } else {
                throw std::runtime_error("reserved block type");
            }
        }
        f.bytes_read = (b.pos + 7) / 8;
        f.ok = true;
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

bool zlib_inflate(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out) {
    z_stream z{};
    // Negative window bits select raw DEFLATE, without zlib header or checksum, and 15 allows the
    // full 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->clear();
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    uint8_t buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), buf, buf + (sizeof buf - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // Input left over after the end of the stream counts as failure, as does a stream that stops
    // early.
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

}  // namespace tolvar::test
