// Decides where a literals-only block should end: it watches the byte
// statistics and reports when the newest part of the block has drifted far
// enough from the older part that a fresh Huffman code would pay for its own
// header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar::deflate {

class LiteralSplitHeuristic {
public:
    // Starts a new block.
    void reset();
    void observe(uint8_t byte) {
        ++recent_[byte];
        ++recent_count_;
    }
    // Bytes observed since the last checkpoint.
    size_t recent_count() const { return recent_count_; }
    size_t block_count() const { return older_count_ + recent_count_; }
    // True when the bytes since the last checkpoint should start a new block.
    // Otherwise they join the older part and a new checkpoint begins.
    bool should_split();
    // Folds the recent bytes into the older part without consulting.
    void absorb_recent();
    // After a split: the recent bytes become the whole of the new block.
    void start_block_from_recent();

private:
    uint32_t older_[256] = {};
    uint32_t recent_[256] = {};
    size_t older_count_ = 0;
    size_t recent_count_ = 0;
};

}  // namespace tolvar::deflate
