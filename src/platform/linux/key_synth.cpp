/*
 * Maps KeySynth's macOS key codes onto X keysyms and posts them through an X session. Only the
 * four arrows, Command (as Super) and Option (as Alt) have a mapping.
 */
#include "platform/linux/key_synth.hpp"

#include "platform/linux/x11_session.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace lumivane::platform::linux_x11 {

unsigned long keysym_for_mac_key(std::uint16_t key_code) {
    switch (key_code) {
    case keycode::left_arrow:
        return XK_Left;
    case keycode::right_arrow:
        return XK_Right;
    case keycode::down_arrow:
        return XK_Down;
    case keycode::up_arrow:
        return XK_Up;
    case keycode::command:
        return XK_Super_L;
    case keycode::option:
        return XK_Alt_L;
    default:
        return 0;
    }
}

Status LinuxKeySynth::post(std::span<const KeyEvent> events) {
    // Every code is mapped before a session is opened, so an unmapped code such as 36 fails with
    // nothing pressed.
    for (const auto& e : events)
        if (keysym_for_mac_key(e.key_code) == 0)
            return fail("Key code " + std::to_string(e.key_code) +
                        " has no counterpart on this desktop.");
    x11::Session session = TRY(x11::Session::open());
    std::vector<unsigned long> keys;
    for (const auto& e : events)
        keys.push_back(keysym_for_mac_key(e.key_code));
    // check_keys runs on the whole list before the first event is posted, so a failure here also
    // leaves nothing half-sent. flush is called once, after the last event.
    TRY(session.check_keys(keys));
    for (const auto& e : events)
        TRY(session.post_key(keysym_for_mac_key(e.key_code), e.down));
    session.flush();
    return {};
}

} // namespace lumivane::platform::linux_x11
