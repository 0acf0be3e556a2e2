// Table segments gathered: a JPEG segment may define several Huffman or
// quantization tables, but the library writes one segment per table, each
// with its own marker and length (four bytes). Runs of DHT segments, and of
// DQT segments, with nothing between them become one segment each.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvar {

// Rewrites `jpeg` in place. Entropy-coded data and every other segment are
// copied as they are, so a decoder reads the same tables, frame and scans.
// Returns false, leaving `jpeg` as it was, when its framing is not a
// complete image (no start or end marker, a length past the end).
bool merge_jpeg_table_segments(std::vector<uint8_t>* jpeg);

}  // namespace tolvar
