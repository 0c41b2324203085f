#pragma once
// The phone link kept from one start to the next: the phone server's port and its
// access token, so the address a phone has bookmarked keeps working. The token is a
// secret: it is kept only in a private file (0600 in a 0700 folder) and never logged.
#include "core/result.hpp"
#include "remote/http_token.hpp"
#include "settings/kept_state.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumivane::remote {

inline constexpr const char* kPhoneLinkFile = "phone-link.json";

struct PhoneLink {
    std::uint16_t port = 0; // 0: none kept
    std::string token;      // "": none kept
};

// The kept link in `dir`; a field that is missing or wrong is left empty (and logged
// without its value), so a new one is made for it.
PhoneLink load_phone_link(const std::filesystem::path& dir,
                          const settings::Log& log = settings::log_to_stderr);
// {"port": n, "token": text} in the private file.
Status save_phone_link(const std::filesystem::path& dir, const PhoneLink& link);

} // namespace lumivane::remote
