#include "core/driver/dispatch.h"

#include <chrono>
#include <optional>

#include "core/codec/codec_status.h"
#include "core/driver/classify_input.h"
#include "core/driver/job_setup.h"
#include "core/driver/png_road.h"
#include "core/job/status_codes.h"
#include "core/jpg/jpeg_pipeline.h"
#include "core/jpg/read/jpeg_memory_estimate.h"
#include "core/platform/file_info.h"
#include "core/platform/memory_facts.h"
#include "core/platform/safe_write.h"
#include "core/platform/write_recovery.h"
#include "core/png/png_memory_estimate.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// Files whose work may leave this much freed memory in the allocator's
// arenas give it back to the system when they end; for smaller files the
// walk over all arenas costs more than it returns.
constexpr uint64_t trim_after_bytes = uint64_t{64} << 20;

// A file the run does not work on, and why: skipped or failed.
FileOutcome skipped(FileReason reason) {
    return {FileResult::skipped, reason};
}
FileOutcome failed(FileReason reason) {
    return {FileResult::failed, reason};
}

// Locks the file, puts back what a killed run left half written, and makes
// sure the path still names the locked file and that this run has not
// taken it before. A path that keeps naming another file after the
// recovery (someone replaces it right now) is tried once more, then skipped.
// Returns nothing when the file is ready, else what became of it.
std::optional<FileOutcome> take_file(const std::string& path, RunShared& shared, InputLock& lock) {
    constexpr int attempts = 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        switch (lock.acquire(path)) {
            case InputLock::Outcome::locked:
                break;
            case InputLock::Outcome::held_elsewhere:
                return skipped(FileReason::held_elsewhere);
            case InputLock::Outcome::not_regular:
                return failed(FileReason::not_regular);
            case InputLock::Outcome::cannot_open:
                return failed(FileReason::unreadable);
        }
        switch (recover_interrupted_write(path)) {
            case Recovery::clean:
            case Recovery::restored:
                break;
            case Recovery::set_aside:
                return failed(FileReason::backup_set_aside);
            case Recovery::blocked:
                return failed(FileReason::recovery_blocked);
        }
        if (!lock.still_named_by(path)) continue;
        // What the recovery put back is what this run reads.
        if (!lock.refresh_status()) return failed(FileReason::unreadable);
        if (!shared.claims.claim(lock.identity(), resolved_path_of(path)))
            return skipped(FileReason::taken_before);
        return std::nullopt;
    }
    return skipped(FileReason::kept_changing);
}

FileReason refusal_reason(Classification::Refusal refusal) {
    using Refusal = Classification::Refusal;
    switch (refusal) {
        case Refusal::none:
        case Refusal::unreadable:
            return FileReason::unreadable;
        case Refusal::not_regular:
            return FileReason::not_regular;
        case Refusal::too_small:
            return FileReason::too_small;
        case Refusal::too_large:
            return FileReason::too_large;
        case Refusal::not_writable:
            return FileReason::not_writable;
        case Refusal::not_an_image:
            return FileReason::not_an_image;
    }
    return FileReason::unreadable;
}

// What the pipeline's job says of the file: its status, whether someone
// changed the file meanwhile, and whether it is smaller now than it was.
FileOutcome judge_job(const ImageJob& job, uint64_t size_before, std::optional<uint64_t> size_now) {
    FileOutcome outcome{FileResult::unchanged, FileReason::none, job.status, size_before, size_before};
    if (job.status == codec_status::out_of_memory) {
        outcome.result = FileResult::out_of_memory;
        outcome.reason = FileReason::pipeline;
    } else if (job.status != 0) {
        outcome.result = FileResult::failed;
        outcome.reason = FileReason::pipeline;
    } else if (job.input_changed) {
        outcome.result = FileResult::skipped;
        outcome.reason = FileReason::changed_meanwhile;
    } else if (size_now && *size_now < size_before) {
        outcome.result = FileResult::shrunk;
        outcome.size_after = *size_now;
    }
    return outcome;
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
            optimize_png_file(path, &job);
        else
            static_cast<RoadOutcome&>(job) = run_jpeg_pipeline(path, &job);
        // Before the reservation goes: the next file may count on it.
        if (estimate >= trim_after_bytes) return_free_memory();
    }
    return true;
}

}  // namespace

bool should_restore_time(const ImageJob& job, uint64_t size_before, std::optional<uint64_t> size_now) {
    return job.status == 0 && !job.input_changed && size_now && *size_now < size_before;
}

uint32_t result_bits(const FileOutcome& outcome) {
    switch (outcome.result) {
        case FileResult::shrunk:
        case FileResult::unchanged:
        case FileResult::skipped:
            return 0;
        case FileResult::failed:
            return file_failed_bit;
        case FileResult::out_of_memory:
            return file_out_of_memory_bit;
    }
    return file_failed_bit;
}

FileOutcome process_one_file(const std::string& path, const DefaultFlags& flags, RunShared& shared) {
    InputLock lock;
    if (std::optional<FileOutcome> not_taken = take_file(path, shared, lock)) {
        const uint64_t size = regular_file_size(path).value_or(0);
        not_taken->size_before = not_taken->size_after = size;
        return *not_taken;
    }
    const Classification found = classify_open_input(path, lock.fd(), lock.status());
    if (found.verdict != Classification::Verdict::image) {
        const uint64_t size = static_cast<uint64_t>(lock.status().st_size);
        FileOutcome outcome = failed(refusal_reason(found.refusal));
        outcome.size_before = outcome.size_after = size;
        return outcome;
    }

    ImageJob job = build_job(flags, found.size);
    const struct stat& taken = lock.status();
    job.file_stamp = file_stamp_of(stamp_of(taken));
    const timespec old_mtime = lock.status().st_mtim;
    const bool ran = run_pipeline(path, found, flags, lock, shared, job);
    shared.claims.keep_finished(path, std::move(lock));

    if (job.preview_unsupported) shared.preview_refused = true;
    // A type switched off (or WebP) runs no pipeline and is left as it is.
    if (!ran) {
        FileOutcome outcome = skipped(FileReason::type_switched_off);
        outcome.size_before = outcome.size_after = found.size;
        return outcome;
    }
    const std::optional<uint64_t> size_now = regular_file_size(path);
    if (flags.keep_file_time && should_restore_time(job, found.size, size_now))
        restore_modification_time(path, old_mtime);
    return judge_job(job, found.size, size_now);
}

void file_worker(std::vector<std::string> files, RunShared* shared, DefaultFlags flags) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // A reader that went away takes no more files; those in work finish.
        if (shared->report && shared->report->broken()) return;
        const uint64_t i = shared->next_index.fetch_add(1);
        if (i >= files.size()) return;
        const Clock::time_point start = Clock::now();
        const FileOutcome outcome = process_one_file(files[i], flags, *shared);
        if (!outcome.done() && flags.single_file) shared->single_file_failed = true;
        shared->run_result.fetch_or(result_bits(outcome));
        if (!shared->report) continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        FileRecord record{files[i],
                          outcome.result,
                          reason_phrase(outcome.reason, outcome.status),
                          outcome.size_before,
                          outcome.size_after,
                          static_cast<uint64_t>(ms)};
        shared->report->write_line(file_record(record));
    }
}

}  // namespace tolvar
