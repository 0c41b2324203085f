#pragma once
// The default speaking pace, shared by the prompt, the phone pages' state, the speech
// service's speed and the system voice's rate.
#include <cstdint>

namespace lumivane {

// Words per minute when none is given.
inline constexpr std::uint32_t kDefaultWordsPerMinute = 145;

} // namespace lumivane
