// The lossy road's JPEG encoder kit: 8-bit RGB in, a baseline JPEG out.
// Quantization matrices follow the IJG quality scale and are tuned to the
// image; coefficients are chosen by a rate-distortion trellis against the
// Huffman code they will be written with; libjpeg-turbo writes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

// Chroma layout of the output, by the numbers the road uses.
enum class JpegKitSubsampling : int {
    yuv420 = 1,  // chroma halved both ways, samples centred between luma samples
    yuv444 = 3,  // full-resolution chroma
    gray = 4,    // one component (the input is expected to have R = G = B)
};

struct JpegKitSegment {
    uint8_t marker = 0;            // 0xE0 to 0xEF
    std::vector<uint8_t> payload;  // the bytes after the two length bytes
};

// Metadata written right after the start-of-image marker, in this order:
// the raw segments, the Exif APP1, the ICC profile as APP2 chunks, the XMP
// APP1. Empty blocks write nothing.
struct JpegKitMetadata {
    std::vector<JpegKitSegment> raw;  // written verbatim, in order
    std::vector<uint8_t> exif;        // Exif payload after its "Exif\0\0" prefix
    std::vector<uint8_t> icc;         // the whole ICC profile
    std::vector<uint8_t> xmp;         // XMP packet after its namespace signature

    void clear();
    // Appends whole segments (0xFF, marker, big-endian length, payload),
    // back to back, to `raw`; false (and `raw` unchanged) when the bytes
    // are not such a sequence of APPn segments.
    bool add_raw_segments(const uint8_t* bytes, size_t size);
};

// Default quality: the IJG library's own default on the same scale.
inline constexpr double jpeg_kit_default_quality = 75.0;

struct JpegKitParams {
    JpegKitSubsampling subsampling = JpegKitSubsampling::yuv420;
    double quality = jpeg_kit_default_quality;  // IJG 0 to 100 scale; values outside are clamped
    bool optimize_huffman = true;               // per-image Huffman tables
    // Matrices flatter than the IJG ones (luma; for 4:2:0 also chroma,
    // with finer steps) and refined per image; with the trellis also a
    // per-block weighting of distortion by the block's activity and, for
    // luma, its darkness. Off: the IJG matrices as they are.
    bool adaptive_quantization = true;
    // Per-frequency dead zone of plain rounding (without the trellis,
    // which chooses every AC level itself).
    bool adaptive_bias = true;
    bool trellis = true;  // rate-distortion choice of the coefficients
    JpegKitMetadata metadata;
    // Upper bound on the kit's working memory (0: only the size limits
    // below apply). An encode that would need more fails up front.
    size_t max_memory_bytes = 0;

    void reset_metadata() { metadata.clear(); }
};

enum class JpegKitStatus : unsigned {
    ok = 0,
    bad_arguments = 1,       // null pixels, zero size, short stride, quality not a number
    too_large = 2,           // beyond the dimension or pixel limits
    out_of_memory = 3,       // beyond max_memory_bytes, or an allocation failed
    metadata_too_large = 4,  // a block does not fit its segment(s)
    library_error = 5,       // libjpeg-turbo refused the data
};

// Largest width or height accepted (the format's 16-bit fields, with the
// margin libjpeg-turbo keeps for its own block padding).
inline constexpr int jpeg_kit_max_dimension = 65500;
// Largest pixel count accepted: 2^28, the engine's decoded-image limit.
inline constexpr uint64_t jpeg_kit_max_pixels = uint64_t{1} << 28;

// Working memory an encode of this size needs, in bytes (coefficient
// arrays, row buffers, statistics and a first output buffer).
size_t estimate_jpeg_kit_memory(int width, int height, JpegKitSubsampling subsampling);

// Encodes `height` rows of `width` RGB pixels (3 bytes each, rows `stride`
// bytes apart) into `out` (replaced). On failure `out` is left empty.
JpegKitStatus encode_jpeg_kit(const uint8_t* rgb, int width, int height, size_t stride,
                              const JpegKitParams& params, std::vector<uint8_t>* out);

}  // namespace tolvar
