/*
 * Runs PDF-to-slide conversions on one background worker thread and records their progress in
 * RemoteState. submit queues a job under the mutex and wakes the worker. work takes jobs in
 * arrival order, calls import_deck for each, and hands the outcome to the job's done callback on
 * the worker thread. import_deck marks the import as started, passes the page count and each
 * finished page to the state as the converter reports them, and swaps in the new deck only after a
 * successful conversion. The destructor sets stopping_, wakes the worker and joins it, so a
 * running conversion finishes first.
 */
#include "remote/deck_import.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>

namespace lumivane::remote {

Result<std::size_t> import_deck(RemoteState& state, const DeckConverter& convert,
                                std::string file_name, std::string_view pdf,
                                const DeckKeeper& keep) {
    state.begin_import(file_name);
    DeckProgress progress;
    progress.page_count = [&state](std::size_t pages) { state.import_page_count(pages); };
    progress.slide = [&state](std::size_t page, const std::string& png) {
        state.import_slide(page, png);
    };
    // Every branch below overwrites this value. A thrown exception becomes an error result, so
    // end_import still closes the import record.
    Result<std::vector<std::string>> slides = fail("PDF conversion failed.");
    if (!convert) {
        slides = fail("PDF conversion is not available.");
    } else {
        try {
            slides = convert(pdf, progress);
        } catch (const std::exception& e) {
            slides = fail(std::string("PDF conversion failed: ") + e.what());
        }
    }
    if (!slides) {
        state.end_import(slides.error());
        return fail(slides.error());
    }
    std::size_t n = slides->size();
    // keep runs before replace_deck, while file_name and the slides are still whole, because both
    // are moved from on the next line.
    if (keep)
        keep(file_name, *slides);
    state.replace_deck(std::move(file_name), std::move(*slides));
    state.end_import("", n);
    return n;
}

DeckImports::DeckImports(RemoteState& state, DeckConverter convert, DeckKeeper keep)
    : state_(state), convert_(std::move(convert)), keep_(std::move(keep)) {
    thread_ = std::thread([this] {
        // Encoding pages yields to the server thread and the windows.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        work();
    });
}

DeckImports::~DeckImports() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool DeckImports::submit(std::string file_name, std::string pdf, Done done) {
    {
        std::lock_guard lock(mutex_);
        // The running job stays at the front of jobs_ until it is done. With kMaxWaiting 2, a size
        // of 3 means one job converting and two waiting, so a fourth upload is refused.
        if (stopping_ || jobs_.size() >= kMaxWaiting + 1)
            return false;
        jobs_.push_back({std::move(file_name), std::move(pdf), std::move(done)});
    }
    wake_.notify_all();
    return true;
}

void DeckImports::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Woken with an empty queue can only mean stopping_ with nothing left to do.
            if (jobs_.empty())
                return;
            if (stopping_) {
                // Nobody will convert the rest: answer them so their connections close.
                std::deque<Job> left;
                left.swap(jobs_);
                lock.unlock();
                for (auto& j : left)
                    j.done(fail("The phone remote server is stopping."));
                return;
            }
            // The job is moved out but stays at the front of the queue, so submit still counts it
            // while it converts.
            job = std::move(jobs_.front());
        }
        auto outcome = import_deck(state_, convert_, std::move(job.file_name), job.pdf, keep_);
        {
            std::lock_guard lock(mutex_);
            jobs_.pop_front(); // counted as waiting until done
        }
        job.done(std::move(outcome));
    }
}

json import_json(const DeckImportState& import) {
    json out = json::object();
    out["converting"] = import.converting;
    out["fileName"] = import.file_name;
    out["converted"] = import.converted;
    out["pageCount"] = import.page_count;
    out["error"] = import.error;
    return out;
}

} // namespace lumivane::remote
