/*
 * Validates the kept stage setup field by field. clean_session checks each known key with its own
 * rule and keeps it, or logs the key's name and drops it. The nested script, notes and lastLoad
 * objects are rebuilt from their known keys only, so unknown keys anywhere are dropped.
 * load_session cleans what read_kept_object returns, and save_session cleans before writing and
 * returns what it wrote.
 */
#include "settings/session.hpp"

#include <array>
#include <string>

namespace lumivane::settings {

namespace {

// Only these toggle names are kept; any other name in the record is dropped without a log line.
constexpr std::array kToggles = {"mirror",    "glass",     "focusLock",   "autoAdvance",
                                 "readAloud", "countdown", "pauseOnHover"};

bool is_string_field(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

bool valid_script(const json& v) {
    return v.is_object() && is_string_field(v, "text") && is_string_field(v, "fileName");
}

bool valid_notes(const json& v) {
    if (!v.is_object() || !is_string_field(v, "fileName"))
        return false;
    auto pages = v.find("pages");
    if (pages == v.end() || !pages->is_array())
        return false;
    for (const auto& page : *pages)
        if (!page.is_object() || !is_string_field(page, "title") || !is_string_field(page, "cue") ||
            !is_string_field(page, "prompt") || !is_string_field(page, "notes"))
            return false;
    return true;
}

bool valid_last_load(const json& v) {
    if (!v.is_object() || !is_string_field(v, "kind") || !is_string_field(v, "fileName"))
        return false;
    const auto& kind = v["kind"].get_ref<const std::string&>();
    auto count = v.find("count");
    // count must be an unsigned integer: -1 and 2.5 are both rejected.
    return (kind == "script" || kind == "notes") && count != v.end() && count->is_number_unsigned();
}

bool valid_wpm(const json& v) {
    // Integers only, 90 to 220 inclusive: 150 is kept, 89 and 150.5 are rejected.
    return v.is_number_integer() && v.get<long long>() >= 90 && v.get<long long>() <= 220;
}

bool valid_scale(const json& v) {
    // Any number from 0.6 to 2.0 inclusive, integers included, so 1 is kept.
    return v.is_number() && v.get<double>() >= 0.6 && v.get<double>() <= 2.0;
}

bool valid_view(const json& v) {
    return v.is_string() && (v == "prompt" || v == "notes");
}

} // namespace

json clean_session(const json& value, const Log& log) {
    json out = json::object();
    // A null value, as from an empty request, yields an empty record without a log line; any other
    // non-object is logged.
    if (!value.is_object()) {
        if (!value.is_null())
            log("The kept stage setup is not a JSON object; nothing of it was kept.");
        return out;
    }
    // A missing key is skipped without a log line; only a present key that fails its check is
    // logged, by name and never by value.
    auto take = [&](const char* key, bool (*valid)(const json&)) {
        auto it = value.find(key);
        if (it == value.end())
            return;
        if (valid(*it)) {
            // Rebuilding copies only the known keys, so extra keys inside script, notes and
            // lastLoad are dropped. The simple fields are copied as they are.
            if (std::string_view(key) == "script")
                out[key] = {{"text", (*it)["text"]}, {"fileName", (*it)["fileName"]}};
            else if (std::string_view(key) == "notes") {
                json pages = json::array();
                for (const auto& page : (*it)["pages"])
                    pages.push_back({{"title", page["title"]},
                                     {"cue", page["cue"]},
                                     {"prompt", page["prompt"]},
                                     {"notes", page["notes"]}});
                out[key] = {{"pages", std::move(pages)}, {"fileName", (*it)["fileName"]}};
            } else if (std::string_view(key) == "lastLoad")
                out[key] = {{"kind", (*it)["kind"]},
                            {"fileName", (*it)["fileName"]},
                            {"count", (*it)["count"]}};
            else
                out[key] = *it;
        } else {
            log(std::string("The kept stage setup has an unusable \"") + key +
                "\"; it starts from its default.");
        }
    };
    take("script", valid_script);
    take("notes", valid_notes);
    take("lastLoad", valid_last_load);
    take("wpm", valid_wpm);
    take("textScale", valid_scale);
    take("view", valid_view);
    // A non-object logs once for all toggles. An object keeps only the listed booleans, and
    // "toggles" is written even when none of them survive.
    if (auto it = value.find("toggles"); it != value.end()) {
        if (!it->is_object()) {
            log("The kept stage setup has unusable \"toggles\"; they start from their defaults.");
        } else {
            json toggles = json::object();
            for (const char* name : kToggles) {
                auto t = it->find(name);
                if (t == it->end())
                    continue;
                if (t->is_boolean())
                    toggles[name] = *t;
                else
                    log(std::string("The kept stage setup has an unusable toggle \"") + name +
                        "\"; it starts from its default.");
            }
            out["toggles"] = std::move(toggles);
        }
    }
    return out;
}

json load_session(const fs::path& dir, const Log& log) {
    // A missing or unreadable file arrives as an empty object and cleans to an empty record.
    return clean_session(read_kept_object(dir / kSessionFile, log), log);
}

Result<json> save_session(const fs::path& dir, const json& value, const Log& log) {
    // Only the cleaned record is written and returned, so the caller sees exactly what was kept.
    json kept = clean_session(value, log);
    TRY(write_kept_object(dir / kSessionFile, kept));
    return kept;
}

} // namespace lumivane::settings
