#pragma once
// The process-wide copy of what a phone remote shows: the prompt pages pushed by the
// desktop, the slides of the last uploaded deck, and the server status kept once.
#include "core/json.hpp"
#include "core/pace.hpp"
#include "core/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {
class EventSink;
}

namespace lumivane::remote {

struct RemotePromptState {
    std::vector<std::string> pages;
    std::vector<std::string> notes;
    std::vector<std::string> titles;
    std::vector<std::string> cues;
    std::uint64_t page_index = 0;
    std::uint32_t wpm = kDefaultWordsPerMinute;
    double scroll_seconds = 10.0;
    bool auto_scroll = false;
    bool voice_follow = false; // the desktop prompt follows the presenter's voice
};

struct RemoteDeckState {
    std::string file_name;
    std::vector<std::string> slides; // PNG bytes, slide order
};

// The upload being converted, or the outcome of the last one.
struct DeckImportState {
    bool converting = false;
    std::string file_name;
    std::size_t converted = 0;       // pages ready so far
    std::size_t page_count = 0;      // 0 until known
    std::vector<std::string> slides; // by page (1-based n at n - 1); "" while not ready
    std::string error;               // why the last upload was not loaded; "" after success
};

struct RemoteServerStatus {
    bool running = false;
    std::string url;
    std::string bindAddr;
    std::string message;
    std::string token;      // never serialized
    std::uint16_t port = 0; // the port it listens on (0 when not running)
};

// {"running", "url", "bindAddr", "message"} in this order; the token stays here.
json to_json(const RemoteServerStatus& status);

// A value behind a mutex that becomes unusable when a holder fails part-way through
// an update (an exception escapes its function). From then on `with` refuses to run.
// Every `with` counts as a change (see version()); `read` does not.
template <typename T> class Guarded {
  public:
    // Runs fn(value) under the lock; false when the lock is unusable or fn failed.
    template <typename F> bool with(F&& fn) {
        std::lock_guard lock(mutex_);
        version_.fetch_add(1, std::memory_order_release);
        if (unusable_)
            return false;
        try {
            fn(value_);
            return true;
        } catch (...) {
            unusable_ = true;
            return false;
        }
    }
    // Runs fn(const value) under the lock; false when the lock is unusable.
    template <typename F> bool read(F&& fn) {
        std::lock_guard lock(mutex_);
        if (unusable_)
            return false;
        try {
            fn(static_cast<const T&>(value_));
            return true;
        } catch (...) {
            return false;
        }
    }
    // Grows with every `with`: a reader that saw the same version saw the same value.
    std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
    bool unusable() {
        std::lock_guard lock(mutex_);
        return unusable_;
    }

  private:
    std::mutex mutex_;
    T value_{};
    bool unusable_ = false;
    std::atomic<std::uint64_t> version_{0};
};

// The arguments of one push from the desktop.
struct PromptUpdate {
    std::vector<std::string> pages, notes, titles, cues;
    std::uint64_t page_index = 0;
    std::uint32_t wpm = kDefaultWordsPerMinute;
    double scroll_seconds = 10.0;
    bool auto_scroll = false;
    bool voice_follow = false; // the desktop prompt follows the presenter's voice
};

// A push that moves only the page, the rate or the scrolling, the page texts unchanged.
struct PositionUpdate {
    std::uint64_t page_index = 0;
    std::uint32_t wpm = kDefaultWordsPerMinute;
    double scroll_seconds = 10.0;
    bool auto_scroll = false;
    bool voice_follow = false; // the desktop prompt follows the presenter's voice
};

// The prompt state and the deck, each behind its own lock. When both are needed the
// prompt lock is taken first and the deck lock second.
class RemoteState {
  public:
    // Fails with "Remote prompt state is unavailable." when the prompt lock is unusable.
    Status update_prompt(PromptUpdate update);
    // The same for the page, rate and scrolling alone (pages, notes, titles and cues kept).
    Status update_position(const PositionUpdate& update);
    // Moves the page by delta within the remote page count; nothing when unusable.
    void advance_page(std::int64_t delta);
    // Flips auto_scroll (skipped when unusable).
    void toggle_auto_scroll();
    // A copy of the prompt state, or the defaults when unusable.
    RemotePromptState snapshot();
    // Slide count, 0 when the deck lock is unusable.
    std::size_t slide_count();
    bool deck_loaded() { return slide_count() > 0; }
    // PNG bytes of slide n (1-based); nullopt when missing or unusable.
    std::optional<std::string> slide(std::size_t n);
    // Replaces the deck whole; false when the deck lock is unusable (images dropped).
    bool replace_deck(std::string file_name, std::vector<std::string> slides);
    std::string deck_file_name();

