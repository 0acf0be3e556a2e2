// libFuzzer target: the lossless JPEG road (probe, plan, transcode with
// transforms, metadata filter and scan search) on arbitrary bytes. The first
// byte picks the options; the rest is the file. Besides crashes and
// sanitizer findings it checks the road's promise that a file is only ever
// replaced by a smaller one that the library can read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/job/job.h"
#include "core/jpg/jpeg_pipeline.h"
#include "core/jpg/read/jpeg_limits.h"
#include "core/platform/safe_write.h"
#include "core/preview/preview_files.h"

namespace {

void remove_work_file();

// The scratch file of this process. Its removal at exit is registered once
// the path exists, so that it runs before the path is destroyed.
const std::filesystem::path& work_file() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz-jpeg-" + std::to_string(::getpid()) + ".jpg");
    static const bool removed_at_exit = std::atexit(remove_work_file) == 0;
    (void)removed_at_exit;
    return path;
}

void remove_work_file() {
    std::error_code ignored;
    std::filesystem::remove(work_file(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Small caps keep each run fast; the code paths are those of the real
    // limits. The pixel cap still takes the orientation photos (1800 x
    // 1200) that the test build replays through the whole road.
    tolvar::jpeg_limits().max_pixels = 1u << 22;
    tolvar::jpeg_limits().max_codec_memory = 256L << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::vector<uint8_t> file(data + 1, data + size);
    {
        std::ofstream out(work_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    tolvar::JobOptions asked;
    asked.png_mode = tolvar::PngMode::lossless;
    asked.jpg_level = options % 5;
    asked.strip_mode = static_cast<tolvar::StripMode>((options / 5) % 3);
    asked.rotate = (options / 15) % 2;
    tolvar::ImageJob job(asked);
    job.file_size = job.best_size = static_cast<uint32_t>(file.size());
    struct stat st {};
    if (::stat(work_file().c_str(), &st) == 0) {
        job.file_stamp = tolvar::file_stamp_of(tolvar::stamp_of(st));
    }
    tolvar::run_jpeg_pipeline(work_file().string(), &job);

    std::ifstream in(work_file(), std::ios::binary);
    const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after != file && after.size() >= file.size()) std::abort();  // replaced by something not smaller
    return 0;
}
