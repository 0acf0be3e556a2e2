// The output step's safety net: a result is written (over the input or as
// the preview result) only when it decodes to the pixels its encoder was
// handed; any other result is dropped and the file counts as failed.
#include "core/png/png_result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "codec/png_builder.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"
#include "core/codec/search/compressor_select.h"
#include "core/platform/safe_write.h"
#include "core/preview/preview_files.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;

// The sides differ on purpose: 4 x 3 and 3 x 4 both hold 12 pixels, so a swap of width and height
// cannot be noticed from the pixel count alone.
constexpr unsigned image_width = 4, image_height = 3;

// A small RGBA image with two fully transparent pixels.
ByteVec sample_pixels() {
    // Pixels 1 and 6, at bytes 4 and 24, get alpha 0 but keep a colour: pixel 1 is 28, 12, 90, 0.
    // That hidden colour is what the keep_hidden_colors cases depend on. Red wraps for the last
    // pixels, as 44 * 7 = 308 is stored as 52.
    ByteVec px(image_width * image_height * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(i * 7);
        px[i + 1] = static_cast<uint8_t>(i * 3);
        px[i + 2] = 90;
        px[i + 3] = i / 4 == 1 || i / 4 == 6 ? 0 : 200;
    }
    return px;
}

// Our encoding of `pixels` with a fast compressor (or stored blocks).
ByteVec encode(const ByteVec& pixels, uint8_t block_type = 2) {
    State state;
    ImageJob job;
    select_fast_compressor(deflate::FastCompressor::near_optimal_depth8, state, &job);
    // Set after the compressor is chosen, so the caller's block type has the last word. 0 asks for
    // stored blocks.
    state.settings.block_type = block_type;
    ByteVec out;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A failure is recorded and the test goes on.
    EXPECT_EQ(encode_png_bytes(out, pixels, image_width, image_height, state, {}), 0u);
    return out;
}

// What a result decodes to: the reference a correct encoder would hand over.
ByteVec decoded(const ByteVec& png) {
    State state;
    ByteVec px;
    unsigned w = 0, h = 0;
    EXPECT_EQ(decode_png_bytes(px, &w, &h, state, png), 0u);
    return px;
}

// The defaults match sample_pixels(). A case that swaps the sides or keeps hidden colours passes
// its own arguments.
ImageJob job_for(unsigned width = image_width, unsigned height = image_height,
                 uint8_t keep_hidden_colors = 0) {
    JobOptions job_asked;
    job_asked.strip_mode = StripMode::strip;
    job_asked.keep_hidden_colors = keep_hidden_colors;
    ImageJob job(job_asked);
    job.width = width;
    job.height = height;
    job.pixel_count = width * height;
    job.keep_iccp = 0;
    return job;
}

