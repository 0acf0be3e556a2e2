// Whole-file reads and writes.
#include "core/codec/whole_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tolvar {
namespace {

// Multiplying by 31, an odd number, goes through every byte value once in each 256 bytes, so
// shifted, lost or repeated blocks would show up.
TEST(WholeFile, WriteThenReadBack) {
    test::ScratchDir dir;
    const std::string path = (dir / "a.bin").string();
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
    write_whole_file(path, bytes);
    EXPECT_EQ(read_whole_file(path), bytes);
    // Writing truncates.
    write_whole_file(path, {1, 2, 3});
    EXPECT_EQ(read_whole_file(path), (std::vector<uint8_t>{1, 2, 3}));
    write_whole_file(path, {});
    EXPECT_TRUE(read_whole_file(path).empty());
}

TEST(WholeFile, FailuresAreQuiet) {
    test::ScratchDir dir;
    // A failed read gives the same empty result as an empty file, so a caller can't tell the two
    // apart from the bytes.
    EXPECT_TRUE(read_whole_file((dir / "missing.png").string()).empty());
    EXPECT_TRUE(read_whole_file(dir.path().string()).empty());  // a folder
    write_whole_file((dir / "no" / "such" / "folder.png").string(), {1});
    // The failed write must not create the missing parent folders either.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
}  // namespace tolvar
