/*
 * Holds what the phone remote shows and builds the JSON state document that phones fetch.
 * RemoteState keeps the prompt, the deck and the running deck import, each in its own Guarded
 * lock; changes go through with and reads through read, and a lock that has become unusable yields
 * defaults, nullopt or false. state_document caches the serialized document by the locks' version
 * counters, and reuses its pages-and-notes part until update_prompt replaces the texts. StatusCell
 * publishes the server status through an atomic pointer and keeps each replaced value alive.
 */
#include "remote/prompt_state.hpp"

#include "platform/event_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumivane::remote {

json to_json(const RemoteServerStatus& status) {
    json out = json::object();
    out["running"] = status.running;
    out["url"] = status.url;
    out["bindAddr"] = status.bindAddr;
    out["message"] = status.message;
    return out;
}

std::string current_title(const RemotePromptState& state) {
    // A page without a title is named by its 1-based position: page_index 4 gives "Slide 5".
    if (state.page_index < state.titles.size())
        return state.titles[state.page_index];
    return "Slide " + std::to_string(state.page_index + 1);
}

std::string current_notes(const RemotePromptState& state) {
    if (state.page_index < state.notes.size())
        return state.notes[state.page_index];
    return "No notes loaded.";
}

std::size_t remote_page_count(const RemotePromptState& state, std::size_t slide_count) {
    // The largest of the page, notes and slide counts, so a deck with more slides than text pages
    // still lets the page reach every slide.
    return std::max({state.pages.size(), state.notes.size(), slide_count});
}

double clamp_scroll_seconds(double seconds) {
    // NaN or infinity gives the default of 10 seconds. Any finite value is held between 2.2 and
    // 900.
    if (!std::isfinite(seconds))
        return 10.0;
    return std::clamp(seconds, 2.2, 900.0);
}

namespace {

// What the state document says after the pages and notes.
struct StateTail {
    std::uint64_t page_index = 0;
    std::string text, title, cue, notes;
    std::uint32_t wpm = kDefaultWordsPerMinute;
    double scroll_seconds = 10.0;
    bool auto_scroll = false;
    bool voice_follow = false;
};

StateTail tail_of(const RemotePromptState& state) {
    // Pages and cues may be shorter than the index, and a missing entry becomes an empty string.
    // Title and notes use their own fallbacks instead.
    auto entry = [&](const std::vector<std::string>& list) -> std::string {
        return state.page_index < list.size() ? list[state.page_index] : std::string();
    };
    return {state.page_index,     entry(state.pages),   current_title(state),
            entry(state.cues),    current_notes(state), state.wpm,
            state.scroll_seconds, state.auto_scroll,    state.voice_follow};
}

void put_tail(json& out, const StateTail& tail, std::size_t slides) {
    out["pageIndex"] = tail.page_index;
    out["pageText"] = tail.text;
    out["pageTitle"] = tail.title;
    out["pageCue"] = tail.cue;
    out["pageNotes"] = tail.notes;
    out["wpm"] = tail.wpm;
    out["scrollSeconds"] = tail.scroll_seconds;
    out["autoScroll"] = tail.auto_scroll;
    out["voiceFollow"] = tail.voice_follow;
    out["deckLoaded"] = slides > 0;
    if (slides > 0) {
        // Slide URLs are 1-based and stop at the last slide: with 3 slides, page_index 7 gives
        // "/slide/3.png".
        std::uint64_t k =
            std::min<std::uint64_t>(tail.page_index + 1, std::max<std::size_t>(slides, 1));
        out["deckUrl"] = "/slide/" + std::to_string(k) + ".png";
    } else {
        out["deckUrl"] = "";
    }
    out["slideCount"] = slides;
}

} // namespace

namespace {

void apply_position(RemotePromptState& state, std::size_t slides, const PositionUpdate& update) {
    // The index is clamped to the last page of the remote count, and with no pages, notes or
    // slides it becomes 0. Scroll seconds are clamped too; wpm is taken as given.
    std::size_t count = remote_page_count(state, slides);
    std::uint64_t last = count == 0 ? 0 : count - 1;
    state.page_index = std::min<std::uint64_t>(update.page_index, last);
    state.wpm = update.wpm;
    state.scroll_seconds = clamp_scroll_seconds(update.scroll_seconds);
    state.auto_scroll = update.auto_scroll;
    state.voice_follow = update.voice_follow;
}

} // namespace

Status RemoteState::update_prompt(PromptUpdate update) {
    bool done = prompt_.with([&](RemotePromptState& state) {
        // Bumping texts_version_ makes state_document rebuild its pages-and-notes part.
        // update_position leaves the counter alone, so that part is reused.
        ++texts_version_;
        state.pages = std::move(update.pages);
        state.notes = std::move(update.notes);
        state.titles = std::move(update.titles);
        state.cues = std::move(update.cues);
        // slide_count takes the deck lock while the prompt lock is held, the order RemoteState
        // keeps.
        apply_position(state, slide_count(),
                       {update.page_index, update.wpm, update.scroll_seconds, update.auto_scroll,
                        update.voice_follow});
    });
    if (!done)
        return fail("Remote prompt state is unavailable.");
    return {};
}

