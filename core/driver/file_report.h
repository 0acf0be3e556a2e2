// The report stream that "-report" turns on: one JSON object per line
// (JSON Lines, UTF-8) on standard output, written whole and at once.
//
//   {"event":"start","files":N}
//       first: the number of files the run will look at, after collection
//   {"event":"input","path":P,"outcome":"failed","reason":R}
//       an argument or folder entry that gave no file (missing, unreadable)
//   {"event":"file","path":P,"outcome":O,"reason":R,"before":B,"after":A,"ms":T}
//       one per finished file, in the order the files finish; O is
//       "shrunk", "unchanged" (left as it was, not smaller), "skipped" or
//       "failed"; R is a short English phrase for skipped and failed files
//       and null otherwise; B and A are the file's sizes in bytes before and
//       after (equal unless shrunk), T the milliseconds the file took
//   {"event":"end","exit":C}
//       last: the exit code the engine ends with
//
// A path that is not valid UTF-8 is written byte by byte: every byte
// becomes the code point of its value (bytes 0x80 to 0xFF as \u0080 to
// \u00FF), and the record carries "path_bytes":true, so that a reader gets
// the exact bytes back by taking each code point as one byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvar {

// What became of one file, as the report names it.
enum class FileResult : uint8_t {
    shrunk,         // a smaller result replaced the file
    unchanged,      // left as it was: no smaller result, or nothing to do
    skipped,        // not worked on (held elsewhere, taken before, changed meanwhile, type switched off)
    failed,         // given up: the reason says why
    out_of_memory,  // given up for want of memory (reported as failed)
};

// Why a file was skipped or failed. `pipeline` defers to the status code
// the pipeline left (core/job/status_codes.h).
enum class FileReason : uint8_t {
    none,
    held_elsewhere,     // another engine process holds the file's lock
    taken_before,       // the same file came up earlier in this run
    kept_changing,      // the name kept leading to another file while it was taken
    changed_meanwhile,  // someone changed the file while the engine worked on it
    type_switched_off,  // -no-png, -no-jpeg, or a WebP file
    unreadable,         // cannot be opened or examined
    not_regular,        // a FIFO, device or folder where a file was listed
    backup_set_aside,   // a backup of an interrupted write could not be put back
    recovery_blocked,   // an interrupted write could not be undone
    too_small,          // too short to hold an image
    too_large,          // 4 GiB or more
    not_writable,       // no write permission
    not_an_image,       // the first bytes are neither PNG, JPEG nor WebP
    pipeline,           // see the job's status code
};

// The short stable phrase of a reason; `status` is read for `pipeline`.
std::string_view reason_phrase(FileReason reason, unsigned status);
// The phrase of a status code the pipelines leave in the job.
std::string_view status_phrase(unsigned status);
// The report's word for a result.
std::string_view result_word(FileResult result);

// `text` as the body of a JSON string; `valid_utf8` is set false when the
// text was not valid UTF-8 and went byte by byte (see above).
std::string json_string_body(std::string_view text, bool* valid_utf8);

// One record of each kind, as a line ending in '\n'.
std::string start_record(uint64_t files);
std::string input_record(std::string_view path, std::string_view reason);
struct FileRecord {
    std::string_view path;
    FileResult result = FileResult::unchanged;
    std::string_view reason;  // empty for none
    uint64_t before = 0;
    uint64_t after = 0;
    uint64_t ms = 0;
};
std::string file_record(const FileRecord& record);
std::string end_record(int exit_code);

// Standard output as the report's line sink. Each line goes out in one
// write under a lock, so lines of different file threads never mix, and
// nothing is buffered. Once a write fails (the reader went away: EPIPE, or
// any other error) the stream is broken and writes nothing more.
class ReportStream {
public:
    explicit ReportStream(int fd) : fd_(fd) {}
    // False when the line could not be written whole.
    bool write_line(std::string_view line);
    bool broken() const { return broken_.load(); }

private:
    int fd_;
    std::mutex lock_;
    std::atomic<bool> broken_{false};
};

}  // namespace tolvar
