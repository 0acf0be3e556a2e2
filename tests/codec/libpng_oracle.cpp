/*
 * Runs libpng over a PNG held in memory, to give the codec tests an independent answer: either the
 * pixels as RGBA or a verdict on whether the file is acceptable. Each public function wraps the
 * bytes in a MemoryReader and hands it to a shim, where libpng pulls data through
 * read_from_memory. Errors jump back to the setjmp in the shim, so C++ objects stay in the public
 * functions, outside the jump. Pixels leave decode_shim as a malloc'ed block that the caller
 * copies and frees.
 */
#include "codec/libpng_oracle.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace tolvar::test {

namespace {

// A cursor over bytes it does not own. pos never exceeds size, which the length check in
// read_from_memory relies on.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Subtracting cannot wrap because pos <= size, whereas pos + length could overflow. png_error
    // does not return, so the copy never runs short of data.
    if (reader->size - reader->pos < length) png_error(png, "read past end");
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
}

// libpng reports errors by longjmp, so this shim holds only plain C data;
// everything it allocates is released on both paths. Returns the pixels
// (malloc'ed, width * height * 4) or null.
uint8_t* decode_shim(MemoryReader* reader, unsigned* width, unsigned* height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    // Both pointers change after setjmp, and without volatile their values would be indeterminate
    // after a longjmp. Starting at null makes the frees harmless when the error comes before the
    // allocations.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        std::free(pixels);
        std::free(rows);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, reader, read_from_memory);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The transforms above should leave 4 bytes per pixel. Wider rows would make png_read_image
    // write past the buffer allocated next.
    if (png_get_rowbytes(png, info) != size_t{w} * 4) png_error(png, "unexpected row size");
    pixels = static_cast<uint8_t*>(std::malloc(size_t{w} * h * 4));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!pixels || !rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels + size_t{y} * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    *width = w;
    *height = h;
    return pixels;
}

// Jumps without printing, unlike libpng's default handler. An error handler must not return to
// libpng.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void note_warning(png_structp png, png_const_charp) {
    *static_cast<bool*>(png_get_error_ptr(png)) = true;
}

// Reads every row and then the chunks up to IEND into the info structure.
// Plain C data only, as in decode_shim.
bool strict_shim(MemoryReader* reader, bool* warned) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, warned, quiet_error, note_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_bytep volatile row = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        std::free(row);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, reader, read_from_memory);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_benign_errors(png, 0);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
    if (!row) png_error(png, "out of memory");
    // One row buffer serves all passes, since only the verdict matters and the pixels are dropped.
    // passes is 7 for an interlaced file and 1 otherwise.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row, nullptr);
    png_read_end(png, info);
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool libpng_refuses(const std::vector<uint8_t>& png) {
    MemoryReader reader{png.data(), png.size(), 0};
    bool warned = false;
    const bool read = strict_shim(&reader, &warned);
    return !read || warned;
}

ReferenceImage libpng_decode_rgba(const std::vector<uint8_t>& png) {
    ReferenceImage image;
    MemoryReader reader{png.data(), png.size(), 0};
    uint8_t* pixels = decode_shim(&reader, &image.width, &image.height);
    // The shim writes width and height only on success, so a failed decode returns them as 0 with
    // ok false.
    if (!pixels) return image;
    image.rgba.assign(pixels, pixels + size_t{image.width} * image.height * 4);
    std::free(pixels);
    image.ok = true;
    return image;
}

}  // namespace tolvar::test
