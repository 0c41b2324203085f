/*
 * Builds the fixed application menu and maps each custom item's id to the event it sends, with its
 * payload.
 */
#include "main/menu.hpp"

namespace lumivane::app {

std::vector<Submenu> application_menu() {
    using K = MenuItem::Kind;
    return {
        {"LumiVane",
         {
             {K::Custom, "open_settings", "Settings...", "CmdOrCtrl+,"},
             {K::Custom, "enhance_audio", "Studio", "CmdOrCtrl+3"},
             {K::Separator, "", "", ""},
             {K::Custom, "prompt_stage", "Prompt Stage", "CmdOrCtrl+1"},
             {K::Custom, "product_tour", "Product Tour Stage", "CmdOrCtrl+2"},
             {K::Separator, "", "", ""},
             {K::Quit, "", "Quit", ""},
         }},
        {"File", {{K::CloseWindow, "", "Close Window", ""}}},
    };
}

// Separators, Quit and Close Window carry empty ids, and those ids, like any unknown id, give
// nullopt. Both stage items send the same set-mode event and differ only in the payload string.
std::optional<MenuEvent> menu_event_for(const std::string& id) {
    if (id == "prompt_stage")
        return MenuEvent{"lumivane://set-mode", "stage"};
    if (id == "product_tour")
        return MenuEvent{"lumivane://set-mode", "tour"};
    if (id == "open_settings")
        return MenuEvent{"lumivane://open-settings", nullptr};
    if (id == "enhance_audio")
        return MenuEvent{"lumivane://open-enhance-audio", nullptr};
    return std::nullopt;
}

} // namespace lumivane::app
