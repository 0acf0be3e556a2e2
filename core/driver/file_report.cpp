/*
 * Turns file results into single JSON lines and writes them to a descriptor that the file threads
 * share. A worker gets the reason from reason_phrase, passes it to file_record, and hands the
 * finished line to ReportStream::write_line. Paths and reasons go through json_string_body, which
 * checks the whole text as UTF-8 before it picks the way of escaping. The record builders keep no
 * state; the stream alone has a lock and a broken flag, which is never cleared.
 */
#include "core/driver/file_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/codec/codec_status.h"
#include "core/job/status_codes.h"

namespace tolvar {

namespace {

// Lead bytes of two, three and four byte UTF-8 sequences, and the length
// of a sequence from its lead byte (0: not a lead byte).
unsigned sequence_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; 0xF5 and
    // above would lie past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// True when the sequence at `at` of length `n` is well formed: continuation
// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool well_formed(std::string_view text, size_t at, unsigned n) {
    // A sequence cut off by the end of the text is refused here, before the lambda reads past it.
    if (at + n > text.size()) return false;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    for (unsigned i = 1; i < n; ++i)
        if ((byte(i) & 0xC0) != 0x80) return false;
    // After 0xE0, a second byte below 0xA0 would encode a value under U+0800, which fits in two
    // bytes.
    if (n == 3 && byte(0) == 0xE0 && byte(1) < 0xA0) return false;
    // 0xED followed by 0xA0 or more would be a surrogate, U+D800 to U+DFFF.
    if (n == 3 && byte(0) == 0xED && byte(1) > 0x9F) return false;
    // The same overlong rule for four bytes: the value must be at least U+10000.
    if (n == 4 && byte(0) == 0xF0 && byte(1) < 0x90) return false;
    if (n == 4 && byte(0) == 0xF4 && byte(1) > 0x8F) return false;
    return true;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const unsigned n = sequence_length(static_cast<uint8_t>(text[at]));
        // The test for 0 also keeps the loop moving, since each pass that goes on advances by at
        // least one byte.
        if (n == 0 || !well_formed(text, at, n)) return false;
        at += n;
    }
    return true;
}

void append_escape(std::string& out, uint8_t byte) {
    // An escape is six characters and the terminator, so a byte value fits in the eight.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
    out += buffer;
}

// JSON's short escapes, and \u for the other control characters; with
// `bytewise`, every byte above 0x7F becomes the code point of its value.
void append_escaped(std::string& out, std::string_view text, bool bytewise) {
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and
        // pass for a control character.
        const uint8_t byte = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            // In valid text the bytes of a multi-byte character fall through to the last branch
            // and are copied as they are.
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F || (bytewise && byte >= 0x80)) {
            append_escape(out, byte);
        } else {
            out += c;
        }
    }
}

// Returns the fields without a comma at either end, so the callers supply the separators around
// them.
std::string path_fields(std::string_view path) {
    bool valid = true;
    std::string out = "\"path\":\"" + json_string_body(path, &valid) + "\"";
    if (!valid) out += ",\"path_bytes\":true";
    return out;
}

}  // namespace

// The phrases are string literals, so the returned view stays valid for as long as a FileRecord
// holds it.
std::string_view status_phrase(unsigned status) {
    namespace p = pipeline_status;
    namespace c = codec_status;
    switch (status) {
        case p::damaged:
            return "damaged";
        case p::four_components_strip:
            return "CMYK image cannot be stripped";
        case p::result_check_failed:
            return "result check failed";
        case p::write_failed:
            return "write failed";
        case p::rotation_needs_trimming:
            return "rotation needs trimming";
        case p::turn_not_smaller:
            return "turned file not smaller";
        case p::deep_color_lossless:
            return "16-bit image in lossless mode";
        case p::resize_failed:
            return "resize failed";
        case p::animation_unreadable:
            return "damaged animation";
        case p::preview_write_failed:
            return "preview write failed";
        // Shares its phrase with the codec's own out_of_memory code below, so the report does not
        // tell the two apart.
        case p::library_refused:
            return "out of memory";
        case c::out_of_memory:
            return "out of memory";
        case c::image_too_large:
            return "too many pixels";
        case c::zero_dimension:
            return "no pixels";
        case c::too_short:
        case c::empty_input:
            return "too small";
        case c::bad_signature:
            return "not a PNG";
        case c::unsupported_target:
        case c::block_type_invalid:
        case c::palette_size_invalid:
        case c::interlace_invalid:
        case c::pixel_buffer_too_small:
        case c::unknown_filter_strategy:
            return "encoder fault";
        default:
            // Every other codec code is a fault in the file's own bytes.
            return "damaged";
    }
}

