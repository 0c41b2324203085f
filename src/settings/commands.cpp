/*
 * Registers the settings subsystem's commands: loading and saving the kept stage setup, and
 * reporting, saving and removing the narration key along with the key store's dialog texts. Each
 * handler returns a Result<json>. The key commands first obtain the platform key store through
 * key_store(), so a context without one gives the same error message for all four. Only
 * save_session is registered in Task mode, and it serializes its writes.
 */
#include "settings/commands.hpp"

#include "settings/key_store.hpp"
#include "settings/session.hpp"

#include <mutex>

namespace lumivane::settings {

namespace {

Result<platform::KeyStore*> key_store(cmd::Context& context) {
    // A missing store becomes an error result instead of a null pointer dereferenced by the
    // handlers.
    if (!context.services.key_store)
        return fail("Narration key storage is not available.");
    return context.services.key_store;
}

} // namespace

void register_commands(cmd::Table& table) {
    // The stage setup kept for the next start: the page reads it once at start and
    // writes it after each change (one write at a time, so the last one stays).
    table.add(
        {"load_session", cmd::Mode::Main, {}, [](const cmd::Args&, cmd::Context&) -> Result<json> {
             return load_session(data_dir());
         }});
    table.add({"save_session",
               cmd::Mode::Task,
               {{"session", cmd::Type::Json}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   // Function-local static, so one mutex is shared by every call of this handler.
                   // It is held across cleaning and writing, so overlapping saves finish one after
                   // another.
                   static std::mutex writing;
                   std::lock_guard lock(writing);
                   return save_session(data_dir(), a.value("session"));
               }});
    table.add({"openai_api_key_status",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& c) -> Result<json> {
                   // TRY returns the store error early, before anything is read.
                   auto* store = TRY(key_store(c));
                   return to_json(openai_api_key_status(*store));
               }});
    table.add({"save_openai_api_key",
               cmd::Mode::Main,
               {{"apiKey", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   auto* store = TRY(key_store(c));
                   // The helper trims and validates the key first; an invalid key comes back as an
                   // error and nothing is stored.
                   return to_json(TRY(save_openai_api_key(*store, a.str("apiKey"))));
               }});
    table.add({"clear_openai_api_key",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& c) -> Result<json> {
                   auto* store = TRY(key_store(c));
                   return to_json(TRY(clear_openai_api_key(*store)));
               }});
    // The settings dialog's sentences that name this platform's key store.
    table.add({"narration_key_texts",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& c) -> Result<json> {
                   auto* store = TRY(key_store(c));
                   // Only four of the store's texts are sent, under the camelCase names the page
                   // reads.
                   auto t = store->texts();
                   json out = json::object();
                   out["checking"] = t.checking;
                   out["saving"] = t.saving;
                   out["removing"] = t.removing;
                   out["savedStatus"] = t.saved_status;
                   return out;
               }});
}

} // namespace lumivane::settings
