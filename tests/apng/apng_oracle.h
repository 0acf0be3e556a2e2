// Test helpers for animated PNGs that share nothing with the engine's
// loader: an independent composer (chunks parsed by the test builder, each
// frame decoded by libpng), a timeline comparison, and fixtures made with
// Debian's apngasm from frames cut out of real images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::test {

struct OracleFrame {
    std::vector<uint8_t> rgba;
    uint64_t num = 0, den = 1;  // display time in seconds, exact
};

struct OracleAnimation {
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint32_t plays = 0;
    uint32_t frame_chunks = 0;  // fcTL chunks in the file
    bool has_actl = false;
    std::vector<OracleFrame> frames;
    // The default image when it is not a frame (IDAT before the first fcTL).
    std::vector<uint8_t> default_image;
};

// Composes every frame of an APNG (or the one image of a PNG) onto the
// canvas. The default image is a frame only when an fcTL precedes it.
OracleAnimation compose_apng(const std::vector<uint8_t>& file);

// True when both show the same pictures for the same time: consecutive
// equal pictures are joined first. Pixels with alpha 0 compare by alpha.
bool same_timeline(const OracleAnimation& a, const OracleAnimation& b, std::string* why = nullptr);

// An RGBA image read with libpng.
struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
RgbaImage read_rgba(const std::filesystem::path& path);

// libpng's simplified formats used for frames.
enum class FrameFormat { rgba, rgb, gray, gray_alpha };
void write_frame(const std::filesystem::path& path, const RgbaImage& image, FrameFormat format);
// A w x h window of `src` at (x, y), wrapping around its edges.
RgbaImage crop(const RgbaImage& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Writes the frames as frame001.png ... into `dir` and assembles them with
// apngasm (`options` e.g. {"-z0", "1", "20"}); returns the file's bytes,
// empty when apngasm failed.
std::vector<uint8_t> assemble(const std::filesystem::path& dir, const std::vector<RgbaImage>& frames,
                              FrameFormat format, const std::vector<std::string>& options);

bool have_apngasm();

}  // namespace tolvar::test
