#include "core/process.hpp"
#include "platform/linux/secret_key_store.hpp"
#include "platform/macos/security_key_store.hpp"
#include "settings/key_store.hpp"
#include "support/call_command.hpp"
#include "support/standin_log.hpp"
#include "support/tool_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

using namespace lumivane;
using namespace lumivane::settings;

namespace {

// After the "sk-" prefix come 21 characters, one above the 20 that validity needs.
const std::string kKey = "sk-test-0123456789abcdef";

// One key store under test, with a way to put a raw password in place behind its back.
struct StoreCase {
    std::string name;
    std::function<std::unique_ptr<platform::KeyStore>()> make;
    std::function<void(const std::string&)> put_raw;
};

// The macOS side: the `security` stand-in over a keychain file.
struct SecurityStandin {
    test::ToolDir tools;
    test::StandinLog log{tools.path() / "log"};
    std::filesystem::path program = tools.link("security", "security");
    std::filesystem::path keychain = tools.path() / "log" / ".keychain";

    void put_raw(const std::string& password) {
        json items = json::object();
        // The entry key joins service and account with '|', and the password is its value. The
        // whole keychain file is overwritten with this one entry.
        items[std::string(platform::kKeyService) + "|" + std::string(platform::kKeyAccount)] =
            password;
        std::ofstream(keychain) << items.dump();
    }
};

// The real Secret Service: tests run inside tests/fixtures/bin/with-keyring.
void require_keyring() {
    ASSERT_NE(std::getenv("LUMIVANE_TEST_KEYRING"), nullptr)
        << "run through tests/fixtures/bin/with-keyring (ctest does)";
}

void put_raw_secret(const std::string& password) {
    process::Options options;
    options.stdin_data = password;
    auto r = process::run({"secret-tool", "store", "--label=raw", "service",
                           std::string(platform::kKeyService), "account",
                           std::string(platform::kKeyAccount)},
                          options);
    // An ASSERT in a void helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(r && r->success()) << (r ? r->error_text() : r.error());
}

struct Texts {
    std::string store;   // "macOS Keychain" / "the login keyring"
    std::string machine; // "this Mac" / "this computer"
};

void run_lifecycle(platform::KeyStore& store, const Texts& t,
                   const std::function<void(const std::string&)>& put_raw) {
    // Nothing stored yet: status, read and a clear all answer calmly.
    auto status = openai_api_key_status(store);
    EXPECT_FALSE(status.configured);
    EXPECT_EQ(status.message, "No narration key is saved on " + t.machine + ".");
    EXPECT_EQ(read_openai_api_key_from_keychain(store).error(),
              "No narration key is saved on " + t.machine + ".");

    // Invalid keys never reach the store.
    for (std::string bad : {"sk-0123456789abcdef", "  sk-0123456789abcdef \n",
                            "SK-0123456789abcdefgh", "sk_0123456789abcdefgh", "", "   "}) {
        // Each is refused: 16 characters after the prefix (even once trimmed), an upper-case
        // prefix, '_' instead of '-', empty, and blank.
        auto r = save_openai_api_key(store, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Enter a valid narration key.");
    }
    // None of the refused saves wrote anything to the store.
    EXPECT_FALSE(store.has_key());

    // Surrounding white space is removed before the key is stored.
    auto saved = save_openai_api_key(store, " \n" + kKey + "\t\r\n");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(
        to_json(*saved).dump(),
        R"({"configured":true,"account":"openai-api-key","message":"Narration key saved in )" +
            t.store + R"(."})");
    // The read returns the trimmed key, not what was passed in.
    EXPECT_EQ(read_openai_api_key_from_keychain(store).value(), kKey);
    EXPECT_EQ(openai_api_key_status(store).message, "Narration key is saved in " + t.store + ".");

    // A second save replaces the first.
    std::string second = "sk-proj-second-key-0000000000";
    ASSERT_TRUE(save_openai_api_key(store, second));
    EXPECT_EQ(read_openai_api_key_from_keychain(store).value(), second);

