#include "core/jpg/lossless/encode_jpeg_coefficients.h"

namespace tolvar {

void apply_jpeg_level(j_compress_ptr compressor, uint8_t level) {
    compressor->arith_code = FALSE;
    compressor->num_scans = 0;
    compressor->scan_info = nullptr;
    switch (level) {
        case 0:
            compressor->optimize_coding = FALSE;
            break;
        case 1:
            compressor->optimize_coding = TRUE;
            break;
        default:
            // Levels 2 to 4 start from the simple progression; the scan
            // search of levels 3 and 4 replaces its script per trial.
            compressor->optimize_coding = TRUE;
            jpeg_simple_progression(compressor);
            break;
    }
    compressor->write_JFIF_header = FALSE;
    compressor->write_Adobe_marker = FALSE;
}

}  // namespace tolvar
