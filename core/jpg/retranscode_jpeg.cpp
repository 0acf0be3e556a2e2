#include "core/jpg/retranscode_jpeg.h"

#include "core/jpg/encode_at_jpeg_level.h"
#include "core/jpg/jpeg_codec.h"
#include "core/platform/safe_write.h"

namespace tolvar {

namespace {

struct ReadStep {
    j_decompress_ptr codec;
    const std::vector<uint8_t>* bytes;
    jvirt_barray_ptr* arrays;
};

void read_step(void* arg) {
    auto* s = static_cast<ReadStep*>(arg);
    jpeg_mem_src(s->codec, s->bytes->data(), static_cast<unsigned long>(s->bytes->size()));
    jpeg_read_header(s->codec, TRUE);
    s->arrays = jpeg_read_coefficients(s->codec);
}

}  // namespace

void retranscode_jpeg(const std::vector<uint8_t>& bytes, const std::filesystem::path& target_path,
                      const InputStamp& target_stamp, ImageJob* job) {
    JpegDecoder decoder;
    if (!decoder.create()) return;
    ReadStep read{decoder.get(), &bytes, nullptr};
    if (!run_jpeg_step(&decoder.hook, read_step, &read) || decoder.hook.damaged_data) return;
    CoefficientSource source;
    source.decoder = decoder.get();
    source.arrays = read.arrays;
    std::vector<uint8_t> result;
    if (!encode_at_jpeg_level(source, *job, &result)) return;
    job->best_size = static_cast<uint32_t>(result.size());
    if (result.size() < job->file_size)
        job->status =
            replace_status(replace_file_contents(target_path, result.data(), result.size(), target_stamp));
}

}  // namespace tolvar
