/*
 * Checks a pasted narration key and drives the platform key store to report, save and remove it.
 * Every status carries the fixed account name, and its message is taken from the store's texts.
 */
#include "settings/key_store.hpp"

#include "core/text.hpp"

namespace lumivane::settings {

json to_json(const OpenAiApiKeyStatus& status) {
    json out = json::object();
    out["configured"] = status.configured;
    out["account"] = status.account;
    out["message"] = status.message;
    return out;
}

bool is_valid_openai_api_key(std::string_view key) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    // Characters, not bytes: a key is counted as the user sees it.
    std::size_t characters = 0;
    // A UTF-8 continuation byte (10xxxxxx) is not counted, so "é", two bytes, counts as one
    // character.
    for (char c : key)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++characters;
    // The length test runs first. Twenty characters need at least twenty bytes, so key[0] to
    // key[2] are in range when they are read.
    return characters >= 20 && lower(key[0]) && lower(key[1]) && key[2] == '-';
}

OpenAiApiKeyStatus openai_api_key_status(platform::KeyStore& store) {
    auto texts = store.texts();
    bool configured = store.has_key();
    return {configured, std::string(platform::kKeyAccount),
            configured ? texts.saved_status : texts.not_saved};
}

Result<OpenAiApiKeyStatus> save_openai_api_key(platform::KeyStore& store, std::string_view key) {
    // The trimmed text is both what is checked and what is stored.
    std::string trimmed = text::trim(key);
    if (!is_valid_openai_api_key(trimmed))
        return fail("Enter a valid narration key.");
    TRY(store.save(trimmed));
    return OpenAiApiKeyStatus{true, std::string(platform::kKeyAccount), store.texts().saved};
}

Result<OpenAiApiKeyStatus> clear_openai_api_key(platform::KeyStore& store) {
    TRY(store.clear());
    return OpenAiApiKeyStatus{false, std::string(platform::kKeyAccount), store.texts().removed};
}

// Returns whatever the store reads, error or key, unchanged.
Result<std::string> read_openai_api_key_from_keychain(platform::KeyStore& store) {
    return store.read();
}

} // namespace lumivane::settings
