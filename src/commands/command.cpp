/*
 * Keeps the command table, checks JSON arguments against each command's Arg specs and runs
 * handlers. read_from walks the specs in order, tests each value with fits, and files it into one
 * of the Args maps: bytes, string lists, or plain JSON values. The RawArguments form of read_args
 * first puts back placeholders for byte keys the streaming reader already decoded, so required-key
 * checks pass, then overlays the real bytes or spool files. dispatch runs Main commands on the
 * calling thread and Task commands on the pool, turning thrown exceptions into error results. The
 * Args accessors give a zero, empty or none value for absent or mistyped keys.
 */
#include "commands/command.hpp"

#include "commands/call.hpp"

#include "core/digest.hpp"
#include "core/worker_pool.hpp"

#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace lumivane::cmd {

std::string not_found_message(const std::string& name) {
    return "command " + name + " not found";
}

// Only the first Bytes spec named `key` that has a spool callback is consulted; a failing folder
// callback or a file that cannot be created gives null, as does no such spec.
std::unique_ptr<files::SpoolFile> open_spool(const Command& command, std::string_view key) {
    for (const auto& spec : command.args) {
        if (spec.key != key || spec.type != Type::Bytes || !spec.spool)
            continue;
        auto folder = spec.spool();
        if (!folder)
            return nullptr;
        auto file = files::SpoolFile::create(*folder, "incoming-");
        return file ? std::move(*file) : nullptr;
    }
    return nullptr;
}

void Table::add(Command command) {
    // The name is copied first because `command` is moved into the map in the same statement.
    auto name = command.name;
    commands_[name] = std::move(command);
}

const Command* Table::find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

// Names come out in the map's sorted key order.
std::vector<std::string> Table::names() const {
    std::vector<std::string> out;
    for (const auto& [name, c] : commands_)
        out.push_back(name);
    return out;
}

namespace {

// The required and Opt forms of a type share one phrase, which ends an "expected ..." error
// message.
const char* expected_text(Type t) {
    switch (t) {
    case Type::String:
    case Type::OptString:
        return "a string";
    case Type::Bool:
    case Type::OptBool:
        return "a boolean";
    case Type::I32:
    case Type::OptI32:
        return "a signed 32-bit integer";
    case Type::U32:
    case Type::OptU32:
        return "an unsigned 32-bit integer";
    case Type::Index:
        return "an unsigned integer";
    case Type::Number:
    case Type::OptNumber:
        return "a number";
    case Type::StringList:
        return "a list of strings";
    case Type::Bytes:
        return "a list of bytes (integers 0-255)";
    case Type::Json:
        return "a JSON value";
    }
    return "a value";
}

// String, Bool, I32, U32 and Number have optional forms; Index, StringList, Bytes and Json never
// do, so Json permits null but not absence.
bool optional_type(Type t) {
    return t == Type::OptString || t == Type::OptBool || t == Type::OptI32 || t == Type::OptU32 ||
           t == Type::OptNumber;
}

const char* found_text(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    case json::value_t::number_float:
        return "a floating point number";
    // The labels assume non-negative integers arrive as number_unsigned, as parsed text gives
    // them, leaving number_integer for negative ones.
    case json::value_t::number_integer:
        return "a negative integer";
    case json::value_t::number_unsigned:
        return "an integer";
    default:
        return "an unsupported value";
    }
}

// I32 accepts both integer storage kinds within range: 2147483647 fits, while 2147483648 and
// -2147483649 do not. U32 and Index accept unsigned storage only, so -1 is refused rather than
// wrapped.
bool fits(const json& v, Type t) {
    switch (t) {
    case Type::String:
    case Type::OptString:
        return v.is_string();
    case Type::Bool:
    case Type::OptBool:
        return v.is_boolean();
    case Type::I32:
    case Type::OptI32:
        if (v.is_number_unsigned())
            return v.get<std::uint64_t>() <=
                   std::uint64_t(std::numeric_limits<std::int32_t>::max());
        if (v.is_number_integer()) {
            auto x = v.get<std::int64_t>();
            return x >= std::numeric_limits<std::int32_t>::min() &&
                   x <= std::numeric_limits<std::int32_t>::max();
        }
        return false;
    case Type::U32:
    case Type::OptU32:
        return v.is_number_unsigned() &&
               v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    case Type::Index:
        return v.is_number_unsigned();
    case Type::Number:
    case Type::OptNumber:
        return v.is_number();
    case Type::Json:
        return true;
    case Type::StringList:
        if (!v.is_array())
            return false;
        for (const auto& item : v)
            if (!item.is_string())
                return false;
        return true;
    case Type::Bytes:
        // Only the shape is checked here; read_from decodes the Base64 and reports bad text
        // separately.
        if (v.is_string())
            return true; // the bridge's Base64 form
        if (!v.is_array())
            return false;
        // For example [0, 255] fits, but [256], [1.5] and [-1] do not.
        for (const auto& item : v)
            if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
                return false;
        return true;
    }
    return false;
}

} // namespace

