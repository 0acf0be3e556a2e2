#include "core/png/png_chunks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/codec/png_header.h"
#include "core/codec/search/trial_encode.h"
#include "core/png/png_mode.h"

namespace tolvar {

namespace {

// Length, type and CRC around the data of every chunk.
constexpr uint64_t chunk_overhead = 12;

using Chunk = PngChunk;
using ChunkWalk = PngChunkWalk;

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (type == n) return true;
    return false;
}

}  // namespace

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

uint32_t read_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

bool is_chunk_type(const uint8_t* type) {
    return std::all_of(type, type + 4, [](uint8_t c) { return is_ascii_letter(static_cast<char>(c)); });
}

bool PngChunkWalk::next(PngChunk* chunk, bool* malformed) {
    *malformed = false;
    if (pos_ + 8 >= size_) return false;
    const uint8_t* p = data_ + pos_;
    chunk->start = pos_;
    chunk->length = read_be32(p);
    chunk->type = std::string_view(reinterpret_cast<const char*>(p + 4), 4);
    if (!is_chunk_type(p + 4)) {
        *malformed = true;
        return false;
    }
    pos_ += chunk_overhead + chunk->length;
    return true;
}

void color_type_from_header(unsigned png_color_type, ImageJob* job) {
    job->color_type = job_color_type(png_color_type);
}

unsigned scan_png_chunks(const std::vector<uint8_t>& file, State& state, ImageJob* job) {
    unsigned width = 0, height = 0;
    const unsigned header = inspect_png_header(&width, &height, state, file.data(), file.size());
    job->status = static_cast<uint8_t>(header);
    job->width = width;
    job->height = height;
    auto refuse = [job] {
        job->status = 1;
        return 1u;
    };
    if (header != 0) return header;
    if (width == 0 || height == 0 || uint64_t{width} * height > max_png_pixels) return refuse();
    if (state.png_info.color.bit_depth > 8 && job->png_mode == png_mode_lossless) return refuse();

    if (file.size() > 16) {
        ChunkWalk walk(file);
        Chunk chunk;
        bool malformed = false;
        bool seen_idat = false;
        while (walk.next(&chunk, &malformed)) {
            const std::string_view t = chunk.type;
            if (t == "IHDR" || t == "IEND") {
                ++job->structure_count;
            } else if (t == "IDAT") {
                if (!seen_idat) ++job->structure_count;
                seen_idat = true;
            } else if (t == "acTL" || t == "fdAT") {
                job->animated = 1;
            } else if (t == "fcTL") {
                job->animated = 1;
                ++job->frame_count;
            } else if (t == "iCCP") {
                job->has_iccp = 1;
            } else if (t == "PLTE") {
                job->palette_entries = static_cast<uint16_t>(std::min<uint64_t>(chunk.length, 0xFFFF));
            } else if (t == "tRNS") {
                job->trns_entries = static_cast<uint16_t>(std::min<uint64_t>(chunk.length, 0xFFFF));
            }
        }
        if (malformed) return refuse();
    }
    if (job->structure_count < 3) return refuse();
    // A palette image without its palette has no colours to give.
    if (state.png_info.color.color_type == 3 && job->palette_entries < 3) return refuse();
    if (!job->has_iccp) job->keep_iccp = 0;
    job->pixel_count = width * height;
    color_type_from_header(state.png_info.color.color_type, job);
    job->pixel_stride = 4;
    return header;
}

