/*
 * Parses a JSON text strictly into a tree of values and rejects the whole text at the first fault.
 * A recursive descent parser picks the rule for each value from its first character, and all rules
 * share one read position that moves forward as they accept input. Strings are decoded to UTF-8,
 * with raw bytes and escapes both checked. A separate helper turns such decoded text back into
 * single bytes when each code point fits into one.
 */
#include "console/json_check.h"

#include <cctype>
#include <cstdlib>

namespace tolvar::test {

namespace {

// Deeper nesting than the report ever writes means a fault.
constexpr int max_depth = 16;

// Holds a view, so the text must outlive the parser. A rule that fails may leave the position in
// mid-token; that does no harm, because the failure is passed up and ends the parse.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Json> whole() {
        std::optional<Json> v = value(0);
        blanks();
        // Anything but blanks after the value is an error, so "{} x" fails.
        if (!v || i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        // substr cuts the length at the end of the text, so a remainder shorter than the word
        // simply doesn't match.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    std::optional<Json> value(int depth) {
        // The outermost value has depth 0, so containers may nest 17 deep, the innermost one being
        // empty or holding no further value. The check also bounds the recursion.
        if (depth > max_depth) return std::nullopt;
        blanks();
        Json v;
        if (i_ >= s_.size()) return std::nullopt;
        const char c = s_[i_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            std::optional<std::string> t = string();
            if (!t) return std::nullopt;
            v.kind = Json::Kind::string;
            v.text = *t;
            return v;
        }
        // A default-constructed Json stands for null.
        if (word("null")) return v;
        if (word("true") || word("false")) {
            v.kind = Json::Kind::boolean;
            v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';  // "true" ends in "ue", "false" in "se"
            return v;
        }
        // Whatever matched nothing above must be a number; a stray character fails there for want
        // of digits.
        return number();
    }

    std::optional<Json> object(int depth) {
        Json v;
        v.kind = Json::Kind::object;
        ++i_;
        blanks();
        if (eat('}')) return v;
        do {
            blanks();
            std::optional<std::string> key = string();
            blanks();
            // A repeated key is an error instead of replacing the earlier member. After a comma a
            // key must follow, so a trailing comma fails as well.
            if (!key || !eat(':') || v.members.count(*key)) return std::nullopt;
            std::optional<Json> member = value(depth + 1);
            if (!member) return std::nullopt;
            v.members[*key] = *member;
            blanks();
        } while (eat(','));
        if (!eat('}')) return std::nullopt;
        return v;
    }

    std::optional<Json> array(int depth) {
        Json v;
        v.kind = Json::Kind::array;
        ++i_;
        blanks();
        if (eat(']')) return v;
        do {
            // After a comma this finds "]" in "[1,]" and fails, which rules out trailing commas.
            std::optional<Json> item = value(depth + 1);
            if (!item) return std::nullopt;
            v.items.push_back(*item);
            blanks();
        } while (eat(','));
        if (!eat(']')) return std::nullopt;
        return v;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    std::optional<Json> number() {
        const size_t start = i_;
        eat('-');
        auto digits = [&] {
            const size_t from = i_;
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
            return i_ - from;
        };
        // A leading zero ends the integer part. In "01" the number is 0 and the leftover 1 makes
        // the caller fail.
        if (eat('0')) {
        } else if (digits() == 0) {
            return std::nullopt;
        }
        if (eat('.') && digits() == 0) return std::nullopt;
        // The sign is optional: "|| true" carries on to the digit check when neither sign is
        // there. So "1e5" and "1e-5" pass and "1e" fails.
        if ((eat('e') || eat('E')) && (eat('+') || eat('-') || true) && digits() == 0) return std::nullopt;
        Json v;
        v.kind = Json::Kind::number;
        // strtod needs a terminated string, which a view can't promise. It would also accept hex,
        // "inf" and leading blanks, so the grammar is checked first.
        v.number = std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
        return v;
    }

    std::optional<unsigned> hex4() {
        if (i_ + 4 > s_.size()) return std::nullopt;
        const std::string h(s_.substr(i_, 4));
        // strtoul alone would let through signs, blanks and a "0x" prefix.
        for (char c : h)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        i_ += 4;
        return static_cast<unsigned>(std::strtoul(h.c_str(), nullptr, 16));
    }

    // Writes the lead byte with the top bits, then six bits per following byte. U+00E9 becomes C3
    // A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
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

    // One raw UTF-8 sequence, checked by decoding it and re-encoding the
    // code point: an overlong form, a surrogate or a stray byte differs.
    bool raw_sequence(std::string& out) {
        const unsigned char lead = static_cast<unsigned char>(s_[i_]);
        // The leading one bits of the first byte give the length; a continuation byte in this
        // place matches no case and gets 0.
        const size_t n = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 0;
        if (n == 0 || i_ + n > s_.size()) return false;
        // The mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        unsigned cp = n == 1 ? lead : lead & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s_[i_ + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        std::string again;
        put_utf8(again, cp);
        // C0 AF, for example, decodes to 0x2F, which is encoded again as one byte and so differs
        // from the two that were read.
        if (again != s_.substr(i_, n)) return false;
        out += again;
        i_ += n;
        return true;
    }

    bool escape(std::string& out) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_++];
        // The two strings run in parallel: the index of the escape letter in the first is the
        // index of its character in the second.
        const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        if (const size_t k = simple.find(c); k != std::string_view::npos && c != 'u') {
            out += meant[k];
            return true;
        }
        if (c != 'u') return false;
        std::optional<unsigned> cp = hex4();
        if (!cp) return false;
        // The first half of a surrogate pair must be followed at once by an escaped second half.
        // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (*cp >= 0xD800 && *cp < 0xDC00) {
            if (!word("\\u")) return false;
            std::optional<unsigned> low = hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return false;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*cp >= 0xDC00 && *cp < 0xE000) {
            // A second half without a first one stands for no character.
            return false;
        }
        put_utf8(out, *cp);
        return true;
    }

    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (i_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            // Control characters must be written as escapes, so a raw line break inside a string
            // is an error.
            if (c < 0x20) return std::nullopt;
            if (c == '\\') {
                ++i_;
                if (!escape(out)) return std::nullopt;
            } else if (!raw_sequence(out)) {
                return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    return Parser(text).whole();
}

// Reverses a mapping of each byte to the code point of the same number. Code points from 0x80 to
// 0xFF have the lead bytes C2 and C3, so C3 A9 becomes the byte E9. Higher lead bytes, and a lead
// byte that ends the text, give no result.
std::optional<std::string> code_points_to_bytes(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            out += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace tolvar::test
