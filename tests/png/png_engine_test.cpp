// The PNG road of the engine, run as a process: bad files are left alone,
// the thread count changes no result, the preview modes write only the
// preview files, and lossy modes never make a file larger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;
using test::PngBuilder;
using test::run_core;

// PngSuite names tell the format: basn2c08 is colour type 2 at 8 bits, basn6a08 is type 6, RGBA,
// and basn2c16 has 16 bits per channel.
ByteVec suite(const std::string& name) {
    return test::read_file(test::corpus_file("pngsuite/" + name));
}

// A real image rebuilt with extra chunks after IHDR.
ByteVec with_chunks(const ByteVec& png, const std::vector<test::Chunk>& extra) {
    // The builder writes the signature and a new CRC for each chunk, so the rebuilt file is well
    // formed even with additions. The extras come right after IHDR, ahead of any PLTE or IDAT, in
    // the order given.
    PngBuilder b;
    for (const auto& c : test::parse_chunks(png)) {
        b.chunk(c.type, c.data);
        if (c.type == "IHDR")
            for (const auto& e : extra) b.chunk(e.type, e.data);
    }
    return b.bytes();
}

TEST(PngEngine, BadFilesAreLeftByteForByte) {
    const ByteVec good = suite("basn2c08.png");
    ByteVec truncated_idat = good;
    // Takes the 12 bytes of IEND and 28 more before it, so the image data ends early and no end
    // chunk follows.
    truncated_idat.resize(good.size() - 40);
    ByteVec after_iend = good;
    // A whole chunk after IEND (the builder's signature dropped below).
    const ByteVec text_chunk = PngBuilder().chunk("tEXt", {'a', 0, 'b'}).bytes();
    // The insertion puts the builder's 8 signature bytes at offset good.size(), and the erase
    // removes exactly those. What is left is the good file followed directly by a tEXt chunk.
    after_iend.insert(after_iend.end(), text_chunk.begin(), text_chunk.end());
    after_iend.erase(after_iend.begin() + static_cast<long>(good.size()),
                     after_iend.begin() + static_cast<long>(good.size()) + 8);
    // Four rows of a filter byte and four 8-bit indices, 20 bytes in all. The 2-bit images of the
    // same size need only 4 * 2 = 8 of them.
    const ByteVec idat = test::zlib_compress(ByteVec(4 * 5, 0));
    struct Case {
        const char* name;
        ByteVec bytes;
    };
    // 100000 * 100000 pixels don't fit 32 bits. "ABCD" is critical because its first letter is
    // upper case, so a decoder that doesn't know it may not skip it. A 6-byte PLTE has two
    // entries, which makes three tRNS bytes too many and leaves 0 and 1 as the valid indices.
    // Filling the rows with 2 also sets filter type 2, Up, so they decode to 2, 4, 6 and 8, all
    // past the palette. The 45-byte file holds the signature, IHDR and 12 bytes of what follows.
    const std::vector<Case> cases = {
        {"bad PLTE CRC",
         PngBuilder().ihdr(4, 4, 2, 3).chunk("PLTE", ByteVec(12, 3), true).idat(idat).iend().bytes()},
        {"truncated IDAT", truncated_idat},
        {"absurd size", PngBuilder().ihdr(100000, 100000, 8, 2).idat(idat).iend().bytes()},
        {"unknown critical chunk", with_chunks(good, {{"ABCD", {1, 2, 3}}})},
        {"tRNS longer than PLTE", PngBuilder()
                                      .ihdr(4, 4, 2, 3)
                                      .chunk("PLTE", ByteVec(6, 3))
                                      .chunk("tRNS", {1, 2, 3})
                                      .idat(idat)
                                      .iend()
                                      .bytes()},
        {"16-bit lossless", suite("basn2c16.png")},
        {"zero length", {}},
        {"only a header", ByteVec(good.begin(), good.begin() + 45)},
        // Colours the file never names: its pixel data would be lost.
        {"palette image without PLTE", PngBuilder().ihdr(4, 4, 8, 3).idat(idat).iend().bytes()},
        {"palette index past the PLTE entries", PngBuilder()
                                                    .ihdr(4, 4, 8, 3)
                                                    .chunk("PLTE", ByteVec(6, 3))
                                                    .idat(test::zlib_compress(ByteVec(5 * 4, 2)))
                                                    .iend()
                                                    .bytes()},
        {"chunk type not four letters", with_chunks(good, {{"tE1t", {1, 2, 3}}})},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / "f.png";
        test::write_file(p, c.bytes);
        const int code = run_core({"-l", "-png-s1", p.string()});
        // Shells use codes from 128 up for a process killed by a signal. A refusal must be nonzero
        // but below that, so a crash doesn't pass for one.
        EXPECT_LT(code, 128);
        EXPECT_NE(code, 0);
        EXPECT_EQ(test::read_file(p), c.bytes);
    }
    // Trailing bytes and chunks after IEND do not stop a good image.
    for (const ByteVec& bytes : {after_iend}) {
        const fs::path p = dir / "g.png";
        test::write_file(p, bytes);
        // The bytes are not compared here, since a good image may be rewritten; only success is
        // required.
        EXPECT_EQ(run_core({"-l", "-png-s0", p.string()}), 0);
    }
}

