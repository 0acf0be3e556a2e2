/*
 * Rearranges the quantized DCT blocks of an opened JPEG and edits the coefficients inside each
 * block, so an image is mirrored, turned or reduced to its luma without decoding to samples. The
 * request step validates the wish, trims the edges and reserves workspace arrays, the execute step
 * fills them from the source blocks, and the adjust step gives a compressor matching dimensions,
 * sampling factors and quantization tables. The plan carries all state between the steps, and a
 * null first workspace entry means that the source arrays go out untouched.
 */
#include "core/jpg/lossless/jpeg_transform.h"

#include <cstring>

namespace tolvar {

namespace {

constexpr unsigned block_size = 8;  // DCTSIZE: samples per block side

JDIMENSION div_round_up(uint64_t a, uint64_t b) {
    return static_cast<JDIMENSION>((a + b - 1) / b);
}
JDIMENSION round_up(uint64_t a, uint64_t b) {
    return static_cast<JDIMENSION>((a + b - 1) / b * b);
}

// These are the transforms that read the source columns from right to left, the same set as
// `mirror_x` in `execute_jpeg_transform`, so both lists must change together. A partly filled
// right edge block would land on the left, with its padding inside the picture.
bool needs_whole_columns(JpegTransform t) {
    return t == JpegTransform::flip_horizontal || t == JpegTransform::transverse ||
           t == JpegTransform::rotate_180 || t == JpegTransform::rotate_270;
}

// The counterpart for rows read from bottom to top, matching `mirror_y` in
// `execute_jpeg_transform`.
bool needs_whole_rows(JpegTransform t) {
    return t == JpegTransform::flip_vertical || t == JpegTransform::transverse ||
           t == JpegTransform::rotate_90 || t == JpegTransform::rotate_180;
}

// Keeps `size` or cuts it to whole units; false when that is not allowed
// or leaves nothing.
bool fit_edge(JDIMENSION size, unsigned unit, const JpegTransformPlan& plan, JDIMENSION* kept) {
    *kept = size;
    // With a unit of 16, a size of 1003 leaves 11 over and is cut to 992, while a size of 10 would
    // be cut to 0 and is refused.
    if (size % unit == 0) return true;
    if (plan.perfect || !plan.trim) return false;
    *kept = size - size % unit;
    return *kept > 0;
}

// Output block geometry of component `ci`: real and padded block counts.
struct BlockGrid {
    JDIMENSION width, height;                // blocks carrying image data
    JDIMENSION padded_width, padded_height;  // whole MCUs
};

BlockGrid output_grid(const JpegTransformPlan& plan, int ci) {
    // The maxima come from the output factors because a transpose exchanges h and v: a luma of 2x1
    // becomes 1x2.
    int max_h = 1, max_v = 1;
    for (int c = 0; c < plan.components; ++c) {
        if (plan.output_h_samp[c] > max_h) max_h = plan.output_h_samp[c];
        if (plan.output_v_samp[c] > max_v) max_v = plan.output_v_samp[c];
    }
    BlockGrid g;
    const unsigned h = static_cast<unsigned>(plan.output_h_samp[ci]);
    const unsigned v = static_cast<unsigned>(plan.output_v_samp[ci]);
    // For an output 100 wide with a largest factor of 2, a component with h = 2 gets (200 + 15) /
    // 16 = 13 blocks, padded to 14, and one with h = 1 gets 115 / 16 = 7. Both then span 7 MCUs.
    g.width =
        div_round_up(uint64_t{plan.output_width} * h, uint64_t{block_size} * static_cast<unsigned>(max_h));
    g.height =
        div_round_up(uint64_t{plan.output_height} * v, uint64_t{block_size} * static_cast<unsigned>(max_v));
    g.padded_width = round_up(g.width, h);
    g.padded_height = round_up(g.height, v);
    return g;
}

// out = in with the sign of every coefficient whose horizontal (u) or
// vertical (v) frequency is odd flipped as asked, transposed when asked.
void move_block(const JCOEF* in, JCOEF* out, bool transpose, bool negate_odd_u, bool negate_odd_v) {
    for (unsigned v = 0; v < block_size; ++v) {
        for (unsigned u = 0; u < block_size; ++u) {
            JCOEF value = transpose ? in[u * block_size + v] : in[v * block_size + u];
            // The two conditions are combined as exclusive or, since a coefficient odd in both
            // directions is negated twice when both flags are set and so keeps its sign. `u` and
            // `v` are output frequencies, after the transpose.
            const bool negate = ((u & 1) && negate_odd_u) != ((v & 1) && negate_odd_v);
            out[v * block_size + u] = negate ? static_cast<JCOEF>(-value) : value;
        }
    }
}

}  // namespace

// A quarter turn is a transpose plus one mirror and transverse is a transpose plus two, so these
// four exchange width and height. A half turn is two mirrors and keeps them.
bool JpegTransformPlan::transposes() const {
    return transform == JpegTransform::transpose || transform == JpegTransform::transverse ||
           transform == JpegTransform::rotate_90 || transform == JpegTransform::rotate_270;
}

bool request_jpeg_transform(j_decompress_ptr source, JpegTransformPlan* plan) {
    const int n = source->num_components;
    if (n < 1 || n > MAX_COMPONENTS) return false;
    int max_h = 1, max_v = 1;
    for (int ci = 0; ci < n; ++ci) {
        if (source->comp_info[ci].h_samp_factor > max_h) max_h = source->comp_info[ci].h_samp_factor;
        if (source->comp_info[ci].v_samp_factor > max_v) max_v = source->comp_info[ci].v_samp_factor;
    }
    unsigned unit_w = block_size * static_cast<unsigned>(max_h);
    unsigned unit_h = block_size * static_cast<unsigned>(max_v);
    plan->components = n;
    if (plan->grayscale) {
        // The luma must be a full-resolution Y of a YCbCr image, so that it
        // alone is the whole gray image.
        if (n != 3 || source->jpeg_color_space != JCS_YCbCr || source->comp_info[0].h_samp_factor != max_h ||
            source->comp_info[0].v_samp_factor != max_v)
            return false;
        // A single component is written with factors 1x1, so one block is a whole unit and
        // trimming loses at most 7 samples per axis instead of up to a full MCU less one.
        plan->components = 1;
        unit_w = unit_h = block_size;
    }

    // Only mirrored axes are trimmed. On the others a partial block stays at the right or bottom
    // edge, where JPEG allows it, even after a transpose.
    plan->crop_width = source->image_width;
    plan->crop_height = source->image_height;
    if (needs_whole_columns(plan->transform) &&
        !fit_edge(source->image_width, unit_w, *plan, &plan->crop_width))
        return false;
    if (needs_whole_rows(plan->transform) &&
        !fit_edge(source->image_height, unit_h, *plan, &plan->crop_height))
        return false;

    const bool swap = plan->transposes();
    plan->output_width = swap ? plan->crop_height : plan->crop_width;
    plan->output_height = swap ? plan->crop_width : plan->crop_height;
    for (int ci = 0; ci < plan->components; ++ci) {
        const int h = plan->grayscale ? 1 : source->comp_info[ci].h_samp_factor;
        const int v = plan->grayscale ? 1 : source->comp_info[ci].v_samp_factor;
        plan->output_h_samp[ci] = swap ? v : h;
        plan->output_v_samp[ci] = swap ? h : v;
    }

    // `execute_jpeg_transform` and `output_arrays` both test the first entry, so pointers left
    // from an earlier use of the plan must not survive.
    for (auto& w : plan->workspace) w = nullptr;
    if (plan->transform == JpegTransform::none) return true;  // the source arrays are written as they are
    for (int ci = 0; ci < plan->components; ++ci) {
        const BlockGrid g = output_grid(*plan, ci);
        // The compressor reads one MCU row (v_samp block rows) at a time.
        plan->workspace[ci] = source->mem->request_virt_barray(
            reinterpret_cast<j_common_ptr>(source), JPOOL_IMAGE, FALSE, g.padded_width, g.padded_height,
            static_cast<JDIMENSION>(plan->output_v_samp[ci]));
    }
    return true;
}

void execute_jpeg_transform(j_decompress_ptr source, jvirt_barray_ptr* source_arrays,
                            JpegTransformPlan* plan) {
    plan->source_arrays = source_arrays;
    if (plan->workspace[0] == nullptr) return;
    auto* common = reinterpret_cast<j_common_ptr>(source);
    const JpegTransform t = plan->transform;
    const bool swap = plan->transposes();
    // Both flags refer to source axes. Under a transpose the output's x runs along the source's y,
    // which is why the sign flags below are exchanged: rotate_90 sets only `mirror_y`, and so
    // negates odd u.
    const bool mirror_x = t == JpegTransform::flip_horizontal || t == JpegTransform::rotate_180 ||
                          t == JpegTransform::transverse || t == JpegTransform::rotate_270;
    const bool mirror_y = t == JpegTransform::flip_vertical || t == JpegTransform::rotate_180 ||
                          t == JpegTransform::transverse || t == JpegTransform::rotate_90;
    // Sign changes in output frequencies: a mirror of the output's x axis
    // negates odd u, of its y axis odd v.
    const bool negate_u = swap ? mirror_y : mirror_x;
    const bool negate_v = swap ? mirror_x : mirror_y;

    int max_h = 1, max_v = 1;
    for (int ci = 0; ci < source->num_components; ++ci) {
        if (source->comp_info[ci].h_samp_factor > max_h) max_h = source->comp_info[ci].h_samp_factor;
        if (source->comp_info[ci].v_samp_factor > max_v) max_v = source->comp_info[ci].v_samp_factor;
    }
    for (int ci = 0; ci < plan->components; ++ci) {
        const jpeg_component_info& comp = source->comp_info[ci];
        // Source blocks inside the kept area.
        const JDIMENSION src_w =
            div_round_up(uint64_t{plan->crop_width} * static_cast<unsigned>(comp.h_samp_factor),
                         uint64_t{block_size} * static_cast<unsigned>(max_h));
        const JDIMENSION src_h =
            div_round_up(uint64_t{plan->crop_height} * static_cast<unsigned>(comp.v_samp_factor),
                         uint64_t{block_size} * static_cast<unsigned>(max_v));
        const BlockGrid g = output_grid(*plan, ci);
        for (JDIMENSION oy = 0; oy < g.padded_height; ++oy) {
            JBLOCKROW out_row = source->mem->access_virt_barray(common, plan->workspace[ci], oy, 1, TRUE)[0];
            // The workspace was requested without zeroing, so the padding rows here and the
            // padding columns below must be cleared explicitly.
            if (oy >= g.height) {
                std::memset(out_row, 0, sizeof(JBLOCK) * g.padded_width);
                continue;
            }
            for (JDIMENSION ox = 0; ox < g.padded_width; ++ox) {
                if (ox >= g.width) {
                    std::memset(out_row[ox], 0, sizeof(JBLOCK));
                    continue;
                }
                // Output block (ox, oy) in source coordinates.
                JDIMENSION sx = swap ? oy : ox;
                JDIMENSION sy = swap ? ox : oy;
                // With 124 source columns, output column 0 reads column 123. Trimming made the
                // mirrored size a whole number of units, so the reflection starts at a full block
                // and stays inside the kept area.
                if (mirror_x) sx = src_w - 1 - sx;
                if (mirror_y) sy = src_h - 1 - sy;
                // The row is fetched anew for each block because under a transpose `sy` changes
                // with `ox`. Source and workspace are separate arrays, so `out_row` stays valid
                // meanwhile.
                JBLOCKROW in_row =
                    source->mem->access_virt_barray(common, source_arrays[ci], sy, 1, FALSE)[0];
                move_block(in_row[sx], out_row[ox], swap, negate_u, negate_v);
            }
        }
    }
}

void adjust_jpeg_transform_parameters(const JpegTransformPlan& plan, j_decompress_ptr source,
                                      j_compress_ptr target) {
    if (plan.grayscale) {
        // `jpeg_set_colorspace` resets the component's table number to its default, so the luma's
        // own choice is saved and put back; otherwise the coefficients could be scaled by the
        // wrong table.
        const int quant_table = target->comp_info[0].quant_tbl_no;
        jpeg_set_colorspace(target, JCS_GRAYSCALE);
        target->comp_info[0].quant_tbl_no = quant_table;
    }
    target->image_width = plan.output_width;
    target->image_height = plan.output_height;
    for (int ci = 0; ci < plan.components; ++ci) {
        target->comp_info[ci].h_samp_factor = plan.output_h_samp[ci];
        target->comp_info[ci].v_samp_factor = plan.output_v_samp[ci];
    }
    if (!plan.transposes()) return;
    // Components often share a table, and swapping it a second time would undo the first. For the
    // same reason this function must run only once on a target after its parameters are copied.
    bool done[NUM_QUANT_TBLS] = {};
    for (int ci = 0; ci < plan.components; ++ci) {
        const int q = target->comp_info[ci].quant_tbl_no;
        if (q < 0 || q >= NUM_QUANT_TBLS || done[q] || target->quant_tbl_ptrs[q] == nullptr) continue;
        done[q] = true;
        UINT16* values = target->quant_tbl_ptrs[q]->quantval;
        // Starting at `v + 1` visits only the entries above the diagonal, so each pair is
        // exchanged once.
        for (unsigned v = 0; v < block_size; ++v)
            for (unsigned u = v + 1; u < block_size; ++u) {
                const UINT16 a = values[v * block_size + u];
                values[v * block_size + u] = values[u * block_size + v];
                values[u * block_size + v] = a;
            }
    }
    (void)source;
}

}  // namespace tolvar
