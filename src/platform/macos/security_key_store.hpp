#pragma once
// The login keychain through the `security` tool. The key is never put in an argument
// list (any local user can read those from the process table): a save hands the
// add-generic-password line to `security -i` on standard input.
#include "platform/key_store.hpp"

#include <string>
#include <vector>

namespace lumivane::platform::macos {

class SecurityKeyStore final : public KeyStore {
  public:
    explicit SecurityKeyStore(std::string security = "security") : security_(std::move(security)) {}
    bool has_key() override;
    Status save(std::string_view key) override;
    Status clear() override;
    Result<std::string> read() override;
    KeyStoreTexts texts() const override;

    // The line `security -i` is given to store `key` (ends with a line feed).
    static std::string save_line(std::string_view key);

  private:
    std::string security_;
};

// Quotes a word for the `security -i` command line: double quotes around it, with a
// backslash before every double quote and backslash inside.
std::string security_quote(std::string_view word);

} // namespace lumivane::platform::macos