TEST(PngEngine, ProfileCompanionsFollowTheProfile) {
    test::ScratchDir dir;
    const ByteVec base = suite("basn6a08.png");
    const fs::path with = dir / "with.png", without = dir / "without.png";
    // The bytes 1, 2 after the profile name are no valid zlib stream, yet iCCP is expected to
    // survive, so the test needs no readable profile. The second file differs only in lacking
    // iCCP.
    test::write_file(
        with, with_chunks(base, {{"iCCP", {'p', 0, 0, 1, 2}}, {"npTc", {9}}, {"tEXt", {'k', 0, 'v'}}}));
    test::write_file(without, with_chunks(base, {{"npTc", {9}}, {"tEXt", {'k', 0, 'v'}}}));
    // Both files go through one process, so a profile seen in one must not decide the fate of npTc
    // in the other.
    ASSERT_EQ(run_core({"-l", "-png-s1", with.string(), without.string()}), 0);
    // The space after each type keeps a search from matching across two neighbouring names.
    auto types = [](const fs::path& p) {
        std::string all;
        for (const auto& c : test::parse_chunks(test::read_file(p))) all += c.type + " ";
        return all;
    };
    EXPECT_NE(types(with).find("iCCP"), std::string::npos);
    EXPECT_NE(types(with).find("npTc"), std::string::npos);
    EXPECT_EQ(types(with).find("tEXt"), std::string::npos);
    EXPECT_EQ(types(without).find("npTc"), std::string::npos);
}

// Up to 12 gathered files plus the PngSuite ones. Names starting with x are left out because
// PngSuite gives them to its deliberately corrupt files, which could not meet the decoding check.
std::vector<fs::path> sample_files() {
    std::vector<fs::path> files = test::gathered_files("png");
    if (files.size() > 12) files.resize(12);
    for (const auto& f : test::corpus_files("pngsuite", ".png"))
        if (f.filename().string()[0] != 'x') files.push_back(f);
    return files;
}

TEST(PngEngine, ThreadCountChangesNoResult) {
    test::ScratchDir one, two;
    for (const auto& f : sample_files()) {
        // copy_file throws when the target exists, so file names must be unique across both
        // sources of samples.
        fs::copy_file(f, one / f.filename().string());
        fs::copy_file(f, two / f.filename().string());
        // copy_file takes over the source's permissions, so a read-only corpus would give
        // read-only copies. Both folders get the same mode, leaving the process count as the only
        // difference between the runs.
        fs::permissions(one / f.filename().string(), fs::perms(0644));
        fs::permissions(two / f.filename().string(), fs::perms(0644));
    }
    run_core({"-quiet", "-png-s2", "-process=2", one.path().string()});
    run_core({"-quiet", "-png-s2", "-process=3", two.path().string()});
    // The exit codes are not looked at; equal bytes for each file are the whole criterion, so a
    // file that both runs leave alone passes too.
    for (const auto& entry : fs::directory_iterator(one.path())) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(test::read_file(entry.path()), test::read_file(two / entry.path().filename().string()));
    }
}

