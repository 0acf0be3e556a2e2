// Reassembly of an extended XMP packet from its APP1 pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

struct XmpExtensionState {
    // The main XMP block the extension belongs to; its HasExtendedXMP note
    // must name the extension's digest.
    const std::vector<uint8_t>* xmp_block = nullptr;
    bool guid_fixed = false;
    std::string guid;          // 32 characters
    uint32_t full_length = 0;  // declared by the first chunk
    uint64_t received = 0;     // piece bytes accepted so far
    // Pieces are kept as given and laid out only once all bytes arrived, so
    // that a hostile declared length or offset costs no memory.
    struct Piece {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    std::vector<uint8_t> assembled;  // the extension, valid while `complete`
    bool complete = false;
};

enum class XmpChunkResult { accepted, ignored };

// Feeds one extension payload (after the 35-byte signature).
XmpChunkResult add_xmp_extension(const uint8_t* chunk, size_t length, XmpExtensionState* state);

}  // namespace tolvar
