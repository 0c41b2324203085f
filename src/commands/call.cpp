/*
 * Routes one call to its command: finds it by name, turns the caller's arguments (a parsed tree,
 * text in memory or a stream) into checked Args, swaps in staged byte arguments, then hands off to
 * Table::dispatch. Bridge callers are refused for an unknown name before anything is read.
 * Command-line callers have their text read first, so malformed text is reported ahead of an
 * unknown name. Each refusal reaches `done` before call returns.
 */
#include "commands/call.hpp"

#include <utility>

namespace lumivane::cmd {

namespace {

// How text that is not JSON is refused, by caller.
std::string unreadable_message(Caller caller, const std::string& name, const std::string& why) {
    // Example: a bridge call to `open` with text `{x` reads "invalid args for command open: "
    // followed by the parser's reason.
    switch (caller) {
    case Caller::Bridge:
        return "invalid args for command " + name + ": " + why;
    case Caller::CommandLine:
        return "invalid JSON arguments: " + why;
    }
    return why;
}

// Byte arguments written {"$staged": id} take the bytes staged under that id.
Status take_staged_bytes(const Command& command, RawArguments& raw, const TakeStaged& take) {
    // Only Bytes specs are examined, and a value counts as staged when it is an object holding
    // "$staged". The first refused id stops the loop, after earlier keys were already taken.
    for (const auto& spec : command.args) {
        if (spec.type != Type::Bytes)
            continue;
        auto it = raw.values.find(spec.key);
        if (it == raw.values.end() || !it->is_object() || !it->contains("$staged"))
            continue;
        const json& id = (*it)["$staged"];
        // A non-string id is passed on as an empty string, leaving the refusal to the taker.
        auto staged = take(id.is_string() ? id.get<std::string>() : std::string());
        if (!staged)
            return fail("invalid args `" + spec.key + "` for command `" + command.name +
                        "`: " + staged.error());
        // The placeholder object is removed so read_args does not check it as the byte value; it
        // then marks the key present from bytes or spooled.
        raw.values.erase(it);
        if (staged->file)
            raw.spooled[spec.key] = std::move(staged->file);
        else
            raw.bytes[spec.key] = std::move(staged->bytes);
    }
    return {};
}

} // namespace

void call(const Table& table, Call c, WorkerPool& pool, Done done) {
    const Command* command = table.find(c.name);
    if (!command && c.caller == Caller::Bridge) {
        done(fail(not_found_message(c.name)));
        return;
    }
    // A parsed tree skips read_arguments and staged lookup entirely, so {"$staged": id} in a tree
    // is checked as an ordinary byte value.
    if (const json* tree = std::get_if<json>(&c.arguments)) {
        if (!command)
            done(fail(not_found_message(c.name)));
        else
            table.dispatch(*command, Table::read_args(*command, *tree), std::move(c.context), pool,
                           std::move(done));
        return;
    }

    // An unknown name still has its text read (as taking no arguments) first.
    static const Command no_arguments{"", Mode::Main, {}, {}};
    // An unknown command-line name is read against a command with no args, so its text must still
    // parse and no key is decoded as bytes.
    const Command& target = command ? *command : no_arguments;
    ReadArguments raw = std::holds_alternative<std::string>(c.arguments)
                            ? read_arguments(target, std::get<std::string>(c.arguments))
                            : read_arguments(target, std::get<StreamedText>(c.arguments).source,
                                             std::get<StreamedText>(c.arguments).size_hint);
    c.arguments = json(); // a large text is not held while the command runs
    if (!raw) {
        done(fail(raw.error().kind == ArgumentError::Kind::Invalid
                      ? raw.error().message
                      : unreadable_message(c.caller, c.name, raw.error().message)));
        return;
    }
    if (!command) {
        done(fail(not_found_message(c.name)));
        return;
    }
    // Without a taker, a $staged object stays in values and fails the Bytes type check in
    // read_from.
    if (c.take_staged) {
        if (auto staged = take_staged_bytes(*command, *raw, c.take_staged); !staged) {
            done(fail(staged.error()));
            return;
        }
    }
    table.dispatch(*command, Table::read_args(*command, std::move(*raw)), std::move(c.context),
                   pool, std::move(done));
}

} // namespace lumivane::cmd
