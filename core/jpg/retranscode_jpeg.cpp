/*
 * Runs a JPEG already held in memory through the lossless encoder again, at the level set in the
 * job. The coefficients are read in one guarded step, encoded without a transform or segment list,
 * and written over the target only if the result beats the original input's size.
 */
#include "core/jpg/retranscode_jpeg.h"

#include "core/jpg/encode_at_jpeg_level.h"
#include "core/jpg/jpeg_codec.h"

namespace tolvar {

namespace {

struct ReadStep {
    j_decompress_ptr codec;
    const std::vector<uint8_t>* bytes;
    jvirt_barray_ptr* arrays;
};

void read_step(void* arg) {
    auto* s = static_cast<ReadStep*>(arg);
    // The library reads from this buffer without copying it, so bytes must stay alive and
    // unchanged while the decoder is in use.
    jpeg_mem_src(s->codec, s->bytes->data(), static_cast<unsigned long>(s->bytes->size()));
    jpeg_read_header(s->codec, TRUE);
    // The arrays belong to the decoder, which therefore has to outlive the encode below.
    s->arrays = jpeg_read_coefficients(s->codec);
}

}  // namespace

void retranscode_jpeg(const std::vector<uint8_t>& bytes, const JpegShape& expected,
                      const std::filesystem::path& target_path, const InputStamp& target_stamp,
                      ImageJob* job) {
    JpegDecoder decoder;
    ReadStep read{nullptr, &bytes, nullptr};
    if (decoder.create()) read.codec = decoder.get();
    if (read.codec == nullptr || !run_jpeg_step(&decoder.hook, read_step, &read) ||
        decoder.hook.damaged_data) {
        job->status = 1;
        return;
    }
    CoefficientSource source;
    source.decoder = decoder.get();
    source.arrays = read.arrays;
    std::vector<uint8_t> result;
    if (!encode_at_jpeg_level(source, *job, &result)) {
        job->status = 1;
        return;
    }
    // Recorded even when the result is too large to be written; in that case the target and the
    // status stay as they are.
    job->best_size = static_cast<uint32_t>(result.size());
    if (result.size() < job->file_size) write_jpeg_result(result, expected, target_path, target_stamp, job);
}

}  // namespace tolvar
