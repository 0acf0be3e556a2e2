// Result codes of the PNG codec. 0 is success; every other value names one
// fault. Callers store the code as the job's status and give the file up.
#pragma once

namespace tolvar::codec_status {

constexpr unsigned kOk = 0;
constexpr unsigned kZlibHeaderCheck = 24;        // CMF/FLG not a multiple of 31
constexpr unsigned kZlibMethod = 25;             // method not 8 or window above 32 KiB
constexpr unsigned kZlibDictionary = 26;         // preset dictionary requested
constexpr unsigned kTooShort = 27;               // input shorter than 33 bytes
constexpr unsigned kBadSignature = 28;           // PNG signature wrong
constexpr unsigned kFirstChunkNotIhdr = 29;      // first chunk is not IHDR
constexpr unsigned kChunkFramePastEnd = 30;      // chunk frame past the input, or no IEND
constexpr unsigned kBadColorType = 31;           // invalid color type
constexpr unsigned kBadCompressionMethod = 32;   // compression method not 0
constexpr unsigned kBadFilterMethod = 33;        // filter method not 0
constexpr unsigned kBadInterlaceMethod = 34;     // interlace method above 1
constexpr unsigned kBadFilterType = 36;          // scanline filter type above 4
constexpr unsigned kBadBitDepth = 37;            // bit depth not allowed for the color type
constexpr unsigned kPaletteTooLarge = 38;        // > 256 entries, or more alphas than entries
constexpr unsigned kTransparencyWithAlpha = 42;  // tRNS on a type that has alpha
constexpr unsigned kEmptyInput = 48;             // no input at all
constexpr unsigned kCompressedTooShort = 53;     // zlib data shorter than 2 bytes
constexpr unsigned kUnsupportedTarget = 56;      // conversion target not supported
constexpr unsigned kCrcMismatch = 57;            // chunk CRC wrong
constexpr unsigned kAdlerMismatch = 58;          // Adler-32 wrong
constexpr unsigned kBlockTypeInvalid = 61;       // encoder block type above 2
constexpr unsigned kChunkLengthTopBit = 63;      // chunk length with the top bit set
constexpr unsigned kChunkDataPastEnd = 64;       // chunk data or CRC past the input
constexpr unsigned kBadChunkType = 65;           // chunk type not four ASCII letters
constexpr unsigned kPaletteMissing = 66;         // palette image without PLTE before its image data
constexpr unsigned kPaletteIndexPastEnd = 67;    // a pixel's palette index beyond the PLTE entries
constexpr unsigned kPaletteSizeInvalid = 68;     // palette output with 0 or > 256 entries
constexpr unsigned kUnknownCriticalChunk = 69;   // unknown chunk with an uppercase first letter
constexpr unsigned kInterlaceInvalid = 71;       // encoder interlace method above 1
constexpr unsigned kUnknownChunkOverflow = 77;   // unknown-chunk buffer size overflow
constexpr unsigned kOutOfMemory = 83;            // allocation or inflate memory failure
constexpr unsigned kPixelBufferTooSmall = 84;    // encoder input shorter than width * height * 4
constexpr unsigned kUnknownFilterStrategy = 88;  // filter strategy number not 0..13
constexpr unsigned kInflatedSizeWrong = 91;      // inflated size differs from the scanline size
constexpr unsigned kImageTooLarge = 92;          // more than the pixel limit
constexpr unsigned kZeroDimension = 93;          // width or height is 0
constexpr unsigned kIhdrLengthWrong = 94;        // IHDR length is not 13
constexpr unsigned kCorruptDeflate = 95;         // corrupt DEFLATE data

}  // namespace tolvar::codec_status
