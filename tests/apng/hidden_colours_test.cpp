// "-noalpha" on animations: the colours under fully transparent pixels
// stay exactly as the input shows them, in every composed frame. The frame
// encoder alone, on models where a clear colour is lost by blending over, by
// a disposed area that is not the model's first clear value, or by a change
// of hidden colour only; then the engine over inputs that cover every
// dispose (none, background, previous) and blend (source, over) operation,
// crafted frame by frame, and animations assembled with apngasm, composed
// by the test's own libpng-based composer: byte for byte in lossless mode,
// and under every input pixel that is clear in a default run (which may
// change what shows).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <set>
#include <utility>

#include "apng/apng_oracle.h"
#include "codec/png_builder.h"
#include "core/apng/apng_model.h"
#include "core/apng/apng_writer.h"
#include "core/job/job.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;

constexpr uint8_t dispose_none = 0, dispose_background = 1, dispose_previous = 2;
constexpr uint8_t blend_source = 0, blend_over = 1;
constexpr uint32_t canvas_w = 24, canvas_h = 20;
constexpr unsigned crafted_frames = 5;

// What the crafted frames are made of, so that the engine's model takes
// each of its colour types: few colours (a palette with several clear
// entries of different colours), one hidden colour that is not black
// (colour type 2 with a key), and many colours (RGBA).
enum class Palette { few_colours, one_hidden_key, many_colours };

struct Rgba {
    uint8_t r, g, b, a;
};

Rgba hidden_colour(Palette kind, uint32_t x, uint32_t y, unsigned frame) {
    switch (kind) {
        case Palette::few_colours:
            return {static_cast<uint8_t>((x % 4) * 60), 200, static_cast<uint8_t>((y % 2) * 90 + frame), 0};
        case Palette::one_hidden_key:
            return {200, 30, 90, 0};
        case Palette::many_colours:
            break;
    }
    return {static_cast<uint8_t>(x * 10 + frame), static_cast<uint8_t>(y * 12),
            static_cast<uint8_t>(150 + frame), 0};
}

Rgba opaque_colour(Palette kind, uint32_t x, uint32_t y, unsigned frame) {
    if (kind == Palette::few_colours)
        return {static_cast<uint8_t>(((x + frame) % 3) * 100), static_cast<uint8_t>((y % 3) * 100), 40, 255};
    return {static_cast<uint8_t>(x * 9 + frame * 31), static_cast<uint8_t>(y * 11 + frame * 7),
            static_cast<uint8_t>((x * y + frame * 50) & 0xFF), 255};
}

// Frame `frame` of a crafted animation: the first covers the canvas (a
// clear left third over hidden colours, opaque elsewhere); the others are
// a sprite moving right, clear on every third pixel.
struct CraftedFrame {
    uint32_t x, y, w, h;
    std::vector<uint8_t> rgba;
};

CraftedFrame crafted_frame(Palette kind, unsigned frame) {
    CraftedFrame f{0, 0, canvas_w, canvas_h, {}};
    if (frame > 0) f = {2 + 3 * frame, 2 + frame, 10, 8, {}};
    for (uint32_t y = 0; y < f.h; ++y)
        for (uint32_t x = 0; x < f.w; ++x) {
            const bool clear = frame == 0 ? x < canvas_w / 3 : (x + y + frame) % 3 == 0;
            const Rgba p =
                clear ? hidden_colour(kind, f.x + x, f.y + y, frame) : opaque_colour(kind, x, y, frame);
            f.rgba.insert(f.rgba.end(), {p.r, p.g, p.b, p.a});
        }
    return f;
}

ByteVec be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

ByteVec fctl(uint32_t seq, const CraftedFrame& f, uint8_t dispose, uint8_t blend) {
    ByteVec d;
    for (uint32_t v : {seq, f.w, f.h, f.x, f.y}) {
        const ByteVec b = be32(v);
        d.insert(d.end(), b.begin(), b.end());
    }
    d.insert(d.end(), {0, 1, 0, 10, dispose, blend});
    return d;
}

ByteVec zlib_rows(const CraftedFrame& f) {
    ByteVec raw;
    for (uint32_t y = 0; y < f.h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), f.rgba.begin() + y * f.w * 4, f.rgba.begin() + (y + 1) * f.w * 4);
    }
    return test::zlib_compress(raw);
}

