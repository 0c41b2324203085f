/*
 * Runs a list of independent steps on a small pool of threads that includes the calling thread,
 * handing out indices from one shared counter under a mutex. The same lock guards the failure
 * record, so the lowest failing index is kept and a recorded failure stops new steps from being
 * taken.
 */
#include "studio/side_by_side.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumivane::studio {

unsigned side_by_side_threads() {
    // hardware_concurrency returns 0 when the count is unknown, and the clamp then gives 2.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

Status run_side_by_side(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& begin,
                        const std::function<Status(std::size_t)>& work) {
    std::mutex mutex;
    std::size_t next = 0;
    std::optional<std::pair<std::size_t, std::string>> failure;

    auto loop = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= count)
                    return;
                i = next++;
                if (begin)
                    begin(i);
            }
            Status s = work(i);
            if (!s) {
                std::lock_guard lock(mutex);
                if (!failure || i < failure->first)
                    failure.emplace(i, s.error());
            }
        }
    };

    // A count of 0 starts no helpers, and the loop below returns at once with success.
    std::size_t n = std::min<std::size_t>(std::max(threads, 1u), count);
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < n; ++t)
            helpers.emplace_back(loop);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones that started (and this one) do the work.
    }
    loop();
    for (auto& h : helpers)
        h.join();
    if (failure)
        return fail(std::move(failure->second));
    return {};
}

} // namespace lumivane::studio
