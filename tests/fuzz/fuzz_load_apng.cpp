// libFuzzer target: the animated PNG loader on arbitrary bytes. Besides
// crashes and sanitizer findings it checks the loader's promises: every
// frame is a full canvas, a zero delay denominator never comes out, and an
// animation read completely, written again by the frame encoder, reads back
// as the same pictures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/apng/apng_frames.h"
#include "core/apng/apng_model.h"
#include "core/apng/apng_writer.h"
#include "core/job/job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    tolvar::ApngFrames frames;
    // A small pixel bound keeps single runs small; the bound itself is
    // what is tested for larger claims.
    const int read = tolvar::load_apng_frames(file, &frames, 1u << 22);
    if (read < 0 && !frames.frames.empty()) std::abort();
    for (const tolvar::DecodedFrame& f : frames.frames) {
        if (f.rgba.size() != size_t{frames.width} * frames.height * 4) std::abort();
        if (f.delay_den == 0) std::abort();
    }
    if (read != 0 || !frames.complete || frames.frames.size() > 64) return 0;
    tolvar::AnimationModel model;
    model.width = frames.width;
    model.height = frames.height;
    for (const auto& f : frames.frames) model.frames.push_back({f.rgba, f.delay_num, f.delay_den});
    tolvar::JobOptions asked;
    asked.png_level = 0;
    const tolvar::ImageJob job(asked);
    std::vector<uint8_t> out;
    if (tolvar::write_apng(out, model, frames.plays, {}, &job) != 0) std::abort();
    tolvar::ApngFrames back;
    const int again = tolvar::load_apng_frames(out, &back, 1u << 22);
    if (again < 0 || !back.complete || back.frames.size() != model.frames.size()) std::abort();
    for (size_t i = 0; i < back.frames.size(); ++i) {
        const auto& a = back.frames[i].rgba;
        const auto& b = model.frames[i].pixels;
        for (size_t p = 0; p < a.size(); p += 4) {
            if (a[p + 3] != b[p + 3]) std::abort();
            if (a[p + 3] && std::memcmp(&a[p], &b[p], 3) != 0) std::abort();
        }
    }
    return 0;
}
