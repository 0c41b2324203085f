#include "settings/commands.hpp"

#include "settings/key_store.hpp"

namespace lumivane::settings {

namespace {

Result<platform::KeyStore*> key_store(cmd::Context& context) {
    if (!context.services.key_store)
        return fail("Narration key storage is not available.");
    return context.services.key_store;
}

} // namespace

void register_commands(cmd::Table& table) {
    table.add({"openai_api_key_status",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& c) -> Result<json> {
                   auto* store = TRY(key_store(c));
                   return to_json(openai_api_key_status(*store));
               }});
    table.add({"save_openai_api_key",
               cmd::Mode::Main,
               {{"apiKey", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   auto* store = TRY(key_store(c));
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
