/*
 * Parses one report line into a map of named scalar values and offers lookups that tolerate
 * missing members. A Reader walks the text once with a single position; its methods consume what
 * they recognize, and a failure anywhere travels up as an empty optional, so the caller gets a
 * whole object or nothing. Strings come out as UTF-8 with their escapes resolved. The lookups
 * check a value's kind before using it, since text and number share one struct.
 */
#include "console/json_line.h"

#include <cstdlib>

namespace tolvar::console {

namespace {

// Code points that need one to four UTF-8 bytes.
constexpr unsigned one_byte_limit = 0x80, two_byte_limit = 0x800, three_byte_limit = 0x10000;
// High surrogates run from the first value up to the second, low ones from the second up to the
// end, which is exclusive.
constexpr unsigned surrogate_first = 0xD800, low_surrogate_first = 0xDC00, surrogate_end = 0xE000;

// The lead byte carries the top bits and the length mark, and the following bytes six bits each:
// U+00E9 becomes C3 A9. The caller passes code points up to U+10FFFF, so four bytes suffice.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < one_byte_limit) {
        out += static_cast<char>(cp);
    } else if (cp < two_byte_limit) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < three_byte_limit) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A recursive-descent parser over a borrowed view, which must outlive it. `at_` never passes the
// end of the text. After a failure it may rest in the middle of a token, so a Reader serves for
// one parse.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonObject> object() {
        JsonObject members;
        skip_blanks();
        if (!take('{')) return std::nullopt;
        skip_blanks();
        if (take('}')) return finished(std::move(members));
        // A comma must be followed by another member, so a trailing comma such as {"a":1,} is
        // refused when the next key is missing.
        do {
            skip_blanks();
            std::optional<std::string> key = string();
            skip_blanks();
            if (!key || !take(':')) return std::nullopt;
            skip_blanks();
            std::optional<JsonValue> value = scalar();
            if (!value) return std::nullopt;
            // When a key comes twice, the later value replaces the earlier one.
            members[*key] = std::move(*value);
            skip_blanks();
        } while (take(','));
        if (!take('}')) return std::nullopt;
        return finished(std::move(members));
    }

private:
    std::optional<JsonObject> finished(JsonObject members) {
        skip_blanks();
        // Anything but blanks after the closing brace makes the whole line invalid, so two objects
        // on one line are refused.
        if (at_ != text_.size()) return std::nullopt;
        return members;
    }

    void skip_blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // Matches the letters alone. In "nullx" the word is taken and the x then fails the test for a
    // comma or brace.
    bool take_word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::optional<unsigned> hex4() {
        // Checked once for all four digits, so the loop can index without a further test.
        if (at_ + 4 > text_.size()) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // After "\u": one code point, a surrogate pair joined.
    std::optional<unsigned> code_point() {
        std::optional<unsigned> first = hex4();
        // A failed read and an ordinary code point both return here as they are; only surrogates
        // go on.
        if (!first || *first < surrogate_first || *first >= surrogate_end) return first;
        if (*first >= low_surrogate_first || !take('\\') || !take('u')) return std::nullopt;
        std::optional<unsigned> second = hex4();
        if (!second || *second < low_surrogate_first || *second >= surrogate_end) return std::nullopt;
        // Each half gives ten bits, counted from U+10000: D83D and DE00 give 0x10000 + 0xF400 +
        // 0x200 = U+1F600.
        return three_byte_limit + ((*first - surrogate_first) << 10) + (*second - low_surrogate_first);
    }

    // Called with the backslash already consumed; appends the character meant, or returns false
    // for an unknown letter or a cut-off escape.
    bool escape(std::string& out) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u': {
                std::optional<unsigned> cp = code_point();
                if (!cp) return false;
                append_utf8(out, *cp);
                return true;
            }
            default:
                return false;
        }
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            // JSON wants control characters escaped. The cast matters where char is signed: UTF-8
            // bytes from 0x80 up would be negative and be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\')
                out += c;
            else if (!escape(out))
                return std::nullopt;
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    std::optional<JsonValue> scalar() {
        JsonValue value;
        if (at_ < text_.size() && text_[at_] == '"') {
            std::optional<std::string> s = string();
            if (!s) return std::nullopt;
            value.kind = JsonValue::Kind::string;
            value.text = std::move(*s);
            return value;
        }
        // A fresh JsonValue is already of kind null.
        if (take_word("null")) return value;
        // Set ahead for both words; false needs nothing more, as the number starts at 0.
        value.kind = JsonValue::Kind::boolean;
        if (take_word("true")) {
            value.number = 1;
            return value;
        }
        if (take_word("false")) return value;
        // strtod needs a terminated string, which a view does not promise, so a short piece is
        // copied. A number longer than 32 characters is cut, and its remaining digits then fail
        // the test for a comma or brace.
        const std::string rest(text_.substr(at_, 32));
        char* end = nullptr;
        value.number = std::strtod(rest.c_str(), &end);
        // No character was used, so this is no number; a nested object or an array ends up here
        // and is refused.
        if (end == rest.c_str()) return std::nullopt;
        at_ += static_cast<size_t>(end - rest.c_str());
        value.kind = JsonValue::Kind::number;
        return value;
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

std::optional<JsonObject> parse_json_object(std::string_view line) {
    return Reader(line).object();
}

// Undoes the report's form for raw bytes: C3 A9 gives (3 << 6) | 0x29 = E9. Other bytes are copied
// as they stand, so ASCII passes unchanged. Meant for values whose code points stay within U+00FF,
// as the cast keeps eight bits.
std::string code_points_as_bytes(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // Two-byte sequences hold U+0080 to U+07FF; a byte's value fits in U+00FF.
        if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            out += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(lead);
        }
    }
    return out;
}

// The map's transparent comparison lets find take the view without building a string. A missing
// member and an empty string look the same to the caller.
std::string string_member(const JsonObject& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->second.kind != JsonValue::Kind::string) return {};
    return found->second.text;
}

double number_member(const JsonObject& object, std::string_view key, double fallback) {
    auto found = object.find(key);
    if (found == object.end() || found->second.kind != JsonValue::Kind::number) return fallback;
    return found->second.number;
}

// True needs a real JSON true; the number 1 or the string "true" gives false.
bool bool_member(const JsonObject& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->second.kind == JsonValue::Kind::boolean &&
           found->second.number != 0;
}

}  // namespace tolvar::console
