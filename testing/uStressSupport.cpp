/*
 * Starts and joins plain threads in bulk, adds counting workers to a pool and polls the process's
 * thread count.
 */
#include "testing/uStressSupport.h"

#include <memory>
#include <string>

namespace zam {

TCountThread& AddWorker(TCountThreadList& APool) {
    auto worker = MakeUniqueThread<TCountThread>(false);
    // The unique pointer keeps the worker until Add returns, so a throwing Add does not leak it.
    APool.Add(worker.get());
    return *worker.release();
}

std::vector<std::thread> StartThreads(int ACount, const std::function<void(int AIndex)>& ABody) {
    std::vector<std::thread> threads;
    threads.reserve(ACount);
    for (int i = 0; i < ACount; ++i) {
        threads.emplace_back(ABody, i);
    }
    return threads;
}

void JoinAll(std::vector<std::thread>& AThreads) {
    for (std::thread& thread : AThreads) {
        thread.join();
    }
}

// An unknown count, -1, meets any limit from 0 up.
int WaitForThreadCountAtMost(int AThreads) {
    int threads = ProcessThreadCount();
    WaitUntil([&] {
        threads = ProcessThreadCount();
        return threads <= AThreads;
    });
    return threads;
}

}  // namespace zam
