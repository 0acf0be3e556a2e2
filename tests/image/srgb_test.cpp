/*
 * Checks the conversion of PNG and JPEG pixels to sRGB and the choice of the iCCP chunk that
 * supplies a PNG's profile. Profiles are read from installed files or built in memory, wrapped
 * into small images made here, and handed to the converter with a separate buffer of random
 * pixels, whose length is independent of the image in the file. Expected values come from outside
 * the tested code: lcms2 called directly for pixels, libpng for the chunk choice. The job's
 * keep_iccp tells the outcome: 0 after a conversion, 1 when the pixels were left alone.
 */
#include "core/image/srgb.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "codec/png_builder.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

using test::Bytes;

const char* const adobe_rgb = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

Bytes profile_bytes(const char* path) {
    return test::read_file(path);
}

// A profile made in memory: CMYK device space, with a small table to Lab.
// The profile's bytes; the profile is closed.
Bytes saved_and_closed(cmsHPROFILE p) {
    // The first call has no buffer and only reports the size; the second fills a buffer of that
    // size. The handle is closed before the return, so the caller must not use it again.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// A tiny output profile: a few header fields and one AToB0 table, the one lcms2 uses from device
// colours to Lab for the perceptual intent. That is enough for a conversion source, so no
// installed CMYK profile is needed.
Bytes synthetic_cmyk_profile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Two grid points on each of the four ink axes make 16 nodes; everything between them is
    // interpolated.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    auto sampler = [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        // Black counts double and the divisor is 5, so ink runs from 0 to 1: no ink gives a
        // lightness of 65535, all four inks give 0. The other two outputs start at the middle,
        // 32768, and each shifted term is at most 8191, so they stay between 24577 and 40959 and
        // cannot overflow.
        const double ink = (in[0] + in[1] + in[2] + 2.0 * in[3]) / (5.0 * 65535.0);
        out[0] = static_cast<cmsUInt16Number>(65535.0 * (1.0 - ink));
        out[1] = static_cast<cmsUInt16Number>(32768 + (in[1] >> 3) - (in[0] >> 3));
        out[2] = static_cast<cmsUInt16Number>(32768 + (in[1] >> 3) - (in[2] >> 3));
        return TRUE;
    };
    cmsStageSampleCLut16bit(clut, sampler, nullptr, 0);
    // From here the pipeline owns the stage, so freeing the pipeline frees both. Writing the tag
    // stores a copy, which is why the pipeline can go before the profile is saved.
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    return saved_and_closed(p);
}

// What lcms2 gives when called directly, on a copy.
Bytes direct_lcms(const Bytes& profile, Bytes pixels, size_t count, uint32_t in, uint32_t out) {
    cmsHPROFILE src = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE dst = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(src, in, dst, out, INTENT_PERCEPTUAL, 0);
    // For these 8-bit formats the sum is the bytes in a pixel: 3 + 1 for RGBA, 3 + 0 for RGB. With
    // flags 0 lcms2 does not copy the extra channel, so each alpha byte keeps the 0 it is created
    // with here.
    Bytes result(count * (T_CHANNELS(out) + T_EXTRA(out)));
    cmsDoTransform(t, pixels.data(), result.data(), static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(t);
    cmsCloseProfile(src);
    cmsCloseProfile(dst);
    return result;
}

Bytes random_pixels(size_t count, unsigned channels, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes px(count * channels);
    for (auto& v : px) v = static_cast<uint8_t>(rng());
    return px;
}

// A 4 x 4 RGBA PNG with any profile bytes at all in its iCCP chunk (none
// when empty).
void write_png_with_iccp(const std::string& path, const Bytes& profile) {
    test::PngBuilder png;
    png.ihdr(4, 4, 8, 6);
    if (!profile.empty()) {
        // The chunk starts with the keyword, its closing zero and compression method 0; the zlib
        // stream follows.
        Bytes iccp = {'t', 'e', 's', 't', 0, 0};
        const Bytes packed = test::zlib_compress(profile);
        iccp.insert(iccp.end(), packed.begin(), packed.end());
        png.chunk("iCCP", iccp);
    }
    Bytes raw;
    // Each row is filter byte 0 and 4 pixels of 4 bytes. They only complete the file; the
    // conversions run on other buffers.
    for (int y = 0; y < 4; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), 16, 200);
    }
    test::write_file(path, png.idat(test::zlib_compress(raw)).iend().bytes());
}

