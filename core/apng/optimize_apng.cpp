#include "core/apng/optimize_apng.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

#include "core/apng/apng_model.h"
#include "core/apng/apng_stacked.h"
#include "core/apng/apng_writer.h"
#include "core/codec/codec_status.h"
#include "core/codec/palette_order.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/png_state.h"
#include "core/codec/search/compressor_select.h"
#include "core/codec/search/lossy_truecolor.h"
#include "core/codec/search/trial_rules.h"
#include "core/job/status_codes.h"
#include "core/platform/safe_write.h"
#include "core/png/lossy_palette.h"
#include "core/png/optimize_png.h"
#include "core/png/png_analysis.h"
#include "core/png/png_chunks.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// One animated file at a time in the whole process.
std::mutex& animation_lock() {
    static std::mutex lock;
    return lock;
}

// Frames that cannot be read whole, or a lossy encoding that loses what must stay.
constexpr uint8_t refused = pipeline_status::animation_unreadable;
// A result that does not read back as the animation it should show.
constexpr uint8_t result_check_failed_apng = pipeline_status::result_check_failed;

unsigned encode_tall(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, State& state,
                     const PaletteOrder& order, const ImageJob* job) {
    out.clear();
    return encode_png_bytes(out, pixels, job->width, job->height, state, order);
}

// With "-noalpha" the encoder's filters must not give fully transparent
// pixels the colours they predict best: those colours are the picture's.
void keep_clear_colours_if_asked(State& state, const ImageJob* job) {
    if (job->options.keep_hidden_colors) state.settings.clean_transparent = 0;
}

// An animation's lossy encodings take their own quality when none was
// asked (a grey one keeps the run's).
PngSettled with_animation_quality(PngSettled settled, const ImageFacts& facts) {
    if (settled.quality_unset && !facts.is_gray) {
        settled.quality = settled.png_mode == PngMode::lossy_palette ? 81 : 84;
        settled.quality_unset = 0;
    }
    return settled;
}

// The tall image encoded by the settled mode into `tall` (an intermediate:
// the fastest compressor). Returns the encoder's code.
unsigned reencode_tall(std::vector<uint8_t>& tall, std::vector<uint8_t>& pixels, const PngSettled& settled,
                       ApngWriteFlags* flags, ImageJob* job) {
    const bool resized = settled.resize != 0;
    if (settled.png_mode == PngMode::lossless || settled.png_mode == PngMode::automatic) {
        PaletteOrder order;
        if (job->color_count > 1024 || job->is_gray || resized) {
            if (job->alpha_in_stats) set_transparent_color(pixels.data(), 0, 0, 0, job);
            State first;
            keep_clear_colours_if_asked(first, job);
            select_fast_compressor(deflate::FastCompressor::hash_one_slot, first, job);
            set_filter_strategy(FilterStrategy::none, first, job);
            std::vector<uint8_t> a;
            const unsigned code_a = encode_tall(a, pixels, first, order, job);
            State second;
            keep_clear_colours_if_asked(second, job);
            select_fast_compressor(deflate::FastCompressor::hash_one_slot, second, job);
            set_filter_strategy(FilterStrategy::min_sum, second, job);
            if (job->alpha_in_stats && !job->single_alpha)
                fill_transparent_from_neighbours(pixels.data(), job);
            const unsigned code_b = encode_tall(tall, pixels, second, order, job);
            if (code_b != 0 && code_a != 0) return code_b;
            if (code_b != 0 || (code_a == 0 && a.size() < tall.size())) {
                tall.swap(a);
            } else {
                flags->adaptive_filters = true;
            }
            return 0;
        }
        if (job->alpha_in_stats) set_transparent_color(pixels.data(), 0, 0, 0, job);
        set_palette_order(PalettePreset::translucent_first, &order);
        State state;
        keep_clear_colours_if_asked(state, job);
        select_fast_compressor(deflate::FastCompressor::hash_one_slot, state, job);
        return encode_tall(tall, pixels, state, order, job);
    }
    const PngSettled lossy = with_animation_quality(settled, *job);
    if (lossy.png_mode == PngMode::lossy_truecolor) {
        reduce_truecolor(pixels.data(), lossy, job);
        State state;
        keep_clear_colours_if_asked(state, job);
        select_fast_compressor(deflate::FastCompressor::hash_one_slot, state, job);
        set_filter_strategy(FilterStrategy::average, state, job);
        flags->adaptive_filters = true;
        flags->average_only = true;
        return encode_tall(tall, pixels, state, PaletteOrder{}, job);
    }
    tall.clear();
    return encode_lossy_palette(tall, pixels, true, lossy, job);
}

