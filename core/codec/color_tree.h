// Exact lookup of RGBA colors in a palette: a 16-way tree that takes one bit
// of each of R, G, B and A per level, most significant bits first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

class ColorTree {
public:
    ColorTree();
    // Adds a color with its palette index; a color added twice keeps the
    // later index.
    void add(const uint8_t* rgba, int index);
    // The index of the color, or -1 when it is not in the tree.
    int find(const uint8_t* rgba) const;

private:
    // Children are node numbers; at the last level they hold palette index + 1.
    std::vector<std::array<int32_t, 16>> nodes_;
};

}  // namespace tolvar
