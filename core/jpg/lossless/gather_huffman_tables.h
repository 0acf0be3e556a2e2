// Huffman tables of a progressive file sent ahead in groups. With optimized
// coding the library sends each scan's tables in a segment of their own
// just before that scan, always in slots 0 and 1; a progressive file has
// four slots for each table class, so the tables of several scans can
// travel together in one segment, each scan naming the slot its table was
// given. Every segment saved is four bytes. The entropy-coded data is
// copied as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

// Rewrites `jpeg` (a complete progressive Huffman file) in place and
// returns true; returns false, leaving it as it was, for any other file or
// any framing it does not expect: tables sent before anything but a scan,
// other segments between scans, a scan using a table never sent.
bool gather_huffman_tables(std::vector<uint8_t>* jpeg);

// The size `jpeg` has after gather_huffman_tables (its own size when the
// rewrite does not apply).
size_t gathered_huffman_size(const std::vector<uint8_t>& jpeg);

}  // namespace tolvar
