/*
 * Keeps the narration key in the Secret Service through libsecret's synchronous calls, matched by
 * the fixed service and account attributes. Each method creates a Deadline whose cancellable is
 * passed to its libsecret calls and cancelled once `limit` passes. save, clear and read first
 * connect, so a missing service gets its own sentence. has_key skips that step and treats every
 * failure as false. read hands the stored bytes to key_from_stored_bytes.
 */
#include "platform/linux/secret_key_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumivane::platform::linux_desktop {

namespace {

// Items match on the attributes alone, so an item written by another Secret Service
// client (secret-tool, a password manager) with the same attributes is the same key.
const SecretSchema kSchema = {"io.lumivane.desktop.openai",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Kept as std::string so c_str() gives the NUL-terminated values that the varargs attribute lists
// need.
const std::string kService(kKeyService);
const std::string kAccount(kKeyAccount);

// Cancels the calls made with it once `limit` has passed.
class Deadline {
  public:
    // The watcher sleeps until done_ is set or `limit` passes; only a timeout cancels the
    // cancellable.
    explicit Deadline(std::chrono::milliseconds limit) : cancel_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            // The predicate is checked before waiting, so if the destructor set done_ before the
            // watcher ran, the watcher returns without cancelling.
            if (!cv_.wait_for(lock, limit, [this] { return done_; }))
                g_cancellable_cancel(cancel_);
        });
    }
    // done_ is set under the lock and the watcher is joined before the cancellable is released, so
    // the watcher never touches a freed object.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
        g_object_unref(cancel_);
    }
    GCancellable* get() const { return cancel_; }

  private:
    // Owned: created in the constructor, released once in the destructor.
    GCancellable* cancel_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

// Owns a GError that a libsecret call may fill through out(), and frees it on scope exit. text()
// is empty when no error or no message was set.
struct Error {
    GError* error = nullptr;
    ~Error() {
        if (error)
            g_error_free(error);
    }
    GError** out() { return &error; }
    std::string text() const {
        return error && error->message ? std::string(error->message) : std::string();
    }
};

// with_detail("X", "") gives "X.", and with_detail("X", "timed out") gives "X: timed out".
std::string with_detail(const char* sentence, const std::string& detail) {
    if (detail.empty())
        return std::string(sentence) + ".";
    return std::string(sentence) + ": " + detail;
}

// The service connection, or the reason there is none.
Status connect(GCancellable* cancel) {
    Error error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, error.out());
    if (!service)
        return fail(error.text().empty() ? std::string("no Secret Service") : error.text());
    g_object_unref(service);
    return {};
}

} // namespace

// Errors, timeouts included, leave items null and yield false; the error text is never read.
bool SecretKeyStore::has_key() {
    Deadline deadline(limit);
    Error error;
    // Searching does not unlock, so a locked keyring still answers whether the item is
    // there without asking for its password.
    GList* items = secret_password_search_sync(&kSchema, SECRET_SEARCH_NONE, deadline.get(),
                                               error.out(), "service", kService.c_str(), "account",
                                               kAccount.c_str(), nullptr);
    bool found = items != nullptr;
    // Frees the list and drops the reference held on each found item.
    g_list_free_full(items, g_object_unref);
    return found;
}

Status SecretKeyStore::save(std::string_view key) {
    Deadline deadline(limit);
    if (auto c = connect(deadline.get()); !c)
        return fail("Could not save narration key to the login keyring: " + c.error());
    // Copied so the password handed to libsecret is NUL-terminated; it goes to the default
    // collection under the label "LumiVane narration key".
    std::string password(key);
    Error error;
    if (!secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "LumiVane narration key",
                                    password.c_str(), deadline.get(), error.out(), "service",
                                    kService.c_str(), "account", kAccount.c_str(), nullptr))
        return fail(with_detail("The login keyring rejected the narration key", error.text()));
    return {};
}

// Removing a key that was never stored succeeds, as KeyStore::clear requires; only a set error
// fails.
Status SecretKeyStore::clear() {
    Deadline deadline(limit);
    if (auto c = connect(deadline.get()); !c)
        return fail("Could not clear narration key from the login keyring: " + c.error());
    Error error;
    // FALSE without an error means there was nothing to remove.
    if (!secret_password_clear_sync(&kSchema, deadline.get(), error.out(), "service",
                                    kService.c_str(), "account", kAccount.c_str(), nullptr) &&
        error.error)
        return fail(
            with_detail("The login keyring rejected the narration key removal", error.text()));
    return {};
}

// There are three outcomes: an error fails with its text, no value without an error fails with the
// not_saved sentence, and otherwise the bytes are decoded.
Result<std::string> SecretKeyStore::read() {
    Deadline deadline(limit);
    if (auto c = connect(deadline.get()); !c)
        return fail("Could not read narration key from the login keyring: " + c.error());
    Error error;
    SecretValue* value =
        secret_password_lookup_binary_sync(&kSchema, deadline.get(), error.out(), "service",
                                           kService.c_str(), "account", kAccount.c_str(), nullptr);
    if (!value && error.error)
        return fail("Could not read narration key from the login keyring: " + error.text());
    if (!value)
        return fail(texts().not_saved);
    gsize length = 0;
    // The binary lookup returns an explicit length, so the bytes are taken by that length rather
    // than cut at the first NUL.
    const gchar* bytes = secret_value_get(value, &length);
    auto key = key_from_stored_bytes(std::string_view(bytes, length),
                                     "Narration key in the login keyring was not valid UTF-8.",
                                     "Narration key in the login keyring is empty.");
    // key_from_stored_bytes has already built its own std::string, so the value can be released
    // before the key is returned.
    secret_value_unref(value);
    return key;
}

// Each sentence names the login keyring, and not_saved is also what read returns when no item
// exists.
KeyStoreTexts SecretKeyStore::texts() const {
    return {
        .saved_status = "Narration key is saved in the login keyring.",
        .not_saved = "No narration key is saved on this computer.",
        .saved = "Narration key saved in the login keyring.",
        .removed = "Narration key removed from the login keyring.",
        .checking = "Checking the login keyring...",
        .saving = "Saving narration key to the login keyring...",
        .removing = "Removing narration key from the login keyring...",
    };
}

} // namespace lumivane::platform::linux_desktop