    // Clearing twice: both succeed.
    for (int i = 0; i < 2; ++i) {
        auto cleared = clear_openai_api_key(store);
        ASSERT_TRUE(cleared) << cleared.error();
        EXPECT_EQ(
            to_json(*cleared).dump(),
            R"({"configured":false,"account":"openai-api-key","message":"Narration key removed from )" +
                t.store + R"(."})");
        // The second clear finds nothing to remove and still succeeds with the same message.
        EXPECT_FALSE(openai_api_key_status(store).configured);
    }

    // A password of only white space is there, but is not a key.
    put_raw(" \n\t ");
    // Status reports only that a password exists. A read trims it and rejects the empty result,
    // and this message says "Keychain" rather than "macOS Keychain".
    EXPECT_TRUE(openai_api_key_status(store).configured);
    auto empty = read_openai_api_key_from_keychain(store);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(),
              "Narration key in " +
                  std::string(t.store == "macOS Keychain" ? "Keychain" : "the login keyring") +
                  " is empty.");
}

} // namespace

TEST(NarrationKey, ValidityCountsCharactersAfterThePrefix) {
    // Length is counted in characters, not bytes. The last case is the 3-character prefix plus
    // nine é, two bytes each: 21 bytes, but only 9 characters after the prefix, so it is invalid.
    const std::pair<std::string, bool> cases[] = {
        {"sk-01234567890123456", true},  // 20
        {"sk-0123456789012345", false},  // 19
        {"ab-01234567890123456", true},  // any two lower-case letters
        {"Sk-01234567890123456", false}, //
        {"s1-01234567890123456", false}, //
        {"sk_01234567890123456", false}, //
        {"sk-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         false}, // 12 characters, 21 bytes
    };
    for (const auto& [key, valid] : cases)
        EXPECT_EQ(is_valid_openai_api_key(key), valid) << key;
}

TEST(SecurityKeyStore, LifecycleThroughTheTool) {
    SecurityStandin s;
    platform::macos::SecurityKeyStore store(s.program.string());
    run_lifecycle(store, {"macOS Keychain", "this Mac"},
                  [&](const std::string& p) { s.put_raw(p); });
}

TEST(SecurityKeyStore, ArgumentsAndTheKeyOnlyOnStandardInput) {
    SecurityStandin s;
    platform::macos::SecurityKeyStore store(s.program.string());
    // The quote and backslash check how the key is escaped for the tool's standard input.
    std::string key = "sk-with \"quote\" and \\slash-0000";
    ASSERT_TRUE(save_openai_api_key(store, key));
    (void)openai_api_key_status(store);
    ASSERT_EQ(read_openai_api_key_from_keychain(store).value(), key);
    ASSERT_TRUE(clear_openai_api_key(store));

    auto runs = s.log.runs();
    // Sorted so the check does not depend on the order of the runs. The add itself appears only as
    // "-i", its command read from standard input.
    std::sort(runs.begin(), runs.end());
    const std::vector<std::vector<std::string>> expected = {
        {"security", "-i"},
        {"security", "delete-generic-password", "-s", "io.lumivane.desktop.openai", "-a",
         "openai-api-key"},
        {"security", "find-generic-password", "-s", "io.lumivane.desktop.openai", "-a",
         "openai-api-key"},
        {"security", "find-generic-password", "-s", "io.lumivane.desktop.openai", "-a",
         "openai-api-key", "-w"},
    };
    EXPECT_EQ(runs, expected);
    // What `ps` would show never holds the key; the tool read it on standard input.
    for (const auto& run : runs)
        for (const auto& arg : run)
            EXPECT_EQ(arg.find("sk-with"), std::string::npos) << arg;
    std::string stdin_text;
    for (const auto& e : std::filesystem::directory_iterator(s.tools.path() / "log"))
        if (e.path().filename().string().starts_with(".stdin."))
            std::getline(std::ifstream(e.path()), stdin_text, '\0');
    EXPECT_EQ(stdin_text,
              "add-generic-password -s \"io.lumivane.desktop.openai\" -a "
              "\"openai-api-key\" -w \"sk-with \\\"quote\\\" and \\\\slash-0000\" -U\n");
}

TEST(SecurityKeyStore, RefusalsAndAMissingTool) {
    {
        SecurityStandin s;
        platform::macos::SecurityKeyStore store(s.program.string());
        setenv("LUMIVANE_STANDIN_FAIL", "security", 1);
        const std::string refused = "security: SecKeychainItemCreateFromContent: User "
                                    "interaction is not allowed.";
        EXPECT_EQ(save_openai_api_key(store, kKey).error(),
                  "macOS Keychain rejected the narration key: " + refused);
        EXPECT_EQ(clear_openai_api_key(store).error(),
                  "macOS Keychain rejected the narration key removal: " + refused);
        // A refused lookup reads as no key saved.
        EXPECT_EQ(read_openai_api_key_from_keychain(store).error(),
                  "No narration key is saved on this Mac.");
    }
    {
        test::ToolDir tools;
        platform::macos::SecurityKeyStore store(
            tools.script("security", "exit 3").string()); // refuses without a word
        EXPECT_EQ(save_openai_api_key(store, kKey).error(),
                  "macOS Keychain rejected the narration key.");
        EXPECT_EQ(clear_openai_api_key(store).error(),
                  "macOS Keychain rejected the narration key removal.");
    }
    {
        test::ToolDir tools;
        platform::macos::SecurityKeyStore store(
            tools.script("security", "printf '\\377\\376\\n'").string());
        EXPECT_EQ(read_openai_api_key_from_keychain(store).error(),
                  "Narration key in Keychain was not valid UTF-8.");
    }
    // With no program to run, status reports no key, and each action reports "Could not ..."
    // followed by the run error.
    platform::macos::SecurityKeyStore missing("/nonexistent/security");
    EXPECT_FALSE(openai_api_key_status(missing).configured);
    EXPECT_TRUE(save_openai_api_key(missing, kKey)
                    .error()
                    .starts_with("Could not save narration key to Keychain: "));
    EXPECT_TRUE(clear_openai_api_key(missing).error().starts_with(
        "Could not clear narration key from Keychain: "));
    EXPECT_TRUE(read_openai_api_key_from_keychain(missing).error().starts_with(
        "Could not read narration key from Keychain: "));
}

TEST(SecretKeyStore, LifecycleThroughTheLoginKeyring) {
    require_keyring();
    platform::linux_desktop::SecretKeyStore store;
    run_lifecycle(store, {"the login keyring", "this computer"}, put_raw_secret);
}

TEST(SecretKeyStore, AKeyStoredByAnotherClientIsReadAndCleared) {
    require_keyring();
    // A key planted with leading spaces and a trailing newline is trimmed when read.
    put_raw_secret("  " + kKey + "\n");
    platform::linux_desktop::SecretKeyStore store;
    EXPECT_EQ(read_openai_api_key_from_keychain(store).value(), kKey);
    ASSERT_TRUE(clear_openai_api_key(store));
    // A lookup after the clear fails with empty output, so the entry is really gone.
    auto r = process::run({"secret-tool", "lookup", "service", std::string(platform::kKeyService),
                           "account", std::string(platform::kKeyAccount)});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->out, "");
}

