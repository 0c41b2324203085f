#pragma once
// The whole command table and the subsystem objects its commands share.
#include "commands/command.hpp"

#include <filesystem>
#include <memory>

namespace lumivane::platform {
class EventSink;
}

namespace lumivane::app {

// The state and threads of the subsystems, owned by whoever runs the commands (the
// desktop app, one --invoke call, a test): the window restore bounds, the tour's state,
// the takes being written and the phone remote. It must outlive every table built on
// it and every call still running there, and the services handed to those calls must
// outlive it. When it goes, every thread its subsystems started is stopped and joined.
class Subsystems {
  public:
    Subsystems();
    ~Subsystems();
    Subsystems(const Subsystems&) = delete;
    Subsystems& operator=(const Subsystems&) = delete;

    // Starts the phone remote (server, then discovery; see remote::start_services),
    // once: later calls do nothing. It runs until this object goes.
    void start_remote(platform::EventSink& events, const platform::Services& services);
    // Where the phone remote keeps its link and last deck between starts (set before
    // start_remote; by default nothing is kept).
    void keep_state_in(const std::filesystem::path& dir);

  private:
    friend cmd::Table build_command_table(Subsystems& subsystems);
    struct Owned;
    std::unique_ptr<Owned> owned_;
};

// Every subsystem's commands and the shell's own, sharing the state in `subsystems`.
cmd::Table build_command_table(Subsystems& subsystems);

} // namespace lumivane::app
