#include "core/json.hpp"

namespace lumivane::jsonio {

Result<json> parse(std::string_view text) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        return fail(e.what());
    }
}

std::string pretty(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reader::Reader(const json& object, std::string record)
    : object_(object), record_(std::move(record)) {
    if (!object_.is_object())
        set_error(record_ + " must be a JSON object");
}

void Reader::set_error(std::string message) {
    if (error_.empty())
        error_ = std::move(message);
}

const json* Reader::find(std::string_view key) {
    if (!object_.is_object())
        return nullptr;
    auto it = object_.find(key);
    if (it == object_.end())
        return nullptr;
    return &*it;
}

namespace {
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

const json* Reader::opt_value(std::string_view key) {
    const json* v = find(key);
    return (v && !v->is_null()) ? v : nullptr;
}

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
