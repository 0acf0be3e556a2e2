/*
 * Composes APNG files into full-canvas pictures with libpng and integer arithmetic, so that tests
 * have a result to check animations against. compose_apng rebuilds each frame as a still PNG,
 * decodes it, draws it on a running canvas and records the canvas with its duration. same_timeline
 * then compares two results by what a viewer sees and for how long, not by how the frames are
 * stored. The remaining helpers read, write and crop RGBA images and run apngasm to make
 * animations.
 */
#include "apng/apng_oracle.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <numeric>

#include "codec/png_builder.h"
#include "support/test_support.h"

namespace tolvar::test {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers type and data, hence the +4: an empty
// IEND stores length 0 and a CRC over four bytes. The start is kept as an index because the
// inserts can move the buffer.
void add_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(data.size() + 4))));
}

// One frame decoded by libpng's simplified interface.
bool decode_with_libpng(const std::vector<uint8_t>& png, uint32_t w, uint32_t h, std::vector<uint8_t>* rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    if (image.width != w || image.height != h) {
        png_image_free(&image);
        return false;
    }
    rgba->assign(PNG_IMAGE_SIZE(image), 0);
    // No gamma handling: the bytes as stored, as the engine keeps them.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Size, place, duration num/den in seconds and drawing rules of one frame. Dispose 1 clears the
// frame's area after display and 2 restores the earlier canvas; blend 0 replaces pixels, other
// values composite them.
struct Control {
    uint32_t w, h, x, y;
    uint16_t num, den;
    uint8_t dispose, blend;
};

void over(uint8_t* d, const uint8_t* s) {
    // The integer compositing rule, written out again.
    if (s[3] == 0) return;
    if (s[3] == 255 || d[3] == 0) {
        std::memcpy(d, s, 4);
        return;
    }
    // The weights stay in units of 255 * 255, so alpha is not rounded early. Source value 200 at
    // alpha 128 over 100 at alpha 255: g is 32640, h is 32385, l is 65025, giving colour 150 and
    // alpha 255. l cannot be 0, since a source alpha of 0 has returned above.
    const unsigned g = s[3] * 255u, h = (255u - s[3]) * d[3], l = g + h;
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((s[k] * g + d[k] * h) / l);
    d[3] = static_cast<uint8_t>(l / 255);
}

}  // namespace

