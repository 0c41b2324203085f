#pragma once
// The application menu: two submenus, custom items by id, and the event each one sends
// to the window the menu belongs to.
#include "core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lumivane::app {

struct MenuItem {
    enum class Kind { Custom, Separator, Quit, CloseWindow };
    Kind kind = Kind::Custom;
    std::string id;
    std::string text;
    std::string accelerator; // "CmdOrCtrl+1"
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

std::vector<Submenu> application_menu();

struct MenuEvent {
    std::string event;
    json payload; // null when the event has none
};

// The event a clicked item sends (to its own window only); nullopt for other ids.
std::optional<MenuEvent> menu_event_for(const std::string& id);

} // namespace lumivane::app
