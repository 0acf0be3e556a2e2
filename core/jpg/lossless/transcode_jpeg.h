// The lossless room of the JPEG road (core/jpg/lossless): coefficient
// transforms, the transcode and its second pass, the levels, the scan
// search, Huffman table gathering and the same-coefficient check. It may
// use the reading room below it and the job record; never pixels, never
// the lossy room.
//
// The lossless transcode: the quantized coefficients of a JPEG file go
// unchanged (or moved by a lossless transform) into a new file with the
// entropy coding and scans of the requested level and the filtered metadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/job/job.h"
#include "core/jpg/read/jpeg_plan.h"
#include "core/jpg/read/jpeg_result.h"
#include "core/jpg/read/jpeg_segments.h"

namespace tolvar {

// What became of the orientation the job asked to apply ("-rotate").
enum class RotationOutcome : uint8_t {
    not_asked,       // no turn asked, or the orientation needs none
    turned,          // turned losslessly (written when the result was smaller)
    needs_trimming,  // a lossless turn would drop a partial edge block: nothing written
};

// What a transcode is asked to do, taken from the plan by its caller.
struct TranscodeRequest {
    uint8_t level = 1;        // the lossless level, 0 to 4
    bool trim = false;        // a turn may drop the partial edge blocks it cannot move
    bool rotate = false;      // apply the orientation ("-rotate")
    bool grayscale = false;   // the pixels are gray: a three-component image keeps its luma only
    uint8_t orientation = 1;  // the Exif orientation the file names
    MetadataKeep keep;        // the segments the result may carry
};

// The request the plan makes for a file with these facts.
TranscodeRequest transcode_request(const JpegPlan& plan, const JobOptions& options, const ImageFacts& facts);

// What a transcode did: the turn, and the file's outcome.
struct TranscodeOutcome {
    RotationOutcome rotation = RotationOutcome::not_asked;
    RoadOutcome file;
};

// Reads `job->file_size` bytes of `source_path`; writes the result over
// `target_path` when it is smaller than that (or always when the request
// asks for a trimming transform). A file the library
// cannot read, or reads only with warnings of damaged or missing data, a
// failed encode, a result that does not decode cleanly and a failed write
// are the file's failure, and write nothing. A turn asked for that needs
// trimming writes nothing and is no failure here: the caller decides; a
// turned result that is not smaller fails the file (the turn was not done).
// A refused gray conversion is no failure: the file goes without it.
TranscodeOutcome transcode_jpeg(const std::filesystem::path& source_path,
                                const std::filesystem::path& target_path, const TranscodeRequest& request,
                                ImageJob* job);

// The second lossless pass over a transcode held in memory (after a
// grayscale conversion): entropy coding and scans of `level`, no metadata
// segments. Writes over `target_path` only when the result is smaller than the
// original input (`job->file_size`) and `target_path` is still as
// `target_stamp` says. The result must read back cleanly with the first
// pass's frame and coefficients. Every failure (unreadable first pass,
// failed encode, failed check or write) is the file's failure.
RoadOutcome retranscode_jpeg(const std::vector<uint8_t>& bytes, const std::filesystem::path& target_path,
                             const InputStamp& target_stamp, uint8_t level, ImageJob* job);

}  // namespace tolvar
