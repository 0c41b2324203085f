#pragma once
// The narration key: checking what the user pastes, storing, removing and reporting
// it through the platform's key store, and reading it back for the service callers.
// The key is held only for the call that needs it; it is never logged or written to a
// file of ours.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/key_store.hpp"

#include <string>
#include <string_view>

namespace lumivane::settings {

struct OpenAiApiKeyStatus {
    bool configured = false;
    std::string account;
    std::string message;
};
json to_json(const OpenAiApiKeyStatus& status);

// A trimmed key of at least 20 characters that starts with two lower-case letters and a
// hyphen (the form the service gives its secret keys).
bool is_valid_openai_api_key(std::string_view key);

OpenAiApiKeyStatus openai_api_key_status(platform::KeyStore& store);
// "Enter a valid narration key." when the trimmed key is not valid.
Result<OpenAiApiKeyStatus> save_openai_api_key(platform::KeyStore& store, std::string_view key);
Result<OpenAiApiKeyStatus> clear_openai_api_key(platform::KeyStore& store);
Result<std::string> read_openai_api_key_from_keychain(platform::KeyStore& store);

} // namespace lumivane::settings