TEST(PngToSrgb, ConvertsLikeLcmsAndKeepsAlpha) {
    const Bytes profile = profile_bytes(adobe_rgb);
    ASSERT_FALSE(profile.empty()) << "colord-data provides the profile";
    test::ScratchDir dir;
    const std::string path = (dir / "tagged.png").string();
    write_png_with_iccp(path, profile);
    EXPECT_EQ(read_png_icc_profile(test::read_file(path)), std::string(profile.begin(), profile.end()));

    const size_t count = 5000;
    const Bytes original = random_pixels(count, 4, 1);
    Bytes pixels = original;
    ProfiledPixels job;
    // 5000 pixels against the 16 in the file: the converter has to go by this count and not by the
    // PNG header.
    job.pixel_count = count;
    convert_png_to_srgb(test::read_file(path), pixels.data(), job);
    EXPECT_EQ(job.keep_iccp, 0);
    EXPECT_NE(pixels, original);
    // The direct result has no alpha of its own, so the original alpha is filled in before the
    // whole buffers are compared.
    Bytes want = direct_lcms(profile, original, count, TYPE_RGBA_8, TYPE_RGBA_8);
    for (size_t i = 0; i < count; ++i) {
        want[i * 4 + 3] = original[i * 4 + 3];
        ASSERT_EQ(pixels[i * 4 + 3], original[i * 4 + 3]) << "alpha untouched at " << i;
    }
    EXPECT_EQ(pixels, want);
}

TEST(PngToSrgb, WithoutAUsableProfileNothingChanges) {
    test::ScratchDir dir;
    Bytes broken = profile_bytes(adobe_rgb);
    // An ICC header alone takes 128 bytes, so 100 bytes do not hold even that.
    broken.resize(100);
    Bytes lab = profile_bytes("/usr/share/color/icc/ITULab.icc");
    struct Case {
        const char* name;
        Bytes profile;
    };
    // The first two cases have no readable profile; the last two have one for a colour space other
    // than RGB, which cannot describe these pixels.
    const Case cases[] = {
        {"none", {}}, {"truncated", broken}, {"cmyk-on-rgb", synthetic_cmyk_profile()}, {"lab-on-rgb", lab}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".png")).string();
        write_png_with_iccp(path, c.profile);
        const Bytes original = random_pixels(100, 4, 2);
        Bytes pixels = original;
        ProfiledPixels job;
        job.pixel_count = 100;
        convert_png_to_srgb(test::read_file(path), pixels.data(), job);
        EXPECT_EQ(pixels, original);
        EXPECT_EQ(job.keep_iccp, 1);
    }
    Bytes pixels = random_pixels(10, 4, 3);
    ProfiledPixels job;
    job.pixel_count = 10;
    convert_png_to_srgb(Bytes{}, pixels.data(), job);  // no file at all
    EXPECT_EQ(job.keep_iccp, 1);
}

// ------------------------------------------- which iCCP chunk counts

// libpng's reading of the profile, up to the image data: the oracle for
// which chunk counts and which profiles a reader accepts.
std::string libpng_icc_profile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    // A null error function keeps libpng's default, which jumps back to the setjmp below; the
    // empty function drops warnings.
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // Filled only after setjmp returns, by copy; nothing here has a destructor
    // that a longjmp could skip.
    char* copy = nullptr;
    png_uint_32 size = 0;
    // On a libpng error setjmp returns again with a value other than 0, which skips the block and
    // goes on to the clean-up, so a refused file gives an empty string.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_charp name = nullptr;
        int method = 0;
        png_bytep profile = nullptr;
        if (png_get_iCCP(png, info, &name, &method, &profile, &size) && profile && size > 0) {
            // The profile belongs to the info struct, so it is copied before that struct is
            // destroyed.
            copy = static_cast<char*>(std::malloc(size));
            std::memcpy(copy, profile, size);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    std::string result = copy ? std::string(copy, size) : std::string();
    std::free(copy);
    return result;
}

// The method byte is written as given while the data is zlib in every case, so a case can declare
// a method that a reader has to refuse.
Bytes iccp_data(const std::string& keyword, uint8_t method, const Bytes& profile) {
    Bytes data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.push_back(method);
    const Bytes packed = test::zlib_compress(profile);
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
}