// A failure returns whatever was gathered so far; ok is set only at the two successful ends, so
// test it before using the frames.
OracleAnimation compose_apng(const std::vector<uint8_t>& file) {
    OracleAnimation a;
    const std::vector<Chunk> chunks = parse_chunks(file);
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) return a;
    const std::vector<uint8_t> ihdr = chunks[0].data;
    a.width = be32(ihdr.data());
    a.height = be32(ihdr.data() + 4);
    std::vector<Chunk> header_chunks;  // PLTE, tRNS
    for (const Chunk& c : chunks) {
        if (c.type == "acTL" && c.data.size() == 8) {
            a.has_actl = true;
            a.plays = be32(c.data.data() + 4);
        }
        if (c.type == "fcTL") ++a.frame_chunks;
        if ((c.type == "PLTE" || c.type == "tRNS") && header_chunks.size() < 2) header_chunks.push_back(c);
    }
    std::vector<uint8_t> canvas(size_t{a.width} * a.height * 4, 0);
    // Wraps one frame's zlib data as a still PNG: the file's IHDR with only width and height
    // replaced, so bit depth, colour type and interlacing carry over. A width of 300 becomes the
    // bytes 0, 0, 1, 44.
    auto decode_frame = [&](const Control& fc, const std::vector<uint8_t>& zdata,
                            std::vector<uint8_t>* rgba) {
        std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
        std::vector<uint8_t> h = ihdr;
        h[0] = static_cast<uint8_t>(fc.w >> 24);
        h[1] = static_cast<uint8_t>(fc.w >> 16);
        h[2] = static_cast<uint8_t>(fc.w >> 8);
        h[3] = static_cast<uint8_t>(fc.w);
        h[4] = static_cast<uint8_t>(fc.h >> 24);
        h[5] = static_cast<uint8_t>(fc.h >> 16);
        h[6] = static_cast<uint8_t>(fc.h >> 8);
        h[7] = static_cast<uint8_t>(fc.h);
        add_chunk(png, "IHDR", h);
        for (const Chunk& c : header_chunks) add_chunk(png, c.type.c_str(), c.data);
        add_chunk(png, "IDAT", zdata);
        add_chunk(png, "IEND", {});
        return decode_with_libpng(png, fc.w, fc.h, rgba);
    };
    // Without acTL the file is a still image: all its IDAT data forms a single frame lasting 1/10
    // second.
    if (!a.has_actl) {
        std::vector<uint8_t> z;
        for (const Chunk& c : chunks)
            if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
        OracleFrame f;
        if (!decode_frame(Control{a.width, a.height, 0, 0, 1, 10, 0, 0}, z, &f.rgba)) return a;
        f.num = 1;
        f.den = 10;
        a.frames.push_back(std::move(f));
        a.ok = true;
        return a;
    }
    // have turns true at the first fcTL; from then on fc and z describe the frame being gathered,
    // and index counts the frames already finished.
    bool have = false;
    Control fc{};
    std::vector<uint8_t> z;
    size_t index = 0;
    // Closes the frame held in fc and z: decode, draw, record the canvas, then dispose. The canvas
    // is recorded before disposal, because disposal only prepares it for the next frame.
    auto finish = [&]() {
        std::vector<uint8_t> rgba;
        if (!decode_frame(fc, z, &rgba)) return false;
        if (fc.x + fc.w > a.width || fc.y + fc.h > a.height) return false;
        // The copy is taken before drawing, so that dispose 2 can put it back.
        std::vector<uint8_t> before = canvas;
        for (uint32_t y = 0; y < fc.h; ++y)
            for (uint32_t x = 0; x < fc.w; ++x) {
                uint8_t* d = &canvas[((size_t{fc.y} + y) * a.width + fc.x + x) * 4];
                const uint8_t* s = &rgba[(size_t{y} * fc.w + x) * 4];
                if (fc.blend == 0 || index == 0)
                    std::memcpy(d, s, 4);
                else
                    over(d, s);
            }
        OracleFrame f;
        f.rgba = canvas;
        f.num = fc.num;
        // APNG defines a denominator of 0 as 100; the replacement also keeps the later fractions
        // valid.
        f.den = fc.den == 0 ? 100 : fc.den;
        a.frames.push_back(std::move(f));
        uint8_t dispose = fc.dispose;
        // The first frame has no earlier picture to restore, so restoring counts as clearing.
        if (index == 0 && dispose == 2) dispose = 1;
        if (dispose == 2) canvas = before;
        if (dispose == 1)
            for (uint32_t y = 0; y < fc.h; ++y)
                std::memset(&canvas[((size_t{fc.y} + y) * a.width + fc.x) * 4], 0, size_t{fc.w} * 4);
        ++index;
        z.clear();
        return true;
    };
    std::vector<uint8_t> hidden;
    for (const Chunk& c : chunks) {
        // IDAT data ahead of the first fcTL is the default image, which is not part of the
        // animation; it is kept apart and decoded at the end.
        if (c.type == "IDAT" && !have) hidden.insert(hidden.end(), c.data.begin(), c.data.end());
        if (c.type == "fcTL") {
            // A new fcTL is what ends the previous frame's data; the last frame has no successor
            // and is finished after the loop.
            if (have && !finish()) return a;
            const uint8_t* d = c.data.data();
            fc = Control{be32(d + 4),
                         be32(d + 8),
                         be32(d + 12),
                         be32(d + 16),
                         static_cast<uint16_t>(d[20] << 8 | d[21]),
                         static_cast<uint16_t>(d[22] << 8 | d[23]),
                         d[24],
                         d[25]};
            have = true;
        } else if (c.type == "IDAT" && have) {
            z.insert(z.end(), c.data.begin(), c.data.end());
        } else if (c.type == "fdAT" && have) {
            // fdAT starts with a four-byte sequence number; the rest continues the zlib stream
            // just as IDAT does.
            z.insert(z.end(), c.data.begin() + 4, c.data.end());
        } else if (c.type == "IEND") {
            break;
        }
    }
    if (have && !finish()) return a;
    if (!hidden.empty() &&
        !decode_frame(Control{a.width, a.height, 0, 0, 0, 100, 0, 0}, hidden, &a.default_image))
        return a;
    a.ok = true;
    return a;
}

namespace {

// Colour is compared only where alpha is not 0: (255, 0, 0, 0) and (0, 0, 0, 0) count as the same,
// since neither shows.
bool same_picture(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (a[i + 3] != b[i + 3]) return false;
        if (a[i + 3] && std::memcmp(&a[i], &b[i], 3)) return false;
    }
    return true;
}

