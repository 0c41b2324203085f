#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane {

// A fixed set of threads running queued jobs; jobs may finish in any order.
class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads = 0); // 0: hardware concurrency, at least 2
    ~WorkerPool();                             // finishes queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    void submit(std::function<void()> job);

  private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

} // namespace lumivane
