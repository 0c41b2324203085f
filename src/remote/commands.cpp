/*
 * Registers the phone remote's commands on a command table and renews the phone link. The prompt
 * commands copy their arguments into a PromptUpdate or PositionUpdate and hand it to the shared
 * REMOTE_PROMPT_STATE. The status commands read that state or REMOTE_SERVER and answer with JSON.
 * renew_phone_link swaps a fresh token into the running server's status and URL, then tries to
 * store it in kept_dir. Every handler captures `state` by reference, so `state` must outlive the
 * table.
 */
#include "remote/commands.hpp"

#include "remote/http_token.hpp"
#include "remote/phone_link.hpp"
#include "remote/prompt_state.hpp"

namespace lumivane::remote {

Result<RemoteServerStatus> renew_phone_link(RemoteProcessState& state) {
    auto random = read_urandom();
    // Without random bytes no token is made, and the server's status is left untouched.
    if (!random)
        return fail("Could not make a new phone link: no random source.");
    std::string token = make_token(random, "");
    bool replaced = state.REMOTE_SERVER.replace(
        [&token](const RemoteServerStatus& old) -> std::optional<RemoteServerStatus> {
            // Returning nullopt leaves the status as it was. Both this case and a URL without the
            // old token's segment end up as the "not running" failure below.
            if (!old.running || old.token.empty())
                return std::nullopt;
            RemoteServerStatus next = old;
            // The token appears in the URL as a path segment. For example, "…/r/abc/…" with token
            // "abc" becomes "…/r/{new}/…". Only the first match is replaced.
            std::string from = "/r/" + old.token + "/";
            auto at = next.url.find(from);
            if (at == std::string::npos)
                return std::nullopt;
            next.url.replace(at, from.size(), "/r/" + token + "/");
            next.token = token;
            return next;
        });
    if (!replaced)
        return fail("The phone remote server is not running, so there is no phone link to renew.");
    // The status is read again after the replace, so the saved link and the answer both carry the
    // new token.
    RemoteServerStatus status = remote_server_status(state.REMOTE_SERVER);
    // Failing to save the link is only logged. The renewed link still works for this run, and the
    // status is still returned.
    if (!state.kept_dir.empty())
        if (auto kept = save_phone_link(state.kept_dir, {status.port, status.token}); !kept)
            settings::log_to_stderr("The new phone link works until LumiVane quits; it could "
                                    "not be kept: " +
                                    kept.error());
    return status;
}

// Each command is added with its name, the Main mode, its typed arguments and a handler.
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
                {"autoScroll", cmd::Type::Bool},
                {"voiceFollow", cmd::Type::OptBool}},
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
                   // An absent voiceFollow counts as off.
                   update.voice_follow = a.opt_bool("voiceFollow").value_or(false);
                   // A rejected update fails the command through TRY, and the caller gets that
                   // error instead of null.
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
                {"autoScroll", cmd::Type::Bool},
                {"voiceFollow", cmd::Type::OptBool}},
               [&state](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   // Pages, notes, titles and cues are left out of this update, so the remote
                   // keeps the ones from the last full update.
                   PositionUpdate update;
                   update.page_index = a.index("pageIndex");
                   update.wpm = a.u32("wpm");
                   update.scroll_seconds = a.number("scrollSeconds");
                   update.auto_scroll = a.boolean("autoScroll");
                   update.voice_follow = a.opt_bool("voiceFollow").value_or(false);
                   TRY(state.REMOTE_PROMPT_STATE.update_position(update));
                   return json(nullptr);
               }});
    table.add({"new_phone_link",
               cmd::Mode::Main,
               {},
               [&state](const cmd::Args&, cmd::Context&) -> Result<json> {
                   // TRY passes renew_phone_link's failure message back to the caller unchanged.
                   return to_json(TRY(renew_phone_link(state)));
               }});
    // The deck the phone server holds (restored at start from the last run, or loaded since).
    table.add({"remote_deck_status",
               cmd::Mode::Main,
               {},
               [&state](const cmd::Args&, cmd::Context&) -> Result<json> {
                   json out = json::object();
                   out["fileName"] = state.REMOTE_PROMPT_STATE.deck_file_name();
                   out["slideCount"] = state.REMOTE_PROMPT_STATE.slide_count();
                   return out;
               }});
    table.add({"remote_server_status",
               cmd::Mode::Main,
               {},
               [&state](const cmd::Args&, cmd::Context&) -> Result<json> {
                   return to_json(remote_server_status(state.REMOTE_SERVER));
               }});
}

} // namespace lumivane::remote