// An RGBA animation whose every frame after the first uses `dispose` and
// `blend` (the first frame takes `dispose` too; it is blended by source).
ByteVec crafted_animation(Palette kind, uint8_t dispose, uint8_t blend) {
    test::PngBuilder b;
    ByteVec ihdr = be32(canvas_w);
    const ByteVec h = be32(canvas_h);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    ByteVec actl = be32(crafted_frames);
    const ByteVec plays = be32(0);
    actl.insert(actl.end(), plays.begin(), plays.end());
    b.chunk("IHDR", ihdr).chunk("acTL", actl);
    uint32_t seq = 0;
    for (unsigned i = 0; i < crafted_frames; ++i) {
        const CraftedFrame f = crafted_frame(kind, i);
        b.chunk("fcTL", fctl(seq++, f, dispose, i == 0 ? blend_source : blend));
        if (i == 0) {
            b.idat(zlib_rows(f));
            continue;
        }
        ByteVec fdat = be32(seq++);
        const ByteVec z = zlib_rows(f);
        fdat.insert(fdat.end(), z.begin(), z.end());
        b.chunk("fdAT", fdat);
    }
    b.iend();
    return b.bytes();
}

// The (dispose, blend) pairs of a file's fcTL chunks.
std::set<std::pair<int, int>> frame_operations(const ByteVec& png) {
    std::set<std::pair<int, int>> ops;
    for (const test::Chunk& c : test::parse_chunks(png))
        if (c.type == "fcTL" && c.data.size() == 26) ops.insert({c.data[24], c.data[25]});
    return ops;
}

// Exact display times in seconds.
struct Seconds {
    uint64_t num = 0, den = 1;
};

Seconds minus(Seconds a, Seconds b) {
    Seconds r{a.num * b.den - b.num * a.den, a.den * b.den};
    const uint64_t g = std::gcd(r.num, r.den);
    if (g > 1) r.num /= g, r.den /= g;
    return r;
}

// How a result's pictures must agree with the input's: byte for byte
// (a lossless encoding), or where the input is clear (a lossy one may
// change what shows, never the colours "-noalpha" keeps).
enum class Match { exact, clear_pixels };

std::string picture_difference(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out, Match match) {
    if (in.size() != out.size()) return "picture sizes differ";
    for (size_t p = 0; p < in.size(); p += 4) {
        if (match == Match::clear_pixels && in[p + 3] != 0) continue;
        if (std::memcmp(&in[p], &out[p], 4) != 0)
            return "pixel " + std::to_string(p / 4) + (in[p + 3] == 0 ? " (clear)" : " (visible)");
    }
    return {};
}

// Empty when the result shows, at every moment, a picture that agrees with
// the input's; else what differs. Walking both timelines by time lets
// either side join frames that show the same.
std::string timeline_difference(const test::OracleAnimation& in, const test::OracleAnimation& out,
                                Match match) {
    if (!in.ok || !out.ok) return "an animation did not compose";
    if (in.width != out.width || in.height != out.height) return "canvas sizes differ";
    if (in.frames.empty() || out.frames.empty()) return "no frames";
    size_t i = 0, j = 0;
    Seconds left_in{in.frames[0].num, in.frames[0].den}, left_out{out.frames[0].num, out.frames[0].den};
    while (i < in.frames.size() && j < out.frames.size()) {
        const std::string d = picture_difference(in.frames[i].rgba, out.frames[j].rgba, match);
        if (!d.empty()) return "input frame " + std::to_string(i) + ": " + d;
        const unsigned __int128 a = static_cast<unsigned __int128>(left_in.num) * left_out.den;
        const unsigned __int128 b = static_cast<unsigned __int128>(left_out.num) * left_in.den;
        if (a < b) {
            left_out = minus(left_out, left_in);
            if (++i < in.frames.size()) left_in = {in.frames[i].num, in.frames[i].den};
        } else if (a > b) {
            left_in = minus(left_in, left_out);
            if (++j < out.frames.size()) left_out = {out.frames[j].num, out.frames[j].den};
        } else {
            if (++i < in.frames.size()) left_in = {in.frames[i].num, in.frames[i].den};
            if (++j < out.frames.size()) left_out = {out.frames[j].num, out.frames[j].den};
        }
    }
    if (i != in.frames.size() || j != out.frames.size()) return "the timelines differ in length";
    if (in.default_image.size() != out.default_image.size()) return "default image";
    return picture_difference(in.default_image, out.default_image, match);
}

// ------------------------------------------------- the frame encoder alone

struct WriterCase {
    const char* name;
    AnimationModel model;
};

