// Compressing coefficient arrays read (and maybe transformed) from a
// decompressor, into memory: the entropy coding and scans of a JPEG level,
// one compression, and the output of a level (one compression for levels 0
// to 2, the scan search for levels 3 and 4).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/jpg/lossless/jpeg_transform.h"
#include "core/jpg/read/jpeg_segments.h"
#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

struct CoefficientSource {
    j_decompress_ptr decoder = nullptr;                  // holds the coefficients and critical parameters
    jvirt_barray_ptr* arrays = nullptr;                  // the coefficients to write
    const JpegTransformPlan* transform = nullptr;        // null when the image is written as it is
    const std::vector<JpegSegment>* segments = nullptr;  // saved segments, file order
    const std::vector<bool>* keep = nullptr;             // which of them to write
};

// What a file declares of its image: size, colour space and, per
// component, identifier, sampling and quantization table (natural order).
struct JpegFrameComponent {
    int id = 0;
    int h_samp = 0;
    int v_samp = 0;
    std::array<UINT16, DCTSIZE2> quant{};
    bool operator==(const JpegFrameComponent&) const = default;
};
struct JpegFrame {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int components = 0;
    J_COLOR_SPACE color_space = JCS_UNKNOWN;
    std::array<JpegFrameComponent, MAX_COMPONENTS> component{};
    bool operator==(const JpegFrame&) const = default;
};

// The frame every encode of `source` writes, whatever the level. False when
// the library failed.
bool written_jpeg_frame(const CoefficientSource& source, JpegFrame* frame);

// After the critical parameters were copied. Level 0: baseline with the
// standard Huffman tables; 1: baseline with optimized tables; 2: the
// library's simple progression with optimized tables; 3 and 4: optimized
// progressive coding whose scan script the scan search then chooses. No
// level writes a JFIF or Adobe segment of its own. May raise a library
// error: call inside a guarded step.
void apply_jpeg_level(j_compress_ptr compressor, uint8_t level);

// Encodes at `level`; with `script`, that scan script replaces the
// level's own (levels 2 to 4), and an empty script means optimized baseline.
// Returns false when the library failed.
bool encode_jpeg_coefficients(const CoefficientSource& source, uint8_t level,
                              const std::vector<jpeg_scan_info>* script, std::vector<uint8_t>* out);

// True when a decoder would take the wrong colour space from `source`'s
// component identifiers alone, so an Adobe segment must say it.
bool needs_adobe_marker(const CoefficientSource& source);

// The output at `level`. `input_size` is the size of the file transcoded:
// the scan search gives up on a first trial that cannot end below it.
bool encode_at_jpeg_level(const CoefficientSource& source, uint8_t level, uint32_t input_size,
                          std::vector<uint8_t>* out);

}  // namespace tolvar
