#include "core/apng/apng_frames.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "core/codec/byte_order.h"
#include "core/codec/checksums.h"
#include "core/codec/codec_status.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_chunk_rules.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_state.h"
#include "core/codec/whole_file.h"

namespace tolvar {

namespace {

constexpr unsigned dispose_none = 0, dispose_background = 1, dispose_previous = 2;

struct FrameControl {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delay_num = 0, delay_den = 100;
    uint8_t dispose = 0, blend = 0;
};

bool is_type(const PngChunk& c, const char* name) {
    return c.is(name);
}

// The pre-pass: every chunk must lie in the file, be at most
// apng_max_chunk long and the walk must reach IEND; the fcTL chunks of an
// animation are counted so that the canvases can be bounded before any of
// them is allocated.
struct Survey {
    ApngStop stop = ApngStop::none;
    bool animated = false;
    uint64_t frame_count = 0;
    bool hidden_image = false;
};

Survey survey(const std::vector<uint8_t>& file) {
    Survey s;
    PngChunkWalk walk(file);
    PngChunk c;
    bool seen_data = false, seen_end = false;
    while (walk.next(&c)) {
        if (!c.fits() || !c.type_valid()) {
            s.stop = ApngStop::chunk_past_end;
            return s;
        }
        if (c.length > apng_max_chunk) {
            s.stop = ApngStop::chunk_too_long;
            return s;
        }
        if (is_type(c, "IEND")) {
            seen_end = true;
            break;
        }
        if (is_type(c, "IDAT") || is_type(c, "fdAT")) seen_data = true;
        if (is_type(c, "acTL") && !seen_data) s.animated = true;
        // A default image outside the animation is a canvas too.
        if (is_type(c, "IDAT") && s.animated && s.frame_count == 0) s.hidden_image = true;
        if (is_type(c, "fcTL")) ++s.frame_count;
    }
    if (!seen_end) s.stop = ApngStop::chunk_past_end;
    if (!s.animated) s.frame_count = 1;
    if (s.hidden_image) ++s.frame_count;
    return s;
}

class Loader {
public:
    Loader(const std::vector<uint8_t>& file, ApngFrames* out) : file_(file), out_(out) {}

    int run(uint64_t max_pixels);

private:
    // The phases of a run; each returns false when the run ends there.
    bool read_header();
    bool within_limits(uint64_t max_pixels);
    // Walks the chunks after IHDR; `ended` is set when IEND was met.
    bool walk_chunks(bool* ended);
    int finish_animation();
    int load_still();

    bool fail(ApngStop why) {
        out_->stop = why;
        return false;
    }
    static bool chunk_crc_ok(const PngChunk& c) {
        return crc32_of(c.type, size_t{c.length} + 4) == c.stored_crc();
    }
    static const uint8_t* data_of(const PngChunk& c) { return c.data; }

    bool on_actl(const PngChunk& c);
    bool on_fctl(const PngChunk& c);
    bool on_image_data(const PngChunk& c, bool fdat);
    bool finish_frame();
    bool decode_frame(std::vector<uint8_t>& rgba);
    bool decode_hidden();

