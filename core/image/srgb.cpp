#include "core/image/srgb.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/codec/byte_order.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_header.h"
#include "core/codec/png_state.h"
#include "core/codec/zlib_stream.h"

namespace tolvar {

namespace {

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using UniqueProfile = std::unique_ptr<void, ProfileCloser>;

// The largest profile taken: the chunk memory cap of the common PNG
// library, so that a profile too big for other readers is not applied here
// either. A larger one counts as absent.
constexpr size_t max_profile_bytes = 8000000;
// The longest iCCP keyword, before the zero that ends it.
constexpr size_t max_keyword_bytes = 79;
// The fixed ICC header with the tag count after it; no profile is shorter.
constexpr size_t icc_header_bytes = 132;
// One entry of the tag table: signature, offset and size.
constexpr size_t icc_tag_entry_bytes = 12;
// Where the ICC header keeps the fields judged here.
constexpr size_t icc_class_at = 12;
constexpr size_t icc_colour_space_at = 16;
constexpr size_t icc_connection_space_at = 20;
constexpr size_t icc_signature_at = 36;
constexpr size_t icc_rendering_intent_at = 64;
constexpr size_t icc_tag_count_at = 128;
// Rendering intents are 16-bit codes; a larger value marks a broken header.
constexpr uint32_t max_rendering_intent = 0xfffe;
// The shortest iCCP data that counts as a chunk at all: a one-byte
// keyword, its zero, the method and the shortest zlib stream. Shorter ones
// are skipped as if absent.
constexpr uint32_t min_iccp_bytes = 14;
// The gAMA values (in 1/100000) a reader takes; one outside them marks the
// file's colour description as unusable, and the profile goes with it.
constexpr uint32_t min_gamma = 16;
constexpr uint32_t max_gamma = 625000000;

// What the chunks before PLTE and the image data say about the profile:
// its iCCP chunk, and whether the file's colour description refuses it (a
// one-byte sRGB chunk before it, a second profile, a gamma no reader takes).
struct ProfilePlace {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool refused = false;
};

// Applies one chunk's verdict to `place`.
void weigh_chunk(const PngChunk& chunk, ProfilePlace* place) {
    if (chunk.is("sRGB") && chunk.length == 1 && !place->data) place->refused = true;
    if (chunk.is("gAMA") && chunk.length == 4 &&
        (read_be32(chunk.data) < min_gamma || read_be32(chunk.data) > max_gamma))
        place->refused = true;
    if (!chunk.is("iCCP") || chunk.length < min_iccp_bytes) return;
    if (place->data) place->refused = true;
    place->data = chunk.data;
    place->length = chunk.length;
}

// The data of the iCCP chunk that counts, from the chunks up to PLTE or the
// image data; false when there is none. Its CRC is not judged here: the
// PNG road refuses a file with a damaged chunk before anything of it is
// used.
bool find_iccp_data(const std::vector<uint8_t>& file, std::vector<uint8_t>* data) {
    ProfilePlace place;
    PngChunkWalk walk(file, header_end);
    PngChunk chunk;
    while (walk.next(&chunk)) {
        if (chunk.is("IDAT") || chunk.is("PLTE") || chunk.is("IEND")) break;
        if (!chunk.length_valid() || !chunk.fits()) break;
        weigh_chunk(chunk, &place);
    }
    if (!place.data || place.refused) return false;
    data->assign(place.data, place.data + place.length);
    return true;
}

// The profile inside iCCP data: a keyword of 1 to 79 bytes and its zero,
// compression method 0, then the zlib stream. The profile is as long as its
// header says, which the stream must reach; empty when anything is wrong.
std::string inflate_profile(const std::vector<uint8_t>& data) {
    const size_t searched = std::min(data.size(), max_keyword_bytes + 1);
    const size_t keyword =
        static_cast<size_t>(std::find(data.begin(), data.begin() + searched, 0) - data.begin());
    if (keyword == 0 || keyword > max_keyword_bytes || keyword + 2 > data.size() || data[keyword + 1] != 0)
        return {};
    InflateOutput inflated;
    if (inflate_zlib_stream(data.data() + keyword + 2, data.size() - keyword - 2, max_profile_bytes, false,
                            &inflated) != 0)
        return {};
    const size_t kept = std::min(inflated.size, max_profile_bytes);
    if (kept < icc_header_bytes) return {};
    const uint32_t declared = read_be32(inflated.data.get());
    if (declared < icc_header_bytes || declared > kept) return {};
    return std::string(reinterpret_cast<const char*>(inflated.data.get()), declared);
}

// Whether the tag table and every tag lie inside the profile.
bool tags_inside(const uint8_t* profile, size_t size) {
    const uint32_t count = read_be32(profile + icc_tag_count_at);
    if (count > (size - icc_header_bytes) / icc_tag_entry_bytes) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = profile + icc_header_bytes + size_t{i} * icc_tag_entry_bytes;
        const uint32_t start = read_be32(entry + 4), length = read_be32(entry + 8);
        if (start > size || length > size - start) return false;
    }
    return true;
}

// Whether the profile describes this image's colours: marked as a profile,
// of the image's kind (RGB for a colour image, gray for a gray one), with
// an XYZ or Lab connection space, of a class that converts an image's own
// colours (no device link, no abstract profile), with a sound rendering
// intent and its tags inside it.
bool profile_fits_image(const std::string& text, unsigned color_type) {
    const auto* profile = reinterpret_cast<const uint8_t*>(text.data());
    const auto field = [&](size_t at, const char* tag) { return std::memcmp(profile + at, tag, 4) == 0; };
    const bool colour_image = (color_type & 2) != 0;
    if (!field(icc_signature_at, "acsp")) return false;
    if (!field(icc_colour_space_at, colour_image ? "RGB " : "GRAY")) return false;
    if (!field(icc_connection_space_at, "XYZ ") && !field(icc_connection_space_at, "Lab ")) return false;
    if (field(icc_class_at, "link") || field(icc_class_at, "abst")) return false;
    if (read_be32(profile + icc_rendering_intent_at) > max_rendering_intent) return false;
    return tags_inside(profile, text.size());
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

std::string read_png_icc_profile(const std::vector<uint8_t>& file) {
    State state;
    unsigned width = 0, height = 0;
    if (inspect_png_header(&width, &height, state, file.data(), file.size()) != 0) return {};
    std::vector<uint8_t> data;
    if (!find_iccp_data(file, &data)) return {};
    const std::string profile = inflate_profile(data);
    if (profile.empty() || !profile_fits_image(profile, state.png_info.color.color_type)) return {};
    return profile;
}

void convert_png_to_srgb(const std::vector<uint8_t>& file, uint8_t* pixels, ProfiledPixels& image) {
    const std::string profile = read_png_icc_profile(file);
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
