#include "platform/uMainThread.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/uFutex.h"
#include "platform/uMonitor.h"

namespace zam {

namespace {

// One queued hand-off. It lives on the stack of the thread that called Synchronize; that
// thread waits on Done and is the last to touch the record.
struct THandOff {
    const std::function<void()>* Proc;
    std::exception_ptr Error;
    std::atomic<uint32_t> Done{0};
};

std::atomic<std::thread::id> gMainThreadId;
std::atomic<TWakeMainThread> gWake{nullptr};

std::mutex gQueueLock;
std::deque<THandOff*> gQueue;  // Guarded by gQueueLock.
// Whether a wake-up has been asked of the event loop and not yet answered by
// CheckSynchronize. Keeps it to one posted wake-up per batch. Guarded by gQueueLock.
bool gWakePending = false;

// Bumped by every queued hand-off and every SignalMainThread; a UI thread blocked in
// WaitRunningHandOffs sleeps on it.
std::atomic<uint32_t> gSignal{0};
// UI threads inside WaitRunningHandOffs; lets BumpSignal skip the wake-up system call.
std::atomic<uint32_t> gSignalWaiters{0};

void BumpSignal() {
    // Sequentially consistent, as in TEvent: either this sees the waiter, or the waiter's
    // next load of gSignal sees the bump.
    gSignal.fetch_add(1);
    if (gSignalWaiters.load() != 0) {
        FutexWakeAll(gSignal);
    }
}

THandOff* PopFront() {
    std::lock_guard lock(gQueueLock);
    if (gQueue.empty()) {
        return nullptr;
    }
    THandOff* handOff = gQueue.front();
    gQueue.pop_front();
    return handOff;
}

}  // namespace

void SetMainThread() {
    gMainThreadId.store(std::this_thread::get_id());
}

bool IsMainThread() {
    return gMainThreadId.load() == std::this_thread::get_id();
}

void SetWakeMainThread(TWakeMainThread AWake) {
    gWake.store(AWake);
}

void Synchronize(const std::function<void()>& AProc) {
    if (IsMainThread()) {
        AProc();
        return;
    }
    THandOff handOff{&AProc, nullptr};
    bool wake = false;
    {
        std::lock_guard lock(gQueueLock);
        gQueue.push_back(&handOff);
        wake = !gWakePending;
        gWakePending = true;
    }
    BumpSignal();
    if (wake) {
        if (TWakeMainThread wakeHook = gWake.load()) {
            wakeHook();
        }
    }
    while (handOff.Done.load(std::memory_order_acquire) == 0) {
        FutexWait(handOff.Done, 0);
    }
    if (handOff.Error) {
        std::rethrow_exception(handOff.Error);
    }
}

bool CheckSynchronize() {
    assert(IsMainThread() && "CheckSynchronize runs on the UI thread only");
    size_t batch = 0;
    {
        std::lock_guard lock(gQueueLock);
        gWakePending = false;
        batch = gQueue.size();
    }
    // One at a time rather than by swapping the queue out: a hand-off that itself waits
    // (WaitFor, a modal dialog) and so runs the queue again still sees the rest of this
    // batch first, which keeps the order first in, first out.
    size_t ran = 0;
    for (; ran < batch; ++ran) {
        THandOff* handOff = PopFront();
        if (handOff == nullptr) {
            break;
        }
        try {
            (*handOff->Proc)();
        } catch (...) {
            // The caller rethrows it; no exception may cross the UI thread's event loop.
            handOff->Error = std::current_exception();
        }
        // After this store the caller may return and its record be gone: touch it no more.
        handOff->Done.store(1, std::memory_order_release);
        FutexWakeAll(handOff->Done);
    }
    bool wake = false;
    {
        std::lock_guard lock(gQueueLock);
        wake = !gQueue.empty() && !gWakePending;
        gWakePending = gWakePending || wake;
    }
    if (wake) {
        if (TWakeMainThread wakeHook = gWake.load()) {
            wakeHook();
        }
    }
    return ran > 0;
}

bool HandOffsPending() {
    std::lock_guard lock(gQueueLock);
    return !gQueue.empty();
}

void WaitRunningHandOffs(const std::function<bool()>& ADone) {
    assert(IsMainThread() && "WaitRunningHandOffs runs on the UI thread only");
    gSignalWaiters.fetch_add(1);
    for (;;) {
        const uint32_t seen = gSignal.load();
        CheckSynchronize();
        if (ADone()) {
            break;
        }
        FutexWait(gSignal, seen);
    }
    gSignalWaiters.fetch_sub(1);
}

void SignalMainThread() {
    BumpSignal();
}

void EnterMonitorRunningHandOffs(const void* AObject) {
    assert(IsMainThread() && "EnterMonitorRunningHandOffs runs on the UI thread only");
    // The monitor's release does not signal the UI thread, so it is polled at a short
    // interval; between polls the queued hand-offs run, which is what lets the holder go on.
    while (!TMonitor::TryEnter(AObject, 1)) {
        CheckSynchronize();
    }
}

}  // namespace zam
