#pragma once
// Deck uploads are converted away from the server thread, one at a time in the order
// they arrived, so phones keep getting state, commands and slides meanwhile. The deck
// being converted is visible page by page (its own routes); the deck that phones are
// shown is replaced only once the new one is complete, and never by a failed one.
#include "core/result.hpp"
#include "remote/prompt_state.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumivane::remote {

// What a conversion reports while it runs (either may stay unset).
struct DeckProgress {
    std::function<void(std::size_t pages)> page_count;
    std::function<void(std::size_t page, const std::string& png)> slide;
};

// PDF bytes in, one PNG per page out (or the conversion's error sentence).
using DeckConverter =
    std::function<Result<std::vector<std::string>>(std::string_view pdf, const DeckProgress&)>;

// Told of each complete deck before it replaces the served one (to keep it for the next
// start); it may be empty.
using DeckKeeper =
    std::function<void(const std::string& file_name, const std::vector<std::string>& slides)>;

// Converts one upload on the calling thread: progress goes to the state's import record,
// and a complete deck is handed to `keep` and replaces the served one. Returns the slide
// count or the message.
Result<std::size_t> import_deck(RemoteState& state, const DeckConverter& convert,
                                std::string file_name, std::string_view pdf,
                                const DeckKeeper& keep = {});

// The worker that runs uploads one after another.
class DeckImports {
  public:
    using Done = std::function<void(Result<std::size_t>)>;
    static constexpr std::size_t kMaxWaiting = 2;

    DeckImports(RemoteState& state, DeckConverter convert, DeckKeeper keep = {});
    ~DeckImports(); // finishes the running conversion; waiting ones are answered as refused
    DeckImports(const DeckImports&) = delete;
    DeckImports& operator=(const DeckImports&) = delete;

    // Queues an upload; `done` is called from the worker with its outcome. False (and
    // nothing queued) when kMaxWaiting uploads are already waiting.
    bool submit(std::string file_name, std::string pdf, Done done);

  private:
    struct Job {
        std::string file_name;
        std::string pdf;
        Done done;
    };
    void work();

    RemoteState& state_;
    DeckConverter convert_;
    DeckKeeper keep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// The "/import" document: {"converting", "fileName", "converted", "pageCount", "error"}.
json import_json(const DeckImportState& import);

} // namespace lumivane::remote
