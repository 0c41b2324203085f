#pragma once
// Independent steps run on several threads at once while the steps still begin, and
// report, in their list order.
#include "core/result.hpp"

#include <cstddef>
#include <functional>

namespace lumivane::studio {

// Threads used for side-by-side work: the machine's cores, at least 2, at most 4 (the
// speech service and ffmpeg are the real limits beyond that).
unsigned side_by_side_threads();

// Runs work(i) for i = 0 … count-1 on up to `threads` threads. Steps are taken in index
// order, and begin(i) is called (under one lock, so never twice at once) as step i is
// taken: whatever begin reports comes out in index order. After the first failure no
// further step is taken; the steps already running finish. The result is the failure
// of the lowest step that failed, else success.
Status run_side_by_side(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& begin,
                        const std::function<Status(std::size_t)>& work);

} // namespace lumivane::studio