Status RemoteState::update_position(const PositionUpdate& update) {
    bool done = prompt_.with(
        [&](RemotePromptState& state) { apply_position(state, slide_count(), update); });
    if (!done)
        return fail("Remote prompt state is unavailable.");
    return {};
}

void RemoteState::advance_page(std::int64_t delta) {
    prompt_.with([&](RemotePromptState& state) {
        std::size_t count = remote_page_count(state, slide_count());
        if (count == 0) {
            state.page_index = 0;
            return;
        }
        // Clamp in signed arithmetic wide enough for any index plus any delta.
        __int128 next = static_cast<__int128>(state.page_index) + delta;
        next = std::clamp<__int128>(next, 0, static_cast<__int128>(count - 1));
        state.page_index = static_cast<std::uint64_t>(next);
    });
}

void RemoteState::toggle_auto_scroll() {
    prompt_.with([](RemotePromptState& state) { state.auto_scroll = !state.auto_scroll; });
}

RemotePromptState RemoteState::snapshot() {
    RemotePromptState copy;
    // An unusable lock yields the defaults rather than a copy.
    if (!prompt_.read([&](const RemotePromptState& state) { copy = state; }))
        return RemotePromptState{};
    return copy;
}

std::size_t RemoteState::slide_count() {
    std::size_t count = 0;
    deck_.read([&](const RemoteDeckState& deck) { count = deck.slides.size(); });
    return count;
}

std::optional<std::string> RemoteState::slide(std::size_t n) {
    std::optional<std::string> out;
    deck_.read([&](const RemoteDeckState& deck) {
        // n is 1-based, so 0 or any n past the end gives nullopt.
        if (n >= 1 && n <= deck.slides.size())
            out = deck.slides[n - 1];
    });
    return out;
}

namespace {

// 64-bit FNV-1a of the document, as a quoted entity tag.
std::string document_tag(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (char ch : bytes) {
        h ^= static_cast<unsigned char>(ch);
        h *= 1099511628211ull;
    }
    char out[24];
    // The 16 hex digits are wrapped in double quotes, as an HTTP entity tag is written. The
    // 24-byte buffer holds those 18 characters and the terminator.
    std::snprintf(out, sizeof out, "\"%016llx\"", static_cast<unsigned long long>(h));
    return out;
}

} // namespace

std::string RemoteState::state_document() {
    std::lock_guard lock(document_mutex_);
    // Versions first: a change racing with the rebuild leaves an older key, never a newer one.
    std::uint64_t prompt_version = prompt_.version();
    std::uint64_t deck_version = deck_.version();
    // The stored versions start at UINT64_MAX, so the first call always builds the document.
    if (prompt_version != document_prompt_version_ || deck_version != document_deck_version_) {
        // Under the prompt lock only the page's own values are copied, and the pages and
        // notes only when they changed since the last document.
        constexpr std::uint64_t kDefaults = UINT64_MAX - 1; // an unusable lock's texts
        StateTail tail;
        // kDefaults differs from the starting UINT64_MAX. A failed first read therefore still
        // builds an empty pages-and-notes part, and later failed reads reuse that part.
        std::uint64_t texts_version = kDefaults;
        json texts;
        auto take = [&](const RemotePromptState& state, std::uint64_t version) {
            tail = tail_of(state);
            texts_version = version;
            if (version != document_texts_version_) {
                texts = json::object();
                texts["pages"] = state.pages;
                texts["notes"] = state.notes;
            }
        };
        // texts_version_ is read inside the prompt lock, where it is also written.
        if (!prompt_.read([&](const RemotePromptState& state) { take(state, texts_version_); }))
            take(RemotePromptState{}, kDefaults);
        if (texts_version != document_texts_version_) {
            std::string compact = jsonio::compact(texts);
            // Only the inside of the object is kept, without its braces, so it can be joined with
            // the tail.
            document_texts_ = compact.substr(1, compact.size() - 2);
            document_texts_version_ = texts_version;
        }
        json rest = json::object();
        put_tail(rest, tail, slide_count());
        std::string rest_text = jsonio::compact(rest);
        document_.clear();
        document_.reserve(document_texts_.size() + rest_text.size() + 2);
        // Appending rest_text from index 1 skips the tail's opening brace. "{" plus the texts, a
        // comma and the rest of the tail then forms one object, closed by the tail's own brace.
        document_.append("{").append(document_texts_).append(",").append(rest_text, 1);
        // The tag is computed only on a rebuild, under document_mutex_.
        document_tag_ = document_tag(document_);
        document_prompt_version_ = prompt_version;
        document_deck_version_ = deck_version;
    }
    return document_;
}

