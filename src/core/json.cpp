/*
 * Builds and reads ordered JSON trees while keeping key lookups cheap on large objects. A KeyIndex
 * maps a key to its position in an object's entry vector by open addressing; it holds only
 * positions and hashes, so it must be reset whenever entries move other than by appending.
 * TreeBuilder receives the library's parse events, keeps a stack of open containers, each with its
 * own index, and places every value under the pending key. ObjectBuilder and merge_object apply
 * the same find-or-append rule to existing objects, and objects under kIndexFrom entries are
 * searched linearly instead. Reader wraps one object and keeps the first presence or type error.
 */
#include "core/json.hpp"

#include <algorithm>
#include <functional>
#include <type_traits>

namespace lumivane::jsonio {

namespace {

// Small objects are searched in place; an index is built once they grow.
constexpr std::size_t kIndexFrom = 16;

using Entries = json::object_t::Container;
// Shared with KeyIndex, so a miss from either search path reads the same.
constexpr std::size_t npos = KeyIndex::npos;

// Reaches the ordered object's vector of key/value pairs, so entries can be searched by position
// and appended without going through the object's own key search.
Entries& entries(json& object) {
    return static_cast<Entries&>(object.get_ref<json::object_t&>());
}

// Folds the 64-bit std::hash into the 32 bits a Slot stores; with a 32-bit size_t the shift yields
// zero and the hash passes through unchanged.
std::uint32_t key_hash(std::string_view key) {
    std::size_t h = std::hash<std::string_view>{}(key);
    return std::uint32_t(h ^ (std::uint64_t(h) >> 32));
}

// Linear search for small objects; it returns the first matching position, which is the one the
// builders keep for a repeated key.
std::size_t find_in_place(const Entries& list, std::string_view key) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].first == key)
            return i;
    return npos;
}

} // namespace

// An empty table means nothing is indexed, so every key misses. Probing starts at hash & mask and
// steps by one with wrap-around; the table size is 64 doubled some number of times, so the mask
// works. With 64 slots and a hash of 130, probing starts at slot 2.
std::size_t KeyIndex::find(const Entries& list, std::string_view key) const {
    if (slots_.empty())
        return npos;
    const std::uint32_t h = key_hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        // An empty slot ends the chain: slots are never emptied one by one, so a key placed later
        // in the same chain cannot lie past an empty slot.
        if (slot.at == 0)
            return npos;
        // The stored hash rules out most mismatches before the string compare; the key is read
        // through the list, so the index must match the list's current positions.
        if (slot.hash == h && list[slot.at - 1].first == key)
            return slot.at - 1;
    }
}

// Needs a free slot to exist, which grow() provides by keeping the table at most half full.
// Storing at + 1 lets zero mean empty.
void KeyIndex::place(std::uint32_t hash, std::size_t at) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].at != 0)
        i = (i + 1) & mask;
    slots_[i] = {std::uint32_t(at + 1), hash};
}

// At most half the slots are in use, so a search ends soon at an empty one.
void KeyIndex::grow() {
    // With 64 slots, adding the 32nd entry needs (31 + 1) * 2 = 64, which fits; the 33rd needs 66
    // and doubles the table to 128. On an empty table the first call makes 64 slots.
    if ((count_ + 1) * 2 <= slots_.size())
        return;
    // Old slots are replayed into the larger table because each slot's place depends on the mask.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    for (const Slot& slot : old)
        if (slot.at != 0)
            place(slot.hash, slot.at - 1);
}

// The caller must have appended list[at] already and must know its key is not indexed; no
// duplicate check is made here.
void KeyIndex::add(const Entries& list, std::size_t at) {
    grow();
    place(key_hash(list[at].first), at);
    ++count_;
}

// Sizes the table to at least twice the entry count up front (40 entries give 128 slots), so
// grow() never enlarges it during the loop.
void KeyIndex::reset(const Entries& list) {
    clear();
    std::size_t size = 64;
    while (size < list.size() * 2)
        size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A key already indexed keeps its first position; later duplicates stay out of the index
        // and out of count_, so size() can be smaller than list.size().
        if (find(list, list[i].first) != npos)
            continue;
        grow();
        place(key_hash(list[i].first), i);
        ++count_;
    }
}

