// Result codes of the PNG codec. 0 is success; every other value names one
// fault. Callers store the code as the job's status and give the file up;
// the driver names each code in its report (core/driver/file_report.h), so
// the values stay as they are. The pipelines' own codes keep clear of these
// (core/job/status_codes.h).
#pragma once

namespace tolvar::codec_status {

constexpr unsigned success = 0;
constexpr unsigned zlib_header_check = 24;        // CMF/FLG not a multiple of 31
constexpr unsigned zlib_method = 25;              // method not 8 or window above 32 KiB
constexpr unsigned zlib_dictionary = 26;          // preset dictionary requested
constexpr unsigned too_short = 27;                // input shorter than 33 bytes
constexpr unsigned bad_signature = 28;            // PNG signature wrong
constexpr unsigned first_chunk_not_ihdr = 29;     // first chunk is not IHDR
constexpr unsigned chunk_frame_past_end = 30;     // chunk frame past the input, or no IEND
constexpr unsigned bad_color_type = 31;           // invalid color type
constexpr unsigned bad_compression_method = 32;   // compression method not 0
constexpr unsigned bad_filter_method = 33;        // filter method not 0
constexpr unsigned bad_interlace_method = 34;     // interlace method above 1
constexpr unsigned bad_filter_type = 36;          // scanline filter type above 4
constexpr unsigned bad_bit_depth = 37;            // bit depth not allowed for the color type
constexpr unsigned palette_too_large = 38;        // > 256 entries, or more alphas than entries
constexpr unsigned transparency_with_alpha = 42;  // tRNS on a type that has alpha
constexpr unsigned empty_input = 48;              // no input at all
constexpr unsigned compressed_too_short = 53;     // zlib data shorter than 2 bytes
constexpr unsigned unsupported_target = 56;       // conversion target not supported
constexpr unsigned crc_mismatch = 57;             // chunk CRC wrong
constexpr unsigned adler_mismatch = 58;           // Adler-32 wrong
constexpr unsigned block_type_invalid = 61;       // encoder block type above 2
constexpr unsigned no_compressor = 61;            // a compressed block type with no compressor set
constexpr unsigned chunk_length_top_bit = 63;     // chunk length with the top bit set
constexpr unsigned chunk_data_past_end = 64;      // chunk data or CRC past the input
constexpr unsigned bad_chunk_type = 65;           // chunk type not four ASCII letters
constexpr unsigned palette_missing = 66;          // palette image without PLTE before its image data
constexpr unsigned palette_index_past_end = 67;   // a pixel's palette index beyond the PLTE entries
constexpr unsigned palette_size_invalid = 68;     // palette output with 0 or > 256 entries
constexpr unsigned unknown_critical_chunk = 69;   // unknown chunk with an uppercase first letter
constexpr unsigned interlace_invalid = 71;        // encoder interlace method above 1
constexpr unsigned unknown_chunk_overflow = 77;   // unknown-chunk buffer size overflow
constexpr unsigned color_not_in_palette = 82;     // a pixel's color missing from the given palette
constexpr unsigned out_of_memory = 83;            // allocation or inflate memory failure
constexpr unsigned pixel_buffer_too_small = 84;   // encoder input shorter than width * height * 4
constexpr unsigned unknown_filter_strategy = 88;  // filter strategy number not 0..13
constexpr unsigned inflated_size_wrong = 91;      // inflated size differs from the scanline size
constexpr unsigned image_too_large = 92;          // more than the pixel limit
constexpr unsigned zero_dimension = 93;           // width or height is 0
constexpr unsigned ihdr_length_wrong = 94;        // IHDR length is not 13
constexpr unsigned corrupt_deflate = 95;          // corrupt DEFLATE data
constexpr unsigned chunk_out_of_place = 96;    // IHDR, PLTE or tRNS twice, or PLTE, tRNS or IDAT out of order
constexpr unsigned palette_invalid = 97;       // PLTE empty, not whole entries, or in a gray image
constexpr unsigned transparency_invalid = 98;  // tRNS of a palette image empty

}  // namespace tolvar::codec_status
