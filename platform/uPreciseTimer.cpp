#include "platform/uPreciseTimer.h"

#include <algorithm>
#include <cstdint>

namespace zam {

// The platform files define these three; they hold the platform's own calls.
// A monotonic clock in nanoseconds, unaffected by changes of the wall clock.
int64_t MonotonicNowNsImpl();
// Sleeps until MonotonicNowNsImpl() reads ADeadlineNs or later; never returns earlier.
void SleepUntilNsImpl(int64_t ADeadlineNs);
// Tells the processor that the caller is spinning (a pause instruction where there is one).
void RelaxWhileSpinningImpl();

namespace {

// The most a pause spends waiting on the processor rather than asleep; it also bounds what
// one very late wake-up (a preempted thread) can teach the estimate below.
constexpr int64_t kMaxSpinNs = 200'000;
// What a thread assumes of its wake-ups before it has measured any: about what a virtual
// machine shows for a timer asked to be as precise as the system allows.
constexpr int64_t kInitialLatenessNs = 50'000;

// How late the system has woken this thread after its timer expired, as a running mean
// (each new sample weighs 1/8). Only this thread reads or writes it.
thread_local int64_t tWakeLatenessNs = kInitialLatenessNs;

}  // namespace

void PreciseSleep(int AMilliseconds) {
    if (AMilliseconds <= 0) {
        return;
    }
    const int64_t lengthNs = static_cast<int64_t>(AMilliseconds) * 1'000'000;
    const int64_t deadline = MonotonicNowNsImpl() + lengthNs;
    // Even the most precise timer a platform has wakes a sleeper some tens of microseconds
    // after it expires (more under a hypervisor), and a counting run pauses a thousand times
    // in a row, so that lateness adds up to a percent of the run. So the sleep ends early by
    // about the lateness this thread has seen, and the rest is waited out on the processor,
    // which costs at most kMaxSpinNs of it per pause and never ends before the deadline.
    // Where wake-ups are prompt the estimate, and so the spin, shrinks with them.
    const int64_t lead = std::min({tWakeLatenessNs * 3 / 2, kMaxSpinNs, lengthNs / 4});
    const int64_t wakeAt = deadline - lead;
    SleepUntilNsImpl(wakeAt);
    const int64_t lateness = std::clamp<int64_t>(MonotonicNowNsImpl() - wakeAt, 0, kMaxSpinNs);
    tWakeLatenessNs += (lateness - tWakeLatenessNs) / 8;
    while (MonotonicNowNsImpl() < deadline) {
        RelaxWhileSpinningImpl();
    }
}

}  // namespace zam
