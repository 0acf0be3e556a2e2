#include "core/image/srgb.h"

#include <lcms2.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
// clang-format off
#include <jpeglib.h>

#include "core/platform/stdio_handles.h"
// clang-format on

namespace tolvar {

namespace {

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using UniqueProfile = std::unique_ptr<void, ProfileCloser>;

// The engine prints nothing: libpng's warnings are dropped and its errors
// only end the read.
void silent_warning(png_structp, png_const_charp) {}
[[noreturn]] void silent_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// libpng reports fatal errors by longjmp; everything between setjmp and the
// return is plain C data, so no destructor can be skipped. Returns a
// malloc'd copy of the iCCP profile, or null.
unsigned char* read_iccp_with_libpng(FILE* file, png_uint_32* length) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, silent_error, silent_warning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    unsigned char* copy = nullptr;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 size = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &size) && profile && size > 0) {
            copy = static_cast<unsigned char*>(std::malloc(size));
            if (copy) {
                std::memcpy(copy, profile, size);
                *length = size;
            }
        }
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return copy;
}

}  // namespace

bool convert_with_profile(const uint8_t* profile, size_t profile_size, uint8_t* pixels, size_t count,
                          uint32_t in_format, uint32_t out_format) {
    if (!profile || profile_size == 0 || profile_size > UINT32_MAX) return false;
    UniqueProfile source(cmsOpenProfileFromMem(profile, static_cast<cmsUInt32Number>(profile_size)));
    if (!source) return false;
    UniqueProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return false;
    std::unique_ptr<void, TransformDeleter> transform(
        cmsCreateTransform(source.get(), in_format, srgb.get(), out_format, INTENT_PERCEPTUAL, 0));
    if (!transform) return false;
    // lcms2 walks the pixels in order, so input and output may share the
    // buffer even when the output pixel is narrower.
    constexpr size_t chunk = size_t{1} << 30;  // cmsDoTransform counts in 32 bits
    const size_t in_bytes = T_BYTES(in_format) * (T_CHANNELS(in_format) + T_EXTRA(in_format));
    const size_t out_bytes = T_BYTES(out_format) * (T_CHANNELS(out_format) + T_EXTRA(out_format));
    for (size_t done = 0; done < count; done += chunk) {
        const size_t n = std::min(chunk, count - done);
        cmsDoTransform(transform.get(), pixels + done * in_bytes, pixels + done * out_bytes,
                       static_cast<cmsUInt32Number>(n));
    }
    return true;
}

std::string read_png_icc_profile(const std::string& path) {
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    png_uint_32 length = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> profile(read_iccp_with_libpng(file.get(), &length),
                                                                 &std::free);
    if (!profile) return {};
    return std::string(reinterpret_cast<const char*>(profile.get()), length);
}

void convert_png_to_srgb(const std::string& path, uint8_t* pixels, ProfiledPixels& image) {
    const std::string profile = read_png_icc_profile(path);
    if (profile.empty()) return;
    if (convert_with_profile(reinterpret_cast<const uint8_t*>(profile.data()), profile.size(), pixels,
                             image.pixel_count, TYPE_RGBA_8, TYPE_RGBA_8))
        image.keep_iccp = 0;
}

void convert_jpeg_to_srgb(jpeg_decompress_struct* decompressor, uint8_t* pixels, ProfiledPixels& image) {
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (!jpeg_read_icc_profile(decompressor, &data, &length) || !data) return;
    std::unique_ptr<JOCTET, decltype(&std::free)> profile(data, &std::free);
    // Four components are stored inverted (255 minus the ink) by the Adobe
    // applications, which mark their files with an Adobe segment; files
    // without one hold the ink itself.
    const uint32_t cmyk_format = decompressor->saw_Adobe_marker ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    const uint32_t in_format = image.pixel_stride == 4 ? cmyk_format : TYPE_RGB_8;
    if (!convert_with_profile(profile.get(), length, pixels, image.pixel_count, in_format, TYPE_RGB_8))
        return;
    image.keep_iccp = 0;
    image.pixel_stride = 3;
}

}  // namespace tolvar
