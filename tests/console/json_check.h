// A strict JSON reader for checking the report stream: the whole grammar
// (objects, arrays, strings with every escape, numbers as the grammar
// writes them, true, false, null), UTF-8 checked in strings. It shares no
// code with the engine's writer or the console's reader.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::test {

struct Json {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string, decoded to UTF-8
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    const Json& at(const std::string& key) const { return members.at(key); }
};

// The value `text` holds whole, or nothing when it is not valid JSON.
std::optional<Json> parse_json(std::string_view text);

// A decoded string with each code point taken as one byte (all must be
// below U+0100): how the report carries a path that is not UTF-8.
std::optional<std::string> code_points_to_bytes(const std::string& utf8);

}  // namespace tolvar::test