AnimationModel model_of(unsigned color_type, std::vector<uint8_t> palette, std::vector<uint8_t> trns,
                        std::vector<std::vector<uint8_t>> frames) {
    AnimationModel m;
    m.clear_colours = ClearColours::kept;
    m.width = 8, m.height = 8, m.color_type = color_type, m.bpp = bytes_per_pixel(color_type);
    m.palette = std::move(palette);
    m.trns = std::move(trns);
    for (std::vector<uint8_t>& f : frames) m.frames.push_back(AnimFrame{std::move(f), 1, 10});
    return m;
}

// Frames of one value with a rectangle of another: 8x8, `bpp` bytes each.
std::vector<uint8_t> filled(unsigned bpp, std::vector<uint8_t> back, std::vector<uint8_t> patch,
                            uint32_t x0 = 0, uint32_t y0 = 0, uint32_t x1 = 0, uint32_t y1 = 0) {
    std::vector<uint8_t> f;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            const std::vector<uint8_t>& v = in ? patch : back;
            f.insert(f.end(), v.begin(), v.begin() + bpp);
        }
    return f;
}

// A busy opaque pattern of palette entries 3 and 4, with the corners
// (0, 0) and (7, 7) clear entry `corner`: blending over, which leaves the
// unchanged pattern out, is far cheaper than redrawing it.
std::vector<uint8_t> busy_with_clear_corners(uint8_t corner) {
    std::vector<uint8_t> f(64);
    for (uint32_t i = 0; i < 64; ++i) f[i] = (i * 37 + i / 8 * 11) % 7 < 3 ? 3 : 4;
    f[0] = f[63] = corner;
    return f;
}

std::vector<WriterCase> writer_cases() {
    // Palette: 0 clear red (the first clear entry), 1 clear black, 2 clear
    // green, 3 opaque blue, 4 opaque white.
    const std::vector<uint8_t> palette = {255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const std::vector<uint8_t> trns = {0, 0, 0};
    return {
        // Blend over cannot change a clear pixel's colour: it leaves the one below.
        {"palette, a clear pixel turns from one hidden colour to another",
         model_of(3, palette, trns,
                  {busy_with_clear_corners(1), busy_with_clear_corners(2), busy_with_clear_corners(1)})},
        // A disposed area is transparent black, not the first clear entry.
        {"palette, the first clear entry is not black",
         model_of(3, palette, trns,
                  {filled(1, {4}, {3}, 2, 2, 6, 6), filled(1, {0}, {3}, 2, 2, 6, 6),
                   filled(1, {0}, {4}, 3, 3, 5, 5)})},
        // The key of an RGB model is not black either.
        {"RGB with a key that is not black", model_of(2, {}, {0, 200, 0, 30, 0, 90},
                                                      {filled(3, {10, 20, 30}, {40, 50, 60}, 0, 0, 8, 4),
                                                       filled(3, {200, 30, 90}, {40, 50, 60}, 0, 0, 8, 2),
                                                       filled(3, {200, 30, 90}, {70, 80, 90}, 0, 0, 8, 1)})},
        // Only the colour under clear pixels changes: still a change.
        {"RGBA, only hidden colours change",
         model_of(6, {}, {},
                  {filled(4, {1, 2, 3, 255}, {9, 9, 9, 0}, 0, 0, 4, 8),
                   filled(4, {1, 2, 3, 255}, {99, 9, 9, 0}, 0, 0, 4, 8),
                   filled(4, {1, 2, 3, 255}, {99, 9, 99, 0}, 0, 0, 2, 8)})},
    };
}

TEST(HiddenColoursWriter, EveryFrameShowsTheModelsColoursUnderClearPixels) {
    for (WriterCase& c : writer_cases()) {
        SCOPED_TRACE(c.name);
        JobOptions job_asked;
        job_asked.png_mode = PngMode::lossless;
        job_asked.png_level = 2;
        job_asked.worker_count = 1;
        ImageJob job(job_asked);
        ByteVec out;
        ASSERT_EQ(write_apng(out, c.model, 0, {}, &job), 0u);
        const test::OracleAnimation shown = test::compose_apng(out);
        ASSERT_TRUE(shown.ok);
        ASSERT_EQ(shown.frames.size(), c.model.frames.size());
        for (size_t f = 0; f < shown.frames.size(); ++f)
            EXPECT_EQ(picture_difference(frame_to_rgba(c.model, c.model.frames[f]), shown.frames[f].rgba,
                                         Match::exact),
                      "")
                << "frame " << f;
    }
}

// ----------------------------------------------------------- the engine

struct HiddenCase {
    std::string name;
    ByteVec bytes;
};

class HiddenColours : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_apngasm()) GTEST_SKIP() << "apngasm is not installed";
    }

    // Every crafted dispose x blend x colour kind, and apngasm's own
    // choices over frames cut from real images with colours painted under
    // their clear pixels.
    std::vector<HiddenCase> cases() {
        std::vector<HiddenCase> out;
        const std::pair<Palette, const char*> kinds[] = {{Palette::few_colours, "palette"},
                                                         {Palette::one_hidden_key, "key"},
                                                         {Palette::many_colours, "rgba"}};
        const std::pair<uint8_t, const char*> disposes[] = {
            {dispose_none, "none"}, {dispose_background, "background"}, {dispose_previous, "previous"}};
        const std::pair<uint8_t, const char*> blends[] = {{blend_source, "source"}, {blend_over, "over"}};
        for (const auto& [kind, kind_name] : kinds)
            for (const auto& [dispose, dispose_name] : disposes)
                for (const auto& [blend, blend_name] : blends)
                    out.push_back({std::string(kind_name) + "_" + dispose_name + "_" + blend_name,
                                   crafted_animation(kind, dispose, blend)});
        const test::RgbaImage gradient = test::read_rgba(test::corpus_dir() / "pngsuite" / "basn6a08.png");
        const test::RgbaImage keyed = test::read_rgba(test::corpus_dir() / "pngsuite" / "tbrn2c08.png");
        for (const auto& [name, source] :
             {std::pair{"apngasm_gradient", gradient}, std::pair{"apngasm_keyed", keyed}}) {
            std::vector<test::RgbaImage> frames;
            for (uint32_t i = 0; i < 6; ++i) {
                test::RgbaImage f = test::crop(source, i * 3, i, 24, 20);
                for (size_t p = 0; p < f.rgba.size(); p += 4)
                    if (f.rgba[p + 3] < 64) {
                        f.rgba[p + 3] = 0;
                        f.rgba[p] = static_cast<uint8_t>(p * 7 + i * 40);
                        f.rgba[p + 2] = static_cast<uint8_t>(255 - p);
                    }
                frames.push_back(std::move(f));
            }
            out.push_back(
                {name, test::assemble(dir_.path(), frames, test::FrameFormat::rgba, {"-z0", "1", "10"})});
        }
        return out;
    }
    test::ScratchDir dir_;
};

