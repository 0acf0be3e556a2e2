// The optimal compressor: preset options, the parse of one block, the
// blocks of a master block compressed in parallel, and the back end that
// the PNG encoder calls.
#include "core/codec/deflate/optimal_compressor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/block_splitter.h"
#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/iterated_parse.h"
#include "core/codec/deflate/match_cache.h"

namespace tolvar::deflate {
namespace {

struct Preset {
    int default_iterations;
    size_t min_threaded_input;
    size_t greedy_check_symbols;
    size_t min_optimal_block;
};

// Rows for preset codes 1 (and below) to 9 (and above).
constexpr std::array<Preset, 9> preset_table = {{
    {1, 800, 0, 80},       // <= 1
    {1, 800, 0, 80},       // 2
    {1, 2000, 0, 180},     // 3
    {2, 2000, 0, 180},     // 4
    {8, 1300, 800, 80},    // 5
    {8, 1300, 800, 80},    // 6
    {13, 1000, 1800, 80},  // 7
    {60, 800, 2000, 80},   // 8
    {60, 800, 3000, 80},   // 9
}};

// Master block of the engine: bounds the splitter's statistics memory.
constexpr size_t master_block_bytes = 5000000;
// Preset codes from this value up name the iteration count themselves.
constexpr int preset_iterations_from = 10;
// Preset codes from this value up ask for whole-input passes.
constexpr int pass_unit = 10000;

}  // namespace

OptimalOptions make_optimal_options(int preset, int iterations, int threads) {
    const Preset& row = preset_table[size_t(std::clamp(preset, 1, 9) - 1)];
    OptimalOptions o;
    if (preset >= preset_iterations_from) {
        o.iterations = preset;
    } else if (iterations == -1) {
        o.iterations = row.default_iterations;
    } else {
        o.iterations = iterations;
    }
    o.iterations = std::max(o.iterations, 1);
    o.min_optimal_block = row.min_optimal_block;
    o.greedy_check_symbols = row.greedy_check_symbols;
    o.min_threaded_input = row.min_threaded_input;
    o.threads = std::max(threads, 1);
    o.master_block = master_block_bytes;
    o.passes = std::max(preset, 0) / pass_unit;
    return o;
}

namespace {

// Tree nodes visited per position: shallower searches lose bytes, deeper
// ones find nothing more (docs/tuning.md).
constexpr int optimal_chain_depth = 300;

}  // namespace

int optimal_search_depth(const OptimalOptions&) {
    return optimal_chain_depth;
}

void parse_block(const uint8_t* data, size_t size, size_t begin, size_t end, const OptimalOptions& options,
                 std::vector<Lz77Symbol>* out) {
    out->clear();
    MatchCache cache(data, size, begin, end, optimal_search_depth(options), options.match_cache_bytes);
    const auto longest = [&](size_t pos) { return cache.longest(pos); };
    if (end - begin <= options.min_optimal_block) {
        greedy_parse(data, begin, end, longest, out);
        return;
    }
    // One run of rounds: a second one costs more time than its bytes are
    // worth (docs/tuning.md).
    const uint64_t optimal_bits = iterated_parse(data, &cache, options.iterations, out);
    if (out->size() < options.greedy_check_symbols) {
        std::vector<Lz77Symbol> greedy;
        greedy_parse(data, begin, end, longest, &greedy);
        if (optimal_bits >= estimated_block_bits(greedy.data(), greedy.size())) out->swap(greedy);
    }
}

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

namespace {

std::atomic<uint64_t> g_started{0};

}  // namespace

uint64_t optimal_threads_started() {
    return g_started.load(std::memory_order_relaxed);
}
void count_optimal_thread_start() {
    g_started.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tolvar::deflate

namespace tolvar {

unsigned optimal_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                         const CompressorParams* requested) {
    const CompressorParams params = requested != nullptr ? *requested : CompressorParams{};
    try {
        const deflate::OptimalOptions options = deflate::make_optimal_options(
            params.optimal_level, params.optimal_iterations, params.optimal_threads);
        return deflate::copy_to_malloc(deflate::optimal_compress(in, in_size, options), out, out_size);
    } catch (const std::bad_alloc&) {
        return deflate::out_of_memory;
    }
}

}  // namespace tolvar
