#include "core/driver/dispatch.h"

#include <optional>

#include "core/driver/classify_input.h"
#include "core/driver/job_setup.h"
#include "core/job/status_codes.h"
#include "core/jpg/jpeg_memory_estimate.h"
#include "core/jpg/jpeg_pipeline.h"
#include "core/platform/fd_io.h"
#include "core/platform/file_info.h"
#include "core/platform/memory_facts.h"
#include "core/platform/write_recovery.h"
#include "core/png/optimize_png.h"
#include "core/png/png_memory_estimate.h"

namespace tolvar {

namespace {

// Files whose work may leave this much freed memory in the allocator's
// arenas give it back to the system when they end; for smaller files the
// walk over all arenas costs more than it returns.
constexpr uint64_t trim_after_bytes = uint64_t{64} << 20;

enum class Taken : uint8_t { ready, skip, failure };

// Locks the file, puts back what a killed run left half written, and makes
// sure the path still names the locked file and that this run has not
// taken it before. A path that keeps naming another file after the
// recovery (someone replaces it right now) is tried once more, then skipped.
Taken take_file(const std::string& path, RunShared& shared, InputLock& lock) {
    constexpr int attempts = 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        switch (lock.acquire(path)) {
            case InputLock::Outcome::locked:
                break;
            case InputLock::Outcome::held_elsewhere:
                return Taken::skip;
            case InputLock::Outcome::not_regular:
            case InputLock::Outcome::cannot_open:
                return Taken::failure;
        }
        switch (recover_interrupted_write(path)) {
            case Recovery::clean:
            case Recovery::restored:
                break;
            case Recovery::set_aside:
            case Recovery::blocked:
                return Taken::failure;
        }
        if (!lock.still_named_by(path)) continue;
        // What the recovery put back is what this run reads.
        if (!lock.refresh_status()) return Taken::failure;
        return shared.claims.claim(lock.identity(), resolved_path_of(path)) ? Taken::ready : Taken::skip;
    }
    return Taken::skip;
}

uint64_t estimate_peak_memory(const InputLock& lock, const Classification& found, const ImageJob& job) {
    if (found.type == ImageType::png) return estimate_png_memory(lock.fd(), found.size, job);
    return estimate_jpeg_memory(lock.fd(), found.size, job);
}

// Runs the pipeline of the job's kind when the options allow it; false when
// no pipeline ran.
bool run_pipeline(const std::string& path, const Classification& found, const DefaultFlags& flags,
                  const InputLock& lock, RunShared& shared, ImageJob& job) {
    const bool png = found.type == ImageType::png && flags.png_enabled;
    const bool jpeg = found.type == ImageType::jpeg && flags.jpeg_enabled;
    // WebP files, and types switched off, run no pipeline.
    if (!png && !jpeg) return false;
    const uint64_t estimate = estimate_peak_memory(lock, found, job);
    {
        MemoryBudget::Reservation memory = shared.memory.reserve(estimate);
        if (png)
            optimize_png(path, companion_path(path), &job);
        else
            run_jpeg_pipeline(path, &job);
        // Before the reservation goes: the next file may count on it.
        if (estimate >= trim_after_bytes) return_free_memory();
    }
    return true;
}

}  // namespace

bool should_restore_time(const ImageJob& job, uint64_t size_before, std::optional<uint64_t> size_now) {
    return job.status == 0 && !job.input_changed && size_now && *size_now < size_before;
}

uint32_t result_bits(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::done:
            return 0;
        case FileOutcome::failed:
            return file_failed_bit;
        case FileOutcome::out_of_memory:
            return file_out_of_memory_bit;
    }
    return file_failed_bit;
}

FileOutcome process_one_file(const std::string& path, const DefaultFlags& flags, RunShared& shared) {
    InputLock lock;
    switch (take_file(path, shared, lock)) {
        case Taken::ready:
            break;
        case Taken::skip:
            return FileOutcome::done;
        case Taken::failure:
            return FileOutcome::failed;
    }
    const Classification found = classify_open_input(path, lock.fd(), lock.status());
    if (found.verdict != Classification::Verdict::image) return FileOutcome::failed;

    ImageJob job = build_job(flags, found.size);
    const struct stat& taken = lock.status();
    job.file_stamp = FileStamp{mtime_ns(taken), ctime_ns(taken), static_cast<uint64_t>(taken.st_dev),
                               static_cast<uint64_t>(taken.st_ino)};
    const timespec old_mtime = lock.status().st_mtim;
    const bool ran = run_pipeline(path, found, flags, lock, shared, job);
    shared.claims.keep_finished(path, std::move(lock));

    if (job.preview_unsupported) shared.preview_refused = true;
    // A type switched off (or WebP) runs no pipeline and is left as it is.
    if (!ran) return FileOutcome::done;
    if (job.status == codec_status::out_of_memory) return FileOutcome::out_of_memory;
    if (job.status != 0) return FileOutcome::failed;
    if (flags.keep_file_time && should_restore_time(job, found.size, regular_file_size(path)))
        restore_modification_time(path, old_mtime);
    return FileOutcome::done;
}

void file_worker(std::vector<std::string> files, RunShared* shared, DefaultFlags flags) {
    for (;;) {
        const uint64_t i = shared->next_index.fetch_add(1);
        if (i >= files.size()) return;
        const FileOutcome outcome = process_one_file(files[i], flags, *shared);
        if (outcome != FileOutcome::done && flags.single_file) shared->single_file_failed = true;
        shared->run_result.fetch_or(result_bits(outcome));
    }
}

}  // namespace tolvar
