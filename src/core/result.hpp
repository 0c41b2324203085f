#pragma once
// Failures travel as one human-readable sentence; there are no error codes.
//
// Result<T> is std::expected<T, std::string> that cannot be dropped unread. TRY(expr)
// evaluates a Result and either yields its value or returns its error from the
// enclosing function (which must itself return a Result or a Status).
#include <expected>
#include <string>
#include <utility>

namespace lumivane {

template <typename T> class [[nodiscard]] Result : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

  public:
    using Base::Base;
    Result(const Result&) = default;
    Result(Result&&) = default;
    Result& operator=(const Result&) = default;
    Result& operator=(Result&&) = default;
    Result(Base base) : Base(std::move(base)) {}
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace lumivane

// Yields the value of a Result, or returns its error from the calling function. Each use
// names its own local, so one TRY may sit inside another's argument.
#define TRY(...) LUMIVANE_TRY_WITH_(LUMIVANE_TRY_NAME_(__COUNTER__), __VA_ARGS__)
#define LUMIVANE_TRY_NAME_(n) LUMIVANE_TRY_JOIN_(lumivane_try_result_, n)
#define LUMIVANE_TRY_JOIN_(a, b) a##b
#define LUMIVANE_TRY_WITH_(name, ...)                                                              \
    ({                                                                                             \
        auto&& name = (__VA_ARGS__);                                                               \
        if (!name)                                                                                 \
            return ::lumivane::fail(std::move(name).error());                                      \
        std::move(name).value();                                                                   \
    })
