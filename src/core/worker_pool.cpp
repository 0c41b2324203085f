/*
 * Runs submitted jobs on a fixed set of threads that share one mutex-guarded queue and one
 * condition variable. submit wakes one waiting thread, and the destructor sets the stop flag,
 * wakes all threads and joins them.
 */
#include "core/worker_pool.hpp"

namespace lumivane {

WorkerPool::WorkerPool(unsigned threads) {
    if (threads == 0)
        threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void WorkerPool::loop() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // A thread returns only once stopping is set and the queue is empty, so jobs queued
            // before destruction still run.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock so that other threads can take jobs meanwhile.
        try {
            job();
        } catch (...) {
            // a job never takes the pool down
        }
    }
}

} // namespace lumivane
