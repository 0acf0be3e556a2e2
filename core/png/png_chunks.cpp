#include "core/png/png_chunks.h"

#include <algorithm>
#include <string_view>

#include "core/codec/checksums.h"
#include "core/codec/codec_status.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_chunk_rules.h"
#include "core/codec/png_header.h"
#include "core/codec/search/trial_encode.h"
#include "core/job/status_codes.h"

namespace tolvar {

namespace {

// Steps through the chunks of a file the way the pipeline reads them: the
// type must be four ASCII letters, as every PNG reader holds; the walk ends
// once the next chunk's data would start at or past the end, and goes on
// after IEND, so bytes there must look like chunks too. `malformed` is set
// for a bad type.
bool next_chunk(PngChunkWalk& walk, PngChunk* chunk, bool* malformed) {
    *malformed = false;
    if (!walk.next(chunk) || chunk->remaining <= 8) return false;
    *malformed = !chunk->type_valid();
    return !*malformed;
}

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (type == n) return true;
    return false;
}

}  // namespace

void color_type_from_header(unsigned png_color_type, ImageFacts* facts) {
    facts->color_type = job_color_type(png_color_type);
}

unsigned scan_png_chunks(const std::vector<uint8_t>& file, State& state, ImageJob* job) {
    unsigned width = 0, height = 0;
    const unsigned header = inspect_png_header(&width, &height, state, file.data(), file.size());
    job->width = width;
    job->height = height;
    if (header != 0) return header;
    // A damaged chunk, or one a reader would refuse, fails the file before
    // anything of it is used or carried over.
    const ColorMode& mode = state.png_info.color;
    const CrcCheck crc = state.decoder.skip_crc_check ? CrcCheck::none : CrcCheck::every_chunk;
    if (const unsigned rules =
            check_png_chunk_rules(file.data(), file.size(), mode.color_type, mode.bit_depth, crc))
        return rules;
    if (width == 0 || height == 0) return codec_status::zero_dimension;
    if (uint64_t{width} * height > max_png_pixels) return codec_status::image_too_large;
    if (state.png_info.color.bit_depth > 8 && job->options.png_mode == PngMode::lossless)
        return pipeline_status::deep_color_lossless;

    if (file.size() > 16) {
        PngChunkWalk walk(file);
        PngChunk chunk;
        bool malformed = false;
        bool seen_idat = false;
        while (next_chunk(walk, &chunk, &malformed)) {
            const std::string_view t = chunk.type_name();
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
        if (malformed) return pipeline_status::damaged;
    }
    if (job->structure_count < 3) return pipeline_status::damaged;
    // A palette image without its palette has no colours to give.
    if (state.png_info.color.color_type == 3 && job->palette_entries < 3)
        return codec_status::palette_missing;
    if (!job->has_iccp) job->keep_iccp = 0;
    job->pixel_count = width * height;
    color_type_from_header(state.png_info.color.color_type, job);
    job->pixel_stride = 4;
    return header;
}

namespace {

// The data of the first chunk of a type, empty when there is none.
std::string_view first_chunk_data(const std::vector<uint8_t>& file, std::string_view type) {
    PngChunkWalk walk(file);
    PngChunk chunk;
    bool malformed = false;
    while (next_chunk(walk, &chunk, &malformed)) {
        if (chunk.type_name() != type) continue;
        if (!chunk.fits()) return {};
        return std::string_view(reinterpret_cast<const char*>(chunk.data), chunk.length);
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

// Where a kept chunk goes in the result: the positions of unknown chunks
// (before the palette, between the palette and the image data, after the
// image data), or nowhere.
constexpr int dropped = -1;

// The slot of an ancillary chunk met at `position` in the input.
int slot_of_ancillary(std::string_view type, int position, const ImageJob& job) {
    if (is_one_of(type, {"acTL", "fcTL", "fdAT", "npTc"})) return position;
    if (type == "iCCP") return job.keep_iccp ? int{unknown_before_palette} : dropped;
    if (job.options.strip_mode != StripMode::keep_all) return dropped;
    // Colour-space chunks must come before any palette, or readers drop
    // them as out of place.
    if (is_one_of(type, {"gAMA", "sBIT", "sRGB"})) return unknown_before_palette;
    if (is_one_of(type, {"bKGD", "pHYs", "oFFs", "sCAL", "sTER"})) return unknown_before_image_data;
    return position;
}

// The input's chunks the result keeps, whole, sorted into their slots.
struct KeptChunks {
    bool ok = false;
    std::vector<uint8_t> slots[unknown_chunk_position_count];
};

KeptChunks collect_kept_chunks(const std::vector<uint8_t>& input, bool layout_kept, const ImageJob& job) {
    KeptChunks kept;
    PngChunkWalk walk(input);
    PngChunk chunk;
    bool malformed = false;
    int position = unknown_before_palette;
    while (next_chunk(walk, &chunk, &malformed)) {
        const std::string_view t = chunk.type_name();
        if (t == "IEND") break;
        if (t == "IHDR" || t == "PLTE" || t == "IDAT") {
            position = t == "IHDR"   ? unknown_before_palette
                       : t == "PLTE" ? unknown_before_image_data
                                     : unknown_after_image_data;
            continue;
        }
        if (t == "tRNS") continue;
        if (!layout_kept && is_one_of(t, {"bKGD", "hIST", "sBIT"})) continue;
        // A kept chunk is copied whole: it must lie inside the file, and be
        // as its writer wrote it.
        if (!chunk.fits()) return kept;
        const int slot = slot_of_ancillary(t, position, job);
        if (slot == dropped) continue;
        if (crc32_of(chunk.type, size_t{chunk.length} + 4) != chunk.stored_crc()) return kept;
        if (t == "iCCP") position = unknown_before_palette;
        kept.slots[slot].insert(kept.slots[slot].end(), input.data() + chunk.offset,
                                input.data() + chunk.frame_end());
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
    PngChunkWalk walk(result);
    PngChunk chunk;
    bool malformed = false;
    bool seen_palette_or_image_data = false, seen_image_data = false;
    while (next_chunk(walk, &chunk, &malformed)) {
        if (!seen_palette_or_image_data && (chunk.type_name() == "PLTE" || chunk.type_name() == "IDAT")) {
            at.palette_or_image_data = chunk.offset;
            seen_palette_or_image_data = true;
        }
        if (!seen_image_data && chunk.type_name() == "IDAT") {
            at.image_data = chunk.offset;
            seen_image_data = true;
        }
        if (chunk.type_name() == "IEND") {
            at.end = chunk.offset;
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
    copy_slot(unknown_before_palette);
    copy_result(at.palette_or_image_data, at.image_data);
    copy_slot(unknown_before_image_data);
    copy_result(at.image_data, at.end);
    copy_slot(unknown_after_image_data);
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
