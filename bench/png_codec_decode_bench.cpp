// Decode time of the codec against libpng, both producing 8-bit RGBA, over
// every PNG in the given folders. Each file is decoded several times by each
// decoder in turn; the totals and their ratio are printed.
//
// Usage: png_codec_decode_bench [repeats] folder...
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/codec/png_decode.h"
#include "core/codec/whole_file.h"

namespace {

// A read cursor over bytes it does not own. Decoding advances pos, so each decode needs a new
// reader starting at 0.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Since pos never passes size, the subtraction cannot wrap, whereas pos + length could. png_error
// does not return, so the copy runs only when enough bytes are left.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->size - reader->pos < length) png_error(png, "read past end");
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
}

// libpng requires that an error handler does not return. This one jumps to the setjmp in
// libpng_decode without printing a message.
void silent_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void silent_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: this function holds only plain C data.
// `pixels` must have room for width * height * 4 bytes (it is grown by the
// caller after a first call that reports the size). Returns false on error.
bool libpng_decode(MemoryReader* reader, uint8_t* pixels, size_t capacity, unsigned* width,
                   unsigned* height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, silent_error, silent_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Assigned after setjmp and read after a longjmp, so it must be volatile to have a defined
    // value in the cleanup branch. Until the malloc it is null, which std::free accepts.
    png_bytep* volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        std::free(rows);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, reader, read_from_memory);
    // Raises libpng's default limits on width and height, which would refuse very large images.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    *width = w;
    *height = h;
    // The size has already been stored when this check fails, which is how a call with capacity 0
    // reports it while returning false.
    if (size_t{w} * h * 4 > capacity) png_error(png, "buffer too small");
    // These transforms bring every colour type to 8-bit RGBA: palette and low-depth grey are
    // expanded, 16-bit samples cut to 8, grey spread to RGB, and opaque alpha added where there is
    // none. They must be set before png_read_update_info, and the row stride of w * 4 below
    // depends on them.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!rows) png_error(png, "out of memory");
    // Rows lie without padding in the caller's buffer: at width 100, row 2 starts at byte 800.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels + size_t{y} * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int first_dir = 1;
    int repeats = 5;
    // A first argument beginning with a digit is taken as the repeat count, and "0" becomes 1. A
    // folder whose name begins with a digit needs a prefix such as "./" in first place.
    if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        repeats = std::max(1, std::atoi(argv[1]));
        first_dir = 2;
    }
    std::vector<std::filesystem::path> files;
    // Only the top level of each folder is searched, and the extension must be lower case.
    for (int i = first_dir; i < argc; ++i)
        for (const auto& e : std::filesystem::directory_iterator(argv[i]))
            if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());

    double ours_total = 0, libpng_total = 0;
    size_t decoded = 0, mismatched = 0, pixels_total = 0;
    std::vector<uint8_t> reference;
    for (const auto& path : files) {
        const std::vector<uint8_t> bytes = tolvar::read_whole_file(path.string());
        // Only files both decoders accept are timed.
        unsigned w = 0, h = 0;
        MemoryReader probe{bytes.data(), bytes.size(), 0};
        // This call has no room for pixels and is expected to fail; only a width still at 0 shows
        // that the header could not be read.
        if (!libpng_decode(&probe, nullptr, 0, &w, &h) && w == 0) continue;
        reference.assign(size_t{w} * h * 4, 0);
        MemoryReader first{bytes.data(), bytes.size(), 0};
        if (!libpng_decode(&first, reference.data(), reference.size(), &w, &h)) continue;
        tolvar::State check_state;
        std::vector<uint8_t> check;
        if (tolvar::decode_png_bytes(check, &w, &h, check_state, bytes) != 0) continue;
        // A mismatch is counted and reported, but the file is still timed.
        if (check != reference) ++mismatched;
        ++decoded;
        pixels_total += size_t{w} * h;

        // Alternating the decoders within each repeat spreads slow changes in machine load over
        // both totals.
        for (int r = 0; r < repeats; ++r) {
            auto start = std::chrono::steady_clock::now();
            // Both decoders deliver into a fresh buffer.
            MemoryReader reader{bytes.data(), bytes.size(), 0};
            // The array is left uninitialised, so no time goes into clearing it before libpng
            // writes the pixels.
            std::unique_ptr<uint8_t[]> fresh(new uint8_t[reference.size()]);
            libpng_decode(&reader, fresh.get(), reference.size(), &w, &h);
            fresh.reset();
            libpng_total += seconds_since(start);

            start = std::chrono::steady_clock::now();
            tolvar::State state;
            std::vector<uint8_t> pixels;
            tolvar::decode_png_bytes(pixels, &w, &h, state, bytes);
            ours_total += seconds_since(start);
        }
    }
    // Pixels are counted once per file while the seconds below cover all repeats: one 1-megapixel
    // file at 5 repeats prints 1.0 Mpixels and the time of five decodes.
    std::printf("files decoded by both: %zu of %zu (pixel mismatches: %zu), %.1f Mpixels, %d repeats\n",
                decoded, files.size(), mismatched, pixels_total / 1e6, repeats);
    std::printf("libpng: %.3f s   ours: %.3f s   ratio ours/libpng: %.3f\n", libpng_total, ours_total,
                ours_total / libpng_total);
    return 0;
}
