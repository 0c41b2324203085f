#include "remote/commands.hpp"

#include "remote/prompt_state.hpp"

namespace lumivane::remote {

void register_commands(cmd::Table& table, RemoteProcessState& state) {
    table.add({"update_remote_prompt_state",
               cmd::Mode::Main,
               {{"pages", cmd::Type::StringList},
                {"notes", cmd::Type::StringList},
                {"titles", cmd::Type::StringList},
                {"cues", cmd::Type::StringList},
                {"pageIndex", cmd::Type::Index},
                {"wpm", cmd::Type::U32},
                {"scrollSeconds", cmd::Type::Number},
                {"autoScroll", cmd::Type::Bool}},
               [&state](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   PromptUpdate update;
                   update.pages = a.strings("pages");
                   update.notes = a.strings("notes");
                   update.titles = a.strings("titles");
                   update.cues = a.strings("cues");
                   update.page_index = a.index("pageIndex");
                   update.wpm = a.u32("wpm");
                   update.scroll_seconds = a.number("scrollSeconds");
                   update.auto_scroll = a.boolean("autoScroll");
                   TRY(state.REMOTE_PROMPT_STATE.update_prompt(std::move(update)));
                   return json(nullptr);
               }});
    // The desktop's push when only the page, the rate or the scrolling changed: a long
    // script's pages need not travel again with every page turn.
    table.add({"update_remote_prompt_position",
               cmd::Mode::Main,
               {{"pageIndex", cmd::Type::Index},
                {"wpm", cmd::Type::U32},
                {"scrollSeconds", cmd::Type::Number},
                {"autoScroll", cmd::Type::Bool}},
               [&state](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   PositionUpdate update;
                   update.page_index = a.index("pageIndex");
                   update.wpm = a.u32("wpm");
                   update.scroll_seconds = a.number("scrollSeconds");
                   update.auto_scroll = a.boolean("autoScroll");
                   TRY(state.REMOTE_PROMPT_STATE.update_position(update));
                   return json(nullptr);
               }});
    table.add({"remote_server_status",
               cmd::Mode::Main,
               {},
               [&state](const cmd::Args&, cmd::Context&) -> Result<json> {
                   return to_json(remote_server_status(state.REMOTE_SERVER));
               }});
}

} // namespace lumivane::remote
