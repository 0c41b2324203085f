/*
 * Ties each subsystem's commands to the state they share. Subsystems owns that state behind a
 * pointer to an incomplete type. build_command_table reaches into it as a friend and registers
 * every group of commands against it. start_remote lazily starts the phone remote on the same
 * state.
 */
#include "main/commands.hpp"

#include "main/floating_prompt.hpp"
#include "main/window_behaviour.hpp"
#include "media/commands.hpp"
#include "presenting/commands.hpp"
#include "recording/commands.hpp"
#include "recording/take_stream.hpp"
#include "remote/commands.hpp"
#include "remote/startup.hpp"
#include "settings/commands.hpp"
#include "studio/commands.hpp"
#include "tour/commands.hpp"

#include <mutex>
#include <optional>

namespace lumivane::app {

// Destroyed in reverse order: the phone remote stops first (its server thread emits
// events and drives the presentation program), then the tour's pointer follower.
struct Subsystems::Owned {
    // The window commands keep the bounds to restore in this field.
    MainWindowRestoreBounds MAIN_WINDOW_RESTORE_BOUNDS;
    recording::TakeStreams take_streams;
    tour::TourState tour;
    remote::RemoteProcessState remote_state;
    std::mutex remote_mutex;
    // It is declared last, so it is destroyed first and its threads stop before the state they use
    // goes.
    std::optional<remote::RemoteServices> remote; // serves remote_state
};

Subsystems::Subsystems() : owned_(std::make_unique<Owned>()) {}

// This only has effect before start_remote, which hands remote_state to the services.
void Subsystems::keep_state_in(const std::filesystem::path& dir) {
    owned_->remote_state.kept_dir = dir;
}

Subsystems::~Subsystems() = default;

void Subsystems::start_remote(platform::EventSink& events, const platform::Services& services) {
    // The lock makes concurrent calls start the services at most once; a second caller sees
    // `remote` already set.
    std::lock_guard lock(owned_->remote_mutex);
    if (!owned_->remote)
        owned_->remote = remote::start_services(events, owned_->remote_state, services);
}

cmd::Table build_command_table(Subsystems& subsystems) {
    Subsystems::Owned& owned = *subsystems.owned_;
    cmd::Table table;
    register_window_commands(table, owned.MAIN_WINDOW_RESTORE_BOUNDS);
    register_floating_prompt_commands(table);
    tour::register_commands(table, owned.tour);
    presenting::register_commands(table);
    remote::register_commands(table, owned.remote_state);
    recording::register_commands(table, owned.take_streams);
    media::register_commands(table);
    studio::register_commands(table);
    settings::register_commands(table);
    return table;
}

} // namespace lumivane::app