// Every mode must shrink real files as a whole (an engine that does
// nothing fails here), never grow one, and leave only files libpng reads.
TEST(PngEngine, LossyModesShrinkRealFilesNeverGrowOneAndStayDecodable) {
    // Each option set starts again from the original samples in its own folder, so no set works on
    // another's output. The empty one is the automatic mode.
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"-q=40"}, {"-png-s0", "-q=95"}, {"-resize=24"}, {"-resize=64"}, {"-srgb"}}) {
        SCOPED_TRACE(options.empty() ? "automatic" : options.back());
        test::ScratchDir dir;
        std::vector<std::pair<fs::path, ByteVec>> before;
        uint64_t total_before = 0, total_after = 0;
        for (const auto& f : sample_files()) {
            const fs::path p = dir / f.filename().string();
            before.emplace_back(p, test::read_file(f));
            test::write_file(p, before.back().second);
            total_before += before.back().second.size();
        }
        std::vector<std::string> args = {"-quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.path().string());
        // Rules out only the crash range; what happened to each file is judged below from its
        // bytes.
        EXPECT_LT(run_core(args), 128);
        for (const auto& [p, bytes] : before) {
            SCOPED_TRACE(p.filename().string());
            const ByteVec after = test::read_file(p);
            total_after += after.size();
            EXPECT_LE(after.size(), bytes.size());
            // Unchanged bytes are the input's own and say nothing about the encoder, so only
            // rewritten files are decoded.
            if (after != bytes) {
                EXPECT_TRUE(test::libpng_decode_rgba(after).ok);
            }
        }
        // Strictly less, while a single file may keep its size. This is the check that an engine
        // leaving everything alone would fail.
        EXPECT_LT(total_after, total_before);
    }
}

// An RGBA image whose fully transparent pixels hide colours of their own:
// a smooth opaque gradient (which the automatic mode may take lossily) and
// clear pixels with noise under them, or with a few hidden colours.
ByteVec with_hidden_colours(bool noisy) {
    constexpr uint32_t side = 64;
    ByteVec raw;
    // A fixed start value and wrapping 32-bit arithmetic give the same image on every run. Bits 16
    // to 23 are used below because the lowest bits of such a generator repeat after short periods.
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < side; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < side; ++x) {
            noise = noise * 1103515245u + 12345u;
            // A checkerboard of 8 x 8 squares: (0, 0) is opaque, (8, 0) clear and (8, 8) opaque
            // again, so half the pixels hide a colour.
            const bool clear = ((x / 8) + (y / 8)) % 2 != 0;
            const uint8_t hidden = noisy ? static_cast<uint8_t>(noise >> 16) : static_cast<uint8_t>(x & 0xC0);
            if (clear) {
                // Blue is 7 and not 0, so no clear pixel is zero in all four channels; the colour
                // count skips such pixels.
                raw.insert(raw.end(), {hidden, static_cast<uint8_t>(hidden ^ 0x5A), 7, 0});
            } else {
                // x and y stop at 63, so the products reach 252 and fit a byte.
                raw.insert(raw.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 128, 255});
            }
        }
    }
    return PngBuilder().ihdr(side, side, 8, 6).idat(test::zlib_compress(raw)).iend().bytes();
}

