// Measuring candidate filtered rows by compressing them with zlib's deflate.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/codec/zlib_rle_model.h"

namespace tolvar {

// zlib's deflate tuning: good length, maximum lazy match, nice length,
// maximum chain.
struct DeflateTuning {
    int good_length;
    int max_lazy;
    int nice_length;
    int max_chain;
};

struct DeflateStreamEnd {
    void operator()(z_stream* s) const {
        deflateEnd(s);
        delete s;
    }
};
using DeflateStream = std::unique_ptr<z_stream, DeflateStreamEnd>;

// Each row alone: the candidate is compressed to a finished stream and the
// stream reset for the next one. With the run-length strategy the size
// comes from the model of that strategy, which gives zlib's size exactly.
class SeparateRowTrial {
public:
    // False when zlib cannot set the stream up.
    bool init(int level, int strategy, DeflateTuning tuning, size_t row_bytes);
    // Compressed size of `n` bytes as a finished stream of their own.
    size_t measure(const uint8_t* data, size_t n);

private:
    DeflateStream stream_;
    std::optional<ZlibRleModel> model_;
    DeflateTuning tuning_{};
    std::vector<uint8_t> out_;
};

// Recycles the blocks of zlib stream copies: every copy of one stream asks
// for the same few sizes, and returning them to the C allocator each time
// costs more than the compression being measured.
class ZlibBlockPool {
public:
    ZlibBlockPool() = default;
    ZlibBlockPool(const ZlibBlockPool&) = delete;
    ZlibBlockPool& operator=(const ZlibBlockPool&) = delete;
    ~ZlibBlockPool();
    static voidpf allocate(voidpf pool, uInt items, uInt size);
    static void release(voidpf pool, voidpf block);

private:
    std::vector<void*> free_blocks_;  // each block starts with its usable size
};

// All rows in one running stream: a candidate is measured on a copy of the
// stream, so it sees the whole history of the image before it. With the
// run-length strategy the model of that strategy stands in for the stream
// and its copies.
class RunningStreamTrial {
public:
    bool init(int level, int strategy, DeflateTuning tuning, size_t total_bytes);
    // Total output of the stream so far plus the candidate, finished.
    // Returns 0 when the copy cannot be made.
    size_t measure(const uint8_t* filter_byte, const uint8_t* data, size_t n);
    // Feeds the chosen row into the running stream.
    bool append(const uint8_t* filter_byte, const uint8_t* data, size_t n);

private:
    ZlibBlockPool pool_;  // declared first: it outlives the streams
    DeflateStream stream_;
    std::optional<ZlibRleModel> model_;
    std::vector<uint8_t> out_;
};

// Raw window size in bits for `bytes` of input: floor(log2(bytes)) + 1,
// kept within 9..15.
int trial_window_bits(size_t bytes);

}  // namespace tolvar