// Joins runs of equal pictures into one with the summed time, so a repeated frame and one longer
// frame compare as equal. Two frames of 1/10 give 20/100, reduced to 1/5. Reducing at each step
// keeps the products small.
std::vector<OracleFrame> joined(const OracleAnimation& a) {
    std::vector<OracleFrame> out;
    for (const OracleFrame& f : a.frames) {
        if (!out.empty() && same_picture(out.back().rgba, f.rgba)) {
            OracleFrame& last = out.back();
            last.num = last.num * f.den + f.num * last.den;
            last.den *= f.den;
            const uint64_t g = std::gcd(last.num, last.den);
            if (g > 1) last.num /= g, last.den /= g;
            continue;
        }
        out.push_back(f);
        const uint64_t g = std::gcd(out.back().num, out.back().den);
        if (g > 1) out.back().num /= g, out.back().den /= g;
    }
    return out;
}

}  // namespace

// Compares canvas size, pictures and times; the play count and the default image are left out. why
// is written only on a mismatch and may be null.
bool same_timeline(const OracleAnimation& a, const OracleAnimation& b, std::string* why) {
    auto say = [&](const std::string& s) {
        if (why) *why = s;
        return false;
    };
    if (!a.ok || !b.ok) return say("an animation did not compose");
    if (a.width != b.width || a.height != b.height) return say("canvas sizes differ");
    const std::vector<OracleFrame> x = joined(a), y = joined(b);
    if (x.size() != y.size())
        return say("pictures: " + std::to_string(x.size()) + " vs " + std::to_string(y.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        if (!same_picture(x[i].rgba, y[i].rgba)) return say("picture " + std::to_string(i) + " differs");
        if (x[i].num * y[i].den != y[i].num * x[i].den)
            return say("time of picture " + std::to_string(i) + " differs: " + std::to_string(x[i].num) +
                       "/" + std::to_string(x[i].den) + " vs " + std::to_string(y[i].num) + "/" +
                       std::to_string(y[i].den));
    }
    return true;
}

RgbaImage read_rgba(const std::filesystem::path& path) {
    RgbaImage img;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return img;
    image.format = PNG_FORMAT_RGBA;
    img.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, img.rgba.data(), 0, nullptr)) {
        // Width and height are filled in only once the pixels are decoded, and a failed read
        // leaves rgba empty.
        img.width = image.width;
        img.height = image.height;
    } else {
        img.rgba.clear();
    }
    png_image_free(&image);
    return img;
}

void write_frame(const std::filesystem::path& path, const RgbaImage& src, FrameFormat format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = src.width;
    image.height = src.height;
    std::vector<uint8_t> px;
    const size_t n = size_t{src.width} * src.height;
    switch (format) {
        case FrameFormat::rgba:
            image.format = PNG_FORMAT_RGBA;
            px = src.rgba;
            break;
        case FrameFormat::rgb:
            image.format = PNG_FORMAT_RGB;
            for (size_t i = 0; i < n; ++i) px.insert(px.end(), &src.rgba[i * 4], &src.rgba[i * 4 + 3]);
            break;
        case FrameFormat::gray:
            image.format = PNG_FORMAT_GRAY;
            // Grey is taken from the green byte alone, so it matches the source only where red,
            // green and blue are equal.
            for (size_t i = 0; i < n; ++i) px.push_back(src.rgba[i * 4 + 1]);
            break;
        case FrameFormat::gray_alpha:
            image.format = PNG_FORMAT_GA;
            for (size_t i = 0; i < n; ++i) {
                px.push_back(src.rgba[i * 4 + 1]);
                px.push_back(src.rgba[i * 4 + 3]);
            }
            break;
    }
    png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr);
    png_image_free(&image);
}

// Coordinates wrap around the source, so a crop can run over its edge: from a source 4 wide, x 3
// and w 3 take columns 3, 0 and 1. The source must not be empty, as its size is the divisor.
RgbaImage crop(const RgbaImage& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.rgba.resize(size_t{w} * h * 4);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            std::memcpy(&out.rgba[(size_t{r} * w + c) * 4],
                        &src.rgba[((size_t{(y + r) % src.height}) * src.width + (x + c) % src.width) * 4], 4);
    return out;
}

std::vector<uint8_t> assemble(const std::filesystem::path& dir, const std::vector<RgbaImage>& frames,
                              FrameFormat format, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/bin/apngasm", (dir / "anim.png").string()};
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04zu.png", i + 1);
        write_frame(dir / name, frames[i], format);
        argv.push_back((dir / name).string());
    }
    argv.insert(argv.end(), options.begin(), options.end());
    std::string output;
    // A failed run returns an empty vector and leaves the frame files in dir; after a success they
    // are removed and anim.png stays.
    if (run_program(argv, &output) != 0) return {};
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04zu.png", i + 1);
        std::filesystem::remove(dir / name);
    }
    return read_file(dir / "anim.png");
}

bool have_apngasm() {
    // This has to be the same path that assemble runs.
    return std::filesystem::exists("/usr/bin/apngasm");
}

}  // namespace tolvar::test