// -noalpha keeps the colours under fully transparent pixels in every mode:
// a lossy mode that would rework them gives way to a lossless encoding.
TEST(PngEngine, NoAlphaKeepsHiddenColoursInEveryMode) {
    for (bool noisy : {true, false}) {
        for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
                 {"-png-s1"}, {"-png-s4"}, {"-q=40", "-png-s1"}, {"-l", "-png-s1"}}) {
            SCOPED_TRACE(std::string(noisy ? "noise" : "few colours") + " under clear pixels, " +
                         options.front());
            test::ScratchDir dir;
            const ByteVec input = with_hidden_colours(noisy);
            test::write_file(dir / "a.png", input);
            // -noalpha goes in front of every option set, among them a lossy quality and a
            // lossless run, because the promise doesn't depend on the mode.
            std::vector<std::string> args = {"-noalpha"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back((dir / "a.png").string());
            EXPECT_EQ(run_core(args), 0);
            // Both sides are decoded to RGBA by libpng, so a result stored in another colour type
            // still compares pixel by pixel.
            const test::ReferenceImage before = test::libpng_decode_rgba(input);
            const test::ReferenceImage after = test::libpng_decode_rgba(test::read_file(dir / "a.png"));
            ASSERT_TRUE(after.ok);
            size_t changed_hidden = 0;
            for (size_t i = 0; i < before.rgba.size(); i += 4) {
                EXPECT_EQ(after.rgba[i + 3], before.rgba[i + 3]);
                // Only colours under alpha 0 are compared, as a lossy mode may change visible
                // ones. Counting the differences gives one number on failure instead of a message
                // for each pixel.
                if (before.rgba[i + 3] == 0 && std::memcmp(&after.rgba[i], &before.rgba[i], 3) != 0)
                    ++changed_hidden;
            }
            EXPECT_EQ(changed_hidden, 0u);
        }
    }
}

// The automatic mode's palette images go through the lossless search of
// their level as well (which may store them in another colour type): a
// lossless run over its own results finds (almost) nothing left to gain.
// Without that search these files shrink by 5 % to 45 % more.
TEST(PngEngine, PaletteResultsLeaveALosslessRunNothingToGain) {
    test::ScratchDir dir;
    const char* names[] = {"basn6a16.png", "ccwn2c08.png", "f02n2c08.png",
                           "oi9n2c16.png", "z00n2c08.png", "tbrn2c08.png"};
    for (const char* name : names) test::write_file(dir / name, suite(name));
    EXPECT_LT(run_core({"-quiet", dir.path().string()}), 128);
    std::vector<ByteVec> automatic;
    for (const char* name : names) {
        // The next run rewrites the same files in place, so the automatic results have to be read
        // before it starts.
        automatic.push_back(test::read_file(dir / name));
    }
    EXPECT_LT(run_core({"-quiet", "-l", dir.path().string()}), 128);
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const ByteVec again = test::read_file(dir / names[i]);
        // Allows a gain of at most 1 %: from 1000 bytes the second run may go down to 990.
        // Multiplying both sides keeps the comparison in whole numbers.
        EXPECT_GE(again.size() * 100, automatic[i].size() * 99);
        const test::ReferenceImage first = test::libpng_decode_rgba(automatic[i]);
        const test::ReferenceImage second = test::libpng_decode_rgba(again);
        ASSERT_TRUE(first.ok && second.ok);
        // Has to stop the test on a mismatch, because the loop below indexes both images with the
        // same offset.
        ASSERT_EQ(first.rgba.size(), second.rgba.size());
        size_t differing = 0;  // visible pixels; hidden colours may change
        for (size_t p = 0; p < first.rgba.size(); p += 4)
            differing += first.rgba[p + 3] != second.rgba[p + 3] ||
                         (first.rgba[p + 3] != 0 && std::memcmp(&first.rgba[p], &second.rgba[p], 3) != 0);
        EXPECT_EQ(differing, 0u);
    }
}

