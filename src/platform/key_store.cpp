/*
 * Turns stored password bytes into a trimmed key, or into a failure sentence the caller chose.
 */
#include "platform/key_store.hpp"

#include "core/text.hpp"

namespace lumivane::platform {

Result<std::string> key_from_stored_bytes(std::string_view bytes, std::string_view invalid_utf8,
                                          std::string_view empty) {
    // Checked before trimming, so invalid bytes never reach the empty test.
    if (!text::valid_utf8(bytes))
        return fail(std::string(invalid_utf8));
    std::string key = text::trim(bytes);
    if (key.empty())
        return fail(std::string(empty));
    return key;
}

} // namespace lumivane::platform
