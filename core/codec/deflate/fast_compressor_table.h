// Which library compression level stands for each fast compressor number.
#pragma once

namespace tolvar::deflate {

// Number of the literals-only compressor, which is our own code.
inline constexpr int literals_only_compressor = 77;

// The libdeflate level (1-12) of a compressor number, or 0 for the
// literals-only compressor. Unlisted numbers act as number 0.
int library_level_for(int compressor_number);

}  // namespace tolvar::deflate
