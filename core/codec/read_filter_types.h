// Recovering the filter type of every row of an encoded PNG, so that a later
// trial can reuse the choice.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvar {

// For a non-interlaced file `list` is replaced by the file's row types. For
// an Adam7 file one value per image row is appended: row i takes the type of
// pass 7's row i / 2 when i is odd and of pass 6's row i / 2 when i is even
// (rows that pass lacks get 0). `failed` is set when the header or the image
// data cannot be read.
void read_filter_types(const std::vector<uint8_t>& png, unsigned height, std::vector<uint8_t>& list,
                       bool& failed);

}  // namespace tolvar
