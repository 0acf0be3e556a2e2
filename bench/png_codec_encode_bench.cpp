// Encode time and size of the codec at fast compressors 8 and 10 against
// libpng's default writer at zlib level 9, on the same decoded 8-bit RGBA
// pixels of every PNG in the given folders, in one run. Our encoder picks
// its colour mode from the pixels (as every engine trial does) with the
// minimum-entropy filter strategy; libpng writes the pixels as RGBA with its
// default adaptive filtering.
//
// Usage: png_codec_encode_bench folder...
#include <png.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/search/compressor_select.h"
#include "core/codec/whole_file.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Sink {
    std::vector<uint8_t> bytes;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}
void flush_nothing(png_structp) {}
void silent_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void silent_warning(png_structp, png_const_charp) {}

// libpng's errors longjmp: only plain C data lives in this function.
// `rows` points into the caller's pixels.
bool libpng_encode(Sink* sink, png_bytep* rows, unsigned width, unsigned height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, silent_error, silent_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, sink, write_to_memory, flush_nothing);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvar;
    double seconds[3] = {0, 0, 0};
    uint64_t bytes[3] = {0, 0, 0};
    int files = 0;
    for (int a = 1; a < argc; ++a) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
            if (entry.path().extension() != ".png") continue;
            State decoder;
            std::vector<uint8_t> pixels;
            unsigned w = 0, h = 0;
            if (decode_png_bytes(pixels, &w, &h, decoder, read_whole_file(entry.path().string())) != 0)
                continue;
            ++files;
            ImageJob job;
            job.width = w;
            job.height = h;
            job.pixel_count = w * h;
            const deflate::FastCompressor numbers[2] = {
                deflate::FastCompressor::near_optimal_depth10,
                deflate::FastCompressor::near_optimal_depth30_4_passes};
            for (int k = 0; k < 2; ++k) {
                State state;
                state.settings.filter_strategy = 8;
                select_fast_compressor(numbers[k], state, &job);
                std::vector<uint8_t> out;
                const auto t0 = Clock::now();
                encode_png_bytes(out, pixels, w, h, state, PaletteOrder{});
                seconds[k] += std::chrono::duration<double>(Clock::now() - t0).count();
                bytes[k] += out.size();
            }
            std::vector<png_bytep> rows(h);
            for (unsigned y = 0; y < h; ++y) rows[y] = pixels.data() + size_t{y} * w * 4;
            Sink sink;
            const auto t0 = Clock::now();
            libpng_encode(&sink, rows.data(), w, h);
            seconds[2] += std::chrono::duration<double>(Clock::now() - t0).count();
            bytes[2] += sink.bytes.size();
        }
    }
    std::printf("%d files\n%-14s %12s %9s %11s %11s\n", files, "writer", "bytes", "seconds", "size/libpng",
                "time/libpng");
    const char* names[3] = {"fast 8", "fast 10", "libpng -9"};
    for (int k = 0; k < 3; ++k)
        std::printf("%-14s %12llu %9.3f %11.4f %11.4f\n", names[k], static_cast<unsigned long long>(bytes[k]),
                    seconds[k], static_cast<double>(bytes[k]) / bytes[2], seconds[k] / seconds[2]);
    return 0;
}