namespace {

// The data of the first chunk of a type, empty when there is none.
std::string_view first_chunk_data(const std::vector<uint8_t>& file, std::string_view type) {
    ChunkWalk walk(file);
    Chunk chunk;
    bool malformed = false;
    while (walk.next(&chunk, &malformed)) {
        if (chunk.type != type) continue;
        if (chunk.start + chunk_overhead + chunk.length > file.size()) return {};
        return std::string_view(reinterpret_cast<const char*>(file.data() + chunk.start + 8), chunk.length);
    }
    return {};
}

// bKGD, hIST and sBIT are written in terms of the colour type, bit depth
// and palette of their file; they stay true only when the result kept all
// three.
bool same_color_layout(const std::vector<uint8_t>& input, const std::vector<uint8_t>& result) {
    const std::string_view a = first_chunk_data(input, "IHDR"), b = first_chunk_data(result, "IHDR");
    if (a.size() != 13 || b.size() != 13 || a.substr(8, 2) != b.substr(8, 2)) return false;
    return first_chunk_data(input, "PLTE") == first_chunk_data(result, "PLTE");
}

// Where a kept chunk goes in the result: before the palette, between the
// palette and the image data, or after the image data.
constexpr int before_palette = 0;
constexpr int before_image_data = 1;
constexpr int after_image_data = 2;
constexpr int dropped = -1;

// The slot of an ancillary chunk met at `position` in the input.
int slot_of_ancillary(std::string_view type, int position, const ImageJob& job) {
    if (is_one_of(type, {"acTL", "fcTL", "fdAT", "npTc"})) return position;
    if (type == "iCCP") return job.keep_iccp ? before_palette : dropped;
    if (job.strip_mode != 0) return dropped;
    // Colour-space chunks must come before any palette, or readers drop
    // them as out of place.
    if (is_one_of(type, {"gAMA", "sBIT", "sRGB"})) return before_palette;
    if (is_one_of(type, {"bKGD", "pHYs", "oFFs", "sCAL", "sTER"})) return before_image_data;
    return position;
}

// The input's chunks the result keeps, whole, sorted into their slots.
struct KeptChunks {
    bool ok = false;
    std::vector<uint8_t> slots[3];
};

KeptChunks collect_kept_chunks(const std::vector<uint8_t>& input, bool layout_kept, const ImageJob& job) {
    KeptChunks kept;
    ChunkWalk walk(input);
    Chunk chunk;
    bool malformed = false;
    int position = before_palette;
    while (walk.next(&chunk, &malformed)) {
        const std::string_view t = chunk.type;
        if (t == "IEND") break;
        if (t == "IHDR" || t == "PLTE" || t == "IDAT") {
            position = t == "IHDR" ? before_palette : t == "PLTE" ? before_image_data : after_image_data;
            continue;
        }
        if (t == "tRNS") continue;
        if (!layout_kept && is_one_of(t, {"bKGD", "hIST", "sBIT"})) continue;
        // A kept chunk is copied whole: it must lie inside the file.
        const uint64_t end = chunk.start + chunk_overhead + chunk.length;
        if (end > input.size()) return kept;
        const int slot = slot_of_ancillary(t, position, job);
        if (slot == dropped) continue;
        if (t == "iCCP") position = before_palette;
        const uint8_t* from = input.data() + chunk.start;
        kept.slots[slot].insert(kept.slots[slot].end(), from, from + (end - chunk.start));
    }
    kept.ok = !malformed;
    return kept;
}

// Where the slots go in the result: the first PLTE or IDAT, the first IDAT
// and the IEND chunk.
struct InsertionPoints {
    bool ok = false;
    uint64_t palette_or_image_data = 0;
    uint64_t image_data = 0;
    uint64_t end = 0;
};

InsertionPoints find_insertion_points(const std::vector<uint8_t>& result) {
    InsertionPoints at{
        .palette_or_image_data = result.size(), .image_data = result.size(), .end = result.size()};
    ChunkWalk walk(result);
    Chunk chunk;
    bool malformed = false;
    bool seen_palette_or_image_data = false, seen_image_data = false;
    while (walk.next(&chunk, &malformed)) {
        if (!seen_palette_or_image_data && (chunk.type == "PLTE" || chunk.type == "IDAT")) {
            at.palette_or_image_data = chunk.start;
            seen_palette_or_image_data = true;
        }
        if (!seen_image_data && chunk.type == "IDAT") {
            at.image_data = chunk.start;
            seen_image_data = true;
        }
        if (chunk.type == "IEND") {
            at.end = chunk.start;
            break;
        }
    }
    at.ok = !malformed && at.palette_or_image_data <= at.image_data && at.image_data <= at.end &&
            at.end <= result.size();
    return at;
}

void splice_kept_chunks(std::vector<uint8_t>& result, const KeptChunks& kept, const InsertionPoints& at) {
    std::vector<uint8_t> spliced;
    spliced.reserve(result.size() + kept.slots[0].size() + kept.slots[1].size() + kept.slots[2].size());
    auto copy_result = [&](uint64_t from, uint64_t to) {
        spliced.insert(spliced.end(), result.begin() + static_cast<long>(from),
                       result.begin() + static_cast<long>(to));
    };
    auto copy_slot = [&](int slot) {
        spliced.insert(spliced.end(), kept.slots[slot].begin(), kept.slots[slot].end());
    };
    copy_result(0, at.palette_or_image_data);
    copy_slot(before_palette);
    copy_result(at.palette_or_image_data, at.image_data);
    copy_slot(before_image_data);
    copy_result(at.image_data, at.end);
    copy_slot(after_image_data);
    copy_result(at.end, result.size());
    result.swap(spliced);
}

}  // namespace

bool carry_over_chunks(const std::vector<uint8_t>& input, std::vector<uint8_t>& result, const ImageJob* job) {
    const KeptChunks kept = collect_kept_chunks(input, same_color_layout(input, result), *job);
    if (!kept.ok) return false;
    const InsertionPoints at = find_insertion_points(result);
    if (!at.ok) return false;
    splice_kept_chunks(result, kept, at);
    return true;
}

}  // namespace tolvar