TEST(KeyCommands, AnswerThroughTheTable) {
    require_keyring();
    platform::linux_desktop::SecretKeyStore store;
    platform::Services services;
    services.key_store = &store;
    // call_command runs the named command through the table, with this store in the services.
    auto saved = test::call_command("save_openai_api_key", {{"apiKey", kKey}}, services);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(
        saved->dump(),
        R"({"configured":true,"account":"openai-api-key","message":"Narration key saved in the login keyring."})");
    EXPECT_EQ(
        test::call_command("openai_api_key_status", json::object(), services)->dump(),
        R"({"configured":true,"account":"openai-api-key","message":"Narration key is saved in the login keyring."})");
    EXPECT_EQ(
        test::call_command("clear_openai_api_key", json::object(), services)->dump(),
        R"({"configured":false,"account":"openai-api-key","message":"Narration key removed from the login keyring."})");
    // "sk-short" has 5 characters after the prefix, so the table refuses it before the store is
    // reached.
    EXPECT_EQ(test::call_command("save_openai_api_key", {{"apiKey", "sk-short"}}, services).error(),
              "Enter a valid narration key.");
    EXPECT_EQ(
        test::call_command("narration_key_texts", json::object(), services)->dump(),
        R"({"checking":"Checking the login keyring...","saving":"Saving narration key to the login keyring...","removing":"Removing narration key from the login keyring...","savedStatus":"Narration key is saved in the login keyring."})");
}
