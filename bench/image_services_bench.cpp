// Times the resampler and the quantizer on decoded images, for the scripts
// that compare them with the peer tools in one run.
//   image_services_bench resize SCALE FILE.png...    total seconds of resample
//   image_services_bench quantize QUALITY OUT_DIR FILE.png...
//       writes OUT_DIR/<name> as the engine's lossy palette PNG and prints
//       the total seconds of quantization and encoding
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/codec/png_decode.h"
#include "core/codec/whole_file.h"
#include "core/image/resize.h"
#include "core/png/lossy_palette.h"

using namespace tolvar;
using Clock = std::chrono::steady_clock;

namespace {

bool load(const std::string& path, std::vector<uint8_t>& pixels, unsigned& w, unsigned& h) {
    State state;
    pixels.clear();
    return decode_png_bytes(pixels, &w, &h, state, read_whole_file(path)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s resize SCALE FILE... | quantize QUALITY OUT_DIR FILE...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    double seconds = 0;
    if (mode == "resize") {
        const double scale = std::atof(argv[2]);
        for (int i = 3; i < argc; ++i) {
            std::vector<uint8_t> pixels;
            unsigned w = 0, h = 0;
            if (!load(argv[i], pixels, w, h)) continue;
            const unsigned w2 = std::max(1u, static_cast<unsigned>(w * scale));
            const unsigned h2 = std::max(1u, static_cast<unsigned>(h * scale));
            std::vector<uint8_t> out(size_t{w2} * h2 * 4);
            const auto t0 = Clock::now();
            resample(pixels.data(), w, h, out.data(), w2, h2, 4);
            seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
    } else if (mode == "quantize" && argc >= 5) {
        const int quality = std::atoi(argv[2]);
        const std::filesystem::path out_dir = argv[3];
        for (int i = 4; i < argc; ++i) {
            std::vector<uint8_t> pixels;
            unsigned w = 0, h = 0;
            if (!load(argv[i], pixels, w, h)) continue;
            JobOptions job_asked;
            job_asked.quality = static_cast<uint8_t>(quality);
            job_asked.quality_unset = 0;
            job_asked.png_mode = PngMode::lossy_palette;
            job_asked.png_level = 255;  // the default level of a run
            ImageJob job(job_asked);
            job.width = w;
            job.height = h;
            job.pixel_count = w * h;
            std::vector<uint8_t> result;
            const auto t0 = Clock::now();
            encode_lossy_palette(result, pixels, false, png_settled_as_asked(job.options), &job);
            seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            write_whole_file((out_dir / std::filesystem::path(argv[i]).filename()).string(), result);
        }
    } else {
        return 2;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
