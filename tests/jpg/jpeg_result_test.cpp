// The check every JPEG result passes before it is written: a complete
// decode without warnings, of the size and component count expected.
#include "core/jpg/read/jpeg_result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

Bytes colour_file() {
    SyntheticJpeg synthetic;
    synthetic.width = 72;
    synthetic.height = 40;
    return make_jpeg(synthetic);
}

TEST(JpegResultCheck, OnlyACleanDecodeOfTheExpectedShapePasses) {
    // Each case alters a fresh copy of this file or of the expected shape, so no change leaks into
    // the next case.
    const Bytes good = colour_file();
    ASSERT_FALSE(good.empty());
    const JpegShape shape{72, 40, 3};
    struct Case {
        const char* name;
        std::function<void(Bytes&, JpegShape&)> change;
        bool passes;
    };
    const Case cases[] = {
        {"as encoded", [](Bytes&, JpegShape&) {}, true},
        {"other width", [](Bytes&, JpegShape& s) { s.width = 71; }, false},
        {"width and height swapped", [](Bytes&, JpegShape& s) { std::swap(s.width, s.height); }, false},
        {"one component expected", [](Bytes&, JpegShape& s) { s.components = 1; }, false},
        {"cut short (the library only warns)", [](Bytes& f, JpegShape&) { f.resize(f.size() * 2 / 3); },
         false},
        {"damaged entropy data",
         [](Bytes& f, JpegShape&) {
             // Needs a file of at least 200 bytes, or the start index would wrap. The end marker
             // stays in place, so this case is distinct from the one that cuts it off.
             for (size_t i = f.size() - 200; i < f.size() - 150; ++i) f[i] = 0xFF;
         },
         false},
        {"no end marker (a warning)", [](Bytes& f, JpegShape&) { f.resize(f.size() - 2); }, false},
        {"empty", [](Bytes& f, JpegShape&) { f.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        JpegShape expected = shape;
        c.change(bytes, expected);
        EXPECT_EQ(jpeg_result_decodes(bytes, expected), c.passes);
    }
}

TEST(JpegResultCheck, SegmentWarningsCarriedFromTheInputPass) {
    SyntheticJpeg synthetic;
    synthetic.width = 72;
    synthetic.height = 40;
    // A JFIF segment of revision 9.01, which the library warns about.
    synthetic.segments.push_back({0xE0, {'J', 'F', 'I', 'F', 0, 9, 1, 0, 0, 1, 0, 1, 0, 0}});
    const Bytes file = make_jpeg(synthetic);
    ASSERT_FALSE(file.empty());
    // The decode warns, yet the check must pass: the warning concerns a header segment and not the
    // coded pixels.
    EXPECT_TRUE(jpeg_result_decodes(file, {72, 40, 3}));
}

// Three writes go to one target in a fixed order: a cut result is refused, a good one is written,
// and a good one is held back because the stamp no longer fits. The last step builds its stamp
// from the file the second one wrote.
TEST(JpegResultCheck, AFailedCheckWritesNothingAndIsAFailure) {
    ScratchDir scratch;
    const fs::path target = scratch / "t.jpg";
    const Bytes original = {1, 2, 3};
    write_file(target, original);
    Bytes cut = colour_file();
    cut.resize(cut.size() / 2);
    InputStamp stamp;
    // With checking off, the otherwise unset stamp must not stop the good write below.
    stamp.checked = false;
    const RoadOutcome refused = write_jpeg_result(cut, JpegShape{72, 40, 3}, target, stamp);
    EXPECT_EQ(refused.status, jpeg_result_check_failed);
    EXPECT_EQ(read_file(target), original);
    const RoadOutcome written = write_jpeg_result(colour_file(), JpegShape{72, 40, 3}, target, stamp);
    EXPECT_EQ(written.status, 0);
    EXPECT_FALSE(written.input_changed);
    // The synthetic encoder has no random input, so a second call gives the same bytes to compare
    // with.
    EXPECT_EQ(read_file(target), colour_file());

    // A target that changed since it was read keeps its newer content; the
    // file counts as skipped.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The stamp claims one byte more than the file just written, so it cannot match the three
    // bytes put there next.
    InputStamp old_stamp{static_cast<uint64_t>(st.st_size) + 1, 0, true};
    write_file(target, original);
    const RoadOutcome skipped = write_jpeg_result(colour_file(), JpegShape{72, 40, 3}, target, old_stamp);
    // Status 0 is shared with a successful write; input_changed is what tells the two apart.
    EXPECT_EQ(skipped.status, 0);
    EXPECT_TRUE(skipped.input_changed);
    EXPECT_EQ(read_file(target), original);
}

}  // namespace
}  // namespace tolvar::test