    // The upload being converted. Its pages are kept apart from the deck above until
    // the whole deck is there.
    void begin_import(const std::string& file_name);
    void import_page_count(std::size_t pages);
    void import_slide(std::size_t page, const std::string& png);
    // Ends the conversion: "" and the page count after success, else why the file was
    // not loaded.
    void end_import(const std::string& error, std::size_t pages = 0);
    // The import record without its images.
    DeckImportState import_status();
    // PNG of page n (1-based) of the upload being converted, once it is ready.
    std::optional<std::string> import_slide_png(std::size_t n);

    // The state document (compact JSON) of the current prompt state and slide count. It
    // is rebuilt only after a change; the two locks are taken one after the other.
    std::string state_document();
    // The same document with its validator: a quoted digest of its bytes, equal for
    // equal documents.
    struct TaggedDocument {
        std::string body;
        std::string tag;
    };
    TaggedDocument tagged_state_document();

    Guarded<RemotePromptState>& prompt_lock() { return prompt_; }
    Guarded<RemoteDeckState>& deck_lock() { return deck_; }

  private:
    Guarded<RemotePromptState> prompt_;
    Guarded<RemoteDeckState> deck_;
    Guarded<DeckImportState> import_;
    std::mutex document_mutex_;
    std::uint64_t document_prompt_version_ = UINT64_MAX;
    std::uint64_t document_deck_version_ = UINT64_MAX;
    std::string document_;
    std::string document_tag_;
    // The pages and notes change far less often than the page: their part of the
    // document ("pages":[...],"notes":[...]) is kept until update_prompt replaces them.
    std::uint64_t texts_version_ = 0; // under the prompt lock
    std::uint64_t document_texts_version_ = UINT64_MAX;
    std::string document_texts_;
};

// Derived values of the prompt state.
std::string current_title(const RemotePromptState& state);
std::string current_notes(const RemotePromptState& state);
std::size_t remote_page_count(const RemotePromptState& state, std::size_t slide_count);
double clamp_scroll_seconds(double seconds);

// A cell written once (and replaced only when the phone link is renewed) and read
// without a lock. A replaced status stays alive until the cell goes, so a reader may
// keep using the pointer it got.
class StatusCell {
  public:
    StatusCell() = default;
    StatusCell(const StatusCell&) = delete;
    StatusCell& operator=(const StatusCell&) = delete;
    // Whoever reads the cell must be gone first.
    ~StatusCell() { delete value_.load(std::memory_order_acquire); }
    // Stores the status if none is stored yet; false when one already was.
    bool set(RemoteServerStatus status);
    // Replaces the stored status by fn(the stored one) under the writers' lock; false
    // (nothing changed) when none is stored yet or fn answers nullopt.
    bool
    replace(const std::function<std::optional<RemoteServerStatus>(const RemoteServerStatus&)>& fn);
    const RemoteServerStatus* get() const { return value_.load(std::memory_order_acquire); }

  private:
    std::atomic<const RemoteServerStatus*> value_{nullptr};
    std::vector<std::unique_ptr<const RemoteServerStatus>> retired_; // under write_
    std::mutex write_;
};

// The stored status, or running false with "Phone remote server has not started.".
RemoteServerStatus remote_server_status(const StatusCell& cell);

// Sends "lumivane://remote-command" with the command text to every window; false when
// there is nowhere to send it or sending failed.
bool emit_remote_command(platform::EventSink* events, const std::string& command);

// The state document served to phones, keys in their fixed order.
json state_json(const RemotePromptState& state, std::size_t slide_count);

} // namespace lumivane::remote
