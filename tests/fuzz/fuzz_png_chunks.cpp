// libFuzzer target: the chunk scan and the chunk carry-over on arbitrary
// bytes. The first byte picks the strip mode and whether the profile is
// kept; the rest is split (at a place named by the second byte) into an
// input file and an encoder result. Besides crashes and sanitizer findings
// it checks the carry-over's promises: a refused splice leaves the result as
// it was, an accepted one only adds whole input chunks, and splicing the
// chunks of a file our decoder reads into a valid result never changes the
// pixels that result decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/codec/png_decode.h"
#include "core/codec/png_state.h"
#include "core/png/png_chunks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A valid 1 x 1 8-bit gray PNG (value 0x7f) as an encoder would write it.
const Bytes valid_result = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
    0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xa8, 0x07, 0x00, 0x00, 0x81, 0x00, 0x80,
    0x8b, 0xb2, 0xd6, 0x4f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

bool decodes(const Bytes& png, Bytes* pixels) {
    tolvar::State state;
    unsigned w = 0, h = 0;
    return tolvar::decode_png_bytes(*pixels, &w, &h, state, png) == 0;
}

void splice_and_check(const Bytes& input, const Bytes& result, const tolvar::ImageJob& job,
                      bool input_valid) {
    Bytes spliced = result;
    const bool accepted = tolvar::carry_over_chunks(input, spliced, &job);
    if (!accepted) {
        if (spliced != result) std::abort();                      // a refusal must leave the result alone
        if (input_valid && result == valid_result) std::abort();  // a decodable input always splices
        return;
    }
    // Only whole chunks (12 bytes at least) are ever added.
    if (spliced.size() < result.size()) std::abort();
    const size_t added = spliced.size() - result.size();
    if (added != 0 && added < 12) std::abort();
    Bytes before, after;
    if (input_valid && decodes(result, &before)) {
        if (!decodes(spliced, &after) || after != before) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    tolvar::JobOptions asked;
    asked.strip_mode = static_cast<tolvar::StripMode>(data[0] % 3);
    tolvar::ImageJob job(asked);
    job.keep_iccp = (data[0] / 3) % 2;
    // 255 makes the whole rest the input (the seeds are whole files).
    const size_t split = 2 + (size - 2) * data[1] / 255;
    const Bytes input(data + 2, data + split), other(data + split, data + size);

    tolvar::State state;
    tolvar::ImageJob scanned = job;
    const unsigned code = tolvar::scan_png_chunks(input, state, &scanned);
    Bytes pixels;
    const bool input_valid = code == 0 && decodes(input, &pixels);

    splice_and_check(input, valid_result, job, input_valid);
    splice_and_check(input, other, job, input_valid);
    splice_and_check(other, input, job, false);
    return 0;
}
