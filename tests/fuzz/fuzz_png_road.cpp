// libFuzzer target: the whole PNG road (scan, decode, analysis, reductions,
// encoders, carry-over, result check and write) on a scratch file. The first
// byte picks the options; the rest is the file. Besides crashes and
// sanitizer findings it checks the road's promise: the file is either left
// byte for byte, or replaced by a smaller file that both our decoder and
// libpng read, with the same visible pixels when the mode is lossless, and
// a replaced file is never reported as a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "codec/libpng_oracle.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_state.h"
#include "core/driver/png_road.h"
#include "core/job/job.h"
#include "core/platform/safe_write.h"
#include "core/preview/preview_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Images above this many pixels are skipped: the search on a large image
// takes seconds, and a few kilobytes of input can declare one.
constexpr uint64_t max_fuzz_pixels = 1u << 16;

void remove_work_file();

// The scratch file of this process. Its removal at exit is registered once
// the path exists, so that it runs before the path is destroyed.
const std::filesystem::path& work_file() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz-png-road-" + std::to_string(::getpid()) + ".png");
    static const bool removed_at_exit = std::atexit(remove_work_file) == 0;
    (void)removed_at_exit;
    return path;
}

void remove_work_file() {
    std::error_code ignored;
    std::filesystem::remove(work_file(), ignored);
}

uint64_t declared_pixels(const Bytes& file) {
    if (file.size() < 24) return 0;
    auto be32 = [&](size_t at) {
        return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
               file[at + 3];
    };
    return uint64_t{be32(16)} * be32(20);
}

tolvar::ImageJob job_for(uint8_t options, const Bytes& file) {
    tolvar::JobOptions asked;
    // automatic, lossless, lossy true-colour, lossy palette
    asked.png_mode = static_cast<tolvar::PngMode>(options % 4);
    asked.png_level = (options / 4) % 2;  // the quick encoding or the first search level
    asked.strip_mode = static_cast<tolvar::StripMode>((options / 8) % 3);  // -nostrip, default, -strip
    asked.keep_hidden_colors = (options / 24) % 2;
    if ((options / 48) % 2) {
        asked.quality = 40;
        asked.quality_unset = 0;
    }
    asked.worker_count = 2;
    tolvar::ImageJob job(asked);
    job.optimal_threads = 2;
    job.file_size = job.best_size = static_cast<uint32_t>(file.size());
    struct stat st {};
    if (::stat(work_file().c_str(), &st) == 0) {
        job.file_stamp = tolvar::file_stamp_of(tolvar::stamp_of(st));
    }
    return job;
}

Bytes our_decode(const Bytes& png, bool* ok) {
    tolvar::State state;
    Bytes pixels;
    unsigned w = 0, h = 0;
    *ok = tolvar::decode_png_bytes(pixels, &w, &h, state, png) == 0;
    return pixels;
}

bool same_visible_pixels(const Bytes& a, const Bytes& b, bool hidden_kept) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (a[i + 3] != b[i + 3]) return false;
        if (a[i + 3] == 0 && !hidden_kept) continue;
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Bytes file(data + 1, data + size);
    if (declared_pixels(file) > max_fuzz_pixels) return 0;
    {
        std::ofstream out(work_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    tolvar::ImageJob job = job_for(data[0], file);
    const tolvar::PngMode mode = job.options.png_mode;
    tolvar::optimize_png_file(work_file().string(), &job);

    std::ifstream in(work_file(), std::ios::binary);
    const Bytes after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after == file) return 0;
    if (after.size() >= file.size()) std::abort();  // only ever replaced by a smaller file
    if (job.status != 0) std::abort();              // a replaced file is no failure
    bool input_ok = false, result_ok = false;
    const Bytes before_pixels = our_decode(file, &input_ok);
    const Bytes after_pixels = our_decode(after, &result_ok);
    if (!input_ok || !result_ok) std::abort();  // replaced what we cannot read, or by what we cannot read
    if (!tolvar::test::libpng_decode_rgba(after).ok) std::abort();
    if (mode == tolvar::PngMode::lossless &&
        !same_visible_pixels(before_pixels, after_pixels, job.options.keep_hidden_colors))
        std::abort();
    return 0;
}
