// Application segments (APP0..APP15) as saved by the decoder, in file order,
// and the payload prefixes by which the metadata rules recognise them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/jpg/jpeglib_include.h"

namespace tolvar {

struct JpegSegment {
    uint8_t marker = 0;             // 0xE0..0xEF
    const uint8_t* data = nullptr;  // payload: the bytes after the two length bytes
    size_t length = 0;
};

// The decoder's saved markers as a list (the pointers stay owned by it).
std::vector<JpegSegment> saved_segments(j_decompress_ptr codec);

constexpr uint8_t kMarkerApp0 = 0xE0;
constexpr uint8_t kMarkerApp1 = 0xE1;
constexpr uint8_t kMarkerApp2 = 0xE2;
constexpr uint8_t kMarkerApp14 = 0xEE;

// "Exif" and two zero bytes.
constexpr size_t kExifPrefixLength = 6;
extern const uint8_t kExifPrefix[kExifPrefixLength];
// The main XMP packet signature for JPEG, with its terminating zero.
constexpr size_t kXmpPrefixLength = 29;
extern const uint8_t kXmpPrefix[kXmpPrefixLength];
// The extended XMP signature, with its terminating zero.
constexpr size_t kXmpExtensionPrefixLength = 35;
extern const uint8_t kXmpExtensionPrefix[kXmpExtensionPrefixLength];
// "ICC_PROFILE" and a zero byte; then sequence number and chunk count.
constexpr size_t kIccPrefixLength = 12;
extern const uint8_t kIccPrefix[kIccPrefixLength];

bool has_prefix(const JpegSegment& segment, const uint8_t* prefix, size_t prefix_length);

// Recognisers used by the lossy collector (with their minimum lengths).
bool is_exif_segment(const JpegSegment& segment);           // APP1, Exif prefix, >= 7 bytes
bool is_xmp_segment(const JpegSegment& segment);            // APP1, XMP prefix, >= 30 bytes
bool is_xmp_extension_segment(const JpegSegment& segment);  // APP1, extension prefix, >= 36 bytes
bool is_icc_segment(const JpegSegment& segment);            // APP2, ICC prefix, >= 13 bytes

}  // namespace tolvar
