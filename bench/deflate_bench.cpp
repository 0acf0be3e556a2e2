// Compares the optimal compressor with libzopfli (same iteration count, its
// default block splitting) and libdeflate level 12 on the filtered scanlines
// of every PNG of a folder, and prints totals and ratios.
//
//   deflate_bench <png folder> [--iterations N] [--threads T] [--preset P]
//                 [--max-bytes B] [--no-zopfli] [--zopfli-cache FILE]
//                 [--cached-only] [--zopfli-only]
//
// --zopfli-cache keeps zopfli's per-file results between runs (it is by far
// the slowest part), keyed by file name, size and iteration count;
// --zopfli-only just fills that cache, --cached-only compares only the files
// it already holds.
#include <libdeflate.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/codec/deflate/optimal_compressor.h"
#include "deflate_bench_scanlines.h"

namespace {

// Result of one compression, and also the running total of one compressor. Every field starts at
// zero, so a Measure that was never filled adds nothing to a total.
struct Measure {
    uint64_t bytes = 0;
    double cpu = 0;
    double wall = 0;
};

// CPU seconds used by the whole process, summed over its threads. A compressor working on several
// threads can therefore show more CPU time than wall time.
double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
// The steady clock is never set back or forward, so a difference of two readings is a true
// duration.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs f once and takes its return value as the compressed size. Everything f does is timed,
// including its allocations, so checks that should not count belong outside the callable.
template <class F>
Measure timed(F&& f) {
    Measure m;
    const double c0 = cpu_now(), w0 = wall_now();
    m.bytes = f();
    m.cpu = cpu_now() - c0;
    m.wall = wall_now() - w0;
    return m;
}

void add(Measure* total, const Measure& m) {
    total->bytes += m.bytes;
    total->cpu += m.cpu;
    total->wall += m.wall;
}

// Decompresses the raw deflate stream and compares it with the input. The buffer has one byte to
// spare: for 100 expected bytes, a stream yielding 101 still decompresses but fails the length
// test, and a longer one fails for lack of space. Passing &actual lets a short result return
// success too, so the length must be compared before the bytes.
bool inflates_to(const unsigned char* stream, size_t size, const std::vector<uint8_t>& expected) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(expected.size() + 1);
    size_t actual = 0;
    const auto rc = libdeflate_deflate_decompress(d, stream, size, out.data(), out.size(), &actual);
    libdeflate_free_decompressor(d);
    return rc == LIBDEFLATE_SUCCESS && actual == expected.size() &&
           std::equal(expected.begin(), expected.end(), out.begin());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <png folder> [options]\n", argv[0]);
        return 2;
    }
    int iterations = 15, threads = 2, preset = 5;
    size_t max_bytes = SIZE_MAX;
    bool run_zopfli = true;
    bool zopfli_only = false;  // only fill the zopfli cache
    bool cached_only = false;  // only files whose zopfli result is cached
    std::string cache_path;
    // The first half of the condition demands a further argument after argv[i], which keeps
    // argv[++i] in range below. The second half admits the three switches without a value in last
    // place. With argc 4, a final "--iterations" at i = 3 ends the loop and the default of 15
    // stays. Unknown arguments are passed over silently, so a new switch without a value must be
    // added here as well as in the chain.
    for (int i = 2; i + 1 <= argc - 1 || (i < argc && (std::string(argv[i]) == "--no-zopfli" ||
                                                       std::string(argv[i]) == "--zopfli-only" ||
                                                       std::string(argv[i]) == "--cached-only"));
         ++i) {
        const std::string a = argv[i];
        if (a == "--no-zopfli") {
            run_zopfli = false;
        } else if (a == "--cached-only") {
            cached_only = true;
        } else if (a == "--zopfli-only") {
            zopfli_only = true;
        } else if (a == "--iterations") {
            iterations = std::atoi(argv[++i]);
        } else if (a == "--threads") {
            threads = std::atoi(argv[++i]);
        } else if (a == "--preset") {
            preset = std::atoi(argv[++i]);
        } else if (a == "--max-bytes") {
            max_bytes = size_t(std::atoll(argv[++i]));
        } else if (a == "--zopfli-cache") {
            cache_path = argv[++i];
        }
    }
    // Reads the lines that the loop below appends: key, bytes, CPU seconds and wall seconds,
    // separated by spaces. When a key occurs twice the later line wins.
    std::map<std::string, Measure> cache;
    if (!cache_path.empty()) {
        std::ifstream in(cache_path);
        std::string key;
        Measure m;
        while (in >> key >> m.bytes >> m.cpu >> m.wall) cache[key] = m;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) files.push_back(e.path());
    // Directory iteration has no specified order; sorting keeps the table comparable between runs.
    std::sort(files.begin(), files.end());

    const tolvar::deflate::OptimalOptions options =
        tolvar::deflate::make_optimal_options(preset, iterations, threads);
    Measure ours, zopfli, ldeflate;
    uint64_t input_bytes = 0;
    int count = 0;
    std::printf("%-40s %10s %10s %10s %10s %8s %8s\n", "file", "input", "ours", "zopfli", "libdefl12",
                "t_ours", "t_zopfli");
    for (const auto& path : files) {
        std::vector<uint8_t> lines;
        // Files that cannot be read as PNG or exceed --max-bytes are left out of the count and of
        // every total.
        if (!tolvar::bench::read_png_scanlines(path, &lines) || lines.size() > max_bytes) continue;
        std::ostringstream key;
        // The size in the key is that of the scanlines, not of the PNG file: "a.png:1000:15" is
        // 1000 scanline bytes at 15 iterations. Preset and threads are absent because they affect
        // only our compressor.
        key << path.filename().string() << ':' << lines.size() << ':' << iterations;
        if (cached_only && cache.count(key.str()) == 0) continue;
        ++count;
        input_bytes += lines.size();
        std::vector<uint8_t> our_stream;
        // The stream is kept outside the callable so that it can be verified after the clock has
        // stopped. With --zopfli-only it stays empty and the round trip check must be skipped too.
        const Measure o = zopfli_only ? Measure{} : timed([&] {
            our_stream = tolvar::deflate::optimal_compress(lines.data(), lines.size(), options);
            return uint64_t(our_stream.size());
        });
        if (!zopfli_only && !inflates_to(our_stream.data(), our_stream.size(), lines)) {
            std::fprintf(stderr, "ROUND TRIP FAILED: %s\n", path.c_str());
            return 1;
        }
        // Creating and freeing the compressor counts towards its time. The bound is the worst-case
        // output size for this input, so the compression cannot run out of room.
        const Measure l = timed([&] {
            libdeflate_compressor* c = libdeflate_alloc_compressor(12);
            std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, lines.size()));
            const size_t n =
                libdeflate_deflate_compress(c, lines.data(), lines.size(), out.data(), out.size());
            libdeflate_free_compressor(c);
            return uint64_t(n);
        });
        Measure z;
        // A cached result is used even with --no-zopfli, which only prevents new runs. Its times
        // are those of the run that stored it. With neither a cached result nor a run, z stays
        // zero.
        if (auto it = cache.find(key.str()); it != cache.end()) {
            z = it->second;
        } else if (run_zopfli) {
            z = timed([&] {
                ZopfliOptions zo;
                ZopfliInitOptions(&zo);
                zo.numiterations = iterations;
                unsigned char* out = nullptr;
                size_t out_size = 0;
                unsigned char bit_pointer = 0;
                // Block type 2 is deflate's dynamic Huffman type and the 1 marks the final block.
                // Zopfli appends to out and grows it with malloc, hence the null start, the zero
                // size and the std::free.
                ZopfliDeflate(&zo, 2, 1, lines.data(), lines.size(), &bit_pointer, &out, &out_size);
                std::free(out);
                return uint64_t(out_size);
            });
            cache[key.str()] = z;
            if (!cache_path.empty()) {
                // Opened, appended to and closed for each file, so a run that is interrupted keeps
                // the results it has already finished.
                std::ofstream outc(cache_path, std::ios::app);
                outc << key.str() << ' ' << z.bytes << ' ' << z.cpu << ' ' << z.wall << '\n';
            }
        }
        add(&ours, o);
        add(&zopfli, z);
        add(&ldeflate, l);
        std::printf("%-40.40s %10zu %10llu %10llu %10llu %8.2f %8.2f\n", path.filename().c_str(),
                    lines.size(), (unsigned long long)o.bytes, (unsigned long long)z.bytes,
                    (unsigned long long)l.bytes, o.wall, z.wall);
        // Shows each row at once even when stdout is a pipe or a file, where it would otherwise be
        // buffered.
        std::fflush(stdout);
    }
    std::printf("\n%d files, %llu bytes of scanlines; iterations %d, threads %d, preset %d\n", count,
                (unsigned long long)input_bytes, iterations, threads, preset);
    std::printf("%-12s %12s %10s %10s\n", "compressor", "bytes", "cpu s", "wall s");
    for (const auto& [name, m] :
         {std::pair{"ours", ours}, std::pair{"zopfli", zopfli}, std::pair{"libdeflate12", ldeflate}}) {
        std::printf("%-12s %12llu %10.2f %10.2f\n", name, (unsigned long long)m.bytes, m.cpu, m.wall);
    }
    // Without any zopfli result the ratios would divide by zero.
    if (zopfli.bytes > 0) {
        std::printf("ours/zopfli: size %.4f  cpu %.3f  wall %.3f\n",
                    double(ours.bytes) / double(zopfli.bytes), ours.cpu / zopfli.cpu,
                    ours.wall / zopfli.wall);
    }
    std::printf("ours/libdeflate12: size %.4f\n", double(ours.bytes) / double(ldeflate.bytes));
    return 0;
}