// After this, find() misses every key until reset() or add() fills the table again.
void KeyIndex::clear() {
    slots_.clear();
    count_ = 0;
}

namespace {

// Builds the tree from the parser's events (nlohmann's own builder inserts every key
// with a linear search, which is quadratic on large objects, and copies recursively).
class TreeBuilder {
  public:
    using string_t = json::string_t;
    // Holds the finished tree once the top-level value is placed; only meaningful when the parse
    // succeeded.
    json root;
    // The reason for failure: parse_error keeps the earliest one, and open() writes the depth
    // refusal.
    std::string error;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return put(json(v)); }
    bool string(string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json(json::binary_t(std::move(v)))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    // The key waits here until the next value arrives, and place() then moves it into the entry.
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    // Pops the entry pushed by the matching open(); that object's index goes with it.
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Returning false stops the parse, so sax_parse returns false and parse() reports this
    // message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (error.empty())
            error = e.what();
        return false;
    }

  private:
    // An open container: a pointer to it inside its parent (or root) and, for objects, the index
    // of its keys.
    struct Open {
        json* value;
        KeyIndex index;
    };

    // Refuses any container that would push the stack past kMaxDepth: with 128 open, the 129th
    // fails.
    bool open(json value) {
        if (stack_.size() >= kMaxDepth) {
            error = "JSON text nests deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        // The pointer stays valid while this container is on top, because values are only ever
        // added to the top container, never to those beneath it.
        json* slot = place(std::move(value));
        stack_.push_back({slot, {}});
        return true;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    // Returns where the value now lives, so open() can push that address.
    json* place(json value) {
        // With nothing open, the value is the whole document.
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Open& top = stack_.back();
        if (top.value->is_array()) {
            auto& array = top.value->get_ref<json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        Entries& list = entries(*top.value);
        // An object holding 16 or more entries switches to the index, which is built from the
        // existing entries on first use, so the 17th key is the first one looked up through it.
        const bool indexed = list.size() >= kIndexFrom;
        if (indexed && top.index.size() == 0)
            top.index.reset(list);
        std::size_t at = indexed ? top.index.find(list, key_) : find_in_place(list, key_);
        // A repeated key keeps its first position and takes the newer value.
        if (at != npos) {
            list[at].second = std::move(value);
            return &list[at].second;
        }
        // key_ is moved out here; the next key event fills it again.
        list.emplace_back(std::move(key_), std::move(value));
        if (indexed)
            top.index.add(list, list.size() - 1);
        return &list.back().second;
    }

    std::vector<Open> stack_;
    std::string key_;
};

} // namespace

// Anything the library throws while parsing becomes a failure carrying its message.
Result<json> parse(std::string_view text) {
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    // A generic message stands in when the parse stopped without a recorded reason.
    if (!ok)
        return fail(builder.error.empty() ? std::string("invalid JSON text") : builder.error);
    return std::move(builder.root);
}

// A non-object start is replaced, so entries() below always sees an object.
ObjectBuilder::ObjectBuilder(json object) : object_(std::move(object)) {
    if (!object_.is_object())
        object_ = json::object();
}

// Rebuilds only when the index does not cover every entry, as after erase() clears it; small
// objects stay unindexed.
void ObjectBuilder::index_all() {
    const Entries& list = entries(object_);
    if (list.size() < kIndexFrom || index_.size() == list.size())
        return;
    index_.reset(list);
}

// Small objects are searched linearly; from 16 entries the index is brought up to date before the
// lookup, and a new key is appended with a null value and recorded in it.
json& ObjectBuilder::slot(std::string key) {
    Entries& list = entries(object_);
    const bool indexed = list.size() >= kIndexFrom;
    if (indexed)
        index_all();
    std::size_t at = indexed ? index_.find(list, key) : find_in_place(list, key);
    if (at != npos)
        return list[at].second;
    list.emplace_back(std::move(key), json());
    if (indexed)
        index_.add(list, list.size() - 1);
    return list.back().second;
}

void ObjectBuilder::set(std::string key, json value) {
    slot(std::move(key)) = std::move(value);
}

// Removes the first matching entry through the object itself, which shifts later positions, so the
// index is cleared and rebuilt on the next indexed lookup. A missing key changes nothing.
void ObjectBuilder::erase(std::string_view key) {
    Entries& list = entries(object_);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == key) {
            std::string copy(key);
            object_.erase(copy); // the ordered object closes the gap
            index_.clear();
            return;
        }
    }
}

