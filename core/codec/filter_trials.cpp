/*
 * Measures how small candidate rows become when deflated, either each row alone or as the
 * continuation of the rows already chosen. Run-length strategies go to a `ZlibRleModel` that
 * computes the size; the others run zlib and discard its output. `SeparateRowTrial` resets one
 * stream after each row, while `RunningStreamTrial` measures on a throwaway copy and advances the
 * original only in `append`. Both need a successful `init` first. The block pool recycles the
 * memory of those copies.
 */
#include "core/codec/filter_trials.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tolvar {

namespace {

// zlib's highest memory level: the largest hash table, so that the trial
// measures the data rather than hash collisions.
constexpr int trial_mem_level = 9;
// Output scratch for the running-stream trial; output is only counted.
constexpr size_t running_scratch = 64 * 1024;

// Negative window bits select raw deflate, without header or checksum. The returned handle owns
// the stream; until then a failed init has to delete it by hand. A stream given a pool returns its
// blocks there, so the pool must outlive it.
DeflateStream make_stream(int level, int strategy, int window_bits, ZlibBlockPool* pool = nullptr) {
    auto* zs = new z_stream{};
    if (pool) {
        zs->zalloc = ZlibBlockPool::allocate;
        zs->zfree = ZlibBlockPool::release;
        zs->opaque = pool;
    }
    if (deflateInit2(zs, level, Z_DEFLATED, -window_bits, trial_mem_level, strategy) != Z_OK) {
        delete zs;
        return nullptr;
    }
    return DeflateStream(zs);
}

// Runs deflate with `flush` until the input is consumed (and, for Z_FINISH,
// the stream ended), throwing the output away.
bool drain(z_stream* zs, const uint8_t* data, size_t n, int flush, std::vector<uint8_t>& scratch) {
    zs->next_in = const_cast<Bytef*>(data);
    zs->avail_in = static_cast<uInt>(n);
    for (;;) {
        zs->next_out = scratch.data();
        zs->avail_out = static_cast<uInt>(scratch.size());
        const int ret = deflate(zs, flush);
        if (ret == Z_STREAM_END) return true;
        // Z_BUF_ERROR only means that no progress was possible this time, so it does not end the
        // loop.
        if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
        // A full output buffer may hide pending output, so used-up input alone is not enough to
        // stop. With Z_FINISH only the end of the stream counts.
        if (flush != Z_FINISH && zs->avail_in == 0 && zs->avail_out != 0) return true;
    }
}

}  // namespace

// Blocks carry their size in a header as large as the strictest alignment.
constexpr size_t block_header = alignof(std::max_align_t);

ZlibBlockPool::~ZlibBlockPool() {
    for (void* block : free_blocks_) std::free(block);
}

// Reuses only a block of exactly the wanted size, which suits copies of one stream because they
// request the same sizes again. The size is widened before multiplying, and the header keeps the
// returned address aligned.
voidpf ZlibBlockPool::allocate(voidpf pool, uInt items, uInt size) {
    auto* self = static_cast<ZlibBlockPool*>(pool);
    const size_t wanted = size_t{items} * size;
    for (size_t i = 0; i < self->free_blocks_.size(); ++i) {
        void* block = self->free_blocks_[i];
        size_t have;
        std::memcpy(&have, block, sizeof have);
        if (have == wanted) {
            // Order in the list is irrelevant, so the last entry fills the gap.
            self->free_blocks_[i] = self->free_blocks_.back();
            self->free_blocks_.pop_back();
            return static_cast<uint8_t*>(block) + block_header;
        }
    }
    void* block = std::malloc(wanted + block_header);
    if (!block) return Z_NULL;
    std::memcpy(block, &wanted, sizeof wanted);
    return static_cast<uint8_t*>(block) + block_header;
}

void ZlibBlockPool::release(voidpf pool, voidpf address) {
    auto* self = static_cast<ZlibBlockPool*>(pool);
    void* block = static_cast<uint8_t*>(address) - block_header;
    // An exception must not travel through zlib's C code; a block that cannot be listed is freed
    // instead.
    try {
        self->free_blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
        std::free(block);
    }
}

