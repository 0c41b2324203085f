#pragma once
// A key store that holds one fixed narration key (or none) and refuses to change it.
#include "platform/key_store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::test {

class FixedKeyStore : public platform::KeyStore {
  public:
    explicit FixedKeyStore(std::optional<std::string> key) : key_(std::move(key)) {}
    bool has_key() override { return key_.has_value(); }
    Status save(std::string_view) override { return fail(std::string("read only")); }
    Status clear() override { return fail(std::string("read only")); }
    Result<std::string> read() override {
        if (!key_)
            return fail(std::string("No narration key is saved on this computer."));
        return *key_;
    }
    platform::KeyStoreTexts texts() const override { return {}; }

  private:
    std::optional<std::string> key_;
};

} // namespace lumivane::test