namespace {

// Each key of `incoming` found in `target` (through one index of target's keys, no key
// copied) takes the new value; the others are appended in their order.
template <typename Incoming> void merge_into(json& target, Incoming&& incoming) {
    // A non-object incoming leaves target unchanged.
    if (!incoming.is_object())
        return;
    // An empty or non-object target is replaced whole, by a move when the caller passed an rvalue.
    if (!target.is_object() || target.empty()) {
        target = std::forward<Incoming>(incoming);
        return;
    }
    Entries& list = entries(target);
    // The cast only reaches the entry vector; values leave it by move only in the rvalue form.
    auto& in = entries(const_cast<json&>(static_cast<const json&>(incoming)));
    KeyIndex index;
    // The incoming size counts too, since target can grow past 16 entries during the merge.
    const bool indexed = list.size() + in.size() >= kIndexFrom;
    if (indexed)
        index.reset(list);
    for (auto& entry : in) {
        // Keys appended by this merge are indexed as well, so a later repeat of the same incoming
        // key overwrites the value just appended.
        std::size_t at = indexed ? index.find(list, entry.first) : find_in_place(list, entry.first);
        json value;
        if constexpr (std::is_rvalue_reference_v<Incoming&&>)
            value = std::move(entry.second);
        else
            value = entry.second;
        if (at != npos) {
            list[at].second = std::move(value);
            continue;
        }
        // The key is copied even in the moving form; only the value is moved.
        list.emplace_back(entry.first, std::move(value));
        if (indexed)
            index.add(list, list.size() - 1);
    }
}

} // namespace

void merge_object(json& target, const json& incoming) {
    merge_into(target, incoming);
}

void merge_object(json& target, json&& incoming) {
    merge_into(target, std::move(incoming));
}

// Depth-first search that stops at the first binary value it meets.
bool holds_binary(const json& value) {
    if (value.is_binary())
        return true;
    if (value.is_object()) {
        for (const auto& [key, item] : entries(const_cast<json&>(value)))
            if (holds_binary(item))
                return true;
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (holds_binary(item))
                return true;
    }
    return false;
}

namespace {

// A copy with every binary value as an array of byte values.
json bytes_as_arrays(const json& value) {
    // Reserves once, then appends each byte as an unsigned number.
    if (value.is_binary()) {
        json out = json::array();
        auto& list = out.get_ref<json::array_t&>();
        list.reserve(value.get_binary().size());
        for (std::uint8_t b : value.get_binary())
            list.emplace_back(b);
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        Entries& list = entries(out);
        // Entries are appended directly, keeping their order and any repeated keys.
        for (const auto& [key, item] : entries(const_cast<json&>(value)))
            list.emplace_back(key, bytes_as_arrays(item));
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& item : value)
            out.push_back(bytes_as_arrays(item));
        return out;
    }
    return value;
}

