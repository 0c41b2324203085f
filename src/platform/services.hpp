#pragma once
// The outside facilities handed to command handlers. Nothing reaches for a global to
// find them: main builds one Services for the process (or for one command-line call).
namespace lumivane::platform {

class WindowHost;
class EventSink;
class KeySynth;       // key presses into other applications
class PointerService; // pointer location and visibility
class AppScripting;   // presentation programs and the frontmost application
class FileReveal;     // show a file or folder in the file manager
class KeyStore;       // the speech service key
class SystemSpeech;   // the system voice
class ProductWindows; // the desktop's windows for the product-window picker

struct Services {
    WindowHost* windows = nullptr;
    EventSink* events = nullptr;
    KeySynth* keys = nullptr;
    PointerService* pointer = nullptr;
    AppScripting* scripting = nullptr;
    FileReveal* reveal = nullptr;
    KeyStore* key_store = nullptr;
    SystemSpeech* speech = nullptr;
    // Only where the web view cannot share one window by itself.
    ProductWindows* product_windows = nullptr;
};

} // namespace lumivane::platform
