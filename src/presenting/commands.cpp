#include "presenting/commands.hpp"

#include "platform/app_scripting.hpp"
#include "platform/event_sink.hpp"
#include "presenting/navigation.hpp"
#include "presenting/voice_follow.hpp"

#include <memory>
#include <mutex>

namespace lumivane::presenting {

namespace {

// The voice-follow session (one microphone, so one at a time) and the window its events
// go to. The commands run on the main thread; the session's thread reads the window.
struct VoiceFollowState {
    std::unique_ptr<VoiceFollow> session;
    std::mutex window_mutex;
    std::string window = "main";

    std::string target() {
        std::lock_guard lock(window_mutex);
        return window;
    }
};

void register_voice_follow_commands(cmd::Table& table) {
    // The session ends with the command table, before the event sink it emits to.
    auto state = std::make_shared<VoiceFollowState>();
    table.add({"voice_follow_start",
               cmd::Mode::Main,
               {{"words", cmd::Type::StringList}},
               [state](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                   {
                       std::lock_guard lock(state->window_mutex);
                       state->window = ctx.window;
                   }
                   if (state->session && state->session->running()) {
                       state->session->set_words(a.strings("words"));
                       return json{{"ok", true}};
                   }
                   state->session.reset();
                   platform::EventSink* events = ctx.services.events;
                   auto emit = [events, weak = std::weak_ptr<VoiceFollowState>(state)](
                                   std::string_view event, const json& payload) {
                       auto s = weak.lock();
                       if (events && s)
                           events->emit_to(s->target(), std::string(event), payload);
                   };
                   state->session = TRY(VoiceFollow::start(a.strings("words"), std::move(emit)));
                   return json{{"ok", true}};
               }});
    table.add({"voice_follow_audio",
               cmd::Mode::Main,
               {{"pcm", cmd::Type::Bytes}},
               [state](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   if (!state->session)
                       return fail(std::string("Voice follow is not listening."));
                   auto samples = samples_from_bytes(a.bytes("pcm"));
                   state->session->push_audio(samples);
                   return json(nullptr);
               }});
    table.add({"voice_follow_stop",
               cmd::Mode::Main,
               {},
               [state](const cmd::Args&, cmd::Context&) -> Result<json> {
                   state->session.reset();
                   return json{{"ok", true}};
               }});
}

} // namespace

void register_commands(cmd::Table& table) {
    register_voice_follow_commands(table);
    table.add({"execute_system_slide_navigation",
               cmd::Mode::Main,
               {{"command", cmd::Type::String},
                {"targetApp", cmd::Type::OptString},
                {"keepLumivaneFront", cmd::Type::OptBool}},
               [](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                   // keepLumivaneFront is accepted and has no effect.
                   auto target = a.opt_str("targetApp");
                   TRY(execute_system_slide_navigation(
                       ctx.services, a.str("command"),
                       target ? std::optional<std::string_view>(*target) : std::nullopt));
                   return json(nullptr);
               }});
    table.add({"frontmost_app_name",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   auto* scripting = TRY(scripting_service(ctx.services));
                   return json(TRY(scripting->frontmost_app_name()));
               }});
    // The system-specific sentences of the presentation controls, for the frontend.
    table.add({"presentation_control_texts",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   auto* scripting = TRY(scripting_service(ctx.services));
                   auto t = scripting->texts();
                   json names = json::object();
                   names["keynote"] = t.keynote_name;
                   names["powerpoint"] = t.powerpoint_name;
                   names["preview"] = t.preview_name;
                   return json{{"settingsButton", t.settings_button},
                               {"permissionBlocked", t.permission_blocked},
                               {"followsFocus", t.follows_focus},
                               {"targetNames", names}};
               }});
    table.add({"open_accessibility_settings",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   auto* scripting = TRY(scripting_service(ctx.services));
                   TRY(scripting->open_accessibility_settings());
                   return json(nullptr);
               }});
}

} // namespace lumivane::presenting
