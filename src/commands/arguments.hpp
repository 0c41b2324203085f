#pragma once
// Reads a command's JSON argument object from a stream without holding the whole text:
// byte arguments (a JSON array of byte values, or the bridge's Base64 string) are
// decoded as they arrive, everything else is parsed as ordinary JSON. A 200 MB take
// then costs at most its own size in memory, not the several times that a JSON tree of
// it would; a byte argument the command spools (Arg::spool) costs a few pieces of a
// quarter megabyte, since it goes straight to a file.
#include "commands/command.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace lumivane::cmd {

// Fills the buffer with up to n bytes; returns 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t n)>;

ByteSource source_from_fd(int fd);
ByteSource source_from_text(std::string_view text);

// Why argument text could not be read.
struct ArgumentError {
    enum class Kind {
        Unreadable, // the text is not JSON; the message names the position
        Invalid,    // one argument does not fit its type; the message is the whole
                    // "invalid args `key` for command `name`: ..." sentence
    };
    Kind kind;
    std::string message;
};

using ReadArguments = std::expected<RawArguments, ArgumentError>;

// Parses an argument object for `command`. Keys the command reads as bytes land in
// RawArguments::bytes (decoded); the rest in RawArguments::values.
// `size_hint`, the text's length when known, lets a byte argument be allocated once.
[[nodiscard]] ReadArguments read_arguments(const Command& command, const ByteSource& source,
                                           std::size_t size_hint = 0);
// The same over text already in memory (read in place, not copied).
[[nodiscard]] ReadArguments read_arguments(const Command& command, std::string_view text);

} // namespace lumivane::cmd