RemoteState::TaggedDocument RemoteState::tagged_state_document() {
    // state_document locks document_mutex_ itself, so it runs before the lock is taken here. If
    // another rebuild replaced document_ in between, the tag is computed from the body returned.
    std::string body = state_document();
    std::lock_guard lock(document_mutex_);
    // The tag belongs to the body read above unless a rebuild came in between.
    return {body, body == document_ ? document_tag_ : document_tag(body)};
}

bool RemoteState::replace_deck(std::string file_name, std::vector<std::string> slides) {
    // Name and slides change in one with call, so a reader never sees a new name paired with the
    // old slides.
    return deck_.with([&](RemoteDeckState& deck) {
        deck.file_name = std::move(file_name);
        deck.slides = std::move(slides);
    });
}

std::string RemoteState::deck_file_name() {
    std::string name;
    deck_.read([&](const RemoteDeckState& deck) { name = deck.file_name; });
    return name;
}

void RemoteState::begin_import(const std::string& file_name) {
    import_.with([&](DeckImportState& import) {
        import = DeckImportState{};
        import.converting = true;
        import.file_name = file_name;
    });
}

void RemoteState::import_page_count(std::size_t pages) {
    import_.with([&](DeckImportState& import) {
        import.page_count = pages;
        // The list only grows here; slides already stored past the new count are kept.
        if (import.slides.size() < pages)
            import.slides.resize(pages);
    });
}

void RemoteState::import_slide(std::size_t page, const std::string& png) {
    if (page == 0)
        return;
    import_.with([&](DeckImportState& import) {
        // page is 1-based, and a page beyond the list grows it. A page is counted as converted
        // only the first time it gets a non-empty PNG, so sending the same page again does not
        // count it twice.
        if (import.slides.size() < page)
            import.slides.resize(page);
        if (import.slides[page - 1].empty() && !png.empty())
            ++import.converted;
        import.slides[page - 1] = png;
    });
}

void RemoteState::end_import(const std::string& error, std::size_t pages) {
    import_.with([&](DeckImportState& import) {
        import.converting = false;
        import.error = error;
        // On success both counts become pages; on failure they keep their last values. The images
        // are dropped and their memory returned either way.
        if (error.empty())
            import.page_count = import.converted = pages;
        import.slides.clear();
        import.slides.shrink_to_fit();
    });
}

DeckImportState RemoteState::import_status() {
    DeckImportState copy;
    // The images are left out, so a status poll does not copy PNG bytes.
    import_.read([&](const DeckImportState& import) {
        copy.converting = import.converting;
        copy.file_name = import.file_name;
        copy.converted = import.converted;
        copy.page_count = import.page_count;
        copy.error = import.error;
    });
    return copy;
}

std::optional<std::string> RemoteState::import_slide_png(std::size_t n) {
    std::optional<std::string> out;
    import_.read([&](const DeckImportState& import) {
        // Images are served only during a conversion and only once the page is ready. After
        // end_import the list is empty anyway.
        if (import.converting && n >= 1 && n <= import.slides.size() &&
            !import.slides[n - 1].empty())
            out = import.slides[n - 1];
    });
    return out;
}

bool StatusCell::set(RemoteServerStatus status) {
    std::lock_guard lock(write_);
    // A relaxed load is enough because write_ is held and every store happens under it.
    if (value_.load(std::memory_order_relaxed))
        return false;
    value_.store(new RemoteServerStatus(std::move(status)), std::memory_order_release);
    return true;
}

bool StatusCell::replace(
    const std::function<std::optional<RemoteServerStatus>(const RemoteServerStatus&)>& fn) {
    std::lock_guard lock(write_);
    const RemoteServerStatus* old = value_.load(std::memory_order_relaxed);
    if (!old)
        return false;
    auto next = fn(*old);
    if (!next)
        return false;
    // The old status is retired rather than deleted, because a reader may still hold the pointer
    // it got from get().
    retired_.emplace_back(old);
    // The release store pairs with the acquire load in get(), so a reader that sees the new
    // pointer also sees the status it points to.
    value_.store(new RemoteServerStatus(std::move(*next)), std::memory_order_release);
    return true;
}

RemoteServerStatus remote_server_status(const StatusCell& cell) {
    if (const auto* status = cell.get())
        return *status;
    RemoteServerStatus none;
    none.message = "Phone remote server has not started.";
    return none;
}

bool emit_remote_command(platform::EventSink* events, const std::string& command) {
    if (!events)
        return false;
    // An exception from the sink is turned into false instead of leaving this function.
    try {
        events->emit_all("lumivane://remote-command", json(command));
        return true;
    } catch (...) {
        return false;
    }
}

json state_json(const RemotePromptState& state, std::size_t slides) {
    json out = json::object();
    // The uncached form of state_document: pages and notes, then the same tail fields from
    // put_tail.
    out["pages"] = state.pages;
    out["notes"] = state.notes;
    put_tail(out, tail_of(state), slides);
    return out;
}

} // namespace lumivane::remote
