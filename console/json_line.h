// Reading one line of the engine's report stream: a flat JSON object whose
// values are strings, numbers, true, false or null.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::console {

struct JsonValue {
    enum class Kind : unsigned char { string, number, boolean, null } kind = Kind::null;
    std::string text;   // a string's characters, as UTF-8
    double number = 0;  // a number, or 1 and 0 for true and false
};

using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// The members of the object on `line`, or nothing when the line is not one
// flat JSON object.
std::optional<JsonObject> parse_json_object(std::string_view line);

// A string value with each code point taken as one byte: how the report
// writes a path that is not valid UTF-8 ("path_bytes":true).
std::string code_points_as_bytes(std::string_view utf8);

// Helpers that read a member, with a fallback when it is missing or of
// another kind.
std::string string_member(const JsonObject& object, std::string_view key);
double number_member(const JsonObject& object, std::string_view key, double fallback = 0);
bool bool_member(const JsonObject& object, std::string_view key);

}  // namespace tolvar::console
