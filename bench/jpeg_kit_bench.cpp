// The encoder kit's benchmark helper (see jpeg_kit_bench.sh).
//   jpeg_kit_bench encode IN.ppm OUT.jpg QUALITY [MODE] [off-switches...]
//     encodes with the kit (Huffman optimization on; MODE 1, 3 or 4,
//     default 1) and prints the encode time in milliseconds. Switches:
//     no-trellis, no-aq, no-bias, no-optimize.
//   jpeg_kit_bench ssim A.ppm B.ppm
//     prints the luma SSIM of two images of one size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/jpg/encoder_kit/jpeg_kit.h"
#include "jpeg_kit/luma_ssim.h"

namespace {

// The pixels are read into memory that is not cleared first, as an encoder
// reading its own input would: clearing 3 bytes a pixel was a twentieth of
// the kit's measured time on 1-megapixel photos.
struct Ppm {
    int width = 0;
    int height = 0;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> rgb;
    std::vector<uint8_t> copy() const { return std::vector<uint8_t>(rgb.get(), rgb.get() + size); }
};

// Binary PPM (P6, maxval 255), as djpeg writes it.
bool read_ppm(const char* path, Ppm* out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> out->width >> out->height >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255 || out->width <= 0 || out->height <= 0) return false;
    out->size = static_cast<size_t>(out->width) * out->height * 3;
    out->rgb.reset(new uint8_t[out->size]);
    in.read(reinterpret_cast<char*>(out->rgb.get()), static_cast<std::streamsize>(out->size));
    return static_cast<bool>(in);
}

int encode(int argc, char** argv) {
    Ppm image;
    if (argc < 5 || !read_ppm(argv[2], &image)) return 2;
    tolvar::JpegKitParams params;
    params.quality = std::atof(argv[4]);
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "no-trellis")
            params.trellis = false;
        else if (arg == "no-aq")
            params.adaptive_quantization = false;
        else if (arg == "no-bias")
            params.adaptive_bias = false;
        else if (arg == "no-optimize")
            params.optimize_huffman = false;
        else
            params.subsampling = static_cast<tolvar::JpegKitSubsampling>(std::atoi(arg.c_str()));
    }
    std::vector<uint8_t> out;
    const auto t0 = std::chrono::steady_clock::now();
    const auto status = tolvar::encode_jpeg_kit(image.rgb.get(), image.width, image.height,
                                                static_cast<size_t>(image.width) * 3, params, &out);
    const auto t1 = std::chrono::steady_clock::now();
    if (status != tolvar::JpegKitStatus::ok) return 1;
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    return 0;
}

int ssim(int argc, char** argv) {
    Ppm a, b;
    if (argc < 4 || !read_ppm(argv[2], &a) || !read_ppm(argv[3], &b)) return 2;
    if (a.width != b.width || a.height != b.height) return 2;
    std::printf("%.6f\n", tolvar::test::luma_ssim(a.copy(), b.copy(), a.width, a.height));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return encode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "ssim") == 0) return ssim(argc, argv);
    std::fprintf(
        stderr,
        "usage: jpeg_kit_bench encode IN.ppm OUT.jpg Q [MODE] [no-trellis|no-aq|no-bias|no-optimize]...\n"
        "       jpeg_kit_bench ssim A.ppm B.ppm\n");
    return 2;
}
