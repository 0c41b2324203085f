#pragma once
// Ordered JSON: insertion order is part of every format this program writes.
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

using json = nlohmann::ordered_json;

namespace jsonio {

// Parses text; a parse failure becomes a message naming the position.
Result<json> parse(std::string_view text);

// Pretty-printed with two-space indentation, as every file is written.
std::string pretty(const json& value);

// Compact single-line form.
std::string compact(const json& value);

// Strict field readers for typed records: a missing required key, or a value of
// the wrong type, is an error naming the record and the key. Unknown keys are ignored.
class Reader {
  public:
    Reader(const json& object, std::string record);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    std::string string(std::string_view key);
    std::optional<std::string> opt_string(std::string_view key);
    double number(std::string_view key);
    std::optional<double> opt_number(std::string_view key);
    std::int64_t integer(std::string_view key);
    std::optional<std::int64_t> opt_integer(std::string_view key);
    std::uint64_t unsigned_integer(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> opt_boolean(std::string_view key);
    // The raw value (required); null json when missing (and an error is recorded).
    const json& value(std::string_view key);
    // The raw value if present and not null.
    const json* opt_value(std::string_view key);
    std::vector<std::string> string_list(std::string_view key);

    // Records an error unless one is already recorded.
    void set_error(std::string message);

  private:
    const json* find(std::string_view key);
    const json& object_;
    std::string record_;
    std::string error_;
};

} // namespace jsonio
} // namespace lumivane