// googletest builds a new fixture for each test, so each one starts with its own two folders.
// Previews are looked for in folder_ and inputs are kept in work_, so the two can't be confused.
class PreviewFolder : public ::testing::Test {
protected:
    bool has(const char* name) const { return fs::exists(folder_ / name); }
    test::AppDataFolder folder_;
    test::ScratchDir work_;
};

TEST_F(PreviewFolder, PreviewModesWriteOnlyTheirFiles) {
    const fs::path input = work_ / "a.png";
    const ByteVec bytes = suite("basn6a08.png");
    test::write_file(input, bytes);
    // The order of the three runs matters, because each check relies on what earlier runs left in
    // the folder. The check mode must write nothing, -preview-original adds the view alone, and
    // only -preview adds the result.
    EXPECT_EQ(run_core({"-preview-check", input.string()}), 0);
    EXPECT_FALSE(has("temp-view.png"));
    EXPECT_EQ(run_core({"-preview-original", input.string()}), 0);
    EXPECT_TRUE(has("temp-view.png"));
    EXPECT_FALSE(has("temp-result-png.png"));
    EXPECT_EQ(run_core({"-preview", "-q=50", input.string()}), 0);
    EXPECT_TRUE(has("temp-result-png.png"));
    EXPECT_EQ(test::read_file(input), bytes) << "previews never touch the input";
    const test::ReferenceImage view = test::libpng_decode_rgba(test::read_file(folder_ / "temp-view.png"));
    EXPECT_TRUE(view.ok);
    // The PngSuite image is 32 pixels wide, so the view has kept its full width.
    EXPECT_EQ(view.width, 32u);
}

TEST_F(PreviewFolder, CheckRefusesAPaletteImageWithoutColours) {
    const fs::path input = work_ / "no-plte.png";
    const ByteVec bytes =
        PngBuilder().ihdr(4, 4, 8, 3).idat(test::zlib_compress(ByteVec(5 * 4, 0))).iend().bytes();
    test::write_file(input, bytes);
    const int code = run_core({"-preview-check", input.string()});
    EXPECT_NE(code, 0);
    // 22 is the code for animated files, so this refusal has to be told apart from it.
    EXPECT_NE(code, 22);
    EXPECT_LT(code, 128);
    EXPECT_FALSE(has("temp-view.png"));
    EXPECT_EQ(test::read_file(input), bytes);
}

TEST_F(PreviewFolder, AnimatedFilesAreRefusedWith22) {
    const fs::path input = work_ / "anim.png";
    // An acTL chunk announcing one frame is enough to count as animated, with no fcTL in the file.
    const ByteVec bytes = with_chunks(suite("basn2c08.png"), {{"acTL", {0, 0, 0, 1, 0, 0, 0, 0}}});
    test::write_file(input, bytes);
    EXPECT_EQ(run_core({"-preview-check", input.string()}), 22);
    EXPECT_EQ(run_core({"-preview", input.string()}), 22);
    EXPECT_EQ(run_core({input.string()}), 0) << "a normal run leaves animated files alone";
    EXPECT_EQ(test::read_file(input), bytes);
}

TEST(PngEngine, NoTimeKeepsTheOldTimeOfAFileThatShrank) {
    test::ScratchDir dir;
    const fs::path p = dir / "a.png";
    test::write_file(p, suite("basn2c08.png"));
    // The first entry is the access time and the second the modification time. Both start at the
    // same old value, so the checks at the end can tell which of them was put back.
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, p.c_str(), old, 0);
    const auto size_before = fs::file_size(p);
    ASSERT_EQ(run_core({"-notime", "-l", p.string()}), 0);
    // Without a smaller file the test would prove nothing, since a file that was never rewritten
    // keeps its old time anyway.
    ASSERT_LT(fs::file_size(p), size_before);
    struct stat st {};
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Only the modification time is restored; the access time has moved on from the old value.
    EXPECT_GT(st.st_atim.tv_sec, 1000000000);
}

}  // namespace
}  // namespace tolvar
