#pragma once
// The command surface: named commands with typed JSON arguments, answered by a JSON
// result or one error sentence. Subsystems register their commands into one table.
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/services.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {
class WorkerPool;
}

namespace lumivane::cmd {

enum class Type {
    String,    // JSON string
    OptString, // string, null or absent
    Bool,
    OptBool,
    I32,
    OptI32,
    U32,
    OptU32,
    Index,  // unsigned integer, word size
    Number, // any JSON number
    OptNumber,
    StringList, // array of strings
    Bytes,      // array of integers 0-255 (or the bridge's Base64 string form)
    Json,       // any JSON value, key required (null allowed)
};

// Where a streamed byte argument is decoded to as a file instead of memory; the folder
// should be on the file system the bytes finally go to, so the handler can move them
// there without copying. An error means "keep them in memory".
using SpoolFolder = std::function<Result<std::filesystem::path>()>;

struct Arg {
    std::string key;
    Type type;
    SpoolFolder spool = {};
};

enum class Mode { Main, Task };

// The arguments of one call, read and checked before the body runs.
class Args {
  public:
    const std::string& str(const std::string& key) const;
    std::optional<std::string> opt_str(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::optional<bool> opt_bool(const std::string& key) const;
    std::int32_t i32(const std::string& key) const;
    std::optional<std::int32_t> opt_i32(const std::string& key) const;
    std::uint32_t u32(const std::string& key) const;
    std::optional<std::uint32_t> opt_u32(const std::string& key) const;
    std::size_t index(const std::string& key) const;
    double number(const std::string& key) const;
    std::optional<double> opt_number(const std::string& key) const;
    const std::vector<std::string>& strings(const std::string& key) const;
    // A byte argument's bytes. One that was spooled to a file is read into memory here.
    const std::string& bytes(const std::string& key) const;
    // A byte argument decoded to a file (see Arg::spool); null when it is held in memory.
    files::SpoolFile* spooled(const std::string& key) const;
    const json& value(const std::string& key) const;
    // Hands a JSON argument's value over (it reads as null afterwards), for a handler that
    // keeps a large value rather than copying it.
    json take_value(const std::string& key) const;

  private:
    friend class Table;
    mutable std::map<std::string, json, std::less<>> values_;
    mutable std::map<std::string, std::string, std::less<>> bytes_;
    std::map<std::string, std::shared_ptr<files::SpoolFile>, std::less<>> spooled_;
    std::map<std::string, std::vector<std::string>, std::less<>> lists_;
};

// Who called and what the handler may use.
struct Context {
    std::string window = "main"; // label of the calling window
    platform::Services services;
};

using Handler = std::function<Result<json>(const Args&, Context&)>;

struct Command {
    std::string name;
    Mode mode = Mode::Main;
    std::vector<Arg> args;
    Handler handler;
};

// A new spool file for the byte argument `key` of `command`, in the folder that argument
// names; null when it does not spool or its folder cannot take a file (the bytes then
// stay in memory).
std::unique_ptr<files::SpoolFile> open_spool(const Command& command, std::string_view key);

using Done = std::function<void(Result<json>)>;

// Arguments whose byte values were decoded while they were read (see arguments.hpp).
struct RawArguments {
    json values = json::object();
    std::map<std::string, std::string, std::less<>> bytes;
    std::map<std::string, std::shared_ptr<files::SpoolFile>, std::less<>> spooled;
};

struct Call; // see call.hpp

class Table {
  public:
    // Registering a name twice replaces the earlier command.
    void add(Command command);
    const Command* find(const std::string& name) const;
    std::vector<std::string> names() const;

    // Reads the arguments in the command's order; the first missing or mistyped
    // required argument fails with an "invalid args" message naming key and command.
    static Result<Args> read_args(const Command& command, const json& arguments);
    static Result<Args> read_args(const Command& command, RawArguments arguments);

  private:
    // Reads from `arguments`; from a non-const object the values are moved, not copied.
    template <typename Object>
    static Result<Args> read_from(const Command& command, Object& arguments);

  public:
    // Runs one call with arguments already parsed (see cmd::call in call.hpp, which
    // this is a short form of). Main-thread commands run before this returns; task
    // commands run on the pool and call `done` from a worker thread.
    void dispatch(const std::string& name, const json& arguments, Context context, WorkerPool& pool,
                  Done done) const;

  private:
    friend void call(const Table& table, Call c, WorkerPool& pool, Done done);
    void dispatch(const Command& command, Result<Args> args, Context context, WorkerPool& pool,
                  Done done) const;

    std::map<std::string, Command, std::less<>> commands_;
};

// "command {name} not found"
std::string not_found_message(const std::string& name);

} // namespace lumivane::cmd
