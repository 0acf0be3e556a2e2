/*
 * Turns the collected metadata blocks into JPEG marker segments and splices them in right behind
 * an encoded file's start-of-image marker. Block sizes are checked before the first segment is
 * built, and segments gather in a local buffer, so a refusal leaves the caller's output untouched.
 * The splice runs the writer on a buffer that already holds the two marker bytes, which works
 * because the writer appends.
 */
#include "core/jpg/lossy/write_lossy_metadata.h"

#include <algorithm>

#include "core/jpg/read/jpeg_marker_walk.h"
#include "core/jpg/read/jpeg_segments.h"

namespace tolvar {

namespace {

// Profile bytes per ICC chunk: the segment length also counts its two
// length bytes, the 12-byte prefix, the sequence number and the count.
constexpr size_t icc_bytes_per_chunk = max_segment_length - 2 - icc_prefix_length - 2;
constexpr size_t max_icc_chunks = 255;  // the chunk count is one byte

// `segment_length` counts its own two bytes but not the marker, and must fit 16 bits because
// higher bits are dropped: 1000 is stored as 0x03, 0xE8.
void put_header(uint8_t marker, size_t segment_length, std::vector<uint8_t>* out) {
    out->push_back(0xFF);
    out->push_back(marker);
    out->push_back(static_cast<uint8_t>(segment_length >> 8));
    out->push_back(static_cast<uint8_t>(segment_length & 0xFF));
}

}  // namespace

bool write_lossy_metadata(const LossyMetadata& metadata, std::vector<uint8_t>* out) {
    if (!metadata.exif.empty() && metadata.exif.size() + 2 + exif_prefix_length > max_segment_length)
        return false;
    if (!metadata.xmp.empty() && metadata.xmp.size() + 2 + xmp_prefix_length > max_segment_length)
        return false;
    // Rounds up: an empty profile gives 0 chunks, so the loop below writes nothing, and one byte
    // more than a full chunk gives 2.
    const size_t icc_chunks = (metadata.icc.size() + icc_bytes_per_chunk - 1) / icc_bytes_per_chunk;
    if (icc_chunks > max_icc_chunks) return false;

    // The raw segments already carry their marker and length, so they are copied without a new
    // header.
    std::vector<uint8_t> segments = metadata.raw;
    if (!metadata.exif.empty()) {
        put_header(marker_app1, metadata.exif.size() + 2 + exif_prefix_length, &segments);
        segments.insert(segments.end(), exif_prefix, exif_prefix + exif_prefix_length);
        segments.insert(segments.end(), metadata.exif.begin(), metadata.exif.end());
    }
    for (size_t i = 0; i < icc_chunks; ++i) {
        const size_t begin = i * icc_bytes_per_chunk;
        const size_t size = std::min(icc_bytes_per_chunk, metadata.icc.size() - begin);
        put_header(marker_app2, size + 2 + icc_prefix_length + 2, &segments);
        segments.insert(segments.end(), icc_prefix, icc_prefix + icc_prefix_length);
        // Chunks are numbered from 1, and the limit checked above keeps both the number and the
        // count within one byte.
        segments.push_back(static_cast<uint8_t>(i + 1));
        segments.push_back(static_cast<uint8_t>(icc_chunks));
        segments.insert(segments.end(), metadata.icc.begin() + begin, metadata.icc.begin() + begin + size);
    }
    if (!metadata.xmp.empty()) {
        put_header(marker_app1, metadata.xmp.size() + 2 + xmp_prefix_length, &segments);
        segments.insert(segments.end(), xmp_prefix, xmp_prefix + xmp_prefix_length);
        segments.insert(segments.end(), metadata.xmp.begin(), metadata.xmp.end());
    }
    out->insert(out->end(), segments.begin(), segments.end());
    return true;
}

bool splice_lossy_metadata(const std::vector<uint8_t>& jpeg, const LossyMetadata& metadata,
                           std::vector<uint8_t>* out) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    // `jpeg` is read to its end before `out` is assigned, so both may be the same vector.
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + 2);
    if (!write_lossy_metadata(metadata, &result)) return false;
    result.insert(result.end(), jpeg.begin() + 2, jpeg.end());
    *out = std::move(result);
    return true;
}

}  // namespace tolvar
