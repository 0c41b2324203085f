#include "presenting/commands.hpp"

#include "platform/app_scripting.hpp"
#include "presenting/navigation.hpp"

namespace lumivane::presenting {

void register_commands(cmd::Table& table) {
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