// Picks a window that covers the data where possible, within 9 to 15 bits: 1000 bytes halve 9
// times, giving 10 bits or 1024 bytes. 0 or 1 byte gives 9, and 100000 bytes would give 17 but are
// held at 15.
int trial_window_bits(size_t bytes) {
    int bits = 0;
    while (bytes > 1) {
        bytes >>= 1;
        ++bits;
    }
    bits += 1;
    return bits < 9 ? 9 : (bits > 15 ? 15 : bits);
}

// The model of zlib's run-length strategy for rows of `row_bytes`, or
// nothing when zlib itself must measure (level 0 stores instead). May throw
// std::bad_alloc.
std::optional<ZlibRleModel> size_model(int level, int strategy, int window_bits, size_t row_bytes) {
    if (level == 0 || strategy != Z_RLE) return std::nullopt;
    std::optional<ZlibRleModel> model(std::in_place, window_bits, trial_mem_level);
    model->reserve(row_bytes + 1);
    return model;
}

bool SeparateRowTrial::init(int level, int strategy, DeflateTuning tuning, size_t row_bytes) {
    try {
        model_ = size_model(level, strategy, trial_window_bits(row_bytes), row_bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // With a model no zlib stream is created, and the tuning is not used.
    if (model_) return true;
    stream_ = make_stream(level, strategy, trial_window_bits(row_bytes));
    if (!stream_ || row_bytes > UINT_MAX) return false;
    tuning_ = tuning;
    // Sized to zlib's worst case for a row, so one pass of `drain` can normally finish the stream.
    out_.resize(deflateBound(stream_.get(), static_cast<uLong>(row_bytes)));
    return true;
}

size_t SeparateRowTrial::measure(const uint8_t* data, size_t n) {
    if (model_) return model_->finished_size(nullptr, 0, data, n);
    z_stream* zs = stream_.get();
    // Repeated for each row because `deflateReset` puts the level's own tuning back. The reset
    // also clears `total_out`, so the size is read before it.
    deflateTune(zs, tuning_.good_length, tuning_.max_lazy, tuning_.nice_length, tuning_.max_chain);
    drain(zs, data, n, Z_FINISH, out_);
    const size_t size = zs->total_out;
    deflateReset(zs);
    return size;
}

bool RunningStreamTrial::init(int level, int strategy, DeflateTuning tuning, size_t total_bytes) {
    try {
        // Rows grow the model's buffers to their size on the first measures.
        model_ = size_model(level, strategy, trial_window_bits(total_bytes), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (model_) return true;
    stream_ = make_stream(level, strategy, trial_window_bits(total_bytes), &pool_);
    if (!stream_) return false;
    // Set once is enough here: this stream is never reset, and `deflateCopy` carries the tuning
    // into each copy.
    deflateTune(stream_.get(), tuning.good_length, tuning.max_lazy, tuning.nice_length, tuning.max_chain);
    out_.resize(running_scratch);
    return true;
}

size_t RunningStreamTrial::measure(const uint8_t* filter_byte, const uint8_t* data, size_t n) {
    if (model_) {
        try {
            return model_->finished_size(filter_byte, 1, data, n);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // Finishing ends a stream, so it is done on a copy, which pushes out all pending bits for a
    // true size. The result includes output of earlier rows, a share common to all candidates of
    // one row. A finished stream is never empty, which frees 0 to mean failure.
    auto* raw = new z_stream{};
    if (deflateCopy(raw, stream_.get()) != Z_OK) {
        delete raw;
        return 0;
    }
    DeflateStream copy(raw);
    if (!drain(raw, filter_byte, 1, Z_NO_FLUSH, out_) || !drain(raw, data, n, Z_FINISH, out_)) return 0;
    return raw->total_out;
}

bool RunningStreamTrial::append(const uint8_t* filter_byte, const uint8_t* data, size_t n) {
    if (model_) {
        try {
            model_->append(filter_byte, 1);
            model_->append(data, n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Z_NO_FLUSH forces no block boundary between rows, so later copies inherit the history and
    // pending data of one continuous stream.
    return drain(stream_.get(), filter_byte, 1, Z_NO_FLUSH, out_) &&
           drain(stream_.get(), data, n, Z_NO_FLUSH, out_);
}

}  // namespace tolvar
