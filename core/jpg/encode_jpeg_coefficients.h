// One compression of coefficient arrays read (and maybe transformed) from a
// decompressor, into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/jpeg_segments.h"
#include "core/jpg/jpeg_transform.h"
#include "core/jpg/jpeglib_include.h"

namespace tolvar {

struct CoefficientSource {
    j_decompress_ptr decoder = nullptr;                  // holds the coefficients and critical parameters
    jvirt_barray_ptr* arrays = nullptr;                  // the coefficients to write
    const JpegTransformPlan* transform = nullptr;        // null when the image is written as it is
    const std::vector<JpegSegment>* segments = nullptr;  // saved segments, file order
    const std::vector<bool>* keep = nullptr;             // which of them to write
};

// Encodes at `level`; with `script`, that scan script replaces the
// level's own (levels 2 to 4), and an empty script means optimized baseline.
// Returns false when the library failed.
bool encode_jpeg_coefficients(const CoefficientSource& source, uint8_t level,
                              const std::vector<jpeg_scan_info>* script, std::vector<uint8_t>* out);

// True when a decoder would take the wrong colour space from `source`'s
// component identifiers alone, so an Adobe segment must say it.
bool needs_adobe_marker(const CoefficientSource& source);

}  // namespace tolvar
