#pragma once
// Synthetic key presses delivered to the application that has keyboard focus. Keys are
// named by macOS virtual key codes on every platform.
#include "core/result.hpp"

#include <cstdint>
#include <span>

namespace lumivane::platform {

namespace keycode {
inline constexpr std::uint16_t left_arrow = 123;
inline constexpr std::uint16_t right_arrow = 124;
inline constexpr std::uint16_t down_arrow = 125;
inline constexpr std::uint16_t up_arrow = 126;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t option = 58;
} // namespace keycode

struct KeyEvent {
    std::uint16_t key_code;
    bool down;
};

class KeySynth {
  public:
    virtual ~KeySynth() = default;
    // Posts the events in order. Fails only when key presses cannot be sent at all.
    virtual Status post(std::span<const KeyEvent> events) = 0;

    // One key press: down, then up.
    Status press(std::uint16_t key_code) {
        const KeyEvent events[] = {{key_code, true}, {key_code, false}};
        return post(events);
    }
};

} // namespace lumivane::platform
