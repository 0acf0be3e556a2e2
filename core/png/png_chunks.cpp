#include "core/png/png_chunks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/codec/png_header.h"
#include "core/codec/search/trial_encode.h"

namespace tolvar {

namespace {

constexpr size_t signature_size = 8;
// Length, type and CRC around the data of every chunk.
constexpr uint64_t chunk_overhead = 12;

uint32_t read_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Chunk {
    uint64_t start;
    uint64_t length;
    std::string_view type;
};

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Steps through the chunks of a file the way the pipeline reads them: the
// type must be four ASCII letters, as every PNG reader holds; the walk ends
// once the next chunk's data would start at or past the end, and goes on
// after IEND, so bytes there must look like chunks too.
class ChunkWalk {
public:
    explicit ChunkWalk(const std::vector<uint8_t>& file) : file_(file) {}

    // Returns false at the end; sets `malformed` for a bad type.
    bool next(Chunk* chunk, bool* malformed) {
        *malformed = false;
        if (pos_ + 8 >= file_.size()) return false;
        const uint8_t* p = file_.data() + pos_;
        const char* type = reinterpret_cast<const char*>(p + 4);
        chunk->start = pos_;
        chunk->length = read_be32(p);
        chunk->type = std::string_view(type, 4);
        if (!std::all_of(type, type + 4, is_ascii_letter)) {
            *malformed = true;
            return false;
        }
        pos_ += chunk_overhead + chunk->length;
        return true;
    }

private:
    const std::vector<uint8_t>& file_;
    uint64_t pos_ = signature_size;
};

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (type == n) return true;
    return false;
}

}  // namespace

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
    if (state.png_info.color.bit_depth > 8 && job->png_mode == 1) return refuse();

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

}  // namespace

bool carry_over_chunks(const std::vector<uint8_t>& input, std::vector<uint8_t>& result, const ImageJob* job) {
    std::vector<uint8_t> lists[3];
    const bool layout_kept = same_color_layout(input, result);
    {
        ChunkWalk walk(input);
        Chunk chunk;
        bool malformed = false;
        int position = 0;
        while (walk.next(&chunk, &malformed)) {
            const std::string_view t = chunk.type;
            const uint64_t end = chunk.start + chunk_overhead + chunk.length;
            auto append = [&](int list) {
                const uint8_t* from = input.data() + chunk.start;
                lists[list].insert(lists[list].end(), from, from + (end - chunk.start));
            };
            if (t == "IEND") break;
            if (t == "IHDR") {
                position = 0;
                continue;
            }
            if (t == "PLTE") {
                position = 1;
                continue;
            }
            if (t == "IDAT") {
                position = 2;
                continue;
            }
            if (t == "tRNS") continue;
            if (!layout_kept && is_one_of(t, {"bKGD", "hIST", "sBIT"})) continue;
            // A kept chunk is copied whole: it must lie inside the file.
            if (end > input.size()) return false;
            if (is_one_of(t, {"acTL", "fcTL", "fdAT", "npTc"})) {
                append(position);
            } else if (t == "iCCP") {
                if (job->keep_iccp) {
                    append(0);
                    position = 0;
                }
            } else if (is_one_of(t, {"gAMA", "sBIT", "sRGB"})) {
                // Colour-space chunks must come before any palette, or
                // readers drop them as out of place.
                if (job->strip_mode == 0) append(0);
            } else if (is_one_of(t, {"bKGD", "pHYs", "oFFs", "sCAL", "sTER"})) {
                if (job->strip_mode == 0) append(1);
            } else if (job->strip_mode == 0) {
                append(position);
            }
        }
        if (malformed) return false;
    }

    uint64_t first_plte_or_idat = result.size(), first_idat = result.size(), first_iend = result.size();
    {
        ChunkWalk walk(result);
        Chunk chunk;
        bool malformed = false;
        bool seen_a = false, seen_b = false;
        while (walk.next(&chunk, &malformed)) {
            if (!seen_a && (chunk.type == "PLTE" || chunk.type == "IDAT")) {
                first_plte_or_idat = chunk.start;
                seen_a = true;
            }
            if (!seen_b && chunk.type == "IDAT") {
                first_idat = chunk.start;
                seen_b = true;
            }
            if (chunk.type == "IEND") {
                first_iend = chunk.start;
                break;
            }
        }
        if (malformed) return false;
    }
    if (!(first_plte_or_idat <= first_idat && first_idat <= first_iend && first_iend <= result.size()))
        return false;

    std::vector<uint8_t> spliced;
    spliced.reserve(result.size() + lists[0].size() + lists[1].size() + lists[2].size());
    auto copy_result = [&](uint64_t from, uint64_t to) {
        spliced.insert(spliced.end(), result.begin() + static_cast<long>(from),
                       result.begin() + static_cast<long>(to));
    };
    copy_result(0, first_plte_or_idat);
    spliced.insert(spliced.end(), lists[0].begin(), lists[0].end());
    copy_result(first_plte_or_idat, first_idat);
    spliced.insert(spliced.end(), lists[1].begin(), lists[1].end());
    copy_result(first_idat, first_iend);
    spliced.insert(spliced.end(), lists[2].begin(), lists[2].end());
    copy_result(first_iend, result.size());
    result.swap(spliced);
    return true;
}

}  // namespace tolvar