    const std::vector<uint8_t>& file_;
    ApngFrames* out_;
    std::vector<uint8_t> ihdr_;  // 13 data bytes
    std::vector<uint8_t> plte_, trns_;
    bool seen_plte_ = false, seen_trns_ = false;
    bool animated_ = false;
    uint32_t declared_frames_ = 0;
    uint32_t next_sequence_ = 0;
    bool seen_image_data_ = false;  // IDAT or fdAT met
    bool seen_fdat_ = false;
    bool pending_ = false;  // an fcTL whose frame is not finished
    bool pending_uses_idat_ = false;
    bool still_ = false;  // no animation: the IDAT image is the one frame
    FrameControl fc_;
    std::vector<uint8_t> data_;    // the pending frame's zlib stream
    std::vector<uint8_t> hidden_;  // zlib stream of a default image outside the animation
    std::vector<uint8_t> canvas_;  // what is shown before the pending frame
    uint32_t fctl_count_ = 0;
};

bool Loader::on_actl(const PngChunk& c) {
    if (animated_ || seen_image_data_) return true;  // only the first, before image data
    if (c.length != 8) return fail(ApngStop::bad_frame_control);
    if (!chunk_crc_ok(c)) return fail(ApngStop::bad_crc);
    declared_frames_ = read_be32(data_of(c));
    out_->plays = read_be32(data_of(c) + 4);
    animated_ = true;
    return true;
}

bool Loader::on_fctl(const PngChunk& c) {
    if (!animated_) return true;  // without acTL a still image: fcTL means nothing
    if (c.length != 26) return fail(ApngStop::bad_frame_control);
    if (!chunk_crc_ok(c)) return fail(ApngStop::bad_crc);
    const uint8_t* d = data_of(c);
    if (read_be32(d) != next_sequence_) return fail(ApngStop::bad_sequence);
    ++next_sequence_;
    if (pending_ && !finish_frame()) return false;
    FrameControl fc;
    fc.width = read_be32(d + 4);
    fc.height = read_be32(d + 8);
    fc.x = read_be32(d + 12);
    fc.y = read_be32(d + 16);
    fc.delay_num = static_cast<uint16_t>(read_be16(d + 20));
    fc.delay_den = static_cast<uint16_t>(read_be16(d + 22));
    fc.dispose = d[24];
    fc.blend = d[25];
    if (fc.width < 1 || fc.width > apng_max_edge || fc.height < 1 || fc.height > apng_max_edge ||
        uint64_t{fc.x} + fc.width > out_->width || uint64_t{fc.y} + fc.height > out_->height ||
        fc.dispose > 2 || fc.blend > 1)
        return fail(ApngStop::bad_frame_control);
    if (fc.delay_den == 0) fc.delay_den = 100;
    if (fctl_count_ == 0) {
        fc.blend = 0;
        if (fc.dispose == dispose_previous) fc.dispose = dispose_background;
    }
    // A frame before any image data is the default image: its data are IDAT.
    pending_uses_idat_ = !seen_image_data_;
    if (pending_uses_idat_ &&
        (fc.x != 0 || fc.y != 0 || fc.width != out_->width || fc.height != out_->height))
        return fail(ApngStop::bad_frame_control);
    ++fctl_count_;
    fc_ = fc;
    pending_ = true;
    data_.clear();
    return true;
}

bool Loader::on_image_data(const PngChunk& c, bool fdat) {
    if (!fdat) {
        if (seen_fdat_) return fail(ApngStop::data_out_of_place);
        seen_image_data_ = true;
        // IDAT of a default image outside the animation: kept apart.
        if (animated_ && !(pending_ && pending_uses_idat_)) {
            if (fctl_count_ > 0) return fail(ApngStop::data_out_of_place);
            if (!chunk_crc_ok(c)) return fail(ApngStop::bad_crc);
            hidden_.insert(hidden_.end(), c.data, c.data + c.length);
            return true;
        }
        if (!animated_) still_ = true;
    } else {
        if (!animated_) return true;
        if (!pending_ || pending_uses_idat_) return fail(ApngStop::data_out_of_place);
        if (c.length < 4) return fail(ApngStop::data_out_of_place);
        seen_image_data_ = true;
        seen_fdat_ = true;
    }
    if (!chunk_crc_ok(c)) return fail(ApngStop::bad_crc);
    const uint8_t* d = data_of(c);
    uint64_t n = c.length;
    if (fdat) {
        if (read_be32(d) != next_sequence_) return fail(ApngStop::bad_sequence);
        ++next_sequence_;
        d += 4;
        n -= 4;
    }
    data_.insert(data_.end(), d, d + n);
    return true;
}

bool Loader::decode_frame(std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> png(png_signature, png_signature + 8);
    uint8_t header[13];
    std::memcpy(header, ihdr_.data(), 13);
    if (!still_) {
        write_be32(header, fc_.width);
        write_be32(header + 4, fc_.height);
    }
    append_chunk(png, "IHDR", header, 13);
    if (seen_plte_) append_chunk(png, "PLTE", plte_.data(), plte_.size());
    if (seen_trns_) append_chunk(png, "tRNS", trns_.data(), trns_.size());
    append_chunk(png, "IDAT", data_.data(), data_.size());
    append_chunk(png, "IEND", nullptr, 0);
    State state;
    unsigned w = 0, h = 0;
    const unsigned code = decode_png_bytes(rgba, &w, &h, state, png);
    if (code == 83) throw std::bad_alloc();
    return code == 0 && uint64_t{w} * h * 4 == rgba.size();
}

// The default image outside the animation, at the canvas size.
bool Loader::decode_hidden() {
    const FrameControl saved = fc_;
    fc_.width = out_->width;
    fc_.height = out_->height;
    data_.swap(hidden_);
    const bool ok = decode_frame(out_->default_image);
    data_.swap(hidden_);
    fc_ = saved;
    if (!ok) return fail(ApngStop::decode_failed);
    return true;
}

bool Loader::finish_frame() {
    pending_ = false;
    std::vector<uint8_t> rgba;
    if (!decode_frame(rgba)) return fail(ApngStop::decode_failed);
    const uint32_t W = out_->width;
    const size_t canvas_bytes = size_t{W} * out_->height * 4;
    if (canvas_.size() != canvas_bytes) canvas_.assign(canvas_bytes, 0);
    std::vector<uint8_t> before;
    if (fc_.dispose == dispose_previous) before = canvas_;
    compose_frame(canvas_.data(), W, rgba.data(), fc_.x, fc_.y, fc_.width, fc_.height, fc_.blend);
    DecodedFrame frame;
    frame.rgba = canvas_;
    frame.delay_num = fc_.delay_num;
    frame.delay_den = fc_.delay_den;
    out_->frames.push_back(std::move(frame));
    if (fc_.dispose == dispose_previous) {
        canvas_.swap(before);
    } else if (fc_.dispose == dispose_background) {
        for (uint32_t row = 0; row < fc_.height; ++row)
            std::memset(&canvas_[(size_t{fc_.y + row} * W + fc_.x) * 4], 0, size_t{fc_.width} * 4);
    }
    return true;
}

bool Loader::read_header() {
    const std::vector<uint8_t>& f = file_;
    if (f.size() < 33 || std::memcmp(f.data(), png_signature, 8) != 0 || read_be32(f.data() + 8) != 13 ||
        std::memcmp(f.data() + 12, "IHDR", 4) != 0)
        return fail(ApngStop::bad_header);
    out_->width = read_be32(f.data() + 16);
    out_->height = read_be32(f.data() + 20);
    if (out_->width < 1 || out_->width > apng_max_edge || out_->height < 1 || out_->height > apng_max_edge)
        return fail(ApngStop::bad_header);
    ihdr_.assign(f.data() + 16, f.data() + 29);
    PngChunkWalk walk(f);
    PngChunk ihdr;
    if (!walk.next(&ihdr) || !ihdr.fits() || !chunk_crc_ok(ihdr)) return fail(ApngStop::bad_crc);
    // Every chunk's CRC up to IEND (fcTL and fdAT, used or not, included),
    // and the order every reader holds the chunk list to (one palette of
    // whole entries, transparency after it, one run of IDAT), as the still
    // road checks them.
    const unsigned rules =
        check_png_chunk_rules(f.data(), f.size(), ihdr_[9], ihdr_[8], CrcCheck::every_chunk);
    if (rules == codec_status::crc_mismatch) return fail(ApngStop::bad_crc);
    if (rules != 0) return fail(ApngStop::data_out_of_place);
    return true;
}

// Bounded before anything is allocated for the canvases.
bool Loader::within_limits(uint64_t max_pixels) {
    const Survey s = survey(file_);
    if (s.stop != ApngStop::none) return fail(s.stop);
    const uint64_t canvas_pixels = uint64_t{out_->width} * out_->height;
    // The job record counts frames in 16 bits; more is no animation to work on.
    if (s.frame_count > apng_max_frames || s.frame_count > max_pixels / canvas_pixels)
        return fail(ApngStop::too_large);
    return true;
}

bool Loader::walk_chunks(bool* ended) {
    PngChunkWalk walk(file_);
    PngChunk c;
    bool ok = true;
    walk.next(&c);  // IHDR
    while (ok && walk.next(&c)) {
        if (is_type(c, "IEND")) {
            *ended = true;
            break;
        }
        if (is_type(c, "acTL")) {
            ok = on_actl(c);
        } else if (is_type(c, "fcTL")) {
            ok = on_fctl(c);
        } else if (is_type(c, "IDAT")) {
            ok = on_image_data(c, false);
        } else if (is_type(c, "fdAT")) {
            ok = on_image_data(c, true);
        } else if (!seen_image_data_ && (is_type(c, "PLTE") || is_type(c, "tRNS"))) {
            if (!chunk_crc_ok(c)) return fail(ApngStop::bad_crc);
            const bool plte = is_type(c, "PLTE");
            (plte ? plte_ : trns_).assign(data_of(c), data_of(c) + c.length);
            (plte ? seen_plte_ : seen_trns_) = true;
        }
    }
    return ok;
}

int Loader::finish_animation() {
    if (pending_ && !finish_frame()) return out_->frames.empty() ? -1 : 0;
    if (declared_frames_ != fctl_count_) {
        out_->stop = ApngStop::frame_count;
        return 0;
    }
    if (!hidden_.empty() && !decode_hidden()) return 0;
    out_->complete = true;
    return 0;
}

// A still image (or an acTL without frames, shown as its image).
int Loader::load_still() {
    if (!seen_image_data_ || seen_fdat_) {
        out_->stop = ApngStop::data_out_of_place;
        return -1;
    }
    still_ = true;
    fc_ = FrameControl{};
    fc_.width = out_->width;
    fc_.height = out_->height;
    fc_.delay_num = 1;
    fc_.delay_den = 10;
    // The IDAT data of the image, collected again (the hidden-default rule
    // skipped them when an acTL came without frames).
    data_.clear();
    PngChunkWalk again(file_);
    PngChunk c;
    while (again.next(&c)) {
        if (is_type(c, "IEND")) break;
        if (is_type(c, "IDAT")) data_.insert(data_.end(), data_of(c), data_of(c) + c.length);
    }
    if (!finish_frame()) return -1;
    out_->complete = true;
    return 1;
}

int Loader::run(uint64_t max_pixels) {
    out_->frames.clear();
    out_->complete = false;
    out_->stop = ApngStop::none;
    if (!read_header() || !within_limits(max_pixels)) return -1;
    bool ended = false;
    if (!walk_chunks(&ended)) return out_->frames.empty() ? -1 : (animated_ ? 0 : 1);
    if (!ended) {
        out_->stop = ApngStop::chunk_past_end;
        return out_->frames.empty() ? -1 : 0;
    }
    if (animated_ && fctl_count_ > 0) return finish_animation();
    return load_still();
}

}  // namespace

void compose_frame(uint8_t* canvas, uint32_t canvas_w, const uint8_t* s, uint32_t x, uint32_t y, uint32_t w,
                   uint32_t h, unsigned blend) {
    for (uint32_t row = 0; row < h; ++row) {
        uint8_t* d = canvas + (size_t{y + row} * canvas_w + x) * 4;
        const uint8_t* src = s + size_t{row} * w * 4;
        if (blend == 0) {
            std::memcpy(d, src, size_t{w} * 4);
            continue;
        }
        for (uint32_t i = 0; i < w; ++i, d += 4, src += 4) {
            const unsigned as = src[3], ad = d[3];
            if (as == 0) continue;
            if (as == 255 || ad == 0) {
                std::memcpy(d, src, 4);
            } else {
                const unsigned g = as * 255, hh = (255 - as) * ad, l = g + hh;
                for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>((src[k] * g + d[k] * hh) / l);
                d[3] = static_cast<uint8_t>(l / 255);
            }
        }
    }
}

int load_apng_frames(const std::vector<uint8_t>& file, ApngFrames* out, uint64_t max_pixels) {
    Loader loader(file, out);
    return loader.run(max_pixels);
}

int load_apng_frames(const std::string& path, ApngFrames* out, uint64_t max_pixels) {
    return load_apng_frames(read_whole_file(path), out, max_pixels);
}

}  // namespace tolvar
