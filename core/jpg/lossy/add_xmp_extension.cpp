/*
 * Collects the pieces of an extended XMP packet across repeated calls that share one state. The
 * first chunk long enough to parse fixes the GUID and full length, and later chunks must match
 * both. Once the byte count reaches that length, the pieces are laid out by offset, and the result
 * is published only if its MD5 equals the GUID and the main packet names it.
 */
#include "core/jpg/lossy/add_xmp_extension.h"

#include <nettle/md5.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/codec/byte_order.h"

namespace tolvar {

namespace {

constexpr size_t guid_length = 32;
// GUID, full length (4 bytes) and offset (4 bytes) precede the piece.
constexpr size_t chunk_header_length = guid_length + 8;
constexpr std::string_view extended_note_key = "xmpNote:HasExtendedXMP=\"";

// Digits come out in upper case, and the comparison with the GUID is exact, so a GUID written in
// lower case does not match.
std::string md5_hex(const std::vector<uint8_t>& data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    std::string hex;
    char two[3];
    for (uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%.2X", byte);
        hex += two;
    }
    return hex;
}

// The main packet must announce this extension by its GUID.
bool xmp_names_guid(const std::vector<uint8_t>* xmp, const std::string& guid) {
    if (xmp == nullptr) return false;
    std::string_view text(reinterpret_cast<const char*>(xmp->data()), xmp->size());
    const size_t at = text.find(extended_note_key);
    if (at == std::string_view::npos) return false;
    // Key, GUID and the closing quote.
    if (text.size() - at < extended_note_key.size() + guid_length + 1) return false;
    return text.substr(at + extended_note_key.size(), guid_length) == guid;
}

}  // namespace

XmpChunkResult add_xmp_extension(const uint8_t* chunk, size_t length, XmpExtensionState* state) {
    state->complete = false;
    state->assembled.clear();
    if (chunk == nullptr || length < chunk_header_length) return XmpChunkResult::ignored;

    const std::string guid(reinterpret_cast<const char*>(chunk), guid_length);
    const uint32_t full_length = read_be32(chunk + guid_length);
    const uint32_t offset = read_be32(chunk + guid_length + 4);
    const uint8_t* piece = chunk + chunk_header_length;
    const uint64_t piece_length = length - chunk_header_length;

    // Fixed before the range check below, so even a first chunk whose piece is then ignored
    // decides which GUID and length later chunks need.
    if (!state->guid_fixed) {
        state->guid_fixed = true;
        state->guid = guid;
        state->full_length = full_length;
    } else if (guid != state->guid || full_length != state->full_length) {
        return XmpChunkResult::ignored;
    }
    // The sum is taken in 64 bits: offset 4294967295 with a 2-byte piece gives 4294967297 and is
    // ignored, where 32 bits would wrap to 1 and pass.
    if (piece_length > full_length || uint64_t{offset} + piece_length > full_length)
        return XmpChunkResult::ignored;

    state->pieces.push_back({offset, std::vector<uint8_t>(piece, piece + piece_length)});
    state->received += piece_length;
    if (state->received > full_length) return XmpChunkResult::ignored;  // can no longer complete
    if (state->received < full_length) return XmpChunkResult::accepted;

    // All bytes arrived (received == full length, so this allocation is
    // bounded by the data actually present in the file).
    std::vector<uint8_t> buffer(full_length, 0);
    for (const auto& p : state->pieces)
        if (!p.bytes.empty()) std::memcpy(buffer.data() + p.offset, p.bytes.data(), p.bytes.size());
    // The count alone does not prove coverage: overlapping pieces can reach the full length and
    // leave zeroed gaps, which the digest exposes. The chunk still counts as accepted, so callers
    // must look at `complete`.
    if (md5_hex(buffer) != state->guid || !xmp_names_guid(state->xmp_block, state->guid))
        return XmpChunkResult::accepted;
    state->assembled = std::move(buffer);
    state->complete = true;
    return XmpChunkResult::accepted;
}

}  // namespace tolvar
