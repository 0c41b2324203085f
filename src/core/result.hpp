#pragma once
// Failures travel as one human-readable sentence; there are no error codes.
#include <expected>
#include <string>

namespace lumivane {

template <typename T> using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace lumivane
