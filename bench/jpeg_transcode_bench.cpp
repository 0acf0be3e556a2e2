// Runs the JPEG pipeline in lossless mode over files given on the command
// line, in place (give it copies), and prints the total input and output
// bytes and the wall time. Usage: jpeg_transcode_bench LEVEL STRIP_MODE FILE...
// Stands in for "core -run -l" until the engine binary is available.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/job/job.h"
#include "core/jpg/jpeg_pipeline.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LEVEL STRIP_MODE FILE...\n", argv[0]);
        return 2;
    }
    const int level = std::atoi(argv[1]);
    const int strip = std::atoi(argv[2]);
    uint64_t in_total = 0, out_total = 0;
    double seconds = 0;
    for (int i = 3; i < argc; ++i) {
        const fs::path copy = argv[i];
        const uint64_t size = fs::file_size(copy);
        tolvar::JobOptions asked;
        asked.png_mode = tolvar::PngMode::lossless;
        asked.jpg_level = static_cast<uint8_t>(level);
        asked.strip_mode = static_cast<tolvar::StripMode>(strip);
        tolvar::ImageJob job(asked);
        job.file_size = job.best_size = static_cast<uint32_t>(size);
        const auto start = std::chrono::steady_clock::now();
        tolvar::run_jpeg_pipeline(copy.string(), &job);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        in_total += size;
        out_total += fs::file_size(copy);
    }
    std::printf("%llu %llu %.3f\n", static_cast<unsigned long long>(in_total),
                static_cast<unsigned long long>(out_total), seconds);
    return 0;
}
