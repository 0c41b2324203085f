#pragma once
// Ordered JSON: insertion order is part of every format this program writes.
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

using json = nlohmann::ordered_json;

namespace jsonio {

// Deepest nesting of arrays and objects that parse() accepts (a top-level array is one
// level). Deeper text is refused: copying and printing such a tree costs stack and time
// with the square of the depth, and no record of ours comes near it.
inline constexpr std::size_t kMaxDepth = 128;

// Parses text; a parse failure becomes a message naming the position, and text nested
// deeper than kMaxDepth, or holding a number too large for a double, is refused the
// same way. Objects keep their keys in order and are built in linear time whatever
// their size; a repeated key keeps its first place and takes the last value.
Result<json> parse(std::string_view text);

// Finds an object's keys by their position in it: open addressing over positions and
// hashes, so no key is copied and a lookup touches one slot and one entry. The index
// holds positions only; it is rebuilt (`reset`) when the object changes other than by
// `add` of the newest entry.
class KeyIndex {
  public:
    using Entries = json::object_t::Container;
    static constexpr std::size_t npos = std::size_t(-1);

    // The position of `key` in `list`, or npos.
    std::size_t find(const Entries& list, std::string_view key) const;
    // Records list[at] (a key the index does not hold yet).
    void add(const Entries& list, std::size_t at);
    // Indexes every entry of `list` (first place wins for a repeated key).
    void reset(const Entries& list);
    void clear();
    std::size_t size() const { return count_; }

  private:
    struct Slot {
        std::uint32_t at = 0; // position + 1; 0 = empty
        std::uint32_t hash = 0;
    };
    void place(std::uint32_t hash, std::size_t at);
    void grow();
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Sets keys of one object in linear time overall (the ordered object itself searches
// its keys one by one): a key that is there keeps its place and takes the new value, a
// new key is appended.
class ObjectBuilder {
  public:
    // Starts from `object` (an empty object when it is not one).
    explicit ObjectBuilder(json object = json::object());
    void set(std::string key, json value);
    // The value slot for `key`, appended as null when missing.
    json& slot(std::string key);
    void erase(std::string_view key);
    json take() { return std::move(object_); }
    const json& get() const { return object_; }

  private:
    void index_all();
    json object_;
    KeyIndex index_;
};

// Merges the keys of `incoming` (an object) into `target` (an object) as ObjectBuilder
// does; the second form moves the values over instead of copying them.
void merge_object(json& target, const json& incoming);
void merge_object(json& target, json&& incoming);

// Pretty-printed with two-space indentation, as every file is written.
std::string pretty(const json& value);

// Compact single-line form.
std::string compact(const json& value);

// Both write a byte string held as a binary value (json::binary, the compact way a
// command hands back audio) as an array of byte values, the form our readers expect.
bool holds_binary(const json& value);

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