// Copies only when a binary value is present and otherwise prints the value as it is; invalid
// UTF-8 in strings is replaced instead of throwing.
std::string dump(const json& value, int indent) {
    if (holds_binary(value))
        return bytes_as_arrays(value).dump(indent, ' ', false, json::error_handler_t::replace);
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string pretty(const json& value) {
    return dump(value, 2);
}

std::string compact(const json& value) {
    // An indent of -1 selects the library's single-line output.
    return dump(value, -1);
}

// Keeps a reference to object, which must therefore outlive the Reader.
Reader::Reader(const json& object, std::string record)
    : object_(object), record_(std::move(record)) {
    if (!object_.is_object())
        set_error(record_ + " must be a JSON object");
}

// Only the first error is kept, so a run of reads reports the earliest problem.
void Reader::set_error(std::string message) {
    if (error_.empty())
        error_ = std::move(message);
}

// A non-object gives nullptr for every key; the constructor has already recorded why.
const json* Reader::find(std::string_view key) {
    if (!object_.is_object())
        return nullptr;
    auto it = object_.find(key);
    if (it == object_.end())
        return nullptr;
    return &*it;
}

namespace {
// A static null lets value() return a reference that outlives the call.
const json& null_json() {
    static const json n;
    return n;
}
} // namespace

const json& Reader::value(std::string_view key) {
    const json* v = find(key);
    if (!v) {
        set_error(record_ + ": missing field `" + std::string(key) + "`");
        return null_json();
    }
    return *v;
}

// A null value reads as absent, so the optional readers treat it like a missing key.
const json* Reader::opt_value(std::string_view key) {
    const json* v = find(key);
    return (v && !v->is_null()) ? v : nullptr;
}

// value() records a missing key; find() then tells a present value of the wrong type from a
// missing one, so only one message is set. A present null counts as the wrong type.
std::string Reader::string(std::string_view key) {
    const json& v = value(key);
    if (v.is_string())
        return v.get<std::string>();
    if (find(key))
        set_error(record_ + ": field `" + std::string(key) + "` must be a string");
    return {};
}

std::optional<std::string> Reader::opt_string(std::string_view key) {
    const json* v = opt_value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_string()) {
        set_error(record_ + ": field `" + std::string(key) + "` must be a string");
        return std::nullopt;
    }
    return v->get<std::string>();
}

// Integers are accepted as well and converted to double.
double Reader::number(std::string_view key) {
    const json& v = value(key);
    if (v.is_number())
        return v.get<double>();
    if (find(key))
        set_error(record_ + ": field `" + std::string(key) + "` must be a number");
    return 0;
}

std::optional<double> Reader::opt_number(std::string_view key) {
    const json* v = opt_value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_number()) {
        set_error(record_ + ": field `" + std::string(key) + "` must be a number");
        return std::nullopt;
    }
    return v->get<double>();
}

// Unsigned values also count as integers here; a float such as 3.0 is refused.
std::int64_t Reader::integer(std::string_view key) {
    const json& v = value(key);
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (find(key))
        set_error(record_ + ": field `" + std::string(key) + "` must be an integer");
    return 0;
}

std::optional<std::int64_t> Reader::opt_integer(std::string_view key) {
    const json* v = opt_value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer()) {
        set_error(record_ + ": field `" + std::string(key) + "` must be an integer");
        return std::nullopt;
    }
    return v->get<std::int64_t>();
}

// A signed integer passes when it is zero or more; -1 records an error and returns 0.
std::uint64_t Reader::unsigned_integer(std::string_view key) {
    const json& v = value(key);
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return v.get<std::uint64_t>();
    if (find(key))
        set_error(record_ + ": field `" + std::string(key) + "` must be an unsigned integer");
    return 0;
}

bool Reader::boolean(std::string_view key) {
    const json& v = value(key);
    if (v.is_boolean())
        return v.get<bool>();
    if (find(key))
        set_error(record_ + ": field `" + std::string(key) + "` must be a boolean");
    return false;
}

std::optional<bool> Reader::opt_boolean(std::string_view key) {
    const json* v = opt_value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean()) {
        set_error(record_ + ": field `" + std::string(key) + "` must be a boolean");
        return std::nullopt;
    }
    return v->get<bool>();
}

// A missing key returns an empty list with the error from value(); a single non-string item
// discards the whole list.
std::vector<std::string> Reader::string_list(std::string_view key) {
    const json& v = value(key);
    std::vector<std::string> out;
    if (!find(key))
        return out;
    if (!v.is_array()) {
        set_error(record_ + ": field `" + std::string(key) + "` must be a list of strings");
        return out;
    }
    for (const auto& item : v) {
        if (!item.is_string()) {
            set_error(record_ + ": field `" + std::string(key) + "` must be a list of strings");
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace lumivane::jsonio