Bytes gray_profile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The profile holds its own copy of the curve, so the curve can be freed before the profile is
    // saved.
    cmsFreeToneCurve(curve);
    return saved_and_closed(p);
}

// The profile with four header bytes at `at` replaced.
Bytes with_field(Bytes profile, size_t at, const char* value) {
    // Copies four characters without the closing zero. The cases use three places in the ICC
    // header: 12 for the device class, 20 for the connection space and 36 for the acsp signature.
    // The profile is passed by value, so the caller's bytes stay intact.
    std::memcpy(profile.data() + at, value, 4);
    return profile;
}

// For an IDAT entry only the position counts; its data and bad_crc are ignored, because the image
// data is built from the pixel rows.
struct ChunkSpec {
    std::string type;  // "IDAT" marks where the image data goes
    Bytes data;
    bool bad_crc = false;
};

// A 4 x 4 image of `color_type` (0 gray, 2 RGB, 3 palette; 8 bits) with the
// chunks in order; the image data comes where the list says, else last.
Bytes png_with_chunks(uint8_t color_type, const std::vector<ChunkSpec>& chunks) {
    // Four RGB pixels take 12 bytes, four gray or palette ones take 4.
    const size_t row = color_type == 2 ? 12 : 4;
    Bytes raw;
    for (int y = 0; y < 4; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), row, 0);
    }
    test::PngBuilder png;
    png.ihdr(4, 4, 8, color_type);
    // The palette is written ahead of the list, so with colour type 3 a listed iCCP chunk comes
    // after PLTE. One entry is enough, since every pixel has index 0.
    if (color_type == 3) png.chunk("PLTE", {10, 20, 30});
    bool image_written = false;
    for (const ChunkSpec& c : chunks) {
        if (c.type == "IDAT") {
            png.idat(test::zlib_compress(raw));
            image_written = true;
        } else {
            png.chunk(c.type, c.data, c.bad_crc);
        }
    }
    if (!image_written) png.idat(test::zlib_compress(raw));
    return png.iend().bytes();
}

