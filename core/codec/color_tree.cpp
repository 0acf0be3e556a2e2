/*
 * Stores and finds palette indices by walking one node per bit position of the color. Node 0 is
 * the root made by the constructor, and no child link leads back to it, so 0 can mark an empty
 * slot.
 */
#include "core/codec/color_tree.h"

namespace tolvar {

namespace {

constexpr int tree_levels = 8;

// R supplies the highest of the four bits: at level 0, R = 128 with G, B and A below 128 gives
// branch 8.
inline unsigned branch(const uint8_t* c, int level) {
    const int shift = 7 - level;
    return (((c[0] >> shift) & 1u) << 3) | (((c[1] >> shift) & 1u) << 2) | (((c[2] >> shift) & 1u) << 1) |
           ((c[3] >> shift) & 1u);
}

}  // namespace

ColorTree::ColorTree() {
    nodes_.push_back({});
}

void ColorTree::add(const uint8_t* rgba, int index) {
    size_t node = 0;
    for (int level = 0; level < tree_levels - 1; ++level) {
        const unsigned b = branch(rgba, level);
        if (nodes_[node][b] == 0) {
            // The size before push_back is the new node's number; the link is written first
            // because push_back may move the nodes.
            nodes_[node][b] = static_cast<int32_t>(nodes_.size());
            nodes_.push_back({});
        }
        node = static_cast<size_t>(nodes_[node][b]);
    }
    // Stored plus one so that index 0 differs from an empty slot, which find turns into -1.
    nodes_[node][branch(rgba, tree_levels - 1)] = index + 1;
}

int ColorTree::find(const uint8_t* rgba) const {
    size_t node = 0;
    for (int level = 0; level < tree_levels - 1; ++level) {
        const int32_t next = nodes_[node][branch(rgba, level)];
        if (next == 0) return -1;
        node = static_cast<size_t>(next);
    }
    return nodes_[node][branch(rgba, tree_levels - 1)] - 1;
}

}  // namespace tolvar
