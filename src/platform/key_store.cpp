#include "platform/key_store.hpp"

#include "core/process.hpp"

namespace lumivane::platform {

Result<std::string> key_from_stored_bytes(std::string_view bytes, std::string_view invalid_utf8,
                                          std::string_view empty) {
    if (process::utf8_lossy(bytes) != bytes)
        return fail(std::string(invalid_utf8));
    std::string key = process::trim(bytes);
    if (key.empty())
        return fail(std::string(empty));
    return key;
}

} // namespace lumivane::platform
