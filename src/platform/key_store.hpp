#pragma once
// The speech service key in the system's secret store: one item with a fixed service
// and account. Every failure is the whole sentence to show; the sentences name the
// store actually used (the macOS Keychain, or the login keyring through the Secret
// Service on Linux).
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace lumivane::platform {

inline constexpr std::string_view kKeyService = "io.lumivane.desktop.openai";
inline constexpr std::string_view kKeyAccount = "openai-api-key";

// The sentences that name the store.
struct KeyStoreTexts {
    std::string saved_status; // an item exists
    std::string not_saved;    // none exists, or the store cannot be asked
    std::string saved;        // after a save
    std::string removed;      // after a clear
    std::string checking;     // the settings dialog while it asks
    std::string saving;
    std::string removing;
};

class KeyStore {
  public:
    virtual ~KeyStore() = default;
    // Whether the item exists; false when the store cannot be asked.
    virtual bool has_key() = 0;
    // Stores (or replaces) the key, which the caller has already checked and trimmed.
    virtual Status save(std::string_view key) = 0;
    // Removes the item; a missing item is not an error.
    virtual Status clear() = 0;
    // The stored key, trimmed; never empty.
    virtual Result<std::string> read() = 0;
    virtual KeyStoreTexts texts() const = 0;
};

// The key from the stored password bytes: "{invalid_utf8}" when they are not UTF-8,
// "{empty}" when only white space remains after trimming.
Result<std::string> key_from_stored_bytes(std::string_view bytes, std::string_view invalid_utf8,
                                          std::string_view empty);

} // namespace lumivane::platform