// Byte keys decoded while streaming were removed from values. An empty array is put back so
// read_from finds the required key and fits accepts it; the resulting empty entry is overwritten
// below.
Result<Args> Table::read_args(const Command& command, RawArguments raw) {
    for (const auto& spec : command.args)
        if (spec.type == Type::Bytes && (raw.bytes.count(spec.key) || raw.spooled.count(spec.key)))
            raw.values[spec.key] = json::array();
    // The values are the call's own: moved into the arguments (a large metadata object
    // is not copied).
    auto args = read_from(command, raw.values);
    if (!args)
        return args;
    for (auto& [key, data] : raw.bytes)
        args->bytes_[key] = std::move(data);
    // The empty entry read_from made for a spooled key is erased, so bytes() falls through to the
    // spool file.
    for (auto& [key, file] : raw.spooled) {
        args->bytes_.erase(key);
        args->spooled_[key] = std::move(file);
    }
    return args;
}

// Const input, so every value is copied into the Args.
Result<Args> Table::read_args(const Command& command, const json& arguments) {
    return read_from(command, arguments);
}

template <typename Object>
Result<Args> Table::read_from(const Command& command, Object& arguments) {
    Args args;
    auto error = [&](const std::string& key, const std::string& detail) {
        return fail("invalid args `" + key + "` for command `" + command.name + "`: " + detail);
    };
    // A non-object, non-null value passes only for a command with no args; otherwise the error
    // names the first declared key. Null means "no arguments", so required keys then fail as
    // missing.
    if (!arguments.is_object() && !arguments.is_null()) {
        if (command.args.empty())
            return args;
        return error(command.args.front().key, "arguments must be a JSON object");
    }
    for (const auto& spec : command.args) {
        // Object is either json or const json, so v points into the caller's tree with matching
        // constness.
        Object* v = nullptr;
        if (arguments.is_object()) {
            auto it = arguments.find(spec.key);
            if (it != arguments.end())
                v = &*it;
        }
        // Optional types treat an explicit null like absence. Required types fail only when the
        // key is absent, so a null reaches fits, where only Json accepts it.
        if (optional_type(spec.type)) {
            if (!v || v->is_null())
                continue;
        } else if (!v) {
            // Example message: "invalid args `path` for command `open`: command open missing
            // required key path".
            return error(spec.key, "command " + command.name + " missing required key " + spec.key);
        }
        if (!fits(*v, spec.type))
            return error(spec.key, std::string("invalid type: ") + found_text(*v) + ", expected " +
                                       expected_text(spec.type));
        if (spec.type == Type::Bytes) {
            std::string data;
            if (v->is_string()) {
                auto decoded = digest::base64_decode(v->template get_ref<const std::string&>());
                if (!decoded)
                    return error(spec.key, "invalid Base64 byte string");
                data = std::move(*decoded);
            } else {
                // Every element already passed fits, so each is 0-255 and narrows to char without
                // loss.
                data.reserve(v->size());
                for (const auto& b : *v)
                    data.push_back(static_cast<char>(b.template get<std::uint64_t>()));
            }
            args.bytes_[spec.key] = std::move(data);
        } else if (spec.type == Type::StringList) {
            std::vector<std::string> list;
            for (const auto& s : *v)
                list.push_back(s.template get<std::string>());
            args.lists_[spec.key] = std::move(list);
        } else if constexpr (std::is_const_v<Object>) {
            args.values_[spec.key] = *v;
        } else {
            args.values_[spec.key] = std::move(*v);
        }
    }
    return args;
}

// Short form: wraps the tree in a Bridge Call with no staged taker, so an unknown name fails first
// and $staged objects stay ordinary values.
void Table::dispatch(const std::string& name, const json& arguments, Context context,
                     WorkerPool& pool, Done done) const {
    call(*this, Call{name, arguments, Caller::Bridge, std::move(context)}, pool, std::move(done));
}