std::string_view reason_phrase(FileReason reason, unsigned status) {
    switch (reason) {
        case FileReason::none:
            return "";
        case FileReason::held_elsewhere:
            return "held by another engine";
        case FileReason::taken_before:
            return "taken before in this run";
        case FileReason::kept_changing:
            return "replaced while being taken";
        case FileReason::changed_meanwhile:
            return "changed by someone meanwhile";
        case FileReason::type_switched_off:
            return "type switched off";
        case FileReason::unreadable:
            return "unreadable";
        case FileReason::not_regular:
            return "not a regular file";
        case FileReason::backup_set_aside:
            return "backup set aside";
        case FileReason::recovery_blocked:
            return "interrupted write not undone";
        case FileReason::too_small:
            return "too small";
        case FileReason::too_large:
            return "4 GiB or more";
        case FileReason::not_writable:
            return "not writable";
        case FileReason::not_an_image:
            return "not an image";
        case FileReason::pipeline:
            return status_phrase(status);
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

std::string_view result_word(FileResult result) {
    switch (result) {
        case FileResult::shrunk:
            return "shrunk";
        case FileResult::unchanged:
            return "unchanged";
        case FileResult::skipped:
            return "skipped";
        case FileResult::failed:
        case FileResult::out_of_memory:
            return "failed";
    }
    return "failed";
}

std::string json_string_body(std::string_view text, bool* valid_utf8) {
    const bool valid = is_valid_utf8(text);
    if (valid_utf8) *valid_utf8 = valid;
    std::string out;
    // Leaves room for a few escapes; the string grows by itself when there are more.
    out.reserve(text.size() + 8);
    append_escaped(out, text, !valid);
    return out;
}

std::string start_record(uint64_t files) {
    return "{\"event\":\"start\",\"files\":" + std::to_string(files) + "}\n";
}

std::string input_record(std::string_view path, std::string_view reason) {
    return "{\"event\":\"input\"," + path_fields(path) + ",\"outcome\":\"failed\",\"reason\":\"" +
           json_string_body(reason, nullptr) + "\"}\n";
}

std::string file_record(const FileRecord& record) {
    std::string out = "{\"event\":\"file\"," + path_fields(record.path) + ",\"outcome\":\"";
    // Goes in without escaping, because result_word returns plain ASCII words only.
    out += result_word(record.result);
    out += "\",\"reason\":";
    // An empty reason becomes a bare null rather than an empty string, so the quotes are added in
    // the other branch.
    if (record.reason.empty()) {
        out += "null";
    } else {
        out += '"';
        out += json_string_body(record.reason, nullptr);
        out += '"';
    }
    out += ",\"before\":";
    out += std::to_string(record.before);
    out += ",\"after\":";
    out += std::to_string(record.after);
    out += ",\"ms\":";
    out += std::to_string(record.ms);
    out += "}\n";
    return out;
}

std::string end_record(int exit_code) {
    return "{\"event\":\"end\",\"exit\":" + std::to_string(exit_code) + "}\n";
}

bool ReportStream::write_line(std::string_view line) {
    std::lock_guard<std::mutex> hold(lock_);
    // Tested under the lock, so a thread that waited while another one's write failed adds nothing
    // after a possibly incomplete line.
    if (broken_.load()) return false;
    size_t done = 0;
    while (done < line.size()) {
        // A write may accept part of the line: if 60 of 100 bytes go out, the next pass sends the
        // other 40. The lock is held throughout, so no other record lands in between.
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        // Interrupted by a signal before a byte was written, so the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop could spin without progress. EPIPE shows up here
        // only if SIGPIPE does not end the process first.
        if (n <= 0) {
            broken_ = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tolvar