TEST_F(HiddenColours, SurviveInEveryComposedFrameForEveryDisposeAndBlend) {
    const std::vector<HiddenCase> inputs = cases();
    std::set<std::pair<int, int>> input_ops, output_ops;
    for (const HiddenCase& c : inputs) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        for (const auto& op : frame_operations(c.bytes)) input_ops.insert(op);
    }
    EXPECT_EQ(input_ops.size(), 6u) << "the inputs cover every dispose and blend operation";
    struct Mode {
        const char* name;
        std::vector<std::string> options;
        Match match;
    };
    const Mode modes[] = {{"lossless", {"-l"}, Match::exact}, {"default", {}, Match::clear_pixels}};
    for (const Mode& mode : modes) {
        for (const char* level : {"-png-s1", "-png-s4"}) {
            const std::string mode_name = mode.name + std::string(" ") + level;
            test::ScratchDir run_dir;
            for (const HiddenCase& c : inputs) test::write_file(run_dir / (c.name + ".png"), c.bytes);
            std::vector<std::string> options = {"-noalpha", level};
            options.insert(options.end(), mode.options.begin(), mode.options.end());
            options.push_back(run_dir.path().string());
            EXPECT_EQ(test::run_core(options), 0) << mode_name;
            size_t rewritten = 0;
            for (const HiddenCase& c : inputs) {
                const ByteVec out = test::read_file(run_dir / (c.name + ".png"));
                rewritten += out != c.bytes;
                for (const auto& op : frame_operations(out)) output_ops.insert(op);
                const std::string difference =
                    timeline_difference(test::compose_apng(c.bytes), test::compose_apng(out), mode.match);
                EXPECT_EQ(difference, "") << c.name << ", " << mode_name;
            }
            // Most of them shrink: the check is on the engine's own output.
            EXPECT_GE(rewritten * 4, inputs.size() * 3) << mode_name << ": " << rewritten << " rewritten";
        }
    }
    // The engine's own frame encoder took every road a clear colour can be
    // lost on: a disposed-to-background area and blending over.
    for (const std::pair<int, int>& op : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}, std::pair{2, 0}})
        EXPECT_TRUE(output_ops.count(op)) << "no output used dispose " << op.first << ", blend " << op.second;
    std::cout << "[ figures ] dispose/blend pairs the engine wrote:";
    for (const auto& [dispose, blend] : output_ops) std::cout << " " << dispose << "/" << blend;
    std::cout << "\n";
}

}  // namespace
}  // namespace tolvar
