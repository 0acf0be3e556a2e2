// The rules on a PNG file's chunk list that a careful reader enforces,
// checked before anything of the file is used or copied: the chunks' CRCs,
// one IHDR, at most one PLTE of whole entries that the colour type and bit
// depth allow (none in a gray image), one tRNS after the palette and no
// longer than it, and IDAT chunks in one unbroken run after PLTE and tRNS.
// A file that breaks one is damaged: a reader would refuse it or show
// something other than what its author meant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Whose CRCs are checked: none; those of the chunks a decoder uses (the
// critical ones and tRNS; a damaged ancillary chunk it skips, as libpng
// does); or every chunk's, for a reader that may copy any of them.
enum class CrcCheck : uint8_t { none, used_chunks, every_chunk };

// Walks the chunks of `data` (a whole file whose header was inspected, of
// `color_type` and `bit_depth`) from after IHDR up to IEND. Returns 0 or
// the codec status of the first broken rule. Chunk frames that do not fit
// the file end the walk with 0: the caller's own walk reports them.
unsigned check_png_chunk_rules(const uint8_t* data, size_t size, unsigned color_type, unsigned bit_depth,
                               CrcCheck crc);

}  // namespace tolvar
