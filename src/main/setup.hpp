#pragma once
// The setup step that runs once after the main window exists. It always succeeds:
// every failure in it is ignored.
#include "platform/event_sink.hpp"
#include "platform/window_host.hpp"

#include <filesystem>
#include <functional>

namespace lumivane::app {

struct SetupHooks {
    std::function<void(platform::EventSink&)> start_remote; // server, then discovery
    std::function<void()> open_camera_bubble;               // the global shortcut's action
};

// The folder where the desktop app keeps what it remembers between starts.
std::filesystem::path kept_state_dir();

void run_setup(platform::WindowHost& windows, platform::EventSink& events, const SetupHooks& hooks);

} // namespace lumivane::app
