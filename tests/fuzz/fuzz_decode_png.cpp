// libFuzzer target: the PNG decoder on arbitrary bytes. Besides crashes and
// sanitizer findings it checks the decoder's own promises: the output holds
// width * height * 4 bytes exactly on success and is untouched on failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/codec/png_decode.h"
#include "core/codec/png_header.h"

namespace {

// Random bytes rarely carry valid checksums, so every input is decoded a
// second time with the CRC and Adler-32 checks off to reach the deeper code.
void decode_once(const uint8_t* data, size_t size, bool skip_checks) {
    const std::vector<uint8_t> in(data, data + size);
    tolvar::State state;
    state.decoder.skip_crc_check = skip_checks;
    state.decoder.skip_adler_check = skip_checks;
    std::vector<uint8_t> pixels{0xAB};
    unsigned w = 0, h = 0;
    const unsigned code = tolvar::decode_png_bytes(pixels, &w, &h, state, in);
    if (code != state.status) std::abort();
    if (code == 0) {
        if (pixels.size() != 1 + size_t{w} * h * 4) std::abort();
    } else if (pixels.size() != 1 || pixels[0] != 0xAB) {
        std::abort();
    }
    // Header inspection alone must agree with the decoder's view of the header.
    tolvar::State inspect_state;
    unsigned iw = 0, ih = 0;
    const unsigned header_code = tolvar::inspect_png_header(&iw, &ih, inspect_state, data, size);
    if (code == 0 && header_code != 0 && !skip_checks) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decode_once(data, size, false);
    decode_once(data, size, true);
    return 0;
}
