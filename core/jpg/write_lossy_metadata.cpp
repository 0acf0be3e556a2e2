/*
 * Serializes metadata into JPEG application segments and places them in an existing JPEG stream.
 * The writer checks sizes first, builds the segments in a local buffer and appends them to the
 * output in one step, so a refusal leaves the output as it was. The splicer runs that writer
 * between the two-byte start marker and the rest of the stream.
 */
#include "core/jpg/write_lossy_metadata.h"

#include <algorithm>

#include "core/jpg/jpeg_segments.h"

namespace tolvar {

namespace {

constexpr size_t kMaxSegmentLength = 0xFFFF;  // the 16-bit length field
// Profile bytes per ICC chunk: the segment length also counts its two
// length bytes, the 12-byte prefix, the sequence number and the count.
constexpr size_t kIccBytesPerChunk = kMaxSegmentLength - 2 - kIccPrefixLength - 2;
constexpr size_t kMaxIccChunks = 255;  // the chunk count is one byte

// The length goes out high byte first and counts its own two bytes but not the marker, so a length
// of 0x1234 is stored as 12 34.
void put_header(uint8_t marker, size_t segment_length, std::vector<uint8_t>* out) {
    out->push_back(0xFF);
    out->push_back(marker);
    out->push_back(static_cast<uint8_t>(segment_length >> 8));
    out->push_back(static_cast<uint8_t>(segment_length & 0xFF));
}

}  // namespace

bool write_lossy_metadata(const LossyMetadata& metadata, std::vector<uint8_t>* out) {
    if (!metadata.exif.empty() && metadata.exif.size() + 2 + kExifPrefixLength > kMaxSegmentLength)
        return false;
    if (!metadata.xmp.empty() && metadata.xmp.size() + 2 + kXmpPrefixLength > kMaxSegmentLength) return false;
    // Rounds up: with 65519 bytes per chunk, a 70000-byte profile gives 2 chunks, of 65519 and
    // 4481 bytes. An empty profile gives 0, so the loop below writes nothing.
    const size_t icc_chunks = (metadata.icc.size() + kIccBytesPerChunk - 1) / kIccBytesPerChunk;
    if (icc_chunks > kMaxIccChunks) return false;

    // The raw bytes are copied as they stand, with no header added, and come before the segments
    // built here.
    std::vector<uint8_t> segments = metadata.raw;
    if (!metadata.exif.empty()) {
        put_header(kMarkerApp1, metadata.exif.size() + 2 + kExifPrefixLength, &segments);
        segments.insert(segments.end(), kExifPrefix, kExifPrefix + kExifPrefixLength);
        segments.insert(segments.end(), metadata.exif.begin(), metadata.exif.end());
    }
    for (size_t i = 0; i < icc_chunks; ++i) {
        const size_t begin = i * kIccBytesPerChunk;
        const size_t size = std::min(kIccBytesPerChunk, metadata.icc.size() - begin);
        put_header(kMarkerApp2, size + 2 + kIccPrefixLength + 2, &segments);
        segments.insert(segments.end(), kIccPrefix, kIccPrefix + kIccPrefixLength);
        // Sequence numbers start at 1, and each chunk repeats the total.
        segments.push_back(static_cast<uint8_t>(i + 1));
        segments.push_back(static_cast<uint8_t>(icc_chunks));
        segments.insert(segments.end(), metadata.icc.begin() + begin, metadata.icc.begin() + begin + size);
    }
    if (!metadata.xmp.empty()) {
        put_header(kMarkerApp1, metadata.xmp.size() + 2 + kXmpPrefixLength, &segments);
        segments.insert(segments.end(), kXmpPrefix, kXmpPrefix + kXmpPrefixLength);
        segments.insert(segments.end(), metadata.xmp.begin(), metadata.xmp.end());
    }
    out->insert(out->end(), segments.begin(), segments.end());
    return true;
}

bool splice_lossy_metadata(const std::vector<uint8_t>& jpeg, const LossyMetadata& metadata,
                           std::vector<uint8_t>* out) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + 2);
    if (!write_lossy_metadata(metadata, &result)) return false;
    // The input is last read here, before the output is assigned, so both may be the same vector.
    result.insert(result.end(), jpeg.begin() + 2, jpeg.end());
    *out = std::move(result);
    return true;
}

}  // namespace tolvar
