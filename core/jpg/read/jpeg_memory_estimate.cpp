#include "core/jpg/read/jpeg_memory_estimate.h"

#include <unistd.h>

#include <algorithm>

#include "core/codec/byte_order.h"
#include "core/image/resize.h"
#include "core/jpg/read/jpeg_limits.h"

namespace tolvar {

namespace {

// Segments looked at before the frame header; real files put a handful of
// application segments and tables first.
constexpr int max_segments_before_frame = 256;
constexpr uint64_t bytes_per_coefficient_block = 64 * sizeof(int16_t);

// Lossless work holds the coefficients of the whole image once: max RSS
// of the engine on 12-million-pixel photographs was 46 MB in 4:2:0 (36 MB
// of coefficients, 2 MB file) and 86 MB in 4:4:4 (72 MB, 3 MB file), at
// levels 1 and 4 alike. Lossy work holds the decoded pixels, a converted
// copy and the encoder's working planes, then the coefficients of its
// result. Not measured yet (the lossy road left every measured file as it
// was); six bytes per decoded byte is a reasoned upper bound for those
// buffers.
constexpr uint64_t lossless_coefficient_copies = 1;
constexpr uint64_t lossy_bytes_per_decoded_byte = 6;
constexpr uint64_t lossy_coefficient_copies = 1;
// The file is read whole, and each result is built in memory beside it.
constexpr uint64_t file_copies = 3;
// Code, libraries and thread stacks of a running file.
constexpr uint64_t base_bytes = 16ull << 20;

bool is_frame_marker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reads the frame header's dimensions and the blocks of each component.
bool read_frame(int fd, uint64_t pos, uint32_t length, JpegHeaderFacts& facts) {
    uint8_t frame[6 + 3 * 4] = {};
    const size_t wanted = std::min<size_t>(length - 2, sizeof frame);
    if (length < 8 || ::pread(fd, frame, wanted, static_cast<off_t>(pos)) < static_cast<ssize_t>(wanted))
        return false;
    facts.height = read_be16(frame + 1);
    facts.width = read_be16(frame + 3);
    facts.components = frame[5];
    const unsigned counted = std::min<unsigned>(facts.components, (wanted - 6) / 3);
    unsigned h_max = 1, v_max = 1;
    for (unsigned c = 0; c < counted; ++c) {
        h_max = std::max(h_max, unsigned{frame[7 + 3 * c]} >> 4);
        v_max = std::max(v_max, unsigned{frame[7 + 3 * c]} & 15u);
    }
    for (unsigned c = 0; c < counted; ++c) {
        const unsigned h = std::max(1u, unsigned{frame[7 + 3 * c]} >> 4),
                       v = std::max(1u, frame[7 + 3 * c] & 15u);
        const uint64_t blocks_w = (uint64_t{facts.width} * h + 8 * h_max - 1) / (8 * h_max);
        const uint64_t blocks_h = (uint64_t{facts.height} * v + 8 * v_max - 1) / (8 * v_max);
        facts.coefficient_bytes += blocks_w * blocks_h * bytes_per_coefficient_block;
    }
    facts.valid = facts.width != 0 && facts.height != 0 && counted != 0;
    return facts.valid;
}

}  // namespace

JpegHeaderFacts read_jpeg_header_facts(int fd, uint64_t file_size) {
    JpegHeaderFacts facts;
    uint64_t pos = 2;  // after the start-of-image marker
    for (int segment = 0; segment < max_segments_before_frame && pos + 4 <= file_size; ++segment) {
        uint8_t head[4];
        if (::pread(fd, head, sizeof head, static_cast<off_t>(pos)) < 4 || head[0] != 0xFF) break;
        if (head[1] == 0xFF) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if (head[1] == 0xDA || head[1] == 0xD9) break;  // a scan or the end before any frame
        const uint32_t length = read_be16(head + 2);
        if (is_frame_marker(head[1])) {
            read_frame(fd, pos + 4, length, facts);
            break;
        }
        pos += 2 + uint64_t{length};
    }
    return facts;
}

uint64_t jpeg_peak_memory(const JpegHeaderFacts& facts, uint64_t file_size, const ImageJob& job) {
    const uint64_t reading = base_bytes + file_copies * file_size;
    const uint64_t pixels = uint64_t{facts.width} * facts.height;
    // The probe refuses these before the codec allocates for them.
    if (!facts.valid || pixels > jpeg_limits().max_pixels ||
        facts.coefficient_bytes > static_cast<uint64_t>(jpeg_limits().max_codec_memory))
        return reading;
    if (job.options.png_mode == PngMode::lossless)
        return reading + lossless_coefficient_copies * facts.coefficient_bytes;
    // A pending resize decodes the image already scaled down.
    JpegScalePlan scaled{
        .width = facts.width, .height = facts.height, .resize = job.options.resize, .scale_denom = 1};
    if (scaled.resize) plan_jpeg_scale(scaled);
    const uint64_t denom = std::max<uint64_t>(1, scaled.scale_denom);
    const uint64_t decoded = ((facts.width + denom - 1) / denom) * ((facts.height + denom - 1) / denom) *
                             std::max<uint64_t>(3, facts.components);
    return reading + lossy_bytes_per_decoded_byte * decoded +
           lossy_coefficient_copies * facts.coefficient_bytes;
}

uint64_t estimate_jpeg_memory(int fd, uint64_t file_size, const ImageJob& job) {
    return jpeg_peak_memory(read_jpeg_header_facts(fd, file_size), file_size, job);
}

}  // namespace tolvar
