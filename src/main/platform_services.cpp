#include "main/platform_services.hpp"

#include "platform/linux/app_scripting.hpp"
#include "platform/linux/key_synth.hpp"

namespace lumivane::app {

// Each service this build provides is owned here.
struct PlatformServices::Owned {
    platform::linux_x11::LinuxKeySynth keys;
    platform::linux_x11::LinuxAppScripting scripting;
};

PlatformServices::PlatformServices(platform::WindowHost* windows, platform::EventSink* events)
    : owned_(std::make_unique<Owned>()) {
    services_.windows = windows;
    services_.events = events;
    services_.keys = &owned_->keys;
    services_.scripting = &owned_->scripting;
}

PlatformServices::~PlatformServices() = default;

} // namespace lumivane::app
