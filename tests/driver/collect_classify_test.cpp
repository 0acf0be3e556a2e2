/*
 * Tests the two steps that precede any work on an image: turning command-line paths into a list of
 * files, and judging a single file. Each test builds its own files in a ScratchDir and passes
 * their paths as strings. Collecting picks folder entries by name without regard to content, while
 * classifying goes by size and leading bytes without regard to name, so many files here
 * deliberately have a name and content that disagree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/driver/classify_input.h"
#include "core/driver/collect_inputs.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;
using test::write_file;

// Only the 8-byte signature is real and the rest is zeros, so this is enough for a signature check
// but not for a decoder. Below 8 bytes the signature itself is cut.
Bytes png_like(size_t size) {
    Bytes b(size, 0);
    const uint8_t sig[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    std::copy(sig, sig + std::min(size, sizeof sig), b.begin());
    return b;
}

// `size` must be at least the length of `head`, because the copy does not check it.
Bytes with_head(std::initializer_list<uint8_t> head, size_t size) {
    Bytes b(size, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

// Gives list.size() when the path is absent.
size_t position(const std::vector<std::string>& list, const fs::path& p) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), p.string()) - list.begin());
}

// The 12 entries are 6 directly in the root (three files, two folders and the link), 4 in `sub`
// and 2 in `deeper`. Following the link would count the contents of `sub` a second time.
TEST(CollectInputs, WalksDepthFirstTakingOnlyImageNames) {
    ScratchDir dir;
    const fs::path root = dir / "photos";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "folder.png");
    write_file(root / "a.png", png_like(100));
    write_file(root / "notes.txt", png_like(100));
    // A JPEG signature under a name without extension is still passed over, while the .jpg files
    // below hold no signature and are listed.
    write_file(root / "noext", with_head({0xFF, 0xD8, 0xFF}, 100));
    write_file(root / "sub" / "b.jpg", Bytes(100, 1));
    write_file(root / "sub" / "e.JPEG", Bytes(100, 1));
    // Mixed case is not among the accepted spellings, so this file is missing from the expected
    // list although e.JPEG is in it.
    write_file(root / "sub" / "f.Jpg", Bytes(100, 1));
    write_file(root / "sub" / "deeper" / "c.png", png_like(100));
    write_file(root / "sub" / "deeper" / "d.webp", png_like(100));
    fs::create_directory_symlink(root / "sub", root / "link-to-sub.png");

    const CollectedInputs got = collect_inputs({root.string()});
    EXPECT_FALSE(got.failed);
    EXPECT_FALSE(got.single_file);
    EXPECT_EQ(got.folder_entry_count, 12u) << "every entry is looked at";
    // Folders are walked, not listed, and a link to a folder is neither
    // (even under an image name); other names are passed over.
    std::vector<std::string> sorted = got.files;
    // The order in which a folder yields its entries depends on the file system, so the lists are
    // compared sorted.
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> expected = {(root / "a.png").string(), (root / "sub" / "b.jpg").string(),
                                               (root / "sub" / "deeper" / "c.png").string(),
                                               (root / "sub" / "deeper" / "d.webp").string(),
                                               (root / "sub" / "e.JPEG").string()};
    EXPECT_EQ(sorted, expected);
    // A subfolder's contents come together, before anything else of its parent.
    std::vector<size_t> below_sub = {position(got.files, root / "sub" / "b.jpg"),
                                     position(got.files, root / "sub" / "e.JPEG"),
                                     position(got.files, root / "sub" / "deeper" / "c.png"),
                                     position(got.files, root / "sub" / "deeper" / "d.webp")};
    std::sort(below_sub.begin(), below_sub.end());
    // Four neighbouring positions span 3, for instance 1 to 4. If a.png came between them the span
    // would be 4.
    EXPECT_EQ(below_sub.back() - below_sub.front(), 3u);
}

TEST(CollectInputs, InputsInOrderMissingOnesFailTheRun) {
    ScratchDir dir;
    write_file(dir / "a.png", png_like(100));
    fs::create_directory(dir / "empty");

    // The same path given twice is listed twice; collecting does not remove duplicates.
    CollectedInputs twice = collect_inputs({(dir / "a.png").string(), (dir / "a.png").string()});
    EXPECT_EQ(twice.files.size(), 2u);
    EXPECT_FALSE(twice.single_file);

    CollectedInputs missing = collect_inputs({(dir / "nope.png").string()});
    EXPECT_TRUE(missing.failed);
    EXPECT_TRUE(missing.single_file) << "one missing input alone is still a single-file run";
    EXPECT_TRUE(missing.files.empty());

    // Inputs that cannot be used fail the run but do not stop it: a.png is still collected from
    // among them.
    CollectedInputs mixed =
        collect_inputs({"", (dir / "a.png").string(), "/dev/null", (dir / "empty").string()});
    EXPECT_TRUE(mixed.failed);
    EXPECT_EQ(mixed.files, std::vector<std::string>{(dir / "a.png").string()});
    EXPECT_FALSE(mixed.single_file);

    // single_file follows the number of arguments and folder entries, not the number of files
    // found, so a lone empty folder still counts.
    CollectedInputs empty_folder = collect_inputs({(dir / "empty").string()});
    EXPECT_TRUE(empty_folder.single_file) << "one argument and no folder entries";
}

TEST(CollectInputs, UnreadableSubfolderFailsTheRunButTheRestIsListed) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder (the engine-level test covers this as nobody)";
    ScratchDir dir;
    fs::create_directories(dir / "top" / "locked");
    write_file(dir / "top" / "a.png", png_like(100));
    // Mode 0 takes read and search permission even from the owner. Root would bypass it, hence the
    // skip above.
    chmod((dir / "top" / "locked").c_str(), 0);
    CollectedInputs got = collect_inputs({(dir / "top").string()});
    EXPECT_TRUE(got.failed);
    // Only one image was written, so the count of 2 includes an entry besides a.png.
    EXPECT_EQ(got.files.size(), 2u);
}

// One file to write and what classifying it must give. Failures are expected to report the type as
// unknown.
struct ClassifyCase {
    std::string name;
    Bytes content;
    Classification::Verdict verdict;
    ImageType type;
};

// A file is what its first bytes say, whatever its name.
TEST(ClassifyInput, SizeAndSignatureWhateverTheName) {
    const auto fail = Classification::Verdict::failure;
    const auto image = Classification::Verdict::image;
    // The first two cases fix the minimum size: 38 bytes pass and 37 fail, though both carry the
    // whole PNG signature. The WebP cases have no WEBP tag at offset 8, and one has X and the
    // other a zero as fourth byte, so the leading R, I, F has to be enough.
    const std::vector<ClassifyCase> cases = {
        {"a.png", png_like(38), image, ImageType::png},
        {"b.png", png_like(37), fail, ImageType::unknown},
        {"c.PNG", png_like(100), image, ImageType::png},
        {"d.Png", png_like(100), image, ImageType::png},
        {"photo.JPEG", with_head({0xFF, 0xD8, 0xFF}, 100), image, ImageType::jpeg},
        {"photo.Jpg", with_head({0xFF, 0xD8, 0xFF}, 100), image, ImageType::jpeg},
        {"photo.jfif", with_head({0xFF, 0xD8, 0xFF}, 100), image, ImageType::jpeg},
        {"text.png", Bytes(100, 'x'), fail, ImageType::unknown},
        {"swapped.jpg", png_like(100), image, ImageType::png},
        {"swapped.png", with_head({0xFF, 0xD8, 0xFF}, 100), image, ImageType::jpeg},
        {"anim.webp", with_head({'R', 'I', 'F', 'X'}, 100), image, ImageType::webp},
        {"anim.WEBP", with_head({'R', 'I', 'F'}, 40), image, ImageType::webp},
        {"noext", png_like(100), image, ImageType::png},
        {"pic.dat", with_head({0xFF, 0xD8, 0xFF}, 100), image, ImageType::jpeg},
        {"notes.txt", Bytes(100, 'x'), fail, ImageType::unknown},
    };
    ScratchDir dir;
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.content);
        const Classification got = classify_input((dir / c.name).string());
        EXPECT_EQ(got.verdict, c.verdict);
        EXPECT_EQ(got.type, c.type);
        // The size is checked only for images; a failed classification makes no promise about it.
        if (got.verdict == image) {
            EXPECT_EQ(got.size, c.content.size());
        }
    }
}

TEST(ClassifyInput, WhatIsNotARegularWritableFileFails) {
    ScratchDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so
    // an implementation that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    EXPECT_EQ(classify_input((dir / "pipe.png").string()).verdict, Classification::Verdict::failure);
    fs::create_directory(dir / "folder.png");
    EXPECT_EQ(classify_input((dir / "folder.png").string()).verdict, Classification::Verdict::failure);
    // The link's target is never created, so there is nothing behind the name to classify.
    fs::create_symlink(dir / "nowhere.png", dir / "dangling.png");
    EXPECT_EQ(classify_input((dir / "dangling.png").string()).verdict, Classification::Verdict::failure);
    fs::create_directory(dir / "sub");
    EXPECT_EQ(classify_input((dir / "sub").string()).verdict, Classification::Verdict::failure);
    // Sniffing is called directly as well, since it must cope with a FIFO without the checks of
    // classify_input in front of it.
    EXPECT_EQ(sniff_image_type((dir / "pipe.png").string()), ImageType::unknown);
}

TEST(ClassifyInput, FileOfFourGibibytesOrMoreFails) {
    ScratchDir dir;
    const fs::path big = dir / "big.png";
    write_file(big, png_like(100));
    std::error_code ec;
    // The low 32 bits of this size are 100, so a size cut to 32 bits would look like the valid
    // 100-byte file written above. Resizing keeps the signature in place, which leaves the size as
    // the only ground for refusal.
    fs::resize_file(big, (uint64_t{1} << 32) + 100, ec);  // sparse on every common file system
    if (ec) GTEST_SKIP() << "file system refuses large sparse files";
    EXPECT_EQ(classify_input(big.string()).verdict, Classification::Verdict::failure);
}

}  // namespace
}  // namespace tolvar
