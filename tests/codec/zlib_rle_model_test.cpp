// The run-length size model against zlib itself: every size it gives must
// be the size zlib's deflate produces for the same stream.
#include "core/codec/zlib_rle_model.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tolvar {
namespace {

constexpr int mem_level = 9;

// Ends the stream when it goes out of scope. The flag keeps deflateEnd away from a stream that was
// never initialized.
struct ZStream {
    z_stream s{};
    bool open = false;
    ~ZStream() {
        if (open) deflateEnd(&s);
    }
};

// Feeds `n` bytes with `flush`, throwing the output away.
void feed(z_stream* s, const uint8_t* data, size_t n, int flush) {
    // Each round overwrites this buffer; the tests need just the size, which zlib sums up in
    // total_out.
    std::vector<uint8_t> out(1 << 16);
    s->next_in = const_cast<Bytef*>(data);
    s->avail_in = uInt(n);
    for (;;) {
        s->next_out = out.data();
        s->avail_out = uInt(out.size());
        const int ret = deflate(s, flush);
        // Z_BUF_ERROR is no failure here. If the input ran out just as the buffer filled up, the
        // next round has nothing left to do and zlib reports that with this code.
        ASSERT_TRUE(ret == Z_OK || ret == Z_STREAM_END || ret == Z_BUF_ERROR);
        if (ret == Z_STREAM_END) return;
        // A full output buffer may mean that more is pending, so the loop goes on until zlib
        // leaves room in it. With Z_FINISH the end of the stream is the one way out.
        if (flush != Z_FINISH && s->avail_in == 0 && s->avail_out != 0) return;
    }
}

// Negative window bits select raw deflate, so total_out holds no header or checksum bytes. Z_RLE
// limits matches to distance one, and the memory level must equal the model's because it sets how
// many symbols fit in a block.
void open_stream(ZStream* z, int window_bits) {
    ASSERT_EQ(deflateInit2(&z->s, 1, Z_DEFLATED, -window_bits, mem_level, Z_RLE), Z_OK);
    z->open = true;
}

// Rows of a made-up image: runs of one value, slow ramps, noise and
// repeats, as filtered rows have them.
std::vector<std::vector<uint8_t>> sample_rows(uint32_t seed, size_t rows, size_t row_bytes) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> out;
    for (size_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> row(row_bytes);
        size_t i = 0;
        while (i < row_bytes) {
            // Spans reach 300 bytes, beyond the 258 that one deflate match can cover, so long runs
            // must be split into several matches.
            const size_t span = std::min(row_bytes - i, size_t(1 + rng() % 300));
            // The ramp repeats each value three times, just too few for a match: after the first
            // literal two equal bytes remain, and a match needs three.
            const uint32_t kind = rng() % 4;
            const uint8_t base = uint8_t(rng());
            for (size_t k = 0; k < span; ++k, ++i) {
                if (kind == 0)
                    row[i] = base;  // a run
                else if (kind == 1)
                    row[i] = uint8_t(base + k / 3);  // a ramp
                else if (kind == 2)
                    row[i] = uint8_t(rng());  // noise
                else
                    row[i] = uint8_t(rng() % 3);  // nearly flat
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

TEST(ZlibRleModel, RunningStreamSizesEqualZlibs) {
    struct Case {
        std::string name;
        size_t rows;
        size_t row_bytes;
        uint32_t seed;
        int window_bits = 0;  // 0: as the trials choose it
    };
    const Case cases[] = {
        {"icon", 16, 64, 1},     {"sprite", 40, 97, 2},        {"one_row", 1, 500, 3},
        {"tiny_rows", 30, 2, 4}, {"many_blocks", 120, 400, 5},  // 48 KB: blocks end on the symbol count
        {"wide", 6, 9000, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = sample_rows(c.seed, c.rows, c.row_bytes);
        // Each row is preceded by its filter byte.
        const size_t total = c.rows * (c.row_bytes + 1);
        // Takes the smallest window from 9 to 15 bits that is larger than the stream. The icon
        // case has 16 * 65 = 1040 bytes, so 1024 is too small and 11 bits are chosen; many_blocks
        // with 48120 bytes stops at the limit of 15.
        int bits = c.window_bits;
        if (bits == 0)
            for (bits = 9; bits < 15 && (size_t(1) << bits) <= total;) ++bits;
        ZlibRleModel model(bits, mem_level);
        ZStream running;
        open_stream(&running, bits);
        std::mt19937 rng(c.seed);
        for (const auto& row : rows) {
            // Five candidates: the row itself and variants of it.
            for (int type = 0; type < 5; ++type) {
                std::vector<uint8_t> candidate = row;
                // Type 0 stays unchanged, and the first test also avoids a modulo by zero. Type 1
                // alters about one byte in 3, type 4 about one in 12, so the runs break up to
                // differing degrees.
                for (uint8_t& b : candidate)
                    if (type > 0 && rng() % (type * 3) == 0) b = uint8_t(b + type);
                const uint8_t filter = uint8_t(type);
                z_stream copy{};
                // The copy takes over the pending symbols, history and total_out of the running
                // stream. Finishing it therefore gives the size of all earlier rows plus this
                // candidate, while the running stream stays open for the next one.
                ASSERT_EQ(deflateCopy(&copy, &running.s), Z_OK);
                feed(&copy, &filter, 1, Z_NO_FLUSH);
                feed(&copy, candidate.data(), candidate.size(), Z_FINISH);
                EXPECT_EQ(model.finished_size(&filter, 1, candidate.data(), candidate.size()),
                          copy.total_out);
                deflateEnd(&copy);
            }
            // Both sides take in the same unmodified row after the trials. If finished_size left a
            // trace in the model, or the appended bytes differed, the sizes would drift apart in
            // later rows.
            const uint8_t filter = 0;
            feed(&running.s, &filter, 1, Z_NO_FLUSH);
            feed(&running.s, row.data(), row.size(), Z_NO_FLUSH);
            model.append(&filter, 1);
            model.append(row.data(), row.size());
        }
    }
}

TEST(ZlibRleModel, SeparateRowSizesEqualZlibsIncludingStoredAndEmptyStreams) {
    std::mt19937 rng(7);
    // The short inputs lie around the shortest match: three equal bytes are still three literals,
    // four become a literal and a match of length 3.
    std::vector<std::vector<uint8_t>> inputs = {{}, {5}, {5, 5}, {5, 5, 5}, {5, 5, 5, 5}, {1, 2, 1, 2}};
    // The largest size is beyond the 65535 bytes a stored block can hold, so noise of that length
    // needs more than one.
    for (size_t n : {1u, 10u, 100u, 1000u, 20000u, 40000u, 150000u}) {
        std::vector<uint8_t> noise(n);
        for (uint8_t& b : noise) b = uint8_t(rng());  // stored blocks
        inputs.push_back(noise);
        inputs.push_back(std::vector<uint8_t>(n, 200));  // one long run
    }
    for (const auto& row : sample_rows(8, 60, 333)) inputs.push_back(row);
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        // The same window rule as above, but without filter bytes in the count.
        int bits = 9;
        while (bits < 15 && (size_t(1) << bits) <= in.size()) ++bits;
        ZStream z;
        open_stream(&z, bits);
        feed(&z.s, in.data(), in.size(), Z_FINISH);
        const ZlibRleModel model(bits, mem_level);
        EXPECT_EQ(model.finished_size(nullptr, 0, in.data(), in.size()), z.s.total_out);
    }
}

}  // namespace
}  // namespace tolvar
