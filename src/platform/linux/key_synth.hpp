#pragma once
// Key presses into the focused X window through XTest.
#include "platform/key_synth.hpp"

namespace lumivane::platform::linux_x11 {

class LinuxKeySynth final : public KeySynth {
  public:
    Status post(std::span<const KeyEvent> events) override;
};

// The X key symbol standing for a macOS virtual key code (0 when there is none).
unsigned long keysym_for_mac_key(std::uint16_t key_code);

} // namespace lumivane::platform::linux_x11