// Each case: the profile our reader takes must be libpng's, and whether one
// is taken at all is said by the case, so that both agreeing on nothing is
// caught too.
TEST(PngIccProfile, TheChunkThatCountsIsTheOneLibpngTakes) {
    const Bytes adobe = profile_bytes(adobe_rgb);
    ASSERT_FALSE(adobe.empty()) << "colord-data provides the profile";
    const Bytes gray = gray_profile();
    Bytes padded = adobe;
    padded.insert(padded.end(), 100, 7);  // bytes past the declared size
    // Ten bytes fewer than the profile's own header declares.
    const Bytes cut(adobe.begin(), adobe.end() - 10);
    Bytes many_tags = adobe;
    // The tag count is a big-endian number right after the 128-byte header; 0x7f in its top byte
    // claims more than two billion tags.
    many_tags[128] = 0x7f;  // a tag table far past the end
    Bytes bad_intent = adobe;
    // The intent takes bytes 64 to 67, big-endian, so a 1 in the top byte makes it at least
    // 16777216.
    bad_intent[64] = 1;  // a rendering intent above 16 bits
    const Bytes good = iccp_data("ICC profile", 0, adobe);
    const Bytes srgb = {0};
    struct Case {
        const char* name;
        uint8_t color_type;
        std::vector<ChunkSpec> chunks;
        bool kept;
    };
    // Several cases pair up to fix a limit. A gAMA of 16 lets the profile through and 15 does not;
    // 0x2540be40 = 625000000 passes and one more does not. A keyword of 79 bytes is accepted, an
    // empty one or one of 80 is not. A second full iCCP chunk cancels the good one in either
    // order, although the gray profile would be refused on RGB by itself; one too short to count
    // changes nothing. A zero gAMA takes the profile away even when it comes later, while a valid
    // sRGB does so only when it comes first.
    const Case cases[] = {
        {"rgb", 2, {{"iCCP", good}}, true},
        {"gray profile on gray", 0, {{"iCCP", iccp_data("g", 0, gray)}}, true},
        {"palette", 3, {{"iCCP", good}}, false},  // after PLTE
        {"after sRGB", 2, {{"sRGB", srgb}, {"iCCP", good}}, false},
        {"before sRGB", 2, {{"iCCP", good}, {"sRGB", srgb}}, true},
        {"second of two", 2, {{"iCCP", iccp_data("a", 0, gray)}, {"iCCP", good}}, false},
        {"first of two", 2, {{"iCCP", good}, {"iCCP", iccp_data("b", 0, gray)}}, false},
        {"after other chunks",
         2,
         {{"gAMA", {0, 0, 0xb1, 0x8f}}, {"tEXt", {'a', 0, 'b'}}, {"iCCP", good}},
         true},
        {"after the image data", 2, {{"IDAT", {}}, {"iCCP", good}}, false},
        {"damaged CRC", 2, {{"iCCP", good, true}}, true},
        {"too short to count, then one", 2, {{"iCCP", {'a', 0, 0, 1, 2}}, {"iCCP", good}}, true},
        {"one, then one too short to count", 2, {{"iCCP", good}, {"iCCP", {'a', 0, 0, 1, 2}}}, true},
        {"after a malformed sRGB", 2, {{"sRGB", {0, 0}}, {"iCCP", good}}, true},
        {"after sRGB of a bad intent", 2, {{"sRGB", {9}}, {"iCCP", good}}, false},
        {"after a zero gAMA", 2, {{"gAMA", {0, 0, 0, 0}}, {"iCCP", good}}, false},
        {"before a zero gAMA", 2, {{"iCCP", good}, {"gAMA", {0, 0, 0, 0}}}, false},
        {"after a gAMA of 15", 2, {{"gAMA", {0, 0, 0, 15}}, {"iCCP", good}}, false},
        {"after a gAMA of 16", 2, {{"gAMA", {0, 0, 0, 16}}, {"iCCP", good}}, true},
        {"after a short gAMA", 2, {{"gAMA", {0, 0, 0}}, {"iCCP", good}}, true},
        {"after a huge gAMA", 2, {{"gAMA", {0x25, 0x40, 0xbe, 0x41}}, {"iCCP", good}}, false},
        {"after the largest gAMA", 2, {{"gAMA", {0x25, 0x40, 0xbe, 0x40}}, {"iCCP", good}}, true},
        {"empty keyword", 2, {{"iCCP", iccp_data("", 0, adobe)}}, false},
        {"79-byte keyword", 2, {{"iCCP", iccp_data(std::string(79, 'k'), 0, adobe)}}, true},
        {"80-byte keyword", 2, {{"iCCP", iccp_data(std::string(80, 'k'), 0, adobe)}}, false},
        {"compression method 1", 2, {{"iCCP", iccp_data("m", 1, adobe)}}, false},
        {"stream shorter than declared", 2, {{"iCCP", iccp_data("s", 0, cut)}}, false},
        {"stream longer than declared", 2, {{"iCCP", iccp_data("l", 0, padded)}}, true},
        {"gray profile on rgb", 2, {{"iCCP", iccp_data("g", 0, gray)}}, false},
        {"rgb profile on gray", 0, {{"iCCP", good}}, false},
        {"not marked acsp", 2, {{"iCCP", iccp_data("x", 0, with_field(adobe, 36, "abcd"))}}, false},
        {"device link", 2, {{"iCCP", iccp_data("x", 0, with_field(adobe, 12, "link"))}}, false},
        {"abstract", 2, {{"iCCP", iccp_data("x", 0, with_field(adobe, 12, "abst"))}}, false},
        {"odd connection space", 2, {{"iCCP", iccp_data("x", 0, with_field(adobe, 20, "RGB "))}}, false},
        {"tags past the end", 2, {{"iCCP", iccp_data("x", 0, many_tags)}}, false},
        {"rendering intent", 2, {{"iCCP", iccp_data("x", 0, bad_intent)}}, false},
        {"stream cut short", 2, {{"iCCP", Bytes(good.begin(), good.end() - 40)}}, false},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "case.png").string();
        test::write_file(path, png_with_chunks(c.color_type, c.chunks));
        const std::string ours = read_png_icc_profile(test::read_file(path)),
                          theirs = libpng_icc_profile(path);
        // Compared as a plain bool, so a mismatch prints the two sizes and not two binary
        // profiles.
        EXPECT_TRUE(ours == theirs) << ours.size() << " bytes against libpng's " << theirs.size();
        EXPECT_EQ(!ours.empty(), c.kept);
    }
}

