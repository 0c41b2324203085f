/*
 * Keeps the narration key as one generic-password item, identified by kKeyService and kKeyAccount,
 * and runs the security tool once per call. Lookups, deletes and reads pass only those identifiers
 * as arguments. A save instead feeds a quoted command line to security -i on standard input. For
 * saves and deletes, the text on standard error helps decide whether the call succeeded.
 */
#include "platform/macos/security_key_store.hpp"

#include "core/process.hpp"

namespace lumivane::platform::macos {

namespace {

// The argument list shared by find and delete: the program, the verb, then the service and account
// flags.
std::vector<std::string> item_args(std::string program, const char* verb) {
    return {std::move(program),       verb, "-s",
            std::string(kKeyService), "-a", std::string(kKeyAccount)};
}

// Ends with a period when there is no detail, otherwise with a colon and the detail.
std::string with_detail(const char* sentence, const std::string& detail) {
    if (detail.empty())
        return std::string(sentence) + ".";
    return std::string(sentence) + ": " + detail;
}

} // namespace

// For example, a word holding one double quote grows by three characters: one backslash and the
// two surrounding quotes.
std::string security_quote(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// -U updates an existing item, so a second save replaces the key. The line feed ends the single
// command that security -i reads.
std::string SecurityKeyStore::save_line(std::string_view key) {
    return "add-generic-password -s " + security_quote(kKeyService) + " -a " +
           security_quote(kKeyAccount) + " -w " + security_quote(key) + " -U\n";
}

// True only when the tool starts and exits with success; any other outcome counts as no key.
bool SecurityKeyStore::has_key() {
    auto r = process::run(item_args(security_, "find-generic-password"));
    return r && r->success();
}

Status SecurityKeyStore::save(std::string_view key) {
    process::Options options;
    options.stdin_data = save_line(key);
    auto r = process::run({security_, "-i"}, options);
    if (!r)
        return fail("Could not save narration key to Keychain: " + r.error());
    // In its interactive form the tool reports a refused command on standard error and
    // may still end with status 0, so either one means the key was not stored.
    std::string err = r->error_text();
    if (!r->success() || !err.empty())
        return fail(with_detail("macOS Keychain rejected the narration key", err));
    return {};
}

// A missing item counts as cleared, detected by the "could not be found" text, so clearing twice
// succeeds.
Status SecurityKeyStore::clear() {
    auto r = process::run(item_args(security_, "delete-generic-password"));
    if (!r)
        return fail("Could not clear narration key from Keychain: " + r.error());
    std::string err = r->error_text();
    if (r->success() || err.find("could not be found") != std::string::npos)
        return {};
    return fail(with_detail("macOS Keychain rejected the narration key removal", err));
}

// -w prints just the password. Any non-zero exit reports not_saved, and key_from_stored_bytes
// rejects invalid UTF-8 or an empty result with the two sentences given.
Result<std::string> SecurityKeyStore::read() {
    auto args = item_args(security_, "find-generic-password");
    args.push_back("-w");
    auto r = process::run(args);
    if (!r)
        return fail("Could not read narration key from Keychain: " + r.error());
    if (!r->success())
        return fail(texts().not_saved);
    return key_from_stored_bytes(r->out, "Narration key in Keychain was not valid UTF-8.",
                                 "Narration key in Keychain is empty.");
}

KeyStoreTexts SecurityKeyStore::texts() const {
    return {
        .saved_status = "Narration key is saved in macOS Keychain.",
        .not_saved = "No narration key is saved on this Mac.",
        .saved = "Narration key saved in macOS Keychain.",
        .removed = "Narration key removed from macOS Keychain.",
        .checking = "Checking Keychain...",
        .saving = "Saving narration key to macOS Keychain...",
        .removing = "Removing narration key from macOS Keychain...",
    };
}

} // namespace lumivane::platform::macos