// Exact fractions of a second, for comparing display times.
struct Fraction {
    uint64_t num = 0, den = 1;
};

Fraction add(Fraction a, uint16_t num, uint16_t den) {
    Fraction r{a.num * den + uint64_t{num} * a.den, a.den * den};
    const uint64_t g = std::gcd(r.num, r.den);
    if (g > 1) {
        r.num /= g;
        r.den /= g;
    }
    return r;
}

// How two pictures must agree: visible pixels only (clear ones by their
// alpha), byte for byte, or only where the reference is clear (a lossy
// encoding under "-noalpha" may change what shows, never what is hidden).
enum class PictureMatch : uint8_t { visible, exact, clear_only };

PictureMatch match_of(ClearColours clear_colours) {
    return clear_colours == ClearColours::kept ? PictureMatch::exact : PictureMatch::visible;
}

bool same_picture(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, PictureMatch match) {
    if (a.size() != b.size()) return false;
    if (match == PictureMatch::exact) return a == b;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (match == PictureMatch::clear_only) {
            if (a[i + 3] == 0 && std::memcmp(&a[i], &b[i], 4) != 0) return false;
            continue;
        }
        if (a[i + 3] != b[i + 3]) return false;
        if (a[i + 3] != 0 && std::memcmp(&a[i], &b[i], 3) != 0) return false;
    }
    return true;
}

// The model as the animation it shows.
ApngFrames model_as_frames(const AnimationModel& model) {
    ApngFrames f;
    f.width = model.width;
    f.height = model.height;
    for (const AnimFrame& frame : model.frames)
        f.frames.push_back(DecodedFrame{frame_to_rgba(model, frame), frame.delay_num, frame.delay_den});
    return f;
}

// The input's colour profile (its first iCCP chunk, whole) goes right after
// the result's IHDR, where the still road keeps it too.
void keep_profile(const std::vector<uint8_t>& input, std::vector<uint8_t>& result) {
    PngChunkWalk walk(input);
    PngChunk chunk;
    while (walk.next(&chunk) && chunk.fits()) {
        if (chunk.is("IDAT") || chunk.is("IEND")) return;
        if (!chunk.is("iCCP")) continue;
        if (result.size() < 33) return;
        result.insert(result.begin() + 33, input.begin() + static_cast<long>(chunk.offset),
                      input.begin() + static_cast<long>(chunk.frame_end()));
        return;
    }
}

// The body of same_animation, with any picture match.
bool same_timeline(const ApngFrames& reference, const ApngFrames& shown, PictureMatch match) {
    if (reference.width != shown.width || reference.height != shown.height) return false;
    size_t r = 0;
    for (const DecodedFrame& s : shown.frames) {
        // Consume reference frames showing this picture until their times
        // add up to this frame's time.
        Fraction sum;
        const Fraction target{s.delay_num, s.delay_den ? s.delay_den : 100u};
        bool first = true;
        while (r < reference.frames.size()) {
            if (!first && sum.num * target.den >= target.num * sum.den) break;
            const DecodedFrame& f = reference.frames[r];
            if (!same_picture(f.rgba, s.rgba, match)) return false;
            sum = add(sum, f.delay_num, f.delay_den ? f.delay_den : 100);
            ++r;
            first = false;
        }
        if (first || sum.num * target.den != target.num * sum.den) return false;
    }
    return r == reference.frames.size();
}

}  // namespace

uint64_t apng_pixel_limit() {
    return std::min<uint64_t>(max_image_pixels, max_png_pixels);
}

bool same_animation(const ApngFrames& reference, const ApngFrames& shown, ClearColours clear_colours) {
    return same_timeline(reference, shown, match_of(clear_colours));
}