// Starts from one good result and its reference, then lets each case spoil one thing. The first
// two cases must pass, which shows that the check ignores colour under alpha 0 unless told to keep
// it.
TEST(CheckPngResult, OnlyTheEncodedPixelsPass) {
    const ByteVec png = encode(sample_pixels());
    const ByteVec reference = decoded(png);
    struct Case {
        const char* name;
        // The job is optional so that a case can rebuild it in place with emplace, since the
        // options go in through its constructor.
        std::function<void(ByteVec&, ByteVec&, std::optional<ImageJob>&)> change;  // result, reference, job
        uint8_t status;
    };
    // Byte 4 of the reference is the red of transparent pixel 1, while bytes 2 and 3 are the blue
    // and alpha of pixel 0, which has alpha 200. The cut of 20 bytes is longer than the 12-byte
    // IEND chunk, so it reaches into the chunk before it.
    const Case cases[] = {
        {"as encoded", [](ByteVec&, ByteVec&, std::optional<ImageJob>&) {}, 0},
        {"hidden colour differs", [](ByteVec&, ByteVec& ref, std::optional<ImageJob>&) { ref[4] ^= 1; }, 0},
        {"hidden colour differs, hidden colours kept",
         [](ByteVec&, ByteVec& ref, std::optional<ImageJob>& job) {
             ref[4] ^= 1;
             // The same flipped bit as in the case above, but with keep_hidden_colors at 1 it
             // counts as a difference.
             job.emplace(job_for(image_width, image_height, 1));
         },
         result_check_failed},
        {"visible colour differs", [](ByteVec&, ByteVec& ref, std::optional<ImageJob>&) { ref[2] ^= 1; },
         result_check_failed},
        {"alpha differs", [](ByteVec&, ByteVec& ref, std::optional<ImageJob>&) { ref[3] ^= 1; },
         result_check_failed},
        {"width and height swapped",
         [](ByteVec&, ByteVec&, std::optional<ImageJob>& job) {
             job.emplace(job_for(image_height, image_width));
         },
         result_check_failed},
        {"reference of another size",
         [](ByteVec&, ByteVec& ref, std::optional<ImageJob>&) { ref.resize(ref.size() - 4); },
         result_check_failed},
        {"result cut short",
         [](ByteVec& png, ByteVec&, std::optional<ImageJob>&) { png.resize(png.size() - 20); },
         result_check_failed},
        {"result empty", [](ByteVec& png, ByteVec&, std::optional<ImageJob>&) { png.clear(); },
         result_check_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, so one case's damage cannot reach the next.
        ByteVec result = png, ref = reference;
        std::optional<ImageJob> job(job_for());
        c.change(result, ref, job);
        EXPECT_EQ(check_png_result(result, ref, &*job), c.status);
    }
}

// An input file of the sample image in stored blocks, larger than any
// compressed result.
class WritePngResult : public ::testing::Test {
protected:
    // The file is written first and examined afterwards, so the size and stamp in job_ describe
    // the input as it lies on disk when the test body starts.
    void SetUp() override {
        input_ = encode(sample_pixels(), 0);
        test::write_file(path_, input_);
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        job_.file_size = static_cast<uint32_t>(input_.size());
        job_.file_stamp = file_stamp_of(stamp_of(st));
    }
    test::ScratchDir dir_;
    // Must stay below dir_: members are initialized in order of declaration, and this path is
    // built from the folder.
    fs::path path_ = dir_ / "in.png";
    ByteVec input_;
    ImageJob job_ = job_for();
};

TEST_F(WritePngResult, AResultThatDecodesToOtherPixelsIsDroppedAsAFailure) {
    ByteVec other = sample_pixels();
    // Turns the red of visible pixel 0 from 0 to 64, so the encoding is a valid PNG of the wrong
    // picture.
    other[0] ^= 0x40;
    ByteVec result = encode(other);
    // The result has to be smaller than the input, otherwise its size could be a reason to drop it
    // and the test would prove nothing about the pixel check.
    ASSERT_LT(result.size(), input_.size());
    ByteVec pixels = sample_pixels();
    EXPECT_EQ(write_png_result(path_.string(), input_, result, pixels, sample_pixels(), 0, &job_).status,
              result_check_failed);
    EXPECT_EQ(test::read_file(path_), input_);
}

TEST_F(WritePngResult, AResultThatDecodesToItsPixelsReplacesTheInput) {
    ByteVec result = encode(sample_pixels());
    // Copied before the call, which receives result as a modifiable variable, so the comparison
    // does not depend on what is left in it.
    const ByteVec expected = result;
    ByteVec pixels = sample_pixels();
    EXPECT_EQ(write_png_result(path_.string(), input_, result, pixels, sample_pixels(), 0, &job_).status, 0);
    EXPECT_EQ(test::read_file(path_), expected);
}

TEST_F(WritePngResult, APreviewResultIsCheckedToo) {
    test::ScratchDir app_data;
    const char* old = std::getenv("LOCALAPPDATA");
    // Kept as a string because the pointer from getenv may no longer be valid once setenv changes
    // the variable.
    const std::string saved = old ? old : "";
    setenv("LOCALAPPDATA", app_data.path().c_str(), 1);
    ByteVec other = sample_pixels();
    other[0] ^= 0x40;
    ByteVec result = encode(other);
    ByteVec pixels = sample_pixels();
    // The preview flag goes into a copy of the options, and the new job is built from that copy.
    JobOptions asked = job_.options;
    asked.preview = 1;
    ImageJob preview_job(asked);
    // Assigning through the base reference copies only the ImageFacts part of job_ and leaves the
    // rest of preview_job as constructed.
    static_cast<ImageFacts&>(preview_job) = job_;
    const RoadOutcome written =
        write_png_result(path_.string(), input_, result, pixels, sample_pixels(), 0, &preview_job);
    // The environment is put back before the expectations. A variable that was not set is removed
    // again, not left as an empty string.
    if (old)
        setenv("LOCALAPPDATA", saved.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
    EXPECT_EQ(written.status, result_check_failed);
    EXPECT_FALSE(fs::exists(app_data / preview_result_png_name));
    EXPECT_EQ(test::read_file(path_), input_);
}

}  // namespace
}  // namespace tolvar
