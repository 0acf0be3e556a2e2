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
Bytes synthetic_cmyk_profile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    auto sampler = [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        const double ink = (in[0] + in[1] + in[2] + 2.0 * in[3]) / (5.0 * 65535.0);
        out[0] = static_cast<cmsUInt16Number>(65535.0 * (1.0 - ink));
        out[1] = static_cast<cmsUInt16Number>(32768 + (in[1] >> 3) - (in[0] >> 3));
        out[2] = static_cast<cmsUInt16Number>(32768 + (in[1] >> 3) - (in[2] >> 3));
        return TRUE;
    };
    cmsStageSampleCLut16bit(clut, sampler, nullptr, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// What lcms2 gives when called directly, on a copy.
Bytes direct_lcms(const Bytes& profile, Bytes pixels, size_t count, uint32_t in, uint32_t out) {
    cmsHPROFILE src = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE dst = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(src, in, dst, out, INTENT_PERCEPTUAL, 0);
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
        Bytes iccp = {'t', 'e', 's', 't', 0, 0};
        const Bytes packed = test::zlib_compress(profile);
        iccp.insert(iccp.end(), packed.begin(), packed.end());
        png.chunk("iCCP", iccp);
    }
    Bytes raw;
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
    EXPECT_EQ(read_png_icc_profile(path), std::string(profile.begin(), profile.end()));

    const size_t count = 5000;
    const Bytes original = random_pixels(count, 4, 1);
    Bytes pixels = original;
    ProfiledPixels job;
    job.pixel_count = count;
    convert_png_to_srgb(path, pixels.data(), job);
    EXPECT_EQ(job.keep_iccp, 0);
    EXPECT_NE(pixels, original);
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
    broken.resize(100);
    Bytes lab = profile_bytes("/usr/share/color/icc/ITULab.icc");
    struct Case {
        const char* name;
        Bytes profile;
    };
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
        convert_png_to_srgb(path, pixels.data(), job);
        EXPECT_EQ(pixels, original);
        EXPECT_EQ(job.keep_iccp, 1);
    }
    Bytes pixels = random_pixels(10, 4, 3);
    ProfiledPixels job;
    job.pixel_count = 10;
    convert_png_to_srgb((dir / "missing.png").string(), pixels.data(), job);
    EXPECT_EQ(job.keep_iccp, 1);
}

// A small JPEG with the profile in APP2 chunks; `duplicate_first` makes two
// chunks both numbered 1.
Bytes jpeg_with_icc(const Bytes& profile, bool cmyk, bool duplicate_first) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = cmyk ? 4 : 3;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    if (duplicate_first) {
        for (int i = 0; i < 2; ++i) {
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
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    ProfiledPixels job;
    job.pixel_stride = stride;
    job.pixel_count = static_cast<uint32_t>(count);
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
    pixels = ink;
    job = convert_jpeg(jpeg_with_icc(cmyk, true, false), pixels, 4, count);
    EXPECT_EQ(job.pixel_stride, 3);
    const Bytes want = direct_lcms(cmyk, ink, count, TYPE_CMYK_8_REV, TYPE_RGB_8);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + count * 3), want) << "packed at 3 bytes a pixel";
}

TEST(JpegToSrgb, InconsistentChunksOrABrokenProfileChangeNothing) {
    const Bytes adobe = profile_bytes(adobe_rgb);
    Bytes broken(adobe.begin(), adobe.begin() + 200);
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