void Table::dispatch(const Command& cmd, Result<Args> args, Context context, WorkerPool& pool,
                     Done done) const {
    if (!args) {
        done(fail(args.error()));
        return;
    }
    const Command* command = &cmd;
    // Windows belong to the main thread: a command on a worker gets no window host.
    if (command->mode != Mode::Main)
        context.services.windows = nullptr;
    // The task owns the Args and Context, but the Command is held by pointer, so the table entry
    // must outlive any queued task.
    auto run = [command, args = std::move(*args),
                context = std::move(context)]() mutable -> Result<json> {
        // Any exception from the handler becomes a "command NAME failed" result, with what()
        // appended when it is a std::exception.
        try {
            return command->handler(args, context);
        } catch (const std::exception& e) {
            return fail(std::string("command ") + command->name + " failed: " + e.what());
        } catch (...) {
            return fail("command " + command->name + " failed");
        }
    };
    // For Main, done is called before dispatch returns; for Task, done runs later on a worker
    // thread.
    if (command->mode == Mode::Main) {
        done(run());
    } else {
        pool.submit([run = std::move(run), done = std::move(done)]() mutable { done(run()); });
    }
}

// ---- Args accessors. Keys not given read as their empty/none value. ----

namespace {
const json& null_value() {
    static const json n;
    return n;
}
} // namespace

const json& Args::value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? null_value() : it->second;
}

// values_ is mutable, so a const Args can hand the value over: std::exchange leaves null in place
// and returns the old value without copying it.
json Args::take_value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? json() : std::exchange(it->second, json());
}

const std::string& Args::str(const std::string& key) const {
    static const std::string empty;
    const json& v = value(key);
    // The reference points into the stored value and stays valid while the Args lives and the key
    // is not taken.
    return v.is_string() ? v.get_ref<const std::string&>() : empty;
}

std::optional<std::string> Args::opt_str(const std::string& key) const {
    const json& v = value(key);
    if (!v.is_string())
        return std::nullopt;
    return v.get<std::string>();
}

bool Args::boolean(const std::string& key) const {
    // An absent or non-boolean key reads as false.
    return value(key).is_boolean() && value(key).get<bool>();
}

std::optional<bool> Args::opt_bool(const std::string& key) const {
    const json& v = value(key);
    if (!v.is_boolean())
        return std::nullopt;
    return v.get<bool>();
}

std::int32_t Args::i32(const std::string& key) const {
    return opt_i32(key).value_or(0);
}

// A float or non-number reads as none. A value outside 32 bits is narrowed by the cast; I32 keys
// never hold one after fits.
std::optional<std::int32_t> Args::opt_i32(const std::string& key) const {
    const json& v = value(key);
    if (!v.is_number_integer())
        return std::nullopt;
    return static_cast<std::int32_t>(v.get<std::int64_t>());
}

std::uint32_t Args::u32(const std::string& key) const {
    return opt_u32(key).value_or(0);
}

// A negative value reads as none, and so as 0 through u32.
std::optional<std::uint32_t> Args::opt_u32(const std::string& key) const {
    const json& v = value(key);
    if (!v.is_number_unsigned())
        return std::nullopt;
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::size_t Args::index(const std::string& key) const {
    const json& v = value(key);
    return v.is_number_unsigned() ? static_cast<std::size_t>(v.get<std::uint64_t>()) : 0;
}

double Args::number(const std::string& key) const {
    return opt_number(key).value_or(0.0);
}

// Integers of either kind convert to double.
std::optional<double> Args::opt_number(const std::string& key) const {
    const json& v = value(key);
    if (!v.is_number())
        return std::nullopt;
    return v.get<double>();
}

const std::vector<std::string>& Args::strings(const std::string& key) const {
    static const std::vector<std::string> empty;
    auto it = lists_.find(key);
    return it == lists_.end() ? empty : it->second;
}

// A spooled argument is read from its file on the first call and cached in the mutable bytes_, so
// later calls return the same string. A read failure throws; inside a handler, dispatch turns that
// into a "command ... failed" result.
const std::string& Args::bytes(const std::string& key) const {
    static const std::string empty;
    auto it = bytes_.find(key);
    if (it != bytes_.end())
        return it->second;
    auto spooled = spooled_.find(key);
    if (spooled == spooled_.end())
        return empty;
    auto data = files::read(spooled->second->path());
    if (!data)
        throw std::runtime_error("could not read argument " + key + ": " + data.error());
    return bytes_[key] = std::move(*data);
}

files::SpoolFile* Args::spooled(const std::string& key) const {
    auto it = spooled_.find(key);
    return it == spooled_.end() ? nullptr : it->second.get();
}

} // namespace lumivane::cmd
