// Application segments (APP0..APP15) as saved by the decoder, in file order,
// and the payload prefixes by which the metadata rules recognise them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job/job.h"
#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

struct JpegSegment {
    uint8_t marker = 0;             // 0xE0..0xEF
    const uint8_t* data = nullptr;  // payload: the bytes after the two length bytes
    size_t length = 0;
};

// The decoder's saved markers as a list (the pointers stay owned by it).
std::vector<JpegSegment> saved_segments(j_decompress_ptr codec);

constexpr uint8_t marker_app0 = 0xE0;
constexpr uint8_t marker_app1 = 0xE1;
constexpr uint8_t marker_app2 = 0xE2;
constexpr uint8_t marker_app14 = 0xEE;

// "Exif" and two zero bytes.
constexpr size_t exif_prefix_length = 6;
extern const uint8_t exif_prefix[exif_prefix_length];
// The main XMP packet signature for JPEG, with its terminating zero.
constexpr size_t xmp_prefix_length = 29;
extern const uint8_t xmp_prefix[xmp_prefix_length];
// The extended XMP signature, with its terminating zero.
constexpr size_t xmp_extension_prefix_length = 35;
extern const uint8_t xmp_extension_prefix[xmp_extension_prefix_length];
// "ICC_PROFILE" and a zero byte; then sequence number and chunk count.
constexpr size_t icc_prefix_length = 12;
extern const uint8_t icc_prefix[icc_prefix_length];

bool has_prefix(const JpegSegment& segment, const uint8_t* prefix, size_t prefix_length);

// Recognisers used by the lossy collector (with their minimum lengths).
bool is_exif_segment(const JpegSegment& segment);           // APP1, Exif prefix, >= 7 bytes
bool is_xmp_segment(const JpegSegment& segment);            // APP1, XMP prefix, >= 30 bytes
bool is_xmp_extension_segment(const JpegSegment& segment);  // APP1, extension prefix, >= 36 bytes
bool is_icc_segment(const JpegSegment& segment);            // APP2, ICC prefix, >= 13 bytes

// Which saved segments a result may carry: the run's strip mode and what
// the plan and the stages left worth keeping.
struct MetadataKeep {
    StripMode strip_mode = StripMode::by_rules;
    bool exif = true;      // an Exif segment that names an orientation
    bool icc = true;       // the ICC profile
    bool to_srgb = false;  // the colours were converted: APP14 no longer describes them
};

}  // namespace tolvar
