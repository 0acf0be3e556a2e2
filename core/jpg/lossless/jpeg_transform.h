// Lossless transforms of a JPEG's quantized DCT coefficients: mirrors,
// transposes and rotations by whole blocks, and reduction to the luma
// component. A block mirrored left-right negates its odd horizontal
// frequencies; mirrored top-bottom, its odd vertical ones; a transpose swaps
// coefficient (u, v) with (v, u) and the quantization tables with them.
//
// Use, on one decompressor: read the header, `request_jpeg_transform`, read
// the coefficients, `execute_jpeg_transform`; then on each compressor after
// copying the critical parameters, `adjust_jpeg_transform_parameters`, and
// write `plan.output_arrays()`.
#pragma once

#include <cstdint>

#include "core/jpg/read/exif_orientation.h"
#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

struct JpegTransformPlan {
    // Requested.
    JpegTransform transform = JpegTransform::none;
    bool perfect = false;    // refuse when a partial edge block would be dropped
    bool trim = false;       // drop partial edge blocks that cannot be moved
    bool grayscale = false;  // keep the luma component only

    // Filled by request_jpeg_transform.
    int components = 0;                          // output component count
    JDIMENSION crop_width = 0, crop_height = 0;  // source area kept (trimming)
    JDIMENSION output_width = 0, output_height = 0;
    int output_h_samp[MAX_COMPONENTS] = {};
    int output_v_samp[MAX_COMPONENTS] = {};
    jvirt_barray_ptr workspace[MAX_COMPONENTS] = {};  // null when the source arrays are written as they are
    jvirt_barray_ptr* source_arrays = nullptr;        // set by execute_jpeg_transform

    bool transposes() const;
    // The coefficient arrays a compressor writes.
    jvirt_barray_ptr* output_arrays() { return workspace[0] != nullptr ? workspace : source_arrays; }
};

// After jpeg_read_header and before jpeg_read_coefficients. Returns false
// when the transform cannot be done as asked (dimensions not whole blocks
// under `perfect`, nothing left after trimming, or a grayscale request on
// a file whose luma is not a full-resolution YCbCr component). May raise a
// library error (workspace allocation): call inside a guarded step.
bool request_jpeg_transform(j_decompress_ptr source, JpegTransformPlan* plan);

// After jpeg_read_coefficients: fills the workspace. Guarded step.
void execute_jpeg_transform(j_decompress_ptr source, jvirt_barray_ptr* source_arrays,
                            JpegTransformPlan* plan);

// After jpeg_copy_critical_parameters: output size, sampling, colour space
// and quantization tables of the transformed image. Guarded step.
void adjust_jpeg_transform_parameters(const JpegTransformPlan& plan, j_decompress_ptr source,
                                      j_compress_ptr target);

}  // namespace tolvar
