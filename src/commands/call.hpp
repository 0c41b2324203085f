#pragma once
// The one way into the command table: look the command up, read its arguments, word any
// refusal and run it. The bridge, the command line (--invoke) and the tests all call here.
#include "commands/arguments.hpp"
#include "commands/command.hpp"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace lumivane::cmd {

// Who is calling. It decides the order of the first checks and how argument text that
// is not JSON is worded:
//  - Bridge: an unknown name is refused first; unreadable text is
//    "invalid args for command {name}: {why}".
//  - CommandLine: the text is read first (it may be standard input, which is read either
//    way); unreadable text is "invalid JSON arguments: {why}".
// Every other refusal reads the same for both.
enum class Caller { Bridge, CommandLine };

// A byte argument sent ahead of its call, in memory or already in a spool file.
struct StagedBytes {
    std::string bytes;
    std::shared_ptr<files::SpoolFile> file;
};

// Hands over the bytes staged under an id, once. Arguments of the form
// {"$staged": id} stand for them.
using TakeStaged = std::function<Result<StagedBytes>(const std::string& id)>;

// Argument text read from a stream as it arrives; `size_hint` is its length when known.
struct StreamedText {
    ByteSource source;
    std::size_t size_hint = 0;
};

// A call's arguments as the caller holds them: a JSON value already parsed, text (read in
// place and let go before the command runs) or a stream.
using Arguments = std::variant<json, std::string, StreamedText>;

struct Call {
    std::string name;
    Arguments arguments = json::object();
    Caller caller = Caller::Bridge;
    Context context = {};
    TakeStaged take_staged = {}; // none: {"$staged": id} is an ordinary argument
};

// Runs one call. Refusals and main-thread commands answer before this returns; task
// commands answer from a worker thread.
void call(const Table& table, Call call, WorkerPool& pool, Done done);

} // namespace lumivane::cmd
