/*
 * Registers system-wide key combinations on X11 by grabbing each key on the root window, and
 * recognises their presses in Qt's native event stream. add parses an accelerator, turns its key
 * into a keysym and then a keycode, grabs it once per lock-key variant, and stores the grab under
 * the accelerator text. remove and the destructor release grabs. The object registers itself as a
 * native event filter only if a QGuiApplication exists when it is built. nativeEventFilter
 * compares each press's keycode and modifiers with the stored grabs and runs the matching handler.
 */
#include "shell/global_shortcuts.hpp"

#include "platform/accelerator.hpp"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#undef Status
#undef Bool
#undef None

namespace lumivane::shell {

namespace {

// Null without a Qt application or off X11; add then fails instead of grabbing.
Display* x_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

KeySym keysym_for(const std::string& key) {
    if (key == "Left")
        return XK_Left;
    if (key == "Right")
        return XK_Right;
    if (key == "Up")
        return XK_Up;
    if (key == "Down")
        return XK_Down;
    if (key == "Space")
        return XK_space;
    if (key == "Escape")
        return XK_Escape;
    // 'Q' gives XK_q. Other single characters and longer names go to XStringToKeysym, which
    // returns NoSymbol for names it does not know.
    if (key.size() == 1) {
        char c = key[0];
        if (c >= 'A' && c <= 'Z')
            return static_cast<KeySym>(XK_a + (c - 'A'));
        std::string s(1, c);
        return XStringToKeysym(s.c_str());
    }
    return XStringToKeysym(key.c_str());
}

// Grabs must hold whatever the lock keys are doing.
const unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Only these modifiers are compared on a press, so Lock and Mod2 are ignored there, just as the
// variants above cover them in the grab.
const unsigned kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The grab's outcome: X reports a key combination another client has grabbed as
// BadAccess, asynchronously, so the requests are synced and the error collected here.
int grab_error = 0;
int collect_errors(Display*, XErrorEvent* error) {
    if (!grab_error)
        grab_error = error->error_code;
    // Returning keeps Xlib's default handler, which ends the process, out of the way.
    return 0;
}

} // namespace

GlobalShortcuts::GlobalShortcuts() {
    if (qGuiApp)
        qGuiApp->installNativeEventFilter(this);
}

GlobalShortcuts::~GlobalShortcuts() {
    for (const auto& [text, grab] : grabs_)
        ungrab(grab);
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

Status GlobalShortcuts::add(const std::string& accelerator, std::function<void()> handler) {
    Display* display = x_display();
    if (!display)
        return fail("global shortcuts need an X11 display");
    auto acc = TRY(platform::parse_accelerator(accelerator));
    KeySym sym = keysym_for(acc.key);
    if (sym == NoSymbol)
        return fail("Unknown key \"" + acc.key + "\" in shortcut \"" + accelerator + "\".");
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0)
        return fail("The key of shortcut \"" + accelerator + "\" is not on this keyboard.");
    // For example, command_or_control with shift gives ControlMask | ShiftMask.
    unsigned mods = (acc.command_or_control ? ControlMask : 0) | (acc.alt ? Mod1Mask : 0) |
                    (acc.shift ? ShiftMask : 0) | (acc.super ? Mod4Mask : 0);
    // Adding an accelerator again releases its old grab first, so the new handler replaces the old
    // one.
    if (grabs_.count(accelerator))
        (void)remove(accelerator);
    // Flushes earlier requests so that their errors are not taken for this grab's.
    XSync(display, False);
    grab_error = 0;
    auto old = XSetErrorHandler(collect_errors);
    // Four grabs: no lock, Lock, Mod2, and both.
    for (unsigned lock : kLockVariants)
        XGrabKey(display, code, mods | lock, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
    // Waits for the server's replies so that any error reaches collect_errors before the old
    // handler is restored.
    XSync(display, False);
    XSetErrorHandler(old);
    Grab grab{code, mods, std::move(handler)};
    if (grab_error) {
        // Release the variants that were taken: the shortcut works fully or not at all.
        ungrab(grab);
        if (grab_error == BadAccess)
            return fail("another program already uses this key combination");
        char text[256] = {};
        XGetErrorText(display, grab_error, text, sizeof text);
        return fail(std::string("the X server refused the key grab (") + text + ")");
    }
    // Stored only when every variant was grabbed.
    grabs_[accelerator] = std::move(grab);
    return {};
}

void GlobalShortcuts::ungrab(const Grab& grab) {
    Display* display = x_display();
    if (!display)
        return;
    for (unsigned lock : kLockVariants)
        XUngrabKey(display, int(grab.keycode), grab.modifiers | lock, DefaultRootWindow(display));
    XFlush(display);
}

Status GlobalShortcuts::remove(const std::string& accelerator) {
    auto it = grabs_.find(accelerator);
    // An accelerator that was never added is not an error.
    if (it == grabs_.end())
        return {};
    ungrab(it->second);
    grabs_.erase(it);
    return {};
}

bool GlobalShortcuts::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The high bit of response_type only marks an event sent by another client, so it is masked
    // off.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    unsigned mods = key->state & kRelevantMods;
    for (auto& [text, grab] : grabs_) {
        if (grab.keycode == key->detail && grab.modifiers == mods) {
            // Copied before the call, so a handler that removes its own shortcut does not destroy
            // the function while it runs.
            auto handler = grab.handler;
            if (handler)
                handler();
            // The press is consumed; presses that match no grab go on to Qt.
            return true;
        }
    }
    return false;
}

} // namespace lumivane::shell