namespace {

// The frames as the model holds them after the split: identical frames
// merged, colours reduced; a frame set that was not re-encoded first loses
// the colours under its clear pixels, unless "-noalpha" keeps them.
void simplify_frames(AnimationModel& model, bool reencoded, const ApngWriteFlags& flags,
                     const ImageJob& job) {
    const unsigned t = model.color_type;
    if (reencoded || (t != 4 && t != 6)) {
        merge_identical_frames(model);
        if (!(t == 3 && job.color_count <= 127 && !flags.adaptive_filters && job.options.png_level > 2 &&
              job.options.png_level <= 4))
            reduce_frame_colors(model);
    } else {
        if (!job.options.keep_hidden_colors) {
            for (AnimFrame& f : model.frames) clean_clear_pixels(model, f);
            if (!model.default_image.empty()) {
                AnimFrame lead{std::move(model.default_image), 0, 100};
                clean_clear_pixels(model, lead);
                model.default_image = std::move(lead.pixels);
            }
        }
        merge_identical_frames(model);
        reduce_frame_colors(model);
    }
    if (model.color_type == 0 || model.color_type == 2) add_transparent_key(model);
}

// Writes the model as an animated PNG into `result`. A palette's table may
// cost more than it saves: the same frames without a palette are written
// too, and the smaller file (and its model) kept.
bool write_smaller_file(std::vector<uint8_t>& result, AnimationModel& model, uint32_t plays,
                        const ApngWriteFlags& flags, ImageJob* job) {
    if (write_apng(result, model, plays, flags, job) != 0) return false;
    if (model.color_type != 3) return true;
    AnimationModel plain = model;
    remove_palette(plain);
    if (plain.color_type == 0 || plain.color_type == 2) add_transparent_key(plain);
    std::vector<uint8_t> other;
    if (write_apng(other, plain, plays, flags, job) == 0 && other.size() < result.size()) {
        result.swap(other);
        model = std::move(plain);
    }
    return true;
}

// One encoding of an animation: the new file, the model it was written
// from, and the mode its analysis settled.
struct EncodedAnimation {
    std::vector<uint8_t> bytes;
    AnimationModel model;
    PngMode mode = PngMode::automatic;
};

// The loaded frames stacked into one tall image, analysed from `asked` and
// re-encoded as a still image would be, split back into frames, simplified
// and written into `out`. Returns 0 or the status of the failure.
unsigned encode_animation(const std::vector<uint8_t>& input, ApngFrames& loaded, bool drop_pictures,
                          const PngSettled& asked, ImageJob* job, EncodedAnimation* out) {
    const size_t frame_count = loaded.frames.size();
    const uint32_t canvas_height = loaded.height;

    // The stacked image, and its pixels read back.
    std::vector<uint8_t> stacked;
    const size_t stacked_count = frame_count + (loaded.default_image.empty() ? 0 : 1);
    job->frame_count = static_cast<uint16_t>(std::min<size_t>(stacked_count, 0xFFFF));
    if (stacked_count > 0xFFFF || !write_stacked_png(stacked, loaded, job)) return refused;
    // The input's pictures stay only while a check or a second try needs them.
    if (drop_pictures) {
        for (DecodedFrame& f : loaded.frames) std::vector<uint8_t>().swap(f.rgba);
    }
    std::vector<uint8_t> pixels;
    State state;
    unsigned w = 0, h = 0;
    if (const unsigned code = decode_png_bytes(pixels, &w, &h, state, stacked)) return code;

    // The still image's analysis on the tall image.
    const PngAnalysis found =
        analyse_png_pixels(pixels, state, 6, PixelSource::stacked_frames, input, asked, job);
    if (found.outcome != AnalysisOutcome::done) return codec_status::out_of_memory;
    out->mode = found.settled.png_mode;
    const bool resized = found.settled.resize != 0;

    // Re-encoded by its mode where the stacked file will not do; a resized
    // image always is, since the stacked file holds the old size.
    ApngWriteFlags flags;
    const bool reencoded = job->color_type != 3 || job->translucent_percent != 0 || resized;
    if (reencoded) {
        std::vector<uint8_t> tall;
        if (const unsigned code = reencode_tall(tall, pixels, found.settled, &flags, job)) return code;
        stacked.swap(tall);
    }
    std::vector<uint8_t>().swap(pixels);

    // Split back into frames, simplified, written.
    AnimationModel& model = out->model;
    if (split_frames(stacked, stacked_count, canvas_height, loaded, &model) != 0) return refused;
    model.clear_colours = job->options.keep_hidden_colors ? ClearColours::kept : ClearColours::ignored;
    std::vector<uint8_t>().swap(stacked);
    simplify_frames(model, reencoded, flags, *job);
    if (!write_smaller_file(out->bytes, model, loaded.plays, flags, job)) return refused;
    if (job->keep_iccp && job->has_iccp) keep_profile(input, out->bytes);
    return 0;
}

// The check of every result: it reads back with the loader, completely, and
// shows the model's animation; a lossless result also the input's.
bool result_holds(const std::vector<uint8_t>& result, const AnimationModel& model, const ApngFrames& loaded,
                  bool against_input, ClearColours clear_colours) {
    ApngFrames back;
    const int back_read = load_apng_frames(result, &back, apng_pixel_limit());
    const bool still = model.frames.size() == 1 && model.default_image.empty();
    if (back_read < 0 || !back.complete || back.frames.empty() || back.plays != (still ? 0 : loaded.plays))
        return false;
    // A one-frame result is a plain PNG, which carries no delay.
    if (still) {
        back.frames[0].delay_num = model.frames[0].delay_num;
        back.frames[0].delay_den = model.frames[0].delay_den;
    }
    if (!same_animation(model_as_frames(model), back, clear_colours)) return false;
    // The default image outside the animation stays too.
    if (model.default_image.empty() != back.default_image.empty()) return false;
    if (!model.default_image.empty()) {
        AnimFrame lead{model.default_image, 0, 100};
        const PictureMatch match = match_of(clear_colours);
        if (!same_picture(frame_to_rgba(model, lead), back.default_image, match)) return false;
        if (against_input && !same_picture(loaded.default_image, back.default_image, match)) return false;
    }
    return !against_input || same_animation(loaded, back, clear_colours);
}

// The smallest encoding of the animation the mode allows, in `best`; 0 or
// the code that stopped it.
unsigned encode_best_animation(const std::vector<uint8_t>& input, ApngFrames& loaded, const ImageJob& job,
                               EncodedAnimation* best) {
    const PngSettled asked = png_settled_as_asked(job.options);
    const bool lossy_asked =
        asked.png_mode == PngMode::lossy_truecolor || asked.png_mode == PngMode::lossy_palette;
    // Each encoding works on a copy of the job of its own: the facts it
    // measures belong to that try alone.
    ImageJob work = job;
    unsigned code = encode_animation(input, loaded, lossy_asked, asked, &work, best);
    // The automatic mode may pick a lossy encoding that does not pay on an
    // animation, or that changes colours "-noalpha" keeps under clear
    // pixels: the lossless one is tried as well then.
    const bool lossy_picked = asked.png_mode == PngMode::automatic && best->mode != PngMode::lossless;
    if (lossy_picked && code == 0 && best->model.clear_colours == ClearColours::kept &&
        !same_timeline(loaded, model_as_frames(best->model), PictureMatch::clear_only))
        code = refused;
    if (!lossy_picked || (code == 0 && best->bytes.size() < input.size())) return code;
    ImageJob second = job;
    PngSettled lossless = asked;
    lossless.png_mode = PngMode::lossless;
    EncodedAnimation other;
    const unsigned other_code = encode_animation(input, loaded, false, lossless, &second, &other);
    if (other_code != 0 || (code == 0 && other.bytes.size() >= best->bytes.size())) return code;
    *best = std::move(other);
    return 0;
}

RoadOutcome run_animation_road(const std::string& path, const std::vector<uint8_t>& input, ImageJob* job) {
    std::lock_guard<std::mutex> hold(animation_lock());
    ApngFrames loaded;
    const int read = load_apng_frames(input, &loaded, apng_pixel_limit());
    // A still image that only carries animation chunks (an acTL without
    // frames, stray fcTL or fdAT) is left as it is, and is no failure.
    if (read == 1) return {};
    // Nothing usable, or a partial read: the input is left as it is.
    if (read != 0 || !loaded.complete || loaded.frames.empty()) return {refused};

    EncodedAnimation best;
    if (const unsigned code = encode_best_animation(input, loaded, *job, &best))
        return {static_cast<uint8_t>(code)};
    const std::vector<uint8_t>& result = best.bytes;
    job->best_size = static_cast<uint32_t>(std::min<size_t>(result.size(), 0xFFFFFFFF));
    if (result.size() >= input.size() || result.size() < min_png_file_size) return {};
    // With the colours under clear pixels kept, they must come back too.
    const ClearColours clear_colours =
        job->options.keep_hidden_colors ? ClearColours::kept : ClearColours::ignored;
    const bool against_input = job->options.png_mode == PngMode::lossless;
    if (!result_holds(result, best.model, loaded, against_input, clear_colours))
        return {result_check_failed_apng};
    return replace_outcome(replace_file_contents(path, result.data(), result.size(), input_stamp(*job)));
}

}  // namespace

RoadOutcome optimize_apng(const std::string& path, const std::vector<uint8_t>& input, ImageJob* job) {
    return with_memory_outcome([&] { return run_animation_road(path, input, job); });
}

}  // namespace tolvar
