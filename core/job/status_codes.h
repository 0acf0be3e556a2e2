// Why a pipeline gave a file up where no codec code says it. 0 is success.
// The values keep clear of the codec's codes (core/codec/codec_status.h), so
// that one status names one fault.
#pragma once

namespace tolvar::pipeline_status {

constexpr unsigned damaged = 1;  // the image cannot be read whole (damaged or cut short)
constexpr unsigned four_components_strip =
    2;  // CMYK or YCCK whose colours -strip would leave without meaning
constexpr unsigned result_check_failed = 100;  // the result does not decode back as it must
constexpr unsigned write_failed = 101;         // the result could not be written; the file keeps its bytes
constexpr unsigned rotation_needs_trimming =
    102;                                    // the turn would drop a partial edge block, and -l forbids loss
constexpr unsigned turn_not_smaller = 103;  // the turned file would not be smaller
constexpr unsigned deep_color_lossless = 104;   // more than 8 bits a sample, in lossless mode
constexpr unsigned resize_failed = 105;         // the pixels could not be resized
constexpr unsigned animation_unreadable = 106;  // the animation's frames cannot be read whole
constexpr unsigned preview_write_failed = 107;  // the preview file could not be written
constexpr unsigned library_refused = 108;       // the JPEG library ran out of memory or refused a buffer

}  // namespace tolvar::pipeline_status
