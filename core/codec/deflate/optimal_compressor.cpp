#include "core/codec/deflate/optimal_compressor.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/block_merge.h"
#include "core/codec/deflate/block_parse.h"
#include "core/codec/deflate/block_splitter.h"
#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/optimal_thread_count.h"

namespace tolvar::deflate {
namespace {

void append_blocks(const uint8_t* data, size_t size, size_t begin, size_t end,
                   std::vector<ParsedBlock>* blocks) {
    size_t start = begin;
    for (size_t stop : split_master_block(data, size, begin, end)) {
        blocks->push_back({start, stop, {}});
        start = stop;
    }
}

void write_record(BitWriter* writer, const uint8_t* data, const ParsedBlock& block, bool final) {
    write_block(writer, block.symbols.data(), block.symbols.size(), data + block.begin,
                block.end - block.begin, final);
}

// Workers claim blocks through one shared index; each writes only the record
// it claimed.
class BlockQueue {
public:
    explicit BlockQueue(size_t count) : count_(count) {}
    bool claim(size_t* index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= count_) return false;
        *index = next_++;
        return true;
    }

private:
    std::mutex mutex_;
    size_t next_ = 0;
    size_t count_;
};

void parse_all_threaded(const uint8_t* data, size_t size, const OptimalOptions& options,
                        std::vector<ParsedBlock>* blocks) {
    BlockQueue queue(blocks->size());
    std::atomic<bool> out_of_memory{false};
    const auto work = [&]() {
        // An exception must not leave a worker thread: it would end the process.
        try {
            size_t i = 0;
            while (!out_of_memory.load() && queue.claim(&i)) {
                ParsedBlock& b = (*blocks)[i];
                parse_block(data, size, b.begin, b.end, options, &b.symbols);
            }
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true);
        }
    };
    const size_t wanted = std::min(size_t(options.threads), blocks->size());
    std::vector<std::thread> workers;
    workers.reserve(wanted);
    for (size_t t = 0; t < wanted; ++t) {
        try {
            workers.emplace_back(work);
            count_optimal_thread_start();
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the started ones (or this thread) take the rest
        }
    }
    if (workers.empty()) work();
    for (std::thread& w : workers) w.join();
    if (out_of_memory.load()) throw std::bad_alloc();  // reported by the entry point as a status
}

}  // namespace

std::vector<uint8_t> optimal_compress(const uint8_t* data, size_t size, const OptimalOptions& options) {
    BitWriter writer;
    writer.reserve(size / 4 + 64);
    if (size == 0) {
        write_block(&writer, nullptr, 0, data, 0, true);
        return writer.finish();
    }
    const size_t master = std::max<size_t>(options.master_block, 1);
    if (options.threads < 2 || size < options.min_threaded_input) {
        // One master block at a time keeps only its own records alive.
        for (size_t begin = 0; begin < size; begin += master) {
            const size_t end = std::min(size, begin + std::min(master, size - begin));
            std::vector<ParsedBlock> blocks;
            append_blocks(data, size, begin, end, &blocks);
            for (ParsedBlock& b : blocks) parse_block(data, size, b.begin, b.end, options, &b.symbols);
            merge_neighbour_blocks(&blocks, 0, blocks.size());
            for (size_t i = 0; i < blocks.size(); ++i)
                write_record(&writer, data, blocks[i], end == size && i + 1 == blocks.size());
        }
        return writer.finish();
    }
    std::vector<ParsedBlock> blocks;
    std::vector<size_t> master_first;  // index of each master block's first block
    for (size_t begin = 0; begin < size; begin += master) {
        master_first.push_back(blocks.size());
        append_blocks(data, size, begin, begin + std::min(master, size - begin), &blocks);
    }
    master_first.push_back(blocks.size());
    parse_all_threaded(data, size, options, &blocks);
    // Blocks merge only within their master block, as on the calling thread;
    // from the last master block back, so that earlier indices stay put.
    for (size_t m = master_first.size() - 1; m > 0; --m)
        merge_neighbour_blocks(&blocks, master_first[m - 1], master_first[m]);
    for (size_t i = 0; i < blocks.size(); ++i) write_record(&writer, data, blocks[i], i + 1 == blocks.size());
    return writer.finish();
}

}  // namespace tolvar::deflate
