/*
 * Decodes an in-memory JPEG to its coefficients, encodes those again at the given level, and hands
 * a result smaller than the job's file to the writer, along with a check that reads it back.
 */
#include "core/job/status_codes.h"
#include "core/jpg/lossless/encode_jpeg_coefficients.h"
#include "core/jpg/lossless/same_jpeg_coefficients.h"
#include "core/jpg/lossless/transcode_jpeg.h"
#include "core/jpg/read/jpeg_codec.h"

namespace tolvar {

RoadOutcome retranscode_jpeg(const std::vector<uint8_t>& bytes, const std::filesystem::path& target_path,
                             const InputStamp& target_stamp, uint8_t level, ImageJob* job) {
    // Holds the memory behind the coefficient arrays, so it must outlive both the encode and the
    // check passed to the writer.
    JpegDecoder decoder;
    jvirt_barray_ptr* arrays = read_jpeg_coefficients(&decoder, bytes);
    if (arrays == nullptr) return {pipeline_status::damaged};
    CoefficientSource source;
    source.decoder = decoder.get();
    source.arrays = arrays;
    std::vector<uint8_t> result;
    if (!encode_at_jpeg_level(source, level, job->file_size, &result)) return {pipeline_status::damaged};
    job->best_size = static_cast<uint32_t>(result.size());
    // An equal size is no gain: nothing is written and the default outcome goes back.
    if (result.size() >= job->file_size) return {};
    // The result must hold the first pass's coefficients and frame.
    const JpegResultCheck holds = [&](const std::vector<uint8_t>& b) {
        return holds_jpeg_coefficients(source, b);
    };
    return write_jpeg_result(result, holds, target_path, target_stamp);
}

}  // namespace tolvar