// A small JPEG with the profile in APP2 chunks; `duplicate_first` makes two
// chunks both numbered 1.
Bytes jpeg_with_icc(const Bytes& profile, bool cmyk, bool duplicate_first) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Given a null buffer, the library allocates one and replaces it as the output grows.
    // Destroying the compressor does not free it, so the bytes are copied and the buffer is
    // released by hand at the end.
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = cmyk ? 4 : 3;
    // Has to be set before jpeg_set_defaults, which derives the colour space of the file from it.
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    // Markers can be written only after the start of compression and before the first row of
    // pixels.
    if (duplicate_first) {
        for (int i = 0; i < 2; ++i) {
            // The signature with its zero takes 12 bytes, then come chunk number 1 and the total
            // of 2. Both chunks carry the same first half, so number 2 never arrives and the
            // profile cannot be put together.
            Bytes chunk = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 2};
            chunk.insert(chunk.end(), profile.begin(), profile.begin() + profile.size() / 2);
            jpeg_write_marker(&c, JPEG_APP0 + 2, chunk.data(), static_cast<unsigned>(chunk.size()));
        }
    } else {
        jpeg_write_icc_profile(&c, profile.data(), static_cast<unsigned>(profile.size()));
    }
    Bytes row(16 * c.input_components, 90);
    for (int y = 0; y < 16; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + out_size);
    std::free(out);
    return bytes;
}

// Decodes the header with every APPn saved, then converts `pixels`.
ProfiledPixels convert_jpeg(const Bytes& jpeg, Bytes& pixels, uint8_t stride, size_t count) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    // Has to come before the header is read, because libjpeg otherwise skips the contents of these
    // markers. 0xFFFF is long enough to keep any marker whole.
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    ProfiledPixels job;
    job.pixel_stride = stride;
    job.pixel_count = static_cast<uint32_t>(count);
    // The profile is taken from the markers saved in d, so d must live until the conversion is
    // done.
    convert_jpeg_to_srgb(&d, pixels.data(), job);
    jpeg_destroy_decompress(&d);
    return job;
}

TEST(JpegToSrgb, RgbAndInvertedCmykConvertLikeLcms) {
    const Bytes adobe = profile_bytes(adobe_rgb), cmyk = synthetic_cmyk_profile();
    const size_t count = 3000;

    const Bytes rgb = random_pixels(count, 3, 4);
    Bytes pixels = rgb;
    ProfiledPixels job = convert_jpeg(jpeg_with_icc(adobe, false, false), pixels, 3, count);
    EXPECT_EQ(job.keep_iccp, 0);
    EXPECT_EQ(job.pixel_stride, 3);
    EXPECT_EQ(pixels, direct_lcms(adobe, rgb, count, TYPE_RGB_8, TYPE_RGB_8));

    const Bytes ink = random_pixels(count, 4, 5);
    // The CMYK buffer holds 4 bytes a pixel going in and 3 coming out: the converter works in
    // place and lowers pixel_stride to match. The 3000 results fill the first 9000 of 12000 bytes,
    // and the rest is not compared.
    pixels = ink;
    job = convert_jpeg(jpeg_with_icc(cmyk, true, false), pixels, 4, count);
    EXPECT_EQ(job.pixel_stride, 3);
    // The reversed format reads 255 as no ink, the way inverted CMYK is stored in JPEG files.
    const Bytes want = direct_lcms(cmyk, ink, count, TYPE_CMYK_8_REV, TYPE_RGB_8);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + count * 3), want) << "packed at 3 bytes a pixel";
}

TEST(JpegToSrgb, InconsistentChunksOrABrokenProfileChangeNothing) {
    const Bytes adobe = profile_bytes(adobe_rgb);
    // Enough for the 128-byte header, but not for the whole profile which that header declares.
    Bytes broken(adobe.begin(), adobe.begin() + 200);
    // The first file fails when its chunks are put together; the second has properly numbered
    // chunks and fails at the profile itself.
    for (const Bytes& jpeg : {jpeg_with_icc(adobe, false, true), jpeg_with_icc(broken, false, false)}) {
        const Bytes rgb = random_pixels(256, 3, 6);
        Bytes pixels = rgb;
        ProfiledPixels job = convert_jpeg(jpeg, pixels, 3, 256);
        EXPECT_EQ(pixels, rgb);
        EXPECT_EQ(job.keep_iccp, 1);
    }
}

}  // namespace
}  // namespace tolvar
