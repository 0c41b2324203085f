#pragma once
// The login keyring through the Secret Service (libsecret): one item with the
// attributes service and account. A call that gets no answer (a keyring waiting on a
// prompt nobody sees, a service that does not reply) is given up after `limit`.
#include "platform/key_store.hpp"

#include <chrono>

namespace lumivane::platform::linux_desktop {

class SecretKeyStore final : public KeyStore {
  public:
    bool has_key() override;
    Status save(std::string_view key) override;
    Status clear() override;
    Result<std::string> read() override;
    KeyStoreTexts texts() const override;

    std::chrono::milliseconds limit{15000};
};

} // namespace lumivane::platform::linux_desktop
