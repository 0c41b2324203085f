#include "main/platform_services.hpp"

#include <unistd.h>

#include "platform/linux/app_scripting.hpp"
#include "platform/linux/key_synth.hpp"
#include "platform/linux/x11_pointer.hpp"
#include "platform/linux/x11_product_windows.hpp"
#if defined(__APPLE__)
#include "platform/macos/finder_reveal.hpp"
#include "platform/macos/say_speech.hpp"
#include "platform/macos/security_key_store.hpp"
#else
#include "platform/linux/espeak_speech.hpp"
#include "platform/linux/file_manager_reveal.hpp"
#include "platform/linux/secret_key_store.hpp"
#endif

namespace lumivane::app {

// Each service this build provides is owned here.
struct PlatformServices::Owned {
#if defined(__APPLE__)
    platform::macos::FinderReveal reveal;
    platform::macos::SecurityKeyStore key_store;
    platform::macos::SaySpeech speech;
#else
    platform::linux_desktop::FileManagerReveal reveal;
    platform::linux_desktop::SecretKeyStore key_store;
    platform::linux_desktop::EspeakSpeech speech;
#endif
    platform::linux_x11::LinuxKeySynth keys;
    platform::linux_x11::LinuxAppScripting scripting;
#if !defined(__APPLE__)
    // The web view here shares a whole screen: LumiVane lists the windows itself.
    platform::linux_x11::X11ProductWindows product_windows{::getpid()};
#endif
    platform::linux_x11::LinuxPointerService pointer;
};

PlatformServices::PlatformServices(platform::WindowHost* windows, platform::EventSink* events)
    : owned_(std::make_unique<Owned>()) {
    services_.windows = windows;
    services_.events = events;
    services_.reveal = &owned_->reveal;
    services_.keys = &owned_->keys;
    services_.scripting = &owned_->scripting;
    services_.pointer = &owned_->pointer;
    services_.key_store = &owned_->key_store;
    services_.speech = &owned_->speech;
#if !defined(__APPLE__)
    services_.product_windows = &owned_->product_windows;
#endif
}

// Whoever holds these services stops the threads that use them first (see
// app::Subsystems).
PlatformServices::~PlatformServices() = default;

} // namespace lumivane::app
