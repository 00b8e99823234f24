#pragma once

#include <atomic>
#include <cstdint>

namespace zam {

enum class TWaitResult { Signaled, Timeout };

// A manual-reset event, created not signalled. SetEvent keeps it signalled until ResetEvent;
// several SetEvent calls before a ResetEvent count as one. Any thread may set, reset or wait.
// Setting an event nobody waits on costs one atomic exchange; waiting on a signalled event
// costs one load.
class TEvent {
public:
    // Used as a time-out: wait without limit.
    static constexpr int kInfinite = -1;

    // Needs nothing from the platform and never fails on its own. Throws std::system_error
    // only while a test has armed an event failure (FailNextCreationsForTesting).
    TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;
    TEvent(TEvent&&) = delete;
    TEvent& operator=(TEvent&&) = delete;
    ~TEvent() = default;

    // Signals the event and releases every waiter. Never blocks.
    void SetEvent();

    // Returns the event to the not-signalled state.
    void ResetEvent();

    // Blocks until the event is signalled or ATimeoutMs milliseconds have passed
    // (kInfinite: no limit; 0: just look).
    TWaitResult WaitFor(int ATimeoutMs = kInfinite);

private:
    static constexpr uint32_t kReset = 0;
    static constexpr uint32_t kSignaled = 1;

    std::atomic<uint32_t> FState{kReset};
    // Threads inside WaitFor; lets SetEvent skip the wake-up system call when it is 0.
    std::atomic<uint32_t> FWaiters{0};
};

}  // namespace zam
