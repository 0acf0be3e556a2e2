#include "core/driver/dispatch.h"

#include <optional>

#include "core/driver/classify_input.h"
#include "core/driver/job_setup.h"
#include "core/jpg/jpeg_pipeline.h"
#include "core/platform/file_info.h"
#include "core/platform/write_recovery.h"
#include "core/png/optimize_png.h"

namespace tolvar {

uint8_t process_one_file(const std::string& path, const DefaultFlags& flags, RunShared& shared) {
    // A run killed in the middle of an in-place rewrite left a backup:
    // the file is made whole again before anything looks at it.
    if (!recover_interrupted_write(path)) return 1;
    const Classification found = classify_input(path);
    if (found.verdict == Classification::Verdict::skip) return 0;
    if (found.verdict == Classification::Verdict::failure) return 1;

    ImageJob job = build_job(flags, found.size);
    if (std::optional<timespec> mtime = modification_time(path))
        job.file_mtime_ns = int64_t{mtime->tv_sec} * 1000000000 + mtime->tv_nsec;
    uint8_t result = 0;
    std::optional<timespec> old_mtime;
    auto remember_time = [&] {
        if (flags.keep_file_time) old_mtime = modification_time(path);
    };

    if (found.type == ImageType::png && flags.png_enabled) {
        accept_job(&job, JobKind::png);
        if (job.status == 0) {
            remember_time();
            optimize_png(path, companion_path(path), &job);
            result = job.status;
        }
    } else if (found.type == ImageType::jpeg && flags.jpeg_enabled) {
        accept_job(&job, JobKind::jpeg);
        if (job.status != 0) {
            if (job.preview_unsupported) shared.preview_refused = true;
            if (job.single_file) shared.single_file_failed = true;
            return result;
        }
        remember_time();
        run_jpeg_pipeline(path, &job);
        result = job.status;
    }
    // WebP files, and types switched off, run no pipeline.

    if (job.preview_unsupported) shared.preview_refused = true;
    if (job.status != 0) {
        if (job.single_file) shared.single_file_failed = true;
        return result;
    }
    if (old_mtime) {
        std::optional<uint64_t> size_now = regular_file_size(path);
        if (size_now && *size_now < found.size) restore_modification_time(path, *old_mtime);
    }
    return result;
}

void file_worker(std::vector<std::string> files, RunShared* shared, DefaultFlags flags) {
    for (;;) {
        const uint64_t i = shared->next_index.fetch_add(1);
        if (i >= files.size()) return;
        shared->run_result.fetch_or(process_one_file(files[i], flags, *shared));
    }
}

}  // namespace tolvar
