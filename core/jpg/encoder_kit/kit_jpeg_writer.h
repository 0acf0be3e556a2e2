// The kit's side of libjpeg-turbo: coefficient arrays the kit fills, then
// the library writes the file (markers, tables, entropy coding) from them,
// followed by the metadata segments.
//
// The kit keeps its own tiny error hook and memory destination instead of
// linking the JPEG road's: the road's library will link this kit, and a
// link back would make a cycle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpg/encoder_kit/jpeg_kit.h"
#include "core/jpg/encoder_kit/kit_blocks.h"
#include "core/jpg/encoder_kit/kit_quant_tables.h"
#include "core/jpg/encoder_kit/kit_quantize.h"

namespace tolvar::jpeg_kit {

struct WriterState;  // the library objects; holds no C++ object with a destructor

class CoefficientWriter {
public:
    CoefficientWriter();
    ~CoefficientWriter();
    CoefficientWriter(const CoefficientWriter&) = delete;
    CoefficientWriter& operator=(const CoefficientWriter&) = delete;

    // Creates the compressor with the geometry and tables, and the
    // coefficient arrays (all in memory). False when the library failed.
    bool start(const ImageGeometry& geometry, const std::array<QuantTable, 2>& tables, bool optimize_huffman,
               size_t memory_limit);
    // Block `column` of block row `row` of `component`: 64 levels, natural order.
    int16_t* block(int component, int row, int column);
    // Writes the file into `out`.
    JpegKitStatus finish(const JpegKitMetadata& metadata, std::vector<uint8_t>* out);

private:
    std::unique_ptr<WriterState> state_;
};

// Code lengths of the library's standard AC Huffman tables (luma, chroma),
// by symbol; false when the library failed.
bool standard_ac_code_lengths(std::array<std::array<uint8_t, symbol_count>, 2>* lengths);

// True when the metadata fits its segments (Exif and XMP one segment each,
// ICC at most 255 chunks, raw payloads at most 65533 bytes).
bool metadata_fits(const JpegKitMetadata& metadata);

}  // namespace tolvar::jpeg_kit
